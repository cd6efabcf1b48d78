// Skinning, drawing, bounds and picking of skinned-model instances.
#include <cal3d/bone.h>
#include <cal3d/coremodel.h>
#include <cal3d/hardwaremodel.h>
#include <cal3d/model.h>
#include <cal3d/renderer.h>
#include <cal3d/skeleton.h>

#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/models/MeshResource.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/resources/EntityTransform.h"

namespace Corvane {

// A forced software setting on the manager wins over whatever the device offers. Otherwise both
// shader model values must be above zero, so a missing renderer or missing caps also means the
// software path.
bool SkinModelInstanceCal::HardwarePath() const {
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  SkinModelManager* manager = SkinModelManager::Get();
  if (manager && manager->IsForceSoftwareSkinning()) return false;
  return caps && caps->ShaderModel > 0 && caps->DeviceShaderModel > 0;
}

// Makes a due pose first, so rows that the last step only put off are written before they are
// read. A mesh index at or past m_uBoneRowMeshes gets a shared empty vector; the other references
// point into storage that later skinning overwrites.
const std::vector<float>& SkinModelInstanceCal::GetBoneRows(uint32_t mesh) {
  static const std::vector<float> s_empty;
  MakeDuePose();
  return mesh < m_uBoneRowMeshes ? m_aBoneRows[mesh] : s_empty;
}

void SkinModelInstanceCal::ReserveBoneRows(const SkinModelCal::LodData& lod) {
  // Made at load for every LOD, so the per-frame skinning, whenever it first
  // runs, only overwrites them.
  if (m_aBoneRows.size() < lod.HardwareMeshes.size()) m_aBoneRows.resize(lod.HardwareMeshes.size());
  // Twelve floats per bone, as three rows of four. This sets capacity only; WriteBoneRows sets the
  // size when it fills a mesh.
  for (size_t i = 0; i < lod.HardwareMeshes.size(); ++i)
    m_aBoneRows[i].reserve(
        static_cast<size_t>(std::min<int>(lod.HardwareMeshes[i].BoneCount, SkinModelCal::MAX_BONES_PER_MESH)) * 12);
}

bool SkinModelInstanceCal::BoneRowsWanted(uint8_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_TrackLock);
  return BoneRowsWantedLocked(n);
}

// Rows are unwanted only when the model has animations but no track exists, and the last rows then
// stay as they were. A model with no animations still gets its rows. The caller must hold
// m_TrackLock, because m_aTracks is read.
bool SkinModelInstanceCal::BoneRowsWantedLocked(uint8_t n) const {
  CalModel* model = m_apModels[n];
  return !(m_aTracks.empty() && model && model->getCoreModel()->getCoreAnimationCount() > 0);
}

// A non-null result promises both a model instance and a hardware model for this LOD, which
// WriteBoneRows uses without checking.
const SkinModelCal::LodData* SkinModelInstanceCal::HardwareLod(uint8_t n) const {
  SkinModelCal* master = GetCal();
  const SkinModelCal::LodData* lod = master ? master->GetLod(n) : nullptr;
  return m_apModels[n] && lod && lod->HardwareModel ? lod : nullptr;
}

// Reads the skeleton as it stands, so the model has to be updated before this call. The shared
// lock holds off LoadLod, which takes the same lock exclusively while it replaces models.
void SkinModelInstanceCal::WriteBoneRows(const SkinModelCal::LodData& lod, bool allMeshes, uint8_t n, uint32_t flags) {
  CalModel* model = m_apModels[n];
  std::shared_lock<std::shared_mutex> lock(GetCal()->GetModelLock());
  CalHardwareModel* hw = lod.HardwareModel;
  // Grows only for a LOD loaded without ReserveBoneRows; never shrinks.
  if (m_aBoneRows.size() < lod.HardwareMeshes.size()) m_aBoneRows.resize(lod.HardwareMeshes.size());
  for (size_t i = 0; i < lod.HardwareMeshes.size(); ++i) {
    // The mask has 32 bits, so a mesh with index 32 or higher is written only when allMeshes is
    // set.
    if (!allMeshes && !(i < 32 && (flags >> i) & 1)) continue;
    hw->selectHardwareMesh(i);
    const int bones = std::min<int>(lod.HardwareMeshes[i].BoneCount, SkinModelCal::MAX_BONES_PER_MESH);
    std::vector<float>& rows = m_aBoneRows[i];
    rows.assign(static_cast<size_t>(bones) * 12, 0.0f);
    for (int k = 0; k < bones; ++k) {
      const CalQuaternion& q = hw->getRotationBoneSpace(k, model->getSkeleton());
      const CalVector& t = hw->getTranslationBoneSpace(k, model->getSkeleton());
      // Negating w transposes the rotation that the formula below would give. For a quarter turn
      // about z (z and w both 0.7071), r[1] becomes 1 and r[4] becomes -1; with w left alone the
      // two signs would be swapped.
      const float x = q.x, y = q.y, z = q.z, w = -q.w;
      float* r = &rows[static_cast<size_t>(k) * 12];
      r[0] = 1 - 2 * (y * y + z * z); r[1] = 2 * (x * y - w * z);     r[2] = 2 * (x * z + w * y);     r[3] = t.x;
      r[4] = 2 * (x * y + w * z);     r[5] = 1 - 2 * (x * x + z * z); r[6] = 2 * (y * z - w * x);     r[7] = t.y;
      r[8] = 2 * (x * z - w * y);     r[9] = 2 * (y * z + w * x);     r[10] = 1 - 2 * (x * x + y * y); r[11] = t.z;
    }
    // A mesh without a constant buffer still keeps its rows in m_aBoneRows, where GetBoneRows
    // finds them.
    if (i < m_cb[n].size()) m_cb[n][i]->Write(rows.data(), static_cast<uint32_t>(rows.size() * sizeof(float)));
  }
}

// Skins at once, without recording a due pose; LoadLod uses it for the first rows of a new model.
// The state it leaves must match what PoseAndSkin sets when it puts the same work off.
void SkinModelInstanceCal::ComputeBoneMatrices(bool allMeshes, uint8_t n) {
  if (!IsLoaded() || !BoneRowsWanted(n)) return;
  if (const SkinModelCal::LodData* lod = HardwareLod(n)) {
    WriteBoneRows(*lod, allMeshes, n, m_uMeshRenderFlags);
    m_uBoneRowMeshes = static_cast<uint32_t>(lod->HardwareMeshes.size());
    m_bSkinningReady = true;
  }
  m_uLastMeshFlags = m_uMeshRenderFlags;
}

// Fills out with tightly packed positions, three floats per vertex, for every submesh regardless
// of the mesh flags, and returns the vertex count. With no model, or when rendering cannot begin,
// out is left empty and the result is 0.
uint32_t SkinModelInstanceCal::SkinSoftware(std::vector<float>& out) {
  out.clear();
  MakeDuePose();
  CalModel* model = IsLoaded() ? m_apModels[m_uLod] : nullptr;
  if (!model) return 0;
  CalRenderer* renderer = model->getRenderer();
  if (!renderer->beginRendering()) return 0;
  for (int i = 0; i < renderer->getMeshCount(); ++i)
    for (int j = 0; j < renderer->getSubmeshCount(i); ++j) {
      renderer->selectMeshSubmesh(i, j);
      const size_t first = out.size();
      // Resize before taking the write pointer, since growing the vector can move its storage.
      out.resize(first + static_cast<size_t>(renderer->getVertexCount()) * 3);
      renderer->getVertices(out.data() + first);
    }
  renderer->endRendering();
  return static_cast<uint32_t>(out.size() / 3);
}

const Matrix& SkinModelInstanceCal::GetWorldMatrix(Matrix& buffer) {
  // Drawn mirrored in x; the master's reversed index order keeps the winding.
  Matrix mirror;
  mirror.m[0][0] = -1.0f;
  buffer = MatrixMultiply(mirror, m_mWorld);
  return buffer;
}

// Sets up the buffers and constants, then hands each subset number to the material. DrawSubset
// decodes the same numbers: the mesh index on the hardware path, the draw table slot on the
// software path.
void SkinModelInstanceCal::Render() {
  MakeDuePose();
  Renderer* renderer = Renderer::Get();
  SkinModelCal* master = GetCal();
  CalModel* model = IsLoaded() ? m_apModels[m_uLod] : nullptr;
  const SkinModelCal::LodData* lod = master ? master->GetLod(m_uLod) : nullptr;
  if (!renderer || !model || !lod) return;
  Matrix world;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, GetWorldMatrix(world));
  MaterialInstance* material = m_pMaterial ? m_pMaterial : master->GetMaterial();
  if (!material) return;
  renderer->SetPrimitiveType(3);
  if (HardwarePath()) {
    if (!lod->VertexBuffer || !lod->IndexBuffer) return;
    renderer->SetVertexFormat(9, 0, 0);
    renderer->SetVertexBuffer(lod->VertexBuffer, 0);
    renderer->SetIndexBuffer(lod->IndexBuffer);
    for (size_t i = 0; i < lod->HardwareMeshes.size() && i < 32; ++i) {
      // Tests the flags of the last skinning step, not the current ones, so a mesh that was just
      // switched on waits until its rows have been asked for.
      if (!((m_uLastMeshFlags >> i) & 1) || i >= m_cb[m_uLod].size()) continue;
      // Each bone takes 12 floats of 4 bytes, 48 bytes in all, so 20 bones bind 960 bytes.
      renderer->SetConstantBuffer(0, -3, m_cb[m_uLod][i], lod->HardwareMeshes[i].BoneCount * 48u);
      material->Render(this, static_cast<uint32_t>(i));
    }
    return;
  }
  // Software path: only models that fit the draw table.
  SkinModelManager* manager = SkinModelManager::Get();
  if (!lod->SoftwareDrawable || !manager) return;
  renderer->SetVertexFormat(5, 0, 0);
  if (!manager->BindDynamicBuffers()) return;
  CalRenderer* cal = model->getRenderer();
  if (!cal->beginRendering()) return;
  bool full = false;
  for (int i = 0; !full && i < cal->getMeshCount() && i < SkinModelCal::SOFTWARE_MESHES; ++i) {
    if (!((m_uLastMeshFlags >> i) & 1)) continue;
    for (int j = 0; !full && j < cal->getSubmeshCount(i) && j < SkinModelCal::SOFTWARE_SUBMESHES; ++j) {
      cal->selectMeshSubmesh(i, j);
      const int faces = cal->getFaceCount(), vertices = cal->getVertexCount();
      if (faces <= 0 || vertices <= 0) continue;
      // A submesh too big for the ring is skipped whole and the loop goes on with the next,
      // whereas a failed allocation below ends the drawing of this instance.
      if (3 * faces > static_cast<int>(SkinModelManager::RING_LIMIT) || vertices > static_cast<int>(SkinModelManager::RING_LIMIT)) continue;
      // Each mesh owns SOFTWARE_SUBMESHES consecutive slots, so a mesh and submesh pair maps to
      // one slot and the subset number passed to the material is the same index.
      DrawRecord& record = m_aDrawRecords[m_uLod][SkinModelCal::SOFTWARE_SUBMESHES * i + j];
      void* indices = manager->AllocateIndices(static_cast<uint16_t>(3 * faces), record.FirstIndex);
      if (!indices) {
        full = true;
        break;
      }
      cal->getFaces(static_cast<CalIndex*>(indices));
      manager->UnmapIndices();
      void* target = manager->AllocateVertices(static_cast<uint16_t>(vertices), record.BaseVertex);
      if (!target) {
        full = true;
        break;
      }
      cal->getVerticesNormalsAndTexCoords(static_cast<float*>(target), 1);
      manager->UnmapVertices();
      // The record must be complete before the material runs, because DrawSubset takes its counts
      // and offsets from it.
      record.IndexCount = static_cast<uint32_t>(3 * faces);
      record.VertexCount = static_cast<uint32_t>(vertices);
      material->Render(this, static_cast<uint32_t>(SkinModelCal::SOFTWARE_SUBMESHES * i + j));
    }
  }
  cal->endRendering();
}

// Draws nothing until a skinning step has set m_bSkinningReady. On the software path the record
// must have been filled by Render for this LOD.
void SkinModelInstanceCal::DrawSubset(uint32_t subset) {
  MakeDuePose();
  Renderer* renderer = Renderer::Get();
  SkinModelCal* master = dynamic_cast<SkinModelCal*>(GetMaster());
  const SkinModelCal::LodData* lod = master ? master->GetLod(m_uLod) : nullptr;
  if (!renderer || !IsLoaded() || !m_bSkinningReady || !lod) return;
  if (HardwarePath()) {
    if (subset >= lod->HardwareMeshes.size()) return;
    const SkinModelCal::HardwareMeshRange& r = lod->HardwareMeshes[subset];
    renderer->DrawIndexed(3u * r.FaceCount, r.StartIndex, static_cast<int32_t>(r.BaseVertex), r.VertexCount);
  } else {
    if (subset >= SkinModelCal::SOFTWARE_MESHES * SkinModelCal::SOFTWARE_SUBMESHES) return;
    const DrawRecord& d = m_aDrawRecords[m_uLod][subset];
    renderer->DrawIndexed(d.IndexCount, d.FirstIndex, static_cast<int32_t>(d.BaseVertex), 0);
  }
}

void SkinModelInstanceCal::BindSkinningConstants() {
  MakeDuePose();
  Renderer* renderer = Renderer::Get();
  SkinModelCal* master = dynamic_cast<SkinModelCal*>(GetMaster());
  const SkinModelCal::LodData* lod = master ? master->GetLod(m_uLod) : nullptr;
  if (!renderer || !IsLoaded() || !m_bSkinningReady || !lod || lod->HardwareMeshes.empty() || m_cb[m_uLod].empty())
    return;
  renderer->SetConstantBuffer(0, -3, m_cb[m_uLod][0], lod->HardwareMeshes[0].BoneCount * 48u);
}

void SkinModelInstanceCal::SetActive(bool active) {
  if (active != IsActive()) SkinModelInstance::SetActive(active);
  // A character a loader thread activates joins the world's scene, also while
  // the main thread draws a preview through its own; one switched on again
  // that is in no scene (its scene went) joins one.
  JoinRenderScene(this, active, GetSkinModel());
}

// The eight corners are recomputed only when the master's box or the world matrix has changed bit
// for bit since the last call, so calling this often costs two compares.
void SkinModelInstanceCal::UpdateBoundingBox() {
  SkinModel* master = GetSkinModel();
  const BoundingBox box = master ? master->GetBoundingBox() : BoundingBox();
  if (m_bCornersMade && std::memcmp(&box, &m_CornersBox, sizeof(box)) == 0 &&
      std::memcmp(&m_mWorld, &m_mCornersWorld, sizeof(Matrix)) == 0)
    return;
  TransformBoxCorners(box, m_mWorld, m_aCorners);
  m_CornersBox = box;
  m_mCornersWorld = m_mWorld;
  m_bCornersMade = true;
}

// Gives the corners in model space for the current pose, without the x mirror used for drawing. A
// negative bone or one this LOD lacks returns false and leaves corners untouched.
bool SkinModelInstanceCal::GetBoneBoxCorners(int32_t bone, Vector3 corners[8]) {
  MakeDuePose();
  CalModel* model = IsLoaded() ? m_apModels[m_uLod] : nullptr;
  if (!model || bone < 0) return false;
  std::vector<CalBone*>& bones = model->getSkeleton()->getVectorBone();
  if (static_cast<size_t>(bone) >= bones.size()) return false;
  bones[bone]->calculateBoundingBox();
  CalVector points[8];
  bones[bone]->getBoundingBox().computePoints(points);
  for (int k = 0; k < 8; ++k) corners[k] = Vector3(points[k].x, points[k].y, points[k].z);
  return true;
}

namespace {
// The segment a..b against triangle p0 p1 p2: the fraction along the segment
// where it crosses the triangle's inside (strictly), or false.
bool SegmentTriangle(const Vector3& a, const Vector3& b, const Vector3& p0, const Vector3& p1, const Vector3& p2,
                     float& t) {
  const Vector3 e1 = p1 - p0, e2 = p2 - p0, d = b - a;
  const Vector3 n = Vector3Cross(e1, e2);
  const float denom = Vector3Dot(n, d);
  if (std::fabs(denom) < 1e-12f) return false;
  // For the triangle (0,0,0), (1,0,0), (0,1,0) and a segment from (0.25,0.25,1) to (0.25,0.25,-1),
  // n is (0,0,1), denom is -2 and the dot product is -1, so t is 0.5.
  t = Vector3Dot(n, p0 - a) / denom;
  if (!(t >= 0.0f && t <= 1.0f)) return false;
  const Vector3 p = a + d * t;
  const Vector3 c0 = Vector3Cross(p1 - p0, p - p0), c1 = Vector3Cross(p2 - p1, p - p1), c2 = Vector3Cross(p0 - p2, p - p2);
  const float s0 = Vector3Dot(c0, n), s1 = Vector3Dot(c1, n), s2 = Vector3Dot(c2, n);
  // The point is inside when it lies on the same side of all three edges. Either sign is accepted,
  // so the winding of the triangle does not matter.
  return (s0 > 0 && s1 > 0 && s2 > 0) || (s0 < 0 && s1 < 0 && s2 < 0);
}
}  // namespace

// Tests the whole model's box first, then moves the segment into model space and tries each bone's
// box. An affine transform keeps fractions along a segment, so the hit found there also holds for
// start and end in world space.
bool SkinModelCal::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) {
  SkinModelInstance* skin = dynamic_cast<SkinModelInstance*>(instance);
  if (!skin) return false;
  // The boxes are tested where the model is drawn: mirrored in x.
  Matrix buffer;
  const Matrix world = skin->GetWorldMatrix(buffer);
  if (!SegmentHitsLocalBox(world, GetBoundingBox(), start, end, nullptr)) return false;
  const Matrix inverse = MatrixInverse(world);
  const Vector3 a = Vector3TransformCoord(start, inverse), b = Vector3TransformCoord(end, inverse);
  // Two triangles for each of the six box faces, as indices into the eight corners.
  static const int kTriangles[12][3] = {{0, 1, 2}, {1, 2, 3}, {4, 5, 6}, {5, 6, 7}, {0, 1, 4}, {1, 4, 5},
                                        {2, 3, 6}, {3, 6, 7}, {0, 2, 4}, {2, 4, 6}, {1, 3, 5}, {3, 5, 7}};
  // Hits lie between 0 and 1, so this start value also serves as the mark for no hit.
  float best = 100000.0f;
  const int32_t bones = GetBoneCount(0);
  for (int32_t bone = 0; bone < bones; ++bone) {
    Vector3 c[8];
    if (!skin->GetBoneBoxCorners(bone, c)) continue;
    for (const int* tri : kTriangles) {
      float hit;
      if (SegmentTriangle(a, b, c[tri[0]], c[tri[1]], c[tri[2]], hit) && hit < best) best = hit;
    }
  }
  if (best >= 100000.0f) return false;
  if (t) *t = best;
  return true;
}

}  // namespace Corvane
