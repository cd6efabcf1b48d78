// Ground meshes: textured rectangles laid over the ground. Any code queues a
// rectangle for the frame by material id; the level map's drawing lays every
// queued one over the terrain as a grid of triangles, gathers them per
// material in one vertex pool and draws them through the immediate renderer,
// then clears the queue. The GroundMesh entity queues its own rectangle each
// time it is drawn and fades and leaves the scene when its life runs out.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Entity.h"

namespace Corvane {
class Material;
class ResourceInstance;
}  // namespace Corvane

// A rectangle's geometry kept between frames: 9 floats a vertex (position,
// texture coordinates, white colour).
struct GroundMeshCache {
  static constexpr int32_t FLOATS = 9;
  int32_t iVertexCount = 0;
  std::vector<float> aVertices;
};

// One queued rectangle.
struct GroundMeshEntry {
  float afMin[2] = {0.0f, 0.0f};
  float afMax[2] = {0.0f, 0.0f};
  Corvane::Vector4 vColor{1.0f, 1.0f, 1.0f, 1.0f};
  float fAngle = 0.0f;  // radians
  float fHeight = 0.0f;
  float fFade = 0.0f;
  bool bHasHeight = false;
  GroundMeshCache** ppCache = nullptr;
};

class GroundMesh : public Corvane::Entity, public Corvane::IRenderable {
  CV_CLASS(GroundMesh, Corvane::Entity)
  CV_TYPE_NAME("GroundMesh")
  CV_MASTER(GroundMesh)

 public:
  // Entries one material's list holds; later ones that frame are dropped.
  static constexpr uint32_t MAX_PER_MATERIAL = 256;
  // Vertices of the pool each material's rectangles are gathered in.
  static constexpr uint32_t POOL_VERTICES = 16384;
  // Grid cells on a side at most; the cell step grows a unit every 20 units.
  static constexpr int32_t MAX_CELLS = 20;

  GroundMesh();
  ~GroundMesh() override;

  const char* GetClassName() const override { return "GroundMesh"; }
  void RegisterProperties(const char* typeName) override;
  bool IsSaveable() const override { return false; }
  void Update() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;

  // The drawable part.
  const Corvane::Matrix& GetWorldMatrix(Corvane::Matrix& buffer) override;
  Corvane::Matrix GetWorldMatrix() const override { return Entity::GetWorldMatrix(); }
  void Render() override;
  void DrawSubset(uint32_t) override {}
  const Corvane::Vector3* GetBoundingCorners() override { return GetWorldCorners(); }
  void AddSceneReads(uint32_t passMask, Corvane::ScreenRegion& region) override;

  void SetMaterialCB(const Corvane::Variant* value, uint32_t index);
  void SetLifeTimeCB(const Corvane::Variant* value, uint32_t index);
  void DeleteGeometry();

  const Corvane::Vector2& GetMeshSize() const { return m_vSize; }
  float GetLifeTime() const { return m_fLifeTime; }
  float GetTotalLifeTime() const { return m_fTotalLifeTime; }
  const Corvane::Vector4& GetColor() const { return m_vColor; }
  bool GetAttach() const { return m_bAttach; }
  const GroundMeshCache* GetCache() const { return m_pCache; }

  // Queues one rectangle for this frame: corners as (x, z), the id (serial)
  // of a master material, the texture angle in degrees, the fade handed to
  // the shader, an optional height (none: on the terrain), an optional cache
  // slot and the colour. A material id that matches no material, or a full
  // list, queues nothing.
  static void QueueGroundMesh(const Corvane::Vector2& maxCorner, const Corvane::Vector2& minCorner, int32_t materialId,
                              float angleDegrees, float fade, const float* height, GroundMeshCache** cache, float r,
                              float g, float b, float a);
  // The queue's order: low 32 bits the material's id; high 32 bits a
  // particle material's Priority + 0x7FFFFFFF, 0 for any other.
  static uint64_t MaterialKey(Corvane::Material* material);
  // Appends an entry under a key; false when its list is full. The first
  // entry after a drawing starts the next frame's queue.
  static bool QueueEntry(uint64_t key, const GroundMeshEntry& entry);
  // Draws every queued rectangle in key order, material by material; they
  // stay queued for the frame's other passes until cleared.
  static void RenderGroundMeshes();
  // Empties every key's list (the keys stay).
  static void ClearGroundMeshes();
  // Whether a material the queue has held rectangles of reads what `read` names.
  static bool QueuedMaterialsRead(Corvane::SceneRead read);
  // Whether a queued rectangle's grid (whole cells around it), or that of a
  // visible mark in a scene (queued only as the scene is drawn), meets the
  // ground area (x0, z0)..(x1, z1).
  static bool QueuedOver(float x0, float z0, float x1, float z1);

  // The ground's height at (x, z).
  using HeightFunction = std::function<float(float x, float z)>;
  // The grid of triangles laid over the rectangle (x0, z0)..(x1, z1): whole
  // cells around it, alternating diagonals, each vertex at height(x, z) plus a
  // lift of 0.02 per cell unit, texture coordinates across the rectangle
  // turned by angle (radians) about their centre, white colours. Without
  // positions only the bound of the vertex count; else the vertices written.
  static int32_t BuildGrid(Corvane::Vector4* colours, Corvane::Vector3* positions, Corvane::Vector2* uvs, float x0,
                           float z0, float x1, float z1, float angle, const HeightFunction& height);
  // The current level map's terrain height at (x, z); 0 without a map, a
  // terrain or its height data.
  static float TerrainHeight(float x, float z);
  // BuildGrid over the current level map (0 without one). With a height the
  // rectangle lies flat on an object found under its centre (a static or
  // ground body more than 0.1 above the terrain), else on the terrain.
  static int32_t BuildGroundGrid(Corvane::Vector4* colours, Corvane::Vector3* positions, Corvane::Vector2* uvs,
                                 float x0, float z0, float x1, float z1, float angle, const float* height = nullptr);
  // The height of a grid vertex: on an object (and the physics on) its
  // height + 0.01, else the terrain's.
  static float SampleHeight(float base, bool onObject, float x, float z);

  static uint32_t GetQueuedCount();
  // Vertices and immediate batches drawn since the process started.
  static uint64_t GetDrawnVertexCount();
  static uint64_t GetBatchCount();
  // The same for one material key.
  static uint64_t GetDrawnVertexCount(uint64_t key);
  static uint64_t GetBatchCount(uint64_t key);
  // Rectangles the drawing walked since the process started.
  static uint64_t GetDrawnCount();
  // The keys of the queue in drawing order, and one key's entries.
  static std::vector<uint64_t> GetQueueKeys();
  static std::vector<GroundMeshEntry> GetQueuedEntries(uint64_t key);

 private:
  // Joins or leaves the marks QueuedOver looks at.
  void Enlist(bool in);

  Corvane::Vector2 m_vSize{1.0f, 1.0f};
  Corvane::ResourceInstance* m_pMaterial = nullptr;
  float m_fLifeTime = -1.0f;
  bool m_bAttach = false;
  Corvane::Vector4 m_vColor{1.0f, 1.0f, 1.0f, 1.0f};
  bool m_bAutoBanish = true;
  float m_fTotalLifeTime = 0.0f;
  GroundMeshCache* m_pCache = nullptr;
};
