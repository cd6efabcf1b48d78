// The scene grid: blocks of points at the terrain's edges, entities assigned
// as they move, hidden blocks culled without the camera's test, the
// rectangle and cell queries, and queries outside the grid refused.
#include <gtest/gtest.h>

#include <vector>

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

class SceneGridTest : public SceneTest {
 protected:
  void RegisterMore(Corvane::Scene* master) override { Corvane::RegisterPlugin<FiredSceneGrid>(master); }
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
  Entity* AddAt(const char* name, const Vector3& pos) {
    CountingActor* actor = Add<CountingActor>(name);
    actor->SetPos(pos);
    actor->SetBoundingBox(Corvane::BoundingBox{Vector3(-0.5f, -0.5f, -0.5f), Vector3(0.5f, 0.5f, 0.5f)});
    return actor;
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

}  // namespace
}  // namespace CorvaneTest
