// The spatial index of a scene. The engine's SceneTree does nothing; the
// game's FiredSceneGrid, filed under the same type name, lays a grid of
// square blocks over the level's terrain: each frame it takes a visibility
// byte per block from the terrain's block culling and assigns every entity
// to the block under the centre of its box, so that the scene rejects the
// entities of hidden blocks with one byte read instead of a box test.
//
// Main thread only; the two queries take the scene's object lock shared.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Camera;
class Entity;
class Scene;

// The block layout of the current map's terrain; the map installs it while
// it is current. Sizes in grid units; blocks numbered row by row.
class ISceneGridTerrain {
 public:
  virtual ~ISceneGridTerrain() = default;
  // False while the terrain has no layout (not built).
  virtual bool GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) = 0;
  // How many blocks the last culling marked, and whether block i was seen.
  virtual uint32_t GetBlockVisibilityCount() = 0;
  virtual bool IsBlockVisible(uint32_t block) = 0;
};

inline ISceneGridTerrain* GetSceneGridTerrain() { return ServiceSlot<ISceneGridTerrain>::Get(); }
inline void SetSceneGridTerrain(ISceneGridTerrain* terrain) { ServiceSlot<ISceneGridTerrain>::Set(terrain); }

class SceneTree : public PluginNode {
  CV_CLASS(SceneTree, PluginNode)
  CV_TYPE_NAME("SceneTree")
  CV_MASTER(SceneTree)

 public:
  // The cell of an entity outside the grid: never below the cell count, so
  // the entity goes on to the camera's test.
  static constexpr int32_t OUTSIDE = -1;

  SceneTree() = default;
  ~SceneTree() override;

  const char* GetClassName() const override { return "SceneTree"; }

  virtual bool Enable() { return true; }
  virtual void Clear() {}
  virtual void ResetCells() {}
  virtual void Rebuild(Camera*) {}
  virtual void AssignEntities(const std::vector<Entity*>&) {}
  virtual void ClearDirty() {}
  virtual int32_t GetCellOfSegment(const Vector3&, const Vector3&) { return 0; }
  virtual int32_t GetCellOfPoint(const Vector3&) { return 0; }
  virtual std::vector<Entity*> GetEntitiesInRect(const Vector3&, const Vector3&) { return {}; }
  virtual std::vector<Entity*> GetEntitiesInCell(int32_t) { return {}; }

  // The scene whose objects the queries list (not owned).
  void SetScene(Scene* scene) { m_pScene = scene; }
  uint32_t GetCellCount() const { return m_uCellCount; }
  const uint8_t* GetCells() const { return m_pCells; }
  // Whether an entity with this cell may be visible: a cell the grid does not
  // hold counts as visible.
  bool IsCellVisible(int32_t cell) const {
    return static_cast<uint32_t>(cell) >= m_uCellCount || m_pCells[static_cast<uint32_t>(cell)] != 0;
  }

 protected:
  uint32_t m_uCellCount = 0;
  uint8_t* m_pCells = nullptr;
  Scene* m_pScene = nullptr;
};

class FiredSceneGrid : public SceneTree {
  CV_CLASS(FiredSceneGrid, SceneTree)
  CV_MASTER(FiredSceneGrid)

 public:
  // The side of a block in grid units, for the whole process; the terrain
  // sets it from the map's "BlockSize" when it builds.
  static inline uint32_t BlockSize = 8;

  FiredSceneGrid() = default;
  ~FiredSceneGrid() override = default;

  const char* GetClassName() const override { return "FiredSceneGrid"; }

  bool Enable() override;
  void Clear() override;
  void ResetCells() override;
  void Rebuild(Camera* camera) override;
  void AssignEntities(const std::vector<Entity*>& entities) override;
  void ClearDirty() override { m_bFullAssign = false; }
  int32_t GetCellOfSegment(const Vector3& a, const Vector3& b) override;
  int32_t GetCellOfPoint(const Vector3& point) override;
  std::vector<Entity*> GetEntitiesInRect(const Vector3& a, const Vector3& b) override;
  std::vector<Entity*> GetEntitiesInCell(int32_t cell) override;

  bool IsEnabled() const { return m_bEnabled; }
  bool WantsFullAssign() const { return m_bFullAssign; }

 private:
  struct Layout {
    uint32_t width = 0, height = 0, blocksPerRow = 0, blockRows = 0;
  };
  // The current terrain's layout; false without one.
  static bool ReadLayout(Layout* layout);
  // Column and row of (x, z), truncated towards zero; may lie outside.
  static void BlockOf(const Layout& layout, float x, float z, int64_t* column, int64_t* row);
  // The block of (x, z), or OUTSIDE beyond the grid.
  static int32_t BlockIndex(const Layout& layout, float x, float z);
  std::vector<Entity*> CollectCells(const std::vector<uint8_t>& wanted);

  bool m_bFullAssign = true;
  bool m_bEnabled = false;
};

}  // namespace Corvane
