// The scene grid: blocks of points at the terrain's edges, entities assigned
// as they move, hidden blocks culled without the camera's test, the
// rectangle and cell queries, queries outside the grid refused, and the
// per-block entity lists kept in step with the scene as entities move,
// leave, die and come back, without allocating as entities tell it of moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bench/AllocationCount.h"
#include "engine/resources/SceneFixture.h"
#include "engine/resources/SceneTree.h"

namespace CorvaneTest {
namespace {

using Corvane::Entity;
using Corvane::FiredSceneGrid;
using Corvane::SceneTree;
using Corvane::Vector3;

// A terrain of W x H grid units in blocks of FiredSceneGrid::BlockSize, with
// a visibility bit per block for the first m_uKnown blocks.
class FakeTerrain : public Corvane::ISceneGridTerrain {
 public:
  void Resize(uint32_t width, uint32_t height) {
    m_uWidth = width;
    m_uHeight = height;
    m_aVisible.assign(BlocksPerRow() * BlockRows(), true);
    m_uKnown = static_cast<uint32_t>(m_aVisible.size());
  }
  uint32_t BlocksPerRow() const { return m_uWidth / FiredSceneGrid::BlockSize; }
  uint32_t BlockRows() const { return m_uHeight / FiredSceneGrid::BlockSize; }
  bool GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) override {
    *width = m_uWidth;
    *height = m_uHeight;
    *blocksPerRow = BlocksPerRow();
    *blockRows = BlockRows();
    return true;
  }
  uint32_t GetBlockVisibilityCount() override { return m_uKnown; }
  bool IsBlockVisible(uint32_t block) override { return block < m_aVisible.size() && m_aVisible[block]; }

  uint32_t m_uWidth = 256, m_uHeight = 256, m_uKnown = 0;
  std::vector<bool> m_aVisible;
};

// Asks for the removal of its target during its own update.
class RemovingActor : public Corvane::Actor {
  CV_CLASS(RemovingActor, Corvane::Actor)
  CV_TYPE_NAME("RemovingActor")
  CV_MASTER(RemovingActor)

 public:
  void Update() override {
    Actor::Update();
    if (!m_pTarget) return;
    Entity* target = m_pTarget;
    m_pTarget = nullptr;
    Corvane::SceneManager::Get()->GetMainScene()->RemoveObject(target);
  }
  Entity* m_pTarget = nullptr;
};

class SceneGridTest : public SceneTest {
 protected:
  void RegisterMore(Corvane::Scene* master) override {
    Corvane::RegisterPlugin<FiredSceneGrid>(master);
    Corvane::RegisterPlugin<RemovingActor>(master);
  }
  void SetUp() override {
    FiredSceneGrid::BlockSize = 16;
    m_Terrain.Resize(256, 256);
    Corvane::SetSceneGridTerrain(&m_Terrain);
    SceneTest::SetUp();
    m_pGrid = dynamic_cast<FiredSceneGrid*>(m_pScene->GetSceneTree());
    ASSERT_NE(m_pGrid, nullptr);
  }
  void TearDown() override {
    SceneTest::TearDown();
    Corvane::SetSceneGridTerrain(nullptr);
    FiredSceneGrid::BlockSize = 8;
  }
  Entity* AddAt(const char* name, const Vector3& pos, float half = 0.5f) {
    CountingActor* actor = Add<CountingActor>(name);
    actor->SetPos(pos);
    actor->SetBoundingBox(Corvane::BoundingBox{Vector3(-half, -0.5f, -half), Vector3(half, 0.5f, half)});
    return actor;
  }

  // The block under the centre of an entity's box, worked out here from its
  // corners for the 256 x 256 terrain in blocks of 16.
  static int32_t BlockUnder(Entity* entity) {
    const Vector3* c = entity->GetWorldCorners();
    float lowX = c[0].x, highX = c[0].x, lowZ = c[0].z, highZ = c[0].z;
    for (int i = 1; i < 8; ++i) {
      lowX = std::min(lowX, c[i].x), highX = std::max(highX, c[i].x);
      lowZ = std::min(lowZ, c[i].z), highZ = std::max(highZ, c[i].z);
    }
    const double column = std::trunc((128.0 + (lowX + highX) * 0.5) / 16.0);
    const double row = std::trunc((128.0 + (lowZ + highZ) * 0.5) / 16.0);
    if (column < 0 || row < 0 || column > 15 || row > 15) return SceneTree::OUTSIDE;
    return static_cast<int32_t>(row * 16 + column);
  }

  // The entities of both lists still in the scene, sorted.
  std::vector<Entity*> SceneEntities() {
    std::vector<Entity*> found;
    for (Entity* e : m_pScene->GetObjects())
      if (e->IsInScene()) found.push_back(e);
    for (Entity* e : m_pScene->GetVolatileObjects())
      if (e->IsInScene()) found.push_back(e);
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<Entity*> Collect(Corvane::ISceneView* view) {
    std::vector<Entity*> found;
    EXPECT_TRUE(m_pGrid->CollectVisible(view, &found));
    std::sort(found.begin(), found.end());
    return found;
  }

  // After two frames without moves: every entity in the scene sits in the
  // block under its centre; the grid lists each exactly once and nothing
  // else; culling finds the entities of visible blocks (or beyond the grid)
  // that the camera sees, which is what the scene decided.
  void ExpectListsFollowTheScene(PlaneCamera* camera, const std::string& step) {
    SCOPED_TRACE(step);
    const std::vector<Entity*> entities = SceneEntities();
    std::vector<Entity*> seen, decided;
    for (Entity* e : entities) {
      const int32_t block = BlockUnder(e);
      EXPECT_EQ(e->GetGridCell(), block) << e->GetName().c_str();
      const bool blockVisible = block == SceneTree::OUTSIDE || block == 0 || m_Terrain.m_aVisible[block];
      bool inView = true;
      for (int i = 0; i < 8; ++i) inView = inView && e->GetWorldCorners()[i].x < camera->m_fLimit;
      const bool byBlock = e->GetActivationType() != Entity::ACTIVATION_VISIBILITY;
      if (blockVisible && (inView || byBlock)) seen.push_back(e);
      if (e->IsVisible()) decided.push_back(e);
    }
    EXPECT_EQ(m_pGrid->GetListedCount(), entities.size());
    EXPECT_EQ(Collect(camera), seen);
    EXPECT_EQ(decided, seen);
    // Every block shown: the lists hold exactly the scene's entities.
    const uint32_t known = m_Terrain.m_uKnown;
    m_Terrain.m_uKnown = 0;
    m_pGrid->Rebuild(nullptr);
    EXPECT_EQ(Collect(nullptr), entities);
    m_Terrain.m_uKnown = known;
    m_pGrid->Rebuild(nullptr);
  }

  FakeTerrain m_Terrain;
  FiredSceneGrid* m_pGrid = nullptr;
};

TEST_F(SceneGridTest, BlocksOfPointsAtTheTerrainsEdges) {
  m_pGrid->Enable();
  struct Case {
    Vector3 point;
    int32_t block;
  };
  const Case cases[] = {
      {Vector3(0, 0, 0), 8 * 16 + 8},
      {Vector3(-128, 0, -128), 0},
      {Vector3(127.9f, 0, 127.9f), 255},
      {Vector3(-130, 0, 0), 8 * 16 + 0},  // -0.125 truncates to column 0
      {Vector3(0, 0, -130), 8},
      {Vector3(128, 0, 0), SceneTree::OUTSIDE},  // would be column 0 of the next row
      {Vector3(0, 0, 128), SceneTree::OUTSIDE},
      {Vector3(-145, 0, 0), SceneTree::OUTSIDE},
  };
  for (const Case& c : cases) EXPECT_EQ(m_pGrid->GetCellOfPoint(c.point), c.block) << c.point.x << ", " << c.point.z;
  EXPECT_EQ(m_Log.CountContaining("lies outside the grid", Corvane::LOG_ERROR), 3u);
  EXPECT_EQ(m_pGrid->GetCellOfSegment(Vector3(-10, 5, -10), Vector3(10, -5, 10)), 136);
}

TEST_F(SceneGridTest, ADisabledGridAnswersBlockZeroAndNothing) {
  EXPECT_EQ(m_pGrid->GetCellOfPoint(Vector3(100, 0, 100)), 0);
  EXPECT_TRUE(m_pGrid->GetEntitiesInCell(5).empty());
  EXPECT_TRUE(m_pGrid->GetEntitiesInRect(Vector3(-100, 0, -100), Vector3(100, 0, 100)).empty());
}

TEST_F(SceneGridTest, EntitiesAreAssignedToTheBlocksTheyMoveInto) {
  m_pGrid->Enable();
  AddCamera()->m_fLimit = 1000.0f;
  Entity* walker = AddAt("walker", Vector3(0, 0, 0));
  Entity* still = AddAt("still", Vector3(-120, 0, -120));
  Frame();
  struct Step {
    Vector3 pos;
    int32_t block;
  };
  const Step steps[] = {
      {Vector3(0, 0, 0), 136}, {Vector3(17, 0, 0), 137}, {Vector3(17, 0, 20), 153},
      {Vector3(-127, 0, 127), 240}, {Vector3(200, 0, 0), SceneTree::OUTSIDE}, {Vector3(-8, 0, -8), 119},
  };
  // The grid assigns from the corners of the entity's last update: a move
  // shows in the block one frame later.
  for (const Step& step : steps) {
    walker->SetPos(step.pos);
    Frame();
    Frame();
    EXPECT_EQ(walker->GetGridCell(), step.block) << step.pos.x << ", " << step.pos.z;
    EXPECT_EQ(still->GetGridCell(), 0);
  }
}

// Entities tell the grid of their moves and flag changes from their own
// updates, inside the frame: the grid's lists already hold room for every
// entity it lists, however many move at once.
TEST_F(SceneGridTest, MovesAndFlagChangesAreNotedWithoutAllocating) {
  if (!kAllocationsCounted) GTEST_SKIP() << kAllocationsNotCounted;
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = 1000.0f;
  std::vector<Entity*> crowd;
  for (int i = 0; i < 40; ++i)
    crowd.push_back(AddAt(("walker" + std::to_string(i)).c_str(), Vector3(-100.0f + 5.0f * float(i), 0, 0)));
  Frame();
  Frame();
  for (Entity* e : crowd) e->SetPos(e->GetPos() + Vector3(0, 0, 40.0f));
  const uint64_t before = g_uThreadNewCount;
  for (Entity* e : crowd) {
    e->UpdateBoundingBox();
    m_pGrid->EntityFlagsChanged(e);
  }
  EXPECT_EQ(g_uThreadNewCount - before, 0u);
  // The noted moves are taken in as before.
  Frame();
  Frame();
  ExpectListsFollowTheScene(camera, "after the crowd moved");
}

TEST_F(SceneGridTest, EntitiesOfHiddenBlocksAreCulledWithoutTheCameraTest) {
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = 1000.0f;
  Entity* seen = AddAt("seen", Vector3(5, 0, 5));         // block 136
  Entity* hidden = AddAt("hidden", Vector3(-100, 0, 5));  // block 8 * 16 + 1 = 129
  Entity* outside = AddAt("outside", Vector3(300, 0, 0));
  m_Terrain.m_aVisible[129] = false;
  Frame();
  Frame();
  EXPECT_TRUE(seen->IsVisible());
  EXPECT_FALSE(hidden->IsVisible());
  EXPECT_TRUE(outside->IsVisible()) << "beyond the grid goes on to the camera's test";
  const int32_t tests = camera->m_iTests;
  Frame();
  // seen, outside and the camera itself: the hidden one costs no box test.
  EXPECT_EQ(camera->m_iTests - tests, 3);
  // Without visibility bits every block may be visible.
  m_Terrain.m_uKnown = 0;
  Frame();
  EXPECT_TRUE(hidden->IsVisible());
}

// An entity whose activation type is not "Visibility" is visible by its block
// alone: hidden blocks still cull it, the camera's test does not.
TEST_F(SceneGridTest, EntitiesNotActivatedByVisibilityAreVisibleByTheirBlockAlone) {
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = -50.0f;  // sees only boxes left of x = -50
  struct Case {
    const char* name;
    Vector3 pos;
    int32_t activation;
    bool visible;
  };
  const Case cases[] = {
      {"always, shown block, out of view", Vector3(0, 300, 0), Entity::ACTIVATION_ALWAYS_ACTIVE, true},
      {"manual, shown block, out of view", Vector3(20, 0, 20), Entity::ACTIVATION_MANUAL, true},
      {"visibility, shown block, out of view", Vector3(1, 0, 1), Entity::ACTIVATION_VISIBILITY, false},
      {"visibility, shown block, in view", Vector3(-100, 0, -100), Entity::ACTIVATION_VISIBILITY, true},
      {"always, hidden block, in view", Vector3(-100, 0, 5), Entity::ACTIVATION_ALWAYS_ACTIVE, false},  // 129
      {"manual, hidden block, out of view", Vector3(5, 0, -100), Entity::ACTIVATION_MANUAL, false},    // 24
      {"always, beyond the grid, out of view", Vector3(300, 0, 0), Entity::ACTIVATION_ALWAYS_ACTIVE, true},
      {"visibility, beyond the grid, out of view", Vector3(300, 0, 1), Entity::ACTIVATION_VISIBILITY, false},
  };
  m_Terrain.m_aVisible[129] = false;
  m_Terrain.m_aVisible[24] = false;
  std::vector<Entity*> entities;
  for (const Case& c : cases) {
    entities.push_back(AddAt(c.name, c.pos));
    entities.back()->SetActivationType(c.activation);
  }
  Frame();
  Frame();
  const std::vector<Entity*> collected = Collect(camera);
  for (size_t i = 0; i < entities.size(); ++i) {
    EXPECT_EQ(cases[i].visible, entities[i]->IsVisible()) << cases[i].name;
    const bool listed = std::find(collected.begin(), collected.end(), entities[i]) != collected.end();
    EXPECT_EQ(cases[i].visible, listed) << cases[i].name;
  }
}

TEST_F(SceneGridTest, ASmallerBlockSizeReallocatesTheCellsAndAssignsEveryEntity) {
  m_pGrid->Enable();
  AddCamera();
  Entity* entity = AddAt("e", Vector3(-8, 0, -8));
  Frame();
  Frame();
  EXPECT_EQ(m_pGrid->GetCellCount(), 256u);
  EXPECT_EQ(entity->GetGridCell(), 119);
  FiredSceneGrid::BlockSize = 4;
  m_Terrain.Resize(256, 256);
  Frame();
  EXPECT_EQ(m_pGrid->GetCellCount(), 64u * 64u);
  EXPECT_EQ(entity->GetGridCell(), 30 * 64 + 30) << "not moved, yet assigned again";
}

TEST_F(SceneGridTest, RectangleAndCellQueries) {
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = 1000.0f;
  camera->SetPos(Vector3(-120, 0, -120));
  Entity* a = AddAt("a", Vector3(5, 0, 5));      // 136
  Entity* b = AddAt("b", Vector3(-5, 0, -5));    // 119
  Entity* c = AddAt("c", Vector3(100, 0, 100));  // 14 * 16 + 14
  Frame();
  Frame();
  EXPECT_TRUE(m_pGrid->GetEntitiesInRect(Vector3(10, 0, 10), Vector3(-10, 0, -10)).empty());
  EXPECT_EQ(m_pGrid->GetEntitiesInRect(Vector3(-10, 0, -10), Vector3(10, 0, 10)), (std::vector<Entity*>{a, b}));
  // Partly outside: the part inside counts.
  EXPECT_EQ(m_pGrid->GetEntitiesInRect(Vector3(90, 0, 90), Vector3(900, 0, 900)), (std::vector<Entity*>{c}));
  EXPECT_EQ(m_pGrid->GetEntitiesInCell(136), (std::vector<Entity*>{a}));
  EXPECT_EQ(m_Log.CountContaining("outside the grid"), 0u);
  EXPECT_TRUE(m_pGrid->GetEntitiesInCell(256).empty());
  EXPECT_TRUE(m_pGrid->GetEntitiesInCell(-1).empty());
  EXPECT_TRUE(m_pGrid->GetEntitiesInRect(Vector3(300, 0, 300), Vector3(400, 0, 400)).empty());
  EXPECT_EQ(m_Log.CountContaining("outside the grid", Corvane::LOG_ERROR), 3u);
}

TEST_F(SceneGridTest, ClearDisablesAndFreesTheCells) {
  m_pGrid->Enable();
  AddCamera();
  Frame();
  EXPECT_GT(m_pGrid->GetCellCount(), 0u);
  m_pGrid->Clear();
  EXPECT_FALSE(m_pGrid->IsEnabled());
  EXPECT_EQ(m_pGrid->GetCellCount(), 0u);
  Frame();
  EXPECT_EQ(m_pGrid->GetCellCount(), 0u);
}

TEST_F(SceneGridTest, EntityListsFollowMovesRemovalsAndNewcomers) {
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = 60.0f;
  // Columns 4 to 7 (x from -64 to 0) hidden.
  for (uint32_t row = 0; row < 16; ++row)
    for (uint32_t column = 4; column < 8; ++column) m_Terrain.m_aVisible[row * 16 + column] = false;
  Entity* a = AddAt("a", Vector3(-100, 0, 0));
  Entity* b = AddAt("b", Vector3(-30, 0, 10));
  Entity* c = AddAt("c", Vector3(30, 0, -20));
  Entity* d = AddAt("d", Vector3(90, 0, 0));
  AddAt("beyond", Vector3(300, 0, 0));
  // Centred in a hidden block, reaching 20 into a visible one: hidden.
  AddAt("wide", Vector3(-10, 0, 0), 20.0f);
  // Centred beyond the low edge (column -1), reaching into column 0.
  AddAt("wide beyond", Vector3(-150, 0, 0), 20.0f);
  // Block 5 * 16 + 5, hidden; seen or not, it does not wake (which would
  // refresh its box).
  Entity* sleeper = AddAt("sleeper", Vector3(-38, 0, -40));
  sleeper->SetActivationType(Entity::ACTIVATION_MANUAL);
  RemovingActor* remover = Add<RemovingActor>("remover");
  remover->SetPos(Vector3(-120, 0, -120));
  Entity* volatileOne = nullptr;
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"first frames", [] {}},
      {"into a hidden block", [&] { a->SetPos(Vector3(-40, 0, 0)); }},
      {"out again and across rows", [&] { a->SetPos(Vector3(20, 0, 50)); }},
      {"onto the corner of a shown and a hidden block", [&] { c->SetPos(Vector3(-64, 0, -16)); }},
      {"onto the edge of two hidden blocks", [&] { c->SetPos(Vector3(-32, 0, -20)); }},
      {"onto the grid's low corner", [&] { c->SetPos(Vector3(-128, 0, -128)); }},
      {"beyond the far edge", [&] { c->SetPos(Vector3(200, 0, -20)); }},
      {"back onto the grid", [&] { c->SetPos(Vector3(-5, 0, -20)); }},
      {"grows across blocks", [&] { c->SetBoundingBox(Corvane::BoundingBox{Vector3(-30, -1, -1), Vector3(30, 1, 1)}); }},
      {"moves within a hidden block", [&] { sleeper->SetPos(Vector3(-44, 0, -40)); }},
      {"its block shown as the view's edge passes between its old and new place",
       [&] {
         m_Terrain.m_aVisible[85] = true;
         camera->m_fLimit = -41.0f;
       }},
      {"the view's edge back, the block hidden again",
       [&] {
         m_Terrain.m_aVisible[85] = false;
         camera->m_fLimit = 60.0f;
       }},
      {"leaves the scene", [&] { m_pScene->RemoveObject(d); }},
      {"removed by another entity during the frame", [&] { remover->m_pTarget = b; }},
      {"removed while a newcomer arrives", [&] {
         m_pScene->RemoveObject(a);
         AddAt("newcomer", Vector3(-20, 0, 30));
       }},
      {"a volatile object arrives",
       [&] {
         volatileOne = dynamic_cast<Entity*>(Corvane::GetPluginByName("CountingActor"));
         volatileOne->SetName("spark");
         volatileOne->SetPos(Vector3(10, 0, 10));
         volatileOne->SetBoundingBox(Corvane::BoundingBox{Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f)});
         m_pScene->AddVolatileObject(volatileOne);
       }},
      {"the volatile object moves", [&] { volatileOne->SetPos(Vector3(-50, 0, 10)); }},
      {"the volatile object leaves", [&] { m_pScene->RemoveVolatileObject(volatileOne); }},
      {"blocks of 8: the cells laid out again", [&] {
         FiredSceneGrid::BlockSize = 8;
         m_Terrain.Resize(256, 256);
       }},
      {"back to blocks of 16", [&] {
         FiredSceneGrid::BlockSize = 16;
         m_Terrain.Resize(256, 256);
         for (uint32_t row = 0; row < 16; ++row)
           for (uint32_t column = 4; column < 8; ++column) m_Terrain.m_aVisible[row * 16 + column] = false;
       }},
      {"the grid cleared and enabled again", [&] {
         m_pGrid->Clear();
         m_pGrid->Enable();
       }},
  };
  for (const Step& step : steps) {
    step.act();
    Frame();
    Frame();
    if (FiredSceneGrid::BlockSize != 16) continue;  // the checks work in blocks of 16
    ExpectListsFollowTheScene(camera, step.what);
  }
  m_pScene->Clear();
  Frame();
  EXPECT_EQ(m_pGrid->GetListedCount(), 0u) << "a cleared scene leaves nothing listed";
}

TEST_F(SceneGridTest, AnInactiveEntityMovedIntoViewBecomesVisible) {
  m_pGrid->Enable();
  PlaneCamera* camera = AddCamera();
  camera->m_fLimit = 1000.0f;
  m_Terrain.m_aVisible[129] = false;                // block of (-100, 0, 5)
  Entity* walker = AddAt("walker", Vector3(-100, 0, 5));
  Frame();
  Frame();
  ASSERT_FALSE(walker->IsVisible());
  ASSERT_FALSE(walker->IsActive()) << "hidden, so inactive";
  // Moved by someone else while inactive: its box follows in its own update,
  // which clears its transform bits in the same step.
  walker->SetPos(Vector3(5, 0, 5));
  Frame();
  Frame();
  EXPECT_EQ(walker->GetGridCell(), 136);
  EXPECT_TRUE(walker->IsVisible());
  EXPECT_TRUE(walker->IsActive());
}

// Lists given straight to the grid: entities that die, a new one at a place
// of the list, one that leaves and comes back, one another grid takes.
TEST_F(SceneGridTest, ListsGivenDirectlyFollowDeathsReturnsAndOtherGrids) {
  m_pGrid->Enable();
  std::vector<Entity*> list;
  auto make = [](const Vector3& pos) {
    Entity* e = dynamic_cast<Entity*>(Corvane::GetPluginByName("Entity"));
    e->SetPos(pos);
    e->SetBoundingBox(Corvane::BoundingBox{Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f)});
    e->UpdateBoundingBox();
    return e;
  };
  for (int i = 0; i < 6; ++i) list.push_back(make(Vector3(-100.0f + 40.0f * i, 0, 0)));
  auto frame = [&](FiredSceneGrid* grid, const std::vector<Entity*>& entities) {
    grid->ResetCells();
    grid->Rebuild(nullptr);
    grid->AssignEntities(entities);
    grid->ClearDirty();
  };
  auto listed = [&](FiredSceneGrid* grid) {
    std::vector<Entity*> found;
    grid->CollectVisible(nullptr, &found);
    std::sort(found.begin(), found.end());
    return found;
  };
  auto sorted = [](std::vector<Entity*> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  frame(m_pGrid, list);
  EXPECT_EQ(listed(m_pGrid), sorted(list));

  // The last one dies; a new one takes its place in the list (often at its
  // address too).
  list.back()->Delete();
  list.back() = make(Vector3(100, 0, 100));
  frame(m_pGrid, list);
  EXPECT_EQ(listed(m_pGrid), sorted(list));
  EXPECT_EQ(list.back()->GetGridCell(), 14 * 16 + 14);

  // One dies and leaves the list.
  list[1]->Delete();
  list.erase(list.begin() + 1);
  frame(m_pGrid, list);
  EXPECT_EQ(listed(m_pGrid), sorted(list));

  // One leaves its scene while the list still holds it, and comes back.
  list[0]->onAddToScene();
  list[0]->onRemoveFromScene();
  frame(m_pGrid, list);
  EXPECT_EQ(m_pGrid->GetListedCount(), list.size() - 1) << "not listed again while it is out";
  list[0]->onAddToScene();
  frame(m_pGrid, list);
  EXPECT_EQ(listed(m_pGrid), sorted(list));

  // Another grid takes one; this grid lets it go.
  auto* other = dynamic_cast<FiredSceneGrid*>(Corvane::GetPluginByName("SceneTree"));
  ASSERT_NE(other, nullptr);
  other->Enable();
  frame(other, {list[2]});
  EXPECT_EQ(listed(other), std::vector<Entity*>{list[2]});
  EXPECT_EQ(m_pGrid->GetListedCount(), list.size() - 1);
  other->Delete();
  EXPECT_EQ(list[2]->GetTreeLink().pTree, nullptr) << "a deleted grid lets its entities go";

  list[0]->onRemoveFromScene();
  for (Entity* e : list) e->Delete();
  EXPECT_EQ(m_pGrid->GetListedCount(), 0u);
}

}  // namespace
}  // namespace CorvaneTest
