/*
 * Projects decals onto map meshes and character models and runs timed blood flows, both offered to
 * the rest of the game through two service objects. A decal entering the scene picks its target
 * and copies the indices of the target's triangles near its centre; each draw then reuses the
 * target's own vertices with those indices and the decal's material. Radius, position, target and
 * the follow flag must therefore be set before that gathering. A blood flow follows its carrier,
 * stops emitting when its time is up and leaves once its drops are gone. Decals share one
 * gathering buffer and the out-of-view counters.
 */
#include "game/effects/BloodEffects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/foundation/Log.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/IRenderCamera.h"
#include "engine/render/Material.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Config.h"
#include "game/app/TalvorApp.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "game/effects/EffectEntity.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/ShootManager.h"
#include "platform/os/Os.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;

namespace {

// The longest the last drops of a stopped blood flow are waited for.
constexpr float MAX_DROP_SECONDS = 5.0f;

void Leave(Entity* entity) {
  if (entity->IsInScene()) LeaveScene(entity);
}

// The gathering buffer every decal shares, freed at exit.
uint16_t* g_pGathering = nullptr;

// Decals out of view drawn all the same, and the draws found out of view.
bool g_bDrawnOutOfView = false;
uint64_t g_uOutOfView = 0;

// Handed to the application when the gathering buffer is first allocated, so that the buffer is
// freed at exit.
class GatheringAtExit : public TalvorApp::IAtExit {
 public:
  void Run() override { FiredDecal::ReleaseGatheringBuffer(); }
};

// Allocated on first use with room for three indices for each of SKIN_LIMIT triangles, so a limit
// given to GatherTriangles with this buffer must not exceed SKIN_LIMIT. The next Generate
// overwrites the contents, so a result has to be copied out.
uint16_t* GatheringBuffer() {
  if (!g_pGathering) {
    g_pGathering = new uint16_t[3 * FiredDecal::SKIN_LIMIT];
    if (TalvorApp* app = TalvorApp::Get()) app->AddAtExit(new GatheringAtExit);
  }
  return g_pGathering;
}

// Takes a world point into the local frame of the given matrix. Bringing one centre to the mesh is
// far cheaper than bringing each vertex to the world.
Vector3 TransformByInverse(const Vector3& point, const Matrix& world) {
  return Vector3TransformCoord(point, MatrixInverse(world));
}

// A map actor's mesh instance: its Resource[0] when that is a mesh, else its
// destroyable mesh when that is one.
MeshResourceInstance* MapActorMesh(MapActor* actor) {
  if (!actor) return nullptr;
  if (auto* mesh = dynamic_cast<MeshResourceInstance*>(actor->GetResource(0))) return mesh;
  return dynamic_cast<MeshResourceInstance*>(actor->GetDestroyableMesh(0));
}

// Gives null for a null character and for a model that is not a skinned one; Generate treats both
// as no target.
SkinModelInstance* CharacterModel(Character* character) {
  return character ? dynamic_cast<SkinModelInstance*>(character->GetModel()) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- geometry

Matrix ComposeWorldMatrix(const Quaternion& q, const Vector3& scale, const Vector3& position) {
  // Scale is applied first, then rotation, so that it acts along the object's own axes. The
  // position is written into the last row afterwards and is not scaled: with a scale of 2 in x, no
  // rotation and position (5, 0, 0), the point (1, 0, 0) lands at (7, 0, 0).
  Matrix s;
  s.m[0][0] = scale.x;
  s.m[1][1] = scale.y;
  s.m[2][2] = scale.z;
  Matrix m = MatrixMultiply(s, QuaternionToMatrix(q));
  m.m[3][0] = position.x;
  m.m[3][1] = position.y;
  m.m[3][2] = position.z;
  m.m[3][3] = 1.0f;
  return m;
}

// Finds the closest point a + s*e0 + t*e1 of the triangle and compares squared distances. The
// comparison is strict. For the triangle (0,0,0), (1,0,0), (0,1,0) and the point (2,0,0) the
// closest point is (1,0,0): a radius of 1 fails, 1.5 passes. The distance, if asked for, is
// written whatever the answer.
bool TriangleNearPoint(const Vector3& point, const Vector3& a, const Vector3& b, const Vector3& c, float radius,
                       float* distance) {
  // The closest point over the triangle's parameter plane (s, t), by region.
  const Vector3 e0 = b - a, e1 = c - a, d = a - point;
  const double A = Vector3Dot(e0, e0), B = Vector3Dot(e0, e1), C = Vector3Dot(e1, e1);
  const double D = Vector3Dot(e0, d), E = Vector3Dot(e1, d);
  const double det = std::fabs(A * C - B * B);
  // Both parameters are still multiplied by det here. The region tests need just their signs and
  // their sum against det, so the division is left to the inside case.
  double s = B * E - C * D, t = B * D - A * E;
  auto clamp01 = [](double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
  // With no area the parameters are not unique and det cannot be divided by. The edges are tried
  // one by one instead, and an edge of zero length counts as its first point.
  if (det <= 0.0) {
    // Degenerate: the nearest of the three edges.
    auto edge = [&](const Vector3& p, const Vector3& q) {
      const Vector3 e = q - p;
      const double len = Vector3Dot(e, e);
      const double u = len > 0.0 ? clamp01(Vector3Dot(point - p, e) / len) : 0.0;
      const Vector3 at = p + e * static_cast<float>(u);
      return static_cast<double>(Vector3LengthSq(point - at));
    };
    double best = edge(a, b);
    best = std::min(best, edge(b, c));
    best = std::min(best, edge(c, a));
    if (distance) *distance = static_cast<float>(std::sqrt(best));
    return best < static_cast<double>(radius) * radius;
  }
  if (s + t <= det) {
    if (s < 0.0) {
      if (t < 0.0) {  // region 4
        // Beyond corner a. A negative D means that moving along e0 brings the point closer, so the
        // answer lies on edge ab; otherwise it lies on edge ac or at a itself.
        if (D < 0.0) {
          t = 0.0;
          s = -D >= A ? 1.0 : -D / A;
        } else {
          s = 0.0;
          t = E >= 0.0 ? 0.0 : (-E >= C ? 1.0 : -E / C);
        }
      } else {  // region 3
        s = 0.0;
        t = E >= 0.0 ? 0.0 : (-E >= C ? 1.0 : -E / C);
      }
    } else if (t < 0.0) {  // region 5
      t = 0.0;
      s = D >= 0.0 ? 0.0 : (-D >= A ? 1.0 : -D / A);
    } else {  // region 0: inside
      // det is above zero here, as the degenerate case has returned already.
      s /= det;
      t /= det;
    }
  } else {
    if (s < 0.0) {  // region 2
      const double tmp0 = B + D, tmp1 = C + E;
      // Beyond corner c. The comparison decides between edge bc, where s + t = 1, and edge ac,
      // where s = 0. The denominator is the squared length of bc, which is not zero for a triangle
      // with area.
      if (tmp1 > tmp0) {
        const double numer = tmp1 - tmp0, denom = A - 2.0 * B + C;
        s = numer >= denom ? 1.0 : numer / denom;
        t = 1.0 - s;
      } else {
        s = 0.0;
        t = tmp1 <= 0.0 ? 1.0 : (E >= 0.0 ? 0.0 : -E / C);
      }
    } else if (t < 0.0) {  // region 6
      const double tmp0 = B + E, tmp1 = A + D;
      // The mirror of region 2 at corner b, with s and t changing places.
      if (tmp1 > tmp0) {
        const double numer = tmp1 - tmp0, denom = A - 2.0 * B + C;
        t = numer >= denom ? 1.0 : numer / denom;
        s = 1.0 - t;
      } else {
        t = 0.0;
        s = tmp1 <= 0.0 ? 1.0 : (D >= 0.0 ? 0.0 : -D / A);
      }
    } else {  // region 1
      // Beyond edge bc: the point slides along s + t = 1 and is clamped to the two corners. In the
      // example above, numer is 3 and denom 2, so s becomes 1 and the answer is b.
      const double numer = C + E - B - D;
      if (numer <= 0.0) {
        s = 0.0;
      } else {
        const double denom = A - 2.0 * B + C;
        s = numer >= denom ? 1.0 : numer / denom;
      }
      t = 1.0 - s;
    }
  }
  const Vector3 closest = a + e0 * static_cast<float>(s) + e1 * static_cast<float>(t);
  const double sq = Vector3LengthSq(point - closest);
  if (distance) *distance = static_cast<float>(std::sqrt(sq));
  return sq < static_cast<double>(radius) * radius;
}

// ---------------------------------------------------------------- FiredDecal

FiredDecal::FiredDecal() {
  // Bits 0, 1 and 2 of the index choose the sign of x, y and z: corner 5 is (1000, -1000, 1000).
  // The box is fixed around the world origin and does not follow the decal; the finer visibility
  // test is IsOutOfView.
  for (uint32_t i = 0; i < 8; ++i)
    m_vCorners[i] = Vector3((i & 1) ? 1000.0f : -1000.0f, (i & 2) ? 1000.0f : -1000.0f, (i & 4) ? 1000.0f : -1000.0f);
}

// Repeats the cleanup of onRemoveFromScene for a decal destroyed without passing through it. After
// that method has run, the pointers are null and the calls have nothing left to release.
FiredDecal::~FiredDecal() {
  ReleaseTarget();
  delete[] m_pIndices;
  m_pIndices = nullptr;
  m_iLastFirstIndex = -1;
  LeaveRenderScene();
}

void FiredDecal::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Radius", CV_OFFSET(m_fRadius), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&FiredDecal::SetMaterialCB)));
}

// A value that is not an object clears the material. Resetting m_pCastMaterial makes Render redo
// its casts, even if the new material sits at the old one's address.
void FiredDecal::SetMaterialCB(const Variant* value, uint32_t element) {
  Scriptable* material = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  SetEntityResource(this, &m_pMaterial, material, FindProperty("Material"), element);
  m_pCastMaterial = nullptr;
}

// Goes through the property setter, so that code and property writes change the material in the
// same way.
void FiredDecal::SetMaterial(Scriptable* material) {
  const Variant value(material);
  SetMaterialCB(&value, 0);
}

// Just a wish until Generate runs and turns it into m_Target; setting it afterwards does not
// gather again. GetProjectionTarget answers with the hint as long as no target is held.
void FiredDecal::SetProjectionTarget(Entity* target) { m_TargetHint.Set(target); }

Entity* FiredDecal::GetProjectionTarget() {
  if (Entity* target = m_Target.GetHeld()) return target;
  return m_TargetHint.GetHeld();
}

// timeLeft is what UpdateLogic counts down, while lifeTime serves the fade alone. Passing both the
// same value starts the decal fully transparent and lets it fade in.
void FiredDecal::SetLifeTimes(float timeLeft, float lifeTime, bool follow) {
  m_fTimeLeft = timeLeft;
  m_fLifeTime = lifeTime;
  m_bFollowTarget = follow;
}

void FiredDecal::ReleaseGatheringBuffer() {
  delete[] g_pGathering;
  g_pGathering = nullptr;
}

// Drops the target and its instances but keeps m_TargetHint, which Generate needs right after
// calling this.
void FiredDecal::ReleaseTarget() {
  m_Target.Set(nullptr);
  m_MeshInstance.Set(nullptr);
  m_SkinInstance.Set(nullptr);
}

// Drawing ends at once, whether or not the decal is in a scene; the removal itself is asked of the
// scene manager by serial. Callers return straight after it.
void FiredDecal::RemoveSelf() {
  LeaveRenderScene();
  if (!IsInScene()) return;
  if (SceneManager* scenes = SceneManager::Get()) {
    const int32_t serial = GetSerial();
    scenes->Remove(&serial);
  }
}

void FiredDecal::onAddToScene() {
  SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
  Entity::onAddToScene();
  JoinRenderScene();
  m_uRenderMask = 1;
  // Generate comes last because it may refuse the target and call RemoveSelf. Joining the render
  // scene after that would bring a refused decal back into it.
  Generate();
}

void FiredDecal::onRemoveFromScene() {
  ReleaseTarget();
  delete[] m_pIndices;
  m_pIndices = nullptr;
  m_iLastFirstIndex = -1;
  LeaveRenderScene();
  Entity::onRemoveFromScene();
}

// Resets the previous result, chooses a target, moves the decal's centre into the target's local
// frame and stores the triangles within the radius. A way out that stores none leaves m_nTriangles
// at 0, and Render then draws nothing.
void FiredDecal::Generate() {
  ReleaseTarget();
  delete[] m_pIndices;
  m_pIndices = nullptr;
  m_iLastFirstIndex = -1;
  m_nTriangles = 0;
  m_bPieces = false;
  m_bGatheredBox = false;

  MeshResourceInstance* mesh = nullptr;
  SkinModelInstance* skin = nullptr;
  Entity* target = nullptr;
  // A held hint is the sole candidate: if it has no usable mesh or model, the decal is removed
  // rather than placed on a neighbour.
  if (Entity* hint = m_TargetHint.GetHeld()) {
    if (!hint->IsDeleted()) {
      if (auto* actor = dynamic_cast<MapActor*>(hint)) mesh = MapActorMesh(actor);
      else if (auto* character = dynamic_cast<Character*>(hint)) skin = CharacterModel(character);
    }
    if (!mesh && !skin) {
      // Play meets this (a box already in pieces, a mesh not loaded yet): no fault of the data.
      CV_LOG(LOG_INFO, "Info: %s", "FiredDecal: decal %s refused: target %s has no mesh or model",
             GetName().c_str(), hint->GetName().c_str());
      RemoveSelf();
      return;
    }
    target = hint;
  } else {
    PhysicManager* physics = PhysicManager::Get();
    std::vector<Entity*> found;
    if (physics)
      found = physics->Query2D(Vector2(m_vPos.x - m_fRadius, m_vPos.z - m_fRadius),
                               Vector2(m_vPos.x + m_fRadius, m_vPos.z + m_fRadius), 255, 255);
    const Vector3 at = m_vPos;
    // Nearest origin first, and the stable sort keeps the query's order for equal distances. The
    // first candidate with a mesh or model wins, even if none of its triangles turn out to be in
    // reach.
    std::stable_sort(found.begin(), found.end(), [&](Entity* a, Entity* b) {
      return Vector3LengthSq(a->GetPos() - at) < Vector3LengthSq(b->GetPos() - at);
    });
    for (Entity* candidate : found) {
      if (!candidate || candidate->IsDeleted()) continue;
      if (auto* actor = dynamic_cast<MapActor*>(candidate)) mesh = MapActorMesh(actor);
      else if (auto* character = dynamic_cast<Character*>(candidate)) skin = CharacterModel(character);
      if (mesh || skin) {
        target = candidate;
        break;
      }
    }
    if (!target) return;
  }
  m_Target.Set(target);
  // Remembers where the decal sits on its target; UpdateLogic turns this back into a world
  // position as the target moves.
  if (m_bFollowTarget) m_vLocalPos = TransformByInverse(m_vPos, target->GetWorldMatrix());
  uint16_t* buffer = GatheringBuffer();
  uint32_t gathered = 0;
  Matrix scratch;

  if (mesh) {
    m_MeshInstance.Set(mesh);
    MeshResource* master = ptr_cast<MeshResource>(mesh->GetMaster());
    if (!master) return;
    auto* actor = dynamic_cast<MapActor*>(target);
    // True for an actor without a Resource[0] whose destroyable mesh has a matrix for each piece.
    // Such a mesh is gathered piece by piece, gets no single box and is drawn with a different
    // world matrix.
    m_bPieces = actor && !actor->GetResource(0) && actor->GetDestroyableMesh(0) && master->HasMeshMatrices();
    uint32_t positionCount = 0, stride = 0, indexCount = 0;
    const Vector3* positions = master->GetVertexPositions(positionCount, stride);
    const uint16_t* indices = master->GetIndices(indexCount);
    if (!master->GetVertexBuffer() || !positions || !indices || !indexCount) {
      CV_LOG(LOG_ERROR, "FiredDecal::Generate->ERROR: %s", "Decal %s refused: the mesh of %s has no geometry",
             GetName().c_str(), target->GetName().c_str());
      // With no time left, the next update that takes any time removes the decal.
      m_fTimeLeft = 0.0f;
      return;
    }
    const Matrix& world = mesh->GetWorldMatrix(scratch);
    if (m_bPieces) {
      for (size_t i = 0; i < master->GetSubMeshCount() && gathered < PIECES_LIMIT; ++i) {
        Matrix piece = world;
        if (mesh->IsLoaded() && mesh->GetMatrixCount() > i) {
          piece = mesh->GetMeshMatrix4(static_cast<uint32_t>(i));
          // Enabled mesh matrices already include the world placement; the others are relative to
          // the mesh and need it multiplied in. DrawSubset makes the same distinction, and the two
          // must agree or the decal gathers triangles in one place and draws them in another.
          if (!mesh->AreMeshMatricesEnabled()) piece = MatrixMultiply(piece, world);
        }
        const Vector3 c = TransformByInverse(m_vPos, piece);
        const MeshSubset& sub = master->GetSubMesh(static_cast<uint16_t>(i));
        // Cuts the piece's range to the index buffer without letting the unsigned subtraction
        // wrap: of 100 indices, a piece starting at 90 with 30 gets 10, and one starting at 120
        // gets 0.
        GatherTriangles(c, m_fRadius, positions, positionCount, indices, sub.indexStart,
                        std::min(sub.indexCount, indexCount - std::min(indexCount, sub.indexStart)), PIECES_LIMIT,
                        buffer, gathered);
      }
    } else {
      const Vector3 c = TransformByInverse(m_vPos, world);
      GatherTriangles(c, m_fRadius, positions, positionCount, indices, 0, indexCount, MESH_LIMIT, buffer, gathered);
      m_bGatheredBox = GatheredBox(positions, positionCount, buffer, gathered, m_GatheredBox);
    }
  } else {
    m_SkinInstance.Set(skin);
    SkinModel* model = skin->GetSkinModel();
    if (!model) return;
    uint32_t positionCount = 0, indexCount = 0;
    bool index32 = false;
    const int32_t lod = skin->GetLod();
    const Vector3* positions = model->GetVertexPositions(positionCount, lod);
    const uint16_t* indices = model->GetIndexData(indexCount, index32, lod);
    // The gathering buffer holds 16-bit indices, so a model with 32-bit ones takes no decal.
    if (!positions || !indices || index32) return;
    // The model's positions run downwards in y from the instance's origin.
    const Vector3 p = TransformByInverse(m_vPos, skin->GetWorldMatrix(scratch));
    const Vector3 c(p.x, -p.y, p.z);
    GatherTriangles(c, m_fRadius, positions, positionCount, indices, 0, indexCount, SKIN_LIMIT, buffer, gathered);
  }
  if (gathered) {
    // A copy of the exact size, since the shared buffer belongs to whichever decal gathers next.
    m_pIndices = new uint16_t[3 * gathered];
    std::memcpy(m_pIndices, buffer, sizeof(uint16_t) * 3 * gathered);
    m_nTriangles = gathered;
  }
}

// Appends to out from the running count, so calls for several pieces share one limit. The caller
// provides room for 3 * limit indices.
void FiredDecal::GatherTriangles(const Vector3& centre, float radius, const Vector3* positions,
                                 uint32_t positionCount, const uint16_t* indices, uint32_t first, uint32_t count,
                                 uint32_t limit, uint16_t* out, uint32_t& gathered) {
  // An incomplete last triangle is left out: a count of 7 yields the triangles at 0 and 3 and
  // stops at 6.
  for (uint32_t i = first; i + 2 < first + count && gathered < limit; i += 3) {
    const uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    // A triangle with an index past the positions is skipped whole, before anything is read
    // through it.
    if (a >= positionCount || b >= positionCount || c >= positionCount) continue;
    if (!TriangleNearPoint(centre, positions[a], positions[b], positions[c], radius)) continue;
    out[3 * gathered] = a;
    out[3 * gathered + 1] = b;
    out[3 * gathered + 2] = c;
    ++gathered;
  }
}

// Bounds the gathered vertices in the mesh's own space, which lets IsOutOfView reuse the box while
// the mesh moves. With no usable vertex it returns false and leaves box as it was.
bool FiredDecal::GatheredBox(const Vector3* positions, uint32_t positionCount, const uint16_t* triangles,
                             uint32_t count, BoundingBox& box) {
  bool any = false;
  for (uint32_t i = 0; i < 3 * count; ++i) {
    if (triangles[i] >= positionCount) continue;
    const Vector3& p = positions[triangles[i]];
    if (!any) {
      box.vMin = box.vMax = p;
      any = true;
      continue;
    }
    box.vMin = Vector3(std::min(box.vMin.x, p.x), std::min(box.vMin.y, p.y), std::min(box.vMin.z, p.z));
    box.vMax = Vector3(std::max(box.vMax.x, p.x), std::max(box.vMax.y, p.y), std::max(box.vMax.z, p.z));
  }
  return any;
}

// One switch for every decal. GetOutOfViewCount goes on counting whichever way it is set.
void FiredDecal::SetDrawnOutOfView(bool drawn) { g_bDrawnOutOfView = drawn; }

uint64_t FiredDecal::GetOutOfViewCount() { return g_uOutOfView; }

// Answers true just when a box is known to lie outside the view. With no camera, a mesh in pieces
// or no box it answers false, and the decal is drawn.
bool FiredDecal::IsOutOfView() {
  IRenderCamera* camera = m_pRenderScene ? m_pRenderScene->GetCamera() : nullptr;
  if (!camera) return false;
  Vector3 corners[8];
  const Vector3* box = nullptr;
  if (MeshResourceInstance* mesh = m_MeshInstance.GetHeld()) {
    // Pieces move apart under their own matrices: no box holds them.
    if (m_bPieces || !m_bGatheredBox) return false;
    Matrix scratch;
    TransformBoxCorners(m_GatheredBox, mesh->GetWorldMatrix(scratch), corners);
    box = corners;
  } else if (SkinModelInstance* skin = m_SkinInstance.GetHeld()) {
    box = skin->GetBoundingCorners();
  }
  return box && BoxOutsideClipVolume(box, MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix()));
}

// Fades in over the first half second and out over the last full one. With a lifeTime of 5, a
// timeLeft of 4.8 gives 0.4, 3 gives 1 and 0.25 gives 0.25. The clamp covers a timeLeft above
// lifeTime, which would come out negative.
float FiredDecal::FadeAlpha(float lifeTime, float timeLeft) {
  float h;
  if (timeLeft > lifeTime - 0.5f)
    h = (lifeTime - timeLeft) * 2.0f;
  else if (timeLeft > 1.0f)
    h = 1.0f;
  else
    h = timeLeft;
  return std::clamp(h, 0.0f, 1.0f);
}

void FiredDecal::UpdateLogic() {
  m_uRenderMask = RENDER_MASK;
  const Resource* material = m_pMaterial ? dynamic_cast<ResourceInstance*>(m_pMaterial) ? static_cast<ResourceInstance*>(m_pMaterial)->GetMaster() : nullptr : nullptr;
  Scriptable* instance = m_MeshInstance.GetHeld() ? static_cast<Scriptable*>(m_MeshInstance.GetHeld())
                                                  : static_cast<Scriptable*>(m_SkinInstance.GetHeld());
  // The master material's serial fills the high half and the target instance's the low half, so
  // ordering by this key puts decals of one material together and, within it, those on one
  // instance. Serials 2 and 7 give 0x0000000200000007.
  m_uSortKey = (uint64_t(uint32_t(material ? material->GetSerial() : 0)) << 32) |
               uint32_t(instance ? instance->GetSerial() : 0);
  SetPos(m_vPos);
  m_fTimeLeft -= EffectEntity::FrameSeconds();
  if (m_fTimeLeft < 0.0f) {
    RemoveSelf();
    return;
  }
  // A deleted target, mesh or model takes the decal with it, because drawing reads the vertices
  // from there.
  if ((m_Target.GetHeld() && m_Target.GetHeld()->IsDeleted()) ||
      (m_MeshInstance.GetHeld() && m_MeshInstance.GetHeld()->IsDeleted()) ||
      (m_SkinInstance.GetHeld() && m_SkinInstance.GetHeld()->IsDeleted())) {
    RemoveSelf();
    return;
  }
  if (m_bFollowTarget) {
    Entity* target = m_Target.GetHeld();
    if (!target) {
      RemoveSelf();
      return;
    }
    // Undoes the transform made in Generate with the target's present matrix, which carries the
    // decal along as the target moves or turns.
    SetPos(Vector3TransformCoord(m_vLocalPos, target->GetWorldMatrix()));
  }
}

void FiredDecal::JoinRenderScene() {
  // A decal already in a render scene is not added twice. Without a renderer or a default scene it
  // stays out and is not drawn.
  if (m_pRenderScene) return;
  Renderer* renderer = Renderer::Get();
  if (RenderScene* scene = renderer ? renderer->GetDefaultRenderScene() : nullptr) scene->AddRenderable(this);
}

void FiredDecal::LeaveRenderScene() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

// The identity keeps the fixed corners in world space. The target's real matrix is set by
// DrawSubset.
const Matrix& FiredDecal::GetWorldMatrix(Matrix&) {
  static const Matrix identity{};
  return identity;
}

const Vector3* FiredDecal::GetBoundingCorners() { return m_vCorners; }

void FiredDecal::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  // Both conditions matter: the decal must take part in one of the passes, and its material must
  // be one that reads the region. The fixed corners are then added, not the gathered box.
  if ((m_uRenderMask & passMask) && region.ReadBy(m_pMaterial)) region.AddBox(m_vCorners);
}

Vector3 FiredDecal::MaterialCentre() {
  if (SkinModelInstance* skin = m_SkinInstance.GetHeld()) {
    // In the frame of the model's own vertices, where its material projects.
    Matrix scratch;
    return TransformByInverse(m_vPos, skin->GetWorldMatrix(scratch));
  }
  return m_vPos;
}

// Takes the smaller of the target material's alpha and the decal's own fade, so a decal does not
// stand out on a target that is itself fading: 0.3 on the target and 0.8 from the fade give 0.3.
float FiredDecal::GetDrawAlpha() {
  float alpha = 1.0f;
  MaterialInstance* own = nullptr;
  if (SkinModelInstance* skin = m_SkinInstance.GetHeld()) own = skin->GetMaterialInstance();
  else if (MeshResourceInstance* mesh = m_MeshInstance.GetHeld())
    own = ptr_cast<MaterialInstance>(mesh->GetMaterialObject());
  if (own) alpha = own->GetAlpha();
  return std::min(alpha, FadeAlpha(m_fLifeTime, m_fTimeLeft));
}

void FiredDecal::Render() {
  Config* config = Config::Get();
  if (config && config->m_iGfxQuality == 0) return;
  if (!m_nTriangles || !m_pIndices || !m_Target.GetHeld()) return;
  // The casts are kept between draws and redone when the material changes. While the material is
  // null they are redone each time and the method returns below.
  if (m_pCastMaterial != m_pMaterial || !m_pCastMaterial) {
    m_pCastMaterial = m_pMaterial;
    m_pMaterialInstance = ptr_cast<MaterialInstance>(m_pMaterial);
    m_pParticleInstance = ptr_cast<ParticleMaterialInstance>(m_pMaterialInstance);
    m_pFiredInstance = ptr_cast<FiredMaterialInstance>(m_pMaterialInstance);
  }
  MaterialInstance* instance = m_pMaterialInstance;
  if (!instance) return;
  // Triangles wholly out of view cover no pixel; the material stays in use.
  if (IsOutOfView()) {
    ++g_uOutOfView;
    if (!g_bDrawnOutOfView) {
      if (Resource* master = instance->GetMaster()) Resource::Touch(master);
      return;
    }
  }
  const bool model = m_SkinInstance.GetHeld() != nullptr;
  const Vector3 centre = MaterialCentre();
  // Centre and radius travel together as one vector. They are written before each draw, as is the
  // alpha, because a material instance may be shared with another decal that left its own values
  // in it.
  const Vector4 decal(centre.x, centre.y, centre.z, m_fRadius);
  if (ParticleMaterialInstance* particle = m_pParticleInstance) {
    particle->m_vDecal = decal;
    particle->m_uModelDecal = model ? 1 : 0;
  }
  if (FiredMaterialInstance* fired = m_pFiredInstance) {
    fired->m_vDecal = decal;
    fired->m_bModelDecal = model ? 1 : 0;
  }
  instance->SetAlpha(GetDrawAlpha());
  if (Resource* master = instance->GetMaster()) Resource::Touch(master);
  instance->Render(this, 0);
}

// Draws the target's vertex buffer with the decal's own indices, so that the decal lies exactly on
// the surface and follows its deformation.
void FiredDecal::DrawSubset(uint32_t) {
  Renderer* renderer = Renderer::Get();
  ShootManager* shots = ShootManager::Get();
  if (!renderer || !shots || !m_pIndices || !m_nTriangles) return;
  RenderBuffer* vertices = nullptr;
  Matrix world, scratch;
  if (MeshResourceInstance* mesh = m_MeshInstance.GetHeld()) {
    Resource* held = mesh->GetMaster();
    // The cast is cached by address and serial together, since a new resource may take the address
    // of an old one.
    if (held != m_pCastMesh || !held || held->GetSerial() != m_iCastMeshSerial) {
      m_pCastMesh = held;
      m_iCastMeshSerial = held ? held->GetSerial() : 0;
      m_pMeshMaster = ptr_cast<MeshResource>(held);
    }
    MeshResource* master = m_pMeshMaster;
    if (!master || !master->GetVertexBuffer()) return;
    mesh->ApplyMeshMatrices(master);
    // For pieces with enabled matrices the placement is already in those matrices, and the
    // identity keeps it from being applied twice.
    world = m_bPieces && mesh->AreMeshMatricesEnabled() ? Matrix() : mesh->GetWorldMatrix(scratch);
    vertices = master->GetVertexBuffer();
  } else if (SkinModelInstance* skin = m_SkinInstance.GetHeld()) {
    SkinModel* model = skin->GetSkinModel();
    RenderBuffer* indices = nullptr;
    if (model) model->GetBuffers(&vertices, &indices);
    if (!vertices) return;
    skin->BindSkinningConstants();
    world = skin->GetWorldMatrix(scratch);
  } else {
    return;
  }
  // The indices written for an earlier draw are used again while the ring holds them.
  int32_t first = m_iLastFirstIndex;
  // The indices are written again if they never were, or if the ring no longer holds the lap they
  // were written in. A failed fill leaves a negative start, so this draw is dropped and the next
  // one tries again.
  if (first < 0 || !shots->BindDecalLap(m_uRingLap)) {
    first = shots->FillDecalIB(3 * m_nTriangles, m_pIndices);
    m_uRingLap = shots->GetDecalLap();
  }
  m_iLastFirstIndex = first;
  if (first < 0) return;
  ++m_uDraws;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
  renderer->SetPrimitiveType(3);
  renderer->SetVertexBuffer(vertices, 0);
  renderer->SetVertexFormat(vertices->GetFormat(), 0, 0);
  renderer->DrawIndexed(3 * m_nTriangles, static_cast<uint32_t>(first), 0, 0);
}

// ---------------------------------------------------------------- BloodParticle

BloodParticle::BloodParticle() = default;

BloodParticle::~BloodParticle() { AttachTo(nullptr); }

void BloodParticle::RegisterProperties(const char* typeName) {
  Actor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Time", CV_OFFSET(m_fTime), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Speed", CV_OFFSET(m_vSpeed), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Particle", CV_OFFSET(m_sParticle), 1,
                                          MakeSetter(&BloodParticle::SetParticleCB)));
}

// Does nothing without a flow or when the flow has no Enabled property. The accumulator is reset
// so that nothing left from earlier is emitted.
void BloodParticle::StartFlow() {
  ResourceInstance* flow = GetResource(0);
  if (!flow || !flow->FindProperty("Enabled")) return;
  SetProperty(Variant(true), flow, "Enabled");
  // A fresh flow: emitting from its first drop.
  if (auto* particles = dynamic_cast<ParticleInstance*>(flow)) particles->SetAccumulator(0.0f);
}

// Looks up the particle by name and puts it in resource slot 0; an empty or unknown name empties
// the slot. Before the blood is in a scene the flow is not started here but by onAddToScene.
void BloodParticle::SetParticleCB(const Variant* value, uint32_t) {
  m_sParticle = value ? value->ToString() : String();
  ParticleManager* particles = ParticleManager::Get();
  Resource* master = particles && !m_sParticle.IsEmpty() ? particles->Find(m_sParticle.c_str()) : nullptr;
  const Variant slot(static_cast<Scriptable*>(dynamic_cast<Particle*>(master)));
  SetResourceCB(&slot, 0);
  if (IsInScene()) StartFlow();
}

void BloodParticle::SetParticleValue(BloodParticle* blood, const char* name) {
  if (!blood) return;
  const Variant value(name ? name : "");
  blood->SetParticleCB(&value, 0);
}

ParticleInstance* BloodParticle::GetParticleInstance() const { return dynamic_cast<ParticleInstance*>(GetResource(0)); }

// Holds a reference on the carrier and gives up the previous one; null just detaches. The offset
// is taken from the positions at this moment, so the blood must be placed first: blood at (3, 2,
// 0) on an actor at (1, 0, 0) keeps (2, 2, 0).
void BloodParticle::AttachTo(Entity* actor) {
  if (m_pActor) m_pActor->Release();
  m_pActor = actor;
  m_vOffset = Vector3(0.0f, 0.0f, 0.0f);
  if (!actor) return;
  actor->AddRef();
  m_vOffset = m_vPos - actor->GetPos();
}

void BloodParticle::onAddToScene() {
  SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
  Entity::onAddToScene();
  StartFlow();
}

void BloodParticle::onRemoveFromScene() {
  // Gives the reference back here, so that blood out of the scene does not hold on to its carrier.
  AttachTo(nullptr);
  Entity::onRemoveFromScene();
}

void BloodParticle::UpdateLogic() {
  float step = EffectEntity::FrameSeconds();
  // A frame time that is negative or not finite counts as zero; otherwise it would spoil the
  // position and the remaining time for good.
  if (!std::isfinite(step) || step < 0.0f) step = 0.0f;
  SetPos(m_vPos + m_vSpeed * step);
  m_fTime -= step;
  if (m_pActor) {
    // Overwrites the drift computed above, so Speed has no visible effect while there is a
    // carrier.
    SetPos(m_pActor->GetPos() + m_vOffset);
    // The carrier gone: the blood stays where it is and drifts from here.
    if (m_pActor->IsDeleted()) {
      m_pActor->Release();
      m_pActor = nullptr;
    }
  }
  if (m_fTime >= 0.0f) return;
  // The flow stops; the drops already out fall on until they are gone.
  ParticleInstance* flow = GetParticleInstance();
  if (flow) flow->SetEnabled(false);
  // Leaves when there is no flow, when the last drop is gone, or when m_fTime has run
  // MAX_DROP_SECONDS below zero, which bounds the wait if drops linger.
  if (!flow || flow->GetLiveCount() == 0 || m_fTime < -MAX_DROP_SECONDS) Leave(this);
}

// ---------------------------------------------------------------- the service

namespace {

class BloodEffects final : public IBloodEffects {
 public:
  // life becomes the time left and secondLife the length used for the fade. The decal follows its
  // target. With a null target Generate searches around the position instead. Returns null if the
  // decal cannot be created.
  Entity* CreateDecal(const char* name, Scriptable* material, float radius, const Vector3& position, Entity* target,
                      float life, float secondLife) override {
    SceneManager* scenes = SceneManager::Get();
    auto* decal = scenes ? scenes->Create<FiredDecal>(name, "") : nullptr;
    if (!decal) return nullptr;
    decal->SetSaveable(false);
    decal->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant(radius), decal, "Radius");
    decal->SetMaterial(material);
    decal->SetPos(position);
    decal->SetLifeTimes(life, secondLife, true);
    decal->SetProjectionTarget(target);
    return decal;
  }
  Entity* CreateBloodParticle(const Vector3& position, const Quaternion& rotation, Entity* actor) override {
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* blood = scene ? GetPlugin<BloodParticle>() : nullptr;
    if (!blood) return nullptr;
    blood->SetName(String("FX/Blood"));
    // The current scene holds it from its next update until its time is up.
    scene->AddVolatileObject(blood);
    blood->SetSaveable(false);
    blood->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant("FX/Blood"), blood, "Particle");
    blood->SetPos(position);
    blood->SetRot(rotation);
    // Must follow SetPos, because AttachTo measures the offset from the current position.
    blood->AttachTo(actor);
    return blood;
  }
};

BloodEffects g_Blood;

// Scorch marks of sprays: on map actors only, for the default life.
class ShotDecals final : public IShotDecals {
 public:
  void PlaceScorch(Entity* target, ResourceInstance* decal, const Vector3& position, float radius) override {
    // The cast also turns away a null target.
    if (!decal || !dynamic_cast<MapActor*>(target)) return;
    char name[64];
    // Tick count and random number together make it unlikely that two scorches made in the same
    // tick share a name.
    std::snprintf(name, sizeof(name), "ZTemp/_decal/%i_%i", static_cast<int32_t>(Platform::GetTickCount()),
                  std::rand());
    SceneManager* scenes = SceneManager::Get();
    auto* scorch = scenes ? scenes->Create<FiredDecal>(name, "") : nullptr;
    if (!scorch) return;
    scorch->SetSaveable(false);
    scorch->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    SetProperty(Variant(radius), scorch, "Radius");
    scorch->SetMaterial(decal);
    scorch->SetPos(position);
    // The scorch fades in until 4.5 seconds are left and out during the last one. With follow off
    // its centre stays at the world point even if the target moves.
    scorch->SetLifeTimes(5.0f, 5.0f, false);
    scorch->SetProjectionTarget(target);
  }
};

ShotDecals g_Scorches;

}  // namespace

namespace BloodEffectsService {

// The slots get the addresses of static objects, so nothing has to be freed and a second call sets
// the same pointers. It must run before the slots are used.
void Install() {
  ServiceSlot<IBloodEffects>::Set(&g_Blood);
  ServiceSlot<IShotDecals>::Set(&g_Scorches);
}

}  // namespace BloodEffectsService
