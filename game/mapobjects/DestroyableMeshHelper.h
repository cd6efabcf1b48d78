// The breaker of one destroyable mesh of a map actor: the mesh is drawn with
// one matrix per sub-mesh, and each sub-mesh that breaks off flies on a
// rigid body of its own for PIECE_LIFE seconds, then keeps its last pose. An
// optional base piece (sub-mesh 0) stays as a static body.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class MeshResourceInstance;
class PhysicRigidBody;
class Scriptable;
}  // namespace Corvane

class MapActor;

// What a mesh instance's "Material" slot holds; with make, a mesh without one
// first gets an instance of its master's first material.
Corvane::Scriptable* MeshMaterialObject(Corvane::MeshResourceInstance* mesh, bool make);

class DestroyableMeshHelper {
 public:
  // Sub-meshes that can break; those past it never do.
  static constexpr uint32_t MAX_PIECES = 48;
  static constexpr float PIECE_LIFE = 5.0f;
  static constexpr int32_t DEFAULT_BASE_MASK = 0xFFFC;

  struct Piece {
    int32_t iSubMesh = 0;
    float fAge = 0.0f;
    Corvane::Vector3 vScale{1.0f, 1.0f, 1.0f};
    Corvane::PhysicRigidBody* pBody = nullptr;
  };

  DestroyableMeshHelper() = default;
  virtual ~DestroyableMeshHelper();
  DestroyableMeshHelper(const DestroyableMeshHelper&) = delete;
  DestroyableMeshHelper& operator=(const DestroyableMeshHelper&) = delete;

  void SetOwner(MapActor* owner) { m_pOwner = owner; }
  // Takes the mesh instance (a reference of its own; null empties the
  // breaker) after putting every piece back; baseIndex 0 keeps a base piece.
  void SetMesh(Corvane::MeshResourceInstance* mesh, int32_t baseIndex);
  Corvane::MeshResourceInstance* GetMesh() const { return m_pMesh; }

  // Breaks up to count more pieces (0: every one), pushing them away from
  // centre at speed force.
  void BreakPieces(int32_t count, const Corvane::Vector3& centre, float force);
  // Once a frame: pieces follow their bodies; bodies older than PIECE_LIFE go.
  void Update(float dt);
  // Every piece back; the matrices off.
  void Reset();
  // Sub-meshes of the loaded mesh (0 while it is not loaded).
  int32_t GetPieceCount() const;

  size_t GetHeldCount() const { return m_aPieces.size(); }
  const std::vector<Piece>& GetPieces() const { return m_aPieces; }
  bool IsAllBroken() const { return m_uAllBroken.load(std::memory_order_acquire) != 0; }
  bool IsPlaced() const { return m_uPlaced.load(std::memory_order_acquire) != 0; }
  int32_t GetBaseIndex() const { return m_iBaseIndex; }
  int32_t GetBrokenCount() const;
  void SetBaseColMask(int32_t mask) { m_iBaseColMask = mask; }
  int32_t GetBaseColMask() const { return m_iBaseColMask; }

 private:
  void PlaceSubMeshes(const Corvane::Quaternion& rotation, const Corvane::Vector3& scale,
                      const Corvane::Matrix& world);
  void ResetLocked();

  MapActor* m_pOwner = nullptr;
  Corvane::MeshResourceInstance* m_pMesh = nullptr;
  std::vector<Piece> m_aPieces;
  uint8_t m_aBroken[MAX_PIECES] = {};
  std::atomic<uint8_t> m_uAllBroken{0};
  std::atomic<uint8_t> m_uPlaced{0};
  int32_t m_iBaseIndex = -1;
  std::recursive_mutex m_Lock;
  int32_t m_iBaseColMask = DEFAULT_BASE_MASK;
  bool m_bWarnedPastLimit = false;
};
