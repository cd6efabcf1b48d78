// The spatial index of a scene. The engine's SceneTree does nothing; the
// game's FiredSceneGrid, filed under the same type name, lays a grid of
// square blocks over the level's terrain: each frame it takes a visibility
// byte per block from the terrain's block culling and assigns every entity
// to the block under the centre of its box, so that the scene rejects the
// entities of hidden blocks with one byte read instead of a box test.
//
// The grid keeps a list of entities per block (and one for those outside
// the blocks it holds), each entry with a copy of the entity's world corners.
// Entities join when the grid first sees them in a list given to
// AssignEntities, tell the grid when their world corners change (only those
// are placed again) and leave when they leave their scene or die, so a frame
// costs what moved plus, for the visibility step (ShowEntities), the entities
// of the visible blocks and of the blocks that had shown entities: each entry
// remembers what the step last gave its entity, and the entity tells the grid
// when someone else sets its Visible, Active or activation type. A list is
// expected to change as a scene's does, by entities added to it and by
// entities leaving: it is looked through for newcomers only when its length
// or storage changed or one of its entities left. Bounds
// kept per block and per entry let the view accept or reject a whole block,
// or an entity, without testing its corners, and a camera's entries need
// testing only against the planes their block crosses.
//
// Main thread only, the entities' reports included; the two queries take
// the scene's object lock shared.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Camera;
class Entity;
class ISceneView;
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
  // From an entity this tree lists (Entity::TreeLink): its world corners
  // changed; it left its scene or is being destroyed.
  virtual void EntityMoved(Entity*) {}
  virtual void EntityLeft(Entity*) {}
  // From such an entity: its Visible, Active or activation type was set by
  // someone other than ShowEntities.
  virtual void EntityFlagsChanged(Entity*) {}
  // The scene's visibility step, after AssignEntities: each entity of the
  // lists is visible when its cell may be and, with ActivationType
  // "Visibility", the view's box test passes (no view: it passes); its
  // Visible and Active follow where they differ (Entity::ApplyVisibility).
  virtual void ShowEntities(ISceneView* view, const std::vector<Entity*>* const* lists, size_t count) {
    ShowEach(this, view, lists, count);
  }
  // That step one entity at a time; without a tree every cell may be visible.
  static void ShowEach(const SceneTree* tree, ISceneView* view, const std::vector<Entity*>* const* lists, size_t count);
  static bool IsSeen(const SceneTree* tree, const Entity* entity, ISceneView* view);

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
  static inline std::atomic<uint32_t> BlockSize{8};

  FiredSceneGrid() = default;
  ~FiredSceneGrid() override;

  const char* GetClassName() const override { return "FiredSceneGrid"; }

  bool Enable() override;
  void Clear() override;
  void ResetCells() override;
  void Rebuild(Camera* camera) override;
  void AssignEntities(const std::vector<Entity*>& entities) override;
  void ClearDirty() override {
    m_bFullAssign = false;
    m_aAway.clear();
  }
  int32_t GetCellOfSegment(const Vector3& a, const Vector3& b) override;
  int32_t GetCellOfPoint(const Vector3& point) override;
  std::vector<Entity*> GetEntitiesInRect(const Vector3& a, const Vector3& b) override;
  std::vector<Entity*> GetEntitiesInCell(int32_t cell) override;
  void EntityMoved(Entity* entity) override;
  void EntityLeft(Entity* entity) override;
  void EntityFlagsChanged(Entity* entity) override;
  // Block by block over the entities it lists; an entity is set only when
  // its visibility differs from what this step last gave it, or when it was
  // told of another change since. Those of the lists that left their scene
  // (listed no more) are decided one by one, and everyone while disabled.
  void ShowEntities(ISceneView* view, const std::vector<Entity*>* const* lists, size_t count) override;

  // Appends the entities the grid lists that the scene would find visible:
  // those in visible blocks or outside the held blocks whose box passes the
  // view's test (every one without a view) or that are not activated by
  // visibility, block by block. False while the
  // grid is disabled: it lists nobody and every entity needs the view's test.
  bool CollectVisible(ISceneView* view, std::vector<Entity*>* visible);
  // How many entities the grid lists.
  size_t GetListedCount() const;

  bool IsEnabled() const { return m_bEnabled; }
  bool WantsFullAssign() const { return m_bFullAssign; }

 private:
  struct Layout {
    uint32_t width = 0, height = 0, blocksPerRow = 0, blockRows = 0;
    // The block side, and its reciprocal when that divides exactly (a power
    // of two), else 0.
    double size = 1.0, reciprocal = 0.0;
    // Half the width and height, rounded down.
    double halfWidth = 0.0, halfHeight = 0.0;
  };
  // The current terrain's layout with the block size; false without one.
  static bool ReadLayout(Layout* layout);
  // (half + v) / block side.
  static double Quotient(const Layout& layout, double half, float v) {
    const double sum = half + static_cast<double>(v);
    // Dividing by a power of two is multiplying by its reciprocal, exactly.
    return layout.reciprocal != 0.0 ? sum * layout.reciprocal : sum / layout.size;
  }
  // Column and row of (x, z), truncated towards zero; may lie outside.
  static void BlockOf(const Layout& layout, float x, float z, int64_t* column, int64_t* row);
  // The block of (x, z), or OUTSIDE beyond the grid.
  static int32_t BlockIndex(const Layout& layout, float x, float z);
  std::vector<Entity*> CollectCells(const std::vector<uint8_t>& wanted);

  // A listed entity with the bounds of its copied world corners and whether
  // its block alone decides (not activated by visibility), so that culling
  // reads one block's entries in a row; the corners themselves lie in a
  // second row, read only for a box the bounds cannot decide.
  struct Entry {
    Entity* pEntity;
    Vector3 low, high;
    bool bBlockOnly;
    // What ShowEntities last gave the entity: SHOWN_NO, SHOWN_YES, or
    // SHOWN_UNSURE when its flags are to be compared again.
    uint8_t uShown;
  };
  enum : uint8_t { SHOWN_NO = 0, SHOWN_YES = 1, SHOWN_UNSURE = 2 };
  struct Corners {
    Vector3 a[8];
  };
  // The entries of one block, and those whose copy is older than their
  // corners: an entity that moves while its block is hidden is copied when
  // the block is next culled. The block's bounds hold every entry's; they
  // only grow while entries stay and are measured again once one has left.
  struct Block {
    std::vector<Entry> aEntries;
    std::vector<Corners> aCorners;
    // How many of its entities are marked stale (in their tree links).
    uint32_t uStale = 0;
    // How many of its entries are not SHOWN_NO: a hidden block without any
    // needs no visit.
    uint32_t uMarked = 0;
    Vector3 low{1.0f, 1.0f, 1.0f}, high{-1.0f, -1.0f, -1.0f};
    bool bLoose = false;
    void Grow(const Vector3& low, const Vector3& high);
    void Measure();
    void Push(const Entry& entry, const Corners& corners);
  };
  // A list of entities given to AssignEntities, as the grid last saw it.
  struct Source {
    const std::vector<Entity*>* pList = nullptr;
    // Its entries and their storage when last seen.
    std::vector<Entity*> aSeen;
    Entity* const* pSeenData = nullptr;
    // Entities that joined through this list and left since it was seen.
    std::vector<Entity*> aLeft;
  };
  static constexpr size_t MAX_SOURCES = 8;
  uint32_t SourceOf(const std::vector<Entity*>* list);
  // The list an entity of this cell belongs to: its block's, or the last
  // one for cells the grid does not hold.
  uint32_t ListOf(int32_t cell) const {
    return static_cast<uint32_t>(cell) < m_uCellCount ? static_cast<uint32_t>(cell) : m_uCellCount;
  }
  void Link(Entity* entity, uint32_t source);
  void Unlink(Entity* entity);
  // Takes the entity's entry out of its list (the last entry fills the hole)
  // and its stale mark with it.
  void TakeEntry(Entity* entity);
  void UnlinkAll();
  // The entry in this slot from its entity, its block's bounds grown to it.
  static void CopyCorners(Block& block, uint32_t slot);
  // Writes the entity's cell and moves it to that cell's list.
  void Place(Entity* entity, int32_t cell);
  // The cell from the entity's world corners (0 without a layout).
  static int32_t CellOf(const Entity* entity, const Layout* layout);
  // Place at that cell, then Refresh.
  void Assign(Entity* entity, const Layout* layout);
  // Assign for every entity that moved; the queue ends empty.
  void AssignMoved(const Layout* layout);
  // The entity's corners copied into its entry, or marked stale while its
  // block is hidden.
  void Refresh(Entity* entity);
  // The lists laid out again for a new cell count, by the entities' cells.
  void ResizeLists();
  // The view's test of one visible block: visit(entry, seen) for each entry,
  // seen as the scene decides.
  struct ViewTest;
  template <class Visit>
  void CullBlock(Block& block, const ViewTest& test, Visit&& visit);
  // Marks the entity's entry SHOWN_UNSURE.
  void MarkUnsure(Entity* entity);

  bool m_bFullAssign = true;
  bool m_bEnabled = false;
  // m_uCellCount + 1 blocks; see ListOf.
  std::vector<Block> m_aBlocks;
  std::vector<Source> m_aSources;
  uint32_t m_uNextSource = 0;
  // Entities whose corners changed since they were last placed, and their
  // new cells while AssignMoved runs.
  std::vector<Entity*> m_aMoved;
  std::vector<int32_t> m_aPlacing;
  // Entities told of a flag change since the last ShowEntities.
  std::vector<Entity*> m_aFlagged;
  // Entities linked to the grid.
  size_t m_uLinked = 0;
  // Entities of this frame's lists that left their scene, found by
  // AssignEntities for ShowEntities.
  std::vector<Entity*> m_aAway;
  // ShowEntities' settings to make, after the walk over the blocks (their
  // hooks may change the lists), and the entity being set.
  struct Change {
    Entity* pEntity;
    bool bSeen;
  };
  std::vector<Change> m_aChanges;
  Entity* m_pApplying = nullptr;
};

}  // namespace Corvane
