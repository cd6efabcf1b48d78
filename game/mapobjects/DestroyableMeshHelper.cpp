/*
 * Breaks one mesh into sub-meshes that follow rigid bodies. BreakPieces turns the per-sub-mesh
 * matrices on, poses the sub-meshes once, flags the chosen ones as broken and gets their bodies
 * from MakeBreakingPieces; Update then copies the body poses into the matrices and drops old
 * bodies. Update does nothing until the placed flag is set, and ResetLocked clears that flag
 * together with the broken flags, the bodies and the mesh's material. One lock guards the piece
 * list, while the two atomic flags can be read without it.
 */
#include "game/mapobjects/DestroyableMeshHelper.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicBreakingPieces.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/render/Material.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

namespace {

Vector3 SubMeshCentre(const MeshSubset& sub) {
  return Vector3((sub.boundsMin.x + sub.boundsMax.x) * 0.5f, (sub.boundsMin.y + sub.boundsMax.y) * 0.5f,
                 (sub.boundsMin.z + sub.boundsMax.z) * 0.5f);
}

// Scale, then rotation, then the position, as three rows of four floats.
void PieceMatrix(const Quaternion& rotation, const Vector3& scale, const Vector3& position, float* out) {
  const Matrix r = QuaternionToMatrix(rotation);
  const float s[3] = {scale.x, scale.y, scale.z};
  const float t[3] = {position.x, position.y, position.z};
  for (int row = 0; row < 3; ++row) {
    // The rotation is read as m[i][row], so it comes out transposed: axis i fills column i, scaled
    // by s[i], and the position lands at out[3], out[7] and out[11].
    for (int i = 0; i < 3; ++i) out[row * 4 + i] = r.m[i][row] * s[i];
    out[row * 4 + 3] = t[row];
  }
}

void RemoveBody(PhysicRigidBody* body) {
  if (!body) return;
  if (PhysicManager* physics = PhysicManager::Get()) physics->RemoveObject(body);
  body->Delete();
}

}  // namespace

Scriptable* MeshMaterialObject(MeshResourceInstance* mesh, bool make) {
  if (!mesh) return nullptr;
  if (make && !mesh->GetMaterialObject())
    if (MeshResource* master = mesh->GetMesh(); master && master->GetMaterial(0))
      SetProperty(Variant(static_cast<Scriptable*>(master->GetMaterial(0))), mesh, "Material");
  return mesh->GetMaterialObject();
}

DestroyableMeshHelper::~DestroyableMeshHelper() {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  for (Piece& piece : m_aPieces) RemoveBody(piece.pBody);
  m_aPieces.clear();
  if (m_pMesh) m_pMesh->Release();
  m_pMesh = nullptr;
}

void DestroyableMeshHelper::SetMesh(MeshResourceInstance* mesh, int32_t baseIndex) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  if (mesh != m_pMesh) {
    ResetLocked();
    // The new reference is taken before the old one is dropped, and the old mesh is still held
    // while ResetLocked works on it. Passing the same mesh again changes just the base index and
    // leaves broken pieces as they are.
    if (mesh) mesh->AddRef();
    if (m_pMesh) m_pMesh->Release();
    m_pMesh = mesh;
  }
  m_iBaseIndex = baseIndex;
}

int32_t DestroyableMeshHelper::GetPieceCount() const {
  MeshResourceInstance* mesh = m_pMesh;
  if (!mesh || !mesh->IsLoaded()) return 0;
  MeshResource* master = mesh->GetMesh();
  if (!master) return 0;
  const size_t count = master->GetSubMeshCount();
  return static_cast<int32_t>(count < MAX_PIECES ? count : MAX_PIECES);
}

int32_t DestroyableMeshHelper::GetBrokenCount() const {
  int32_t broken = 0;
  for (uint8_t b : m_aBroken) broken += b ? 1 : 0;
  return broken;
}

void DestroyableMeshHelper::PlaceSubMeshes(const Quaternion& rotation, const Vector3& scale, const Matrix& world) {
  MeshResource* master = m_pMesh->GetMesh();
  if (!master) return;
  const size_t count = master->GetSubMeshCount();
  float matrix[MeshResourceInstance::MATRIX_FLOATS];
  // The full sub-mesh count is used, not GetPieceCount, so sub-meshes past MAX_PIECES, which
  // cannot break, get a pose too.
  for (size_t i = 0; i < count && m_pMesh->IsLoaded(); ++i) {
    const Vector3 position = Vector3TransformCoord(SubMeshCentre(master->GetSubMesh(uint16_t(i))), world);
    PieceMatrix(rotation, scale, position, matrix);
    m_pMesh->SetMeshMatrix(matrix, static_cast<uint32_t>(i));
  }
}

void DestroyableMeshHelper::BreakPieces(int32_t count, const Vector3& centre, float force) {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  if (!m_pMesh || !m_pOwner || !m_pOwner->IsInPlay()) return;
  const Quaternion rotation = QuaternionMultiply(m_pMesh->GetRot(), m_pOwner->GetRot());
  const Vector3 scale(m_pMesh->GetScale().x * m_pOwner->GetScale().x, m_pMesh->GetScale().y * m_pOwner->GetScale().y,
                      m_pMesh->GetScale().z * m_pOwner->GetScale().z);
  Matrix buffer;
  const Matrix world = m_pMesh->GetWorldMatrix(buffer);
  if (!m_pMesh->AreMeshMatricesEnabled()) m_pMesh->EnableMeshMatrices(true);
  // Done once until the next reset: a second break must not put pieces already in flight back at
  // their starting pose.
  if (!m_uPlaced.load(std::memory_order_acquire)) {
    PlaceSubMeshes(rotation, scale, world);
    m_uPlaced.store(1, std::memory_order_release);
  }
  MeshResource* master = m_pMesh->GetMesh();
  if (master && master->GetSubMeshCount() > MAX_PIECES && !m_bWarnedPastLimit) {
    m_bWarnedPastLimit = true;
    CV_LOG(LOG_WARNING, "DestroyableMeshHelper::BreakPieces->WARNING: %s",
           "%s has %u sub-meshes; those past the %u-th never break", m_pOwner->GetName().c_str(),
           static_cast<uint32_t>(master->GetSubMeshCount()), MAX_PIECES);
  }
  const int32_t pieceCount = GetPieceCount();
  // 255 lies above MAX_PIECES and so means whatever is left: with 10 sub-meshes and 3 pieces held,
  // a count of 0 becomes 255 and then 7. Pieces dropped after PIECE_LIFE are no longer held, so
  // left can exceed what is unbroken; the m_aBroken test in the loop covers that.
  int32_t n = count <= 0 ? 255 : count;
  const int32_t left = pieceCount - static_cast<int32_t>(m_aPieces.size());
  if (n > left) n = left;
  if (n <= 0 || !master) return;

  std::vector<PhysicPiece> made;
  std::vector<int32_t> indices;
  int32_t staying = -1;
  for (int32_t i = 0; i < pieceCount && n > 0; ++i) {
    if (m_aBroken[i]) continue;
    m_aBroken[i] = 1;
    const MeshSubset& sub = master->GetSubMesh(uint16_t(i));
    PhysicPiece piece;
    piece.vPosition = Vector3TransformCoord(SubMeshCentre(sub), world);
    piece.qRotation = rotation;
    piece.vSize = Vector3((sub.boundsMax.x - sub.boundsMin.x) * scale.x, (sub.boundsMax.y - sub.boundsMin.y) * scale.y,
                          (sub.boundsMax.z - sub.boundsMin.z) * scale.z);
    // The staying piece is named by its place in made, not by its sub-mesh index. Pieces break in
    // index order, so base 0 goes with the first break and later calls pass -1.
    if (i == m_iBaseIndex) staying = static_cast<int32_t>(made.size());
    made.push_back(piece);
    indices.push_back(i);
    --n;
  }
  PhysicBreakSettings settings;
  settings.vCentre = centre;
  settings.fPush = force;
  settings.uMask = 1;
  settings.uBaseMask = static_cast<uint32_t>(m_iBaseColMask);
  settings.iStayingPiece = staying;
  settings.pOwner = m_pOwner;
  const std::vector<PhysicRigidBody*> bodies = MakeBreakingPieces(made, settings);
  // A sub-mesh that got no body is still listed; Update leaves its matrix alone and keeps the
  // entry until a reset.
  for (size_t k = 0; k < indices.size(); ++k)
    m_aPieces.push_back(Piece{indices[k], 0.0f, scale, k < bodies.size() ? bodies[k] : nullptr});
  const int32_t needed = m_iBaseIndex >= 0 ? pieceCount - 1 : pieceCount;
  m_uAllBroken.store(GetBrokenCount() >= needed ? 1 : 0, std::memory_order_release);
}

void DestroyableMeshHelper::Update(float dt) {
  if (!m_pMesh || !m_uPlaced.load(std::memory_order_acquire)) return;
  if (!m_pMesh->AreMeshMatricesEnabled()) {
    Reset();
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  bool follow = true;
  if (m_uAllBroken.load(std::memory_order_acquire) && m_iBaseIndex < 0) {
    // Fully broken without a base: the mesh fades out.
    if (auto* instance = dynamic_cast<MaterialInstance*>(MeshMaterialObject(m_pMesh, true))) {
      // The fade goes by calls, not by dt: from full alpha it takes 459 of them to fall below
      // 0.01. After that the matrices are no longer updated, though bodies still age out.
      instance->SetAlpha(instance->GetAlpha() * 0.99f);
      if (instance->GetAlpha() < 0.01f) follow = false;
    }
  }
  float matrix[MeshResourceInstance::MATRIX_FLOATS];
  if (follow) {
    for (Piece& piece : m_aPieces) {
      if (!piece.pBody || piece.iSubMesh == m_iBaseIndex) continue;
      PieceMatrix(piece.pBody->GetRotation(), piece.vScale, piece.pBody->GetPosition(), matrix);
      m_pMesh->SetMeshMatrix(matrix, static_cast<uint32_t>(piece.iSubMesh));
    }
  }
  for (size_t i = 0; i < m_aPieces.size();) {
    Piece& piece = m_aPieces[i];
    // Age is tested before dt is added, so a body goes on the first update that finds it at
    // PIECE_LIFE or more. The base piece and entries without a body stay listed until a reset.
    if (!piece.pBody || piece.iSubMesh == m_iBaseIndex || piece.fAge < PIECE_LIFE) {
      piece.fAge += dt;
      ++i;
      continue;
    }
    RemoveBody(piece.pBody);
    m_aPieces.erase(m_aPieces.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void DestroyableMeshHelper::Reset() {
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  ResetLocked();
}

void DestroyableMeshHelper::ResetLocked() {
  // The caller already holds m_Lock. Without a mesh there is nothing to undo, as BreakPieces needs
  // one to make pieces.
  if (!m_pMesh) return;
  // A fresh material instance, at full alpha, is made on the next fade.
  SetProperty(Variant(), m_pMesh, "Material");
  m_pMesh->EnableMeshMatrices(false);
  for (uint8_t& b : m_aBroken) b = 0;
  for (Piece& piece : m_aPieces) RemoveBody(piece.pBody);
  m_aPieces.clear();
  m_uPlaced.store(0, std::memory_order_release);
  m_uAllBroken.store(0, std::memory_order_release);
}
