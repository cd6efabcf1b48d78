// The grid's culling against the camera's plain box test: whatever the grid
// decides by a block's or an entity's bounds, the scene's visibility step with
// the grid leaves every entity's Visible and Active as testing every entity's
// corners gives them, and the grid lists the same entities as visible, on a
// table of layouts, views and frames of moves, removals, activation changes
// and flags set by others.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneTree.h"

using namespace Corvane;

namespace CorvaneTest {
namespace {

// 256 x 256 in blocks of 16; the test hides blocks at will.
class OpenTerrain : public ISceneGridTerrain {
 public:
  bool GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) override {
    *width = *height = 256;
    *blocksPerRow = *blockRows = 16;
    return true;
  }
  uint32_t GetBlockVisibilityCount() override { return 256; }
  bool IsBlockVisible(uint32_t block) override { return block >= 256 || m_aShown[block]; }
  void ShowAll() { std::fill(std::begin(m_aShown), std::end(m_aShown), uint8_t{1}); }
  // Hides every other column of blocks.
  void HideStripes() {
    for (uint32_t block = 0; block < 256; ++block) m_aShown[block] = block % 2;
  }
  uint8_t m_aShown[256] = {};
};

struct Placed {
  Vector3 pos;
  float half;
  float yaw;
};

struct View {
  Vector3 pos;
  float pitch, yaw;
  float zFar;
};

// Small deterministic numbers for the scattered layouts.
struct Lcg {
  uint32_t state;
  float Next(float low, float high) {
    state = state * 1664525u + 1013904223u;
    return low + (high - low) * static_cast<float>(state >> 8) / static_cast<float>(1u << 24);
  }
};

std::vector<Placed> Scattered(uint32_t seed, int count, bool turned) {
  Lcg lcg{seed};
  std::vector<Placed> out;
  for (int i = 0; i < count; ++i) {
    const float x = lcg.Next(-127.0f, 127.0f), z = lcg.Next(-127.0f, 127.0f), half = lcg.Next(0.2f, 3.0f);
    out.push_back(Placed{Vector3(x, lcg.Next(-1.0f, 3.0f), z), half, turned ? lcg.Next(0.0f, 90.0f) : 0.0f});
  }
  return out;
}

// Centres on the block lines and their crossings, boxes across them.
std::vector<Placed> OnBlockEdges() {
  std::vector<Placed> out;
  for (int row = -8; row <= 8; ++row)
    for (int column = -8; column <= 8; ++column) {
      const float x = column * 16.0f, z = row * 16.0f;
      out.push_back(Placed{Vector3(x, 0.0f, z), 0.5f, 0.0f});
      out.push_back(Placed{Vector3(x + 8.0f, 0.0f, z), 1.5f, 45.0f});
      out.push_back(Placed{Vector3(x - 0.001f, 0.0f, z + 8.0f), 0.25f, 0.0f});
    }
  return out;
}

// A dense patch under a camera high above it: whole blocks lie in view.
std::vector<Placed> DensePatch() {
  std::vector<Placed> out;
  for (float z = -40.0f; z <= 40.0f; z += 2.5f)
    for (float x = -40.0f; x <= 40.0f; x += 2.5f) out.push_back(Placed{Vector3(x, 0.0f, z), 0.5f, 0.0f});
  return out;
}

class SceneGridCullTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    Camera::PlaneMask = 255;
    RegisterPlugin<Entity>(m_pRoot);
    RegisterPlugin<Camera>(m_pRoot);
    RegisterPlugin<FiredSceneGrid>(m_pRoot);
    BuildTypeMatrix();
    FiredSceneGrid::BlockSize = 16;
    SetSceneGridTerrain(&m_Terrain);
    m_pCamera = dynamic_cast<Camera*>(GetPluginByName("Camera"));
    m_pGrid = dynamic_cast<FiredSceneGrid*>(GetPluginByName("SceneTree"));
    ASSERT_NE(m_pCamera, nullptr);
    ASSERT_NE(m_pGrid, nullptr);
    m_pGrid->Enable();
  }
  void TearDown() override {
    if (m_pGrid) m_pGrid->Delete();
    for (Entity* entity : m_aEntities) entity->Delete();
    for (Entity* entity : m_aAway) entity->Delete();
    if (m_pCamera) m_pCamera->Delete();
    SetSceneGridTerrain(nullptr);
    FiredSceneGrid::BlockSize = 8;
    Camera::PlaneMask = 255;
    TreeTest::TearDown();
  }

  void Look(const View& view) {
    m_pCamera->SetFov(45.0f);
    m_pCamera->SetAspect(16.0f / 9.0f);
    m_pCamera->SetZNear(0.5f);
    m_pCamera->SetZFar(view.zFar);
    m_pCamera->SetPos(view.pos);
    m_pCamera->SetRot(QuaternionFromEulerDegrees(view.pitch, view.yaw, 0.0f));
    m_pCamera->Update();
  }
  Entity* Make(const Placed& placed) {
    Entity* entity = dynamic_cast<Entity*>(GetPluginByName("Entity"));
    entity->SetPos(placed.pos);
    entity->SetRot(QuaternionFromEulerDegrees(0.0f, placed.yaw, 0.0f));
    entity->SetBoundingBox(
        BoundingBox{Vector3(-placed.half, 0.0f, -placed.half), Vector3(placed.half, 2.0f * placed.half, placed.half)});
    entity->UpdateBoundingBox();
    entity->Update();
    m_aEntities.push_back(entity);
    return entity;
  }

  // One frame of the grid as the scene runs it (the entities' own updates
  // are the caller's), then what the plain test with the scene's rule (an
  // entity not activated by visibility needs only its block) finds, entity
  // by entity.
  void ExpectSameAsPlain(const std::string& step) {
    SCOPED_TRACE(step);
    m_pGrid->ResetCells();
    m_pGrid->Rebuild(m_pCamera);
    Scene::DecideVisibility(m_pGrid, m_pCamera, m_aAway, m_aEntities);
    std::vector<Entity*> found;
    ASSERT_TRUE(m_pGrid->CollectVisible(m_pCamera, &found));
    std::vector<Entity*> plain, listed;
    for (const std::vector<Entity*>* list : {&m_aAway, &m_aEntities})
      for (Entity* entity : *list) {
        const int32_t cell = entity->GetGridCell();
        const bool blockShown = cell <= 0 || cell >= 256 || m_Terrain.m_aShown[cell];
        const bool byView = entity->GetActivationType() == Entity::ACTIVATION_VISIBILITY;
        const bool seen = blockShown && (!byView || Camera::IsBoxInFrustum(m_pCamera, entity->GetWorldCorners()));
        EXPECT_EQ(entity->IsVisible(), seen) << cell;
        if (byView) { EXPECT_EQ(entity->IsActive(), seen) << cell; }
        if (seen) plain.push_back(entity);
        // Those that left their scene are no longer listed.
        if (seen && !entity->IsRemoved()) listed.push_back(entity);
      }
    std::sort(found.begin(), found.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(found.size(), listed.size());
    EXPECT_TRUE(found == listed);
    m_uLastSeen = plain.size();
  }
  Entity* FirstSeen() {
    auto seen = std::find_if(m_aEntities.begin(), m_aEntities.end(), [this](Entity* entity) {
      return Camera::IsBoxInFrustum(m_pCamera, entity->GetWorldCorners());
    });
    return seen == m_aEntities.end() ? nullptr : *seen;
  }

  OpenTerrain m_Terrain;
  Camera* m_pCamera = nullptr;
  FiredSceneGrid* m_pGrid = nullptr;
  std::vector<Entity*> m_aEntities;
  // Entities that left their scene while a list still holds them (as a
  // scene's do until its next queue step), given as the first list.
  std::vector<Entity*> m_aAway;
  size_t m_uLastSeen = 0;
};

TEST_F(SceneGridCullTest, GridFindsWhatThePlainTestFinds) {
  struct Case {
    const char* name;
    std::vector<Placed> layout;
    View view;
  };
  const Case cases[] = {
      {"scattered, gameplay view", Scattered(11, 1500, false), View{Vector3(10, 15, -5), 45, 0, 400}},
      {"turned boxes, low view across the map", Scattered(23, 1500, true), View{Vector3(-120, 3, -120), 5, 45, 400}},
      {"block edges, view along a block line", OnBlockEdges(), View{Vector3(0, 20, -60), 20, 0, 200}},
      {"dense patch, seen from high above", DensePatch(), View{Vector3(0, 60, 0), 89.9f, 0, 400}},
      {"dense patch, short far plane", DensePatch(), View{Vector3(0, 30, -30), 40, 0, 45}},
      // Blocks wholly inside some planes and crossing others.
      {"block edges, seen from high above", OnBlockEdges(), View{Vector3(8, 80, 8), 89.9f, 0, 400}},
      {"block edges, far plane through them", OnBlockEdges(), View{Vector3(0, 10, -40), 10, 0, 56}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Entity* entity : m_aEntities) entity->Delete();
    for (Entity* entity : m_aAway) entity->Delete();
    m_aEntities.clear();
    m_aAway.clear();
    for (const Placed& placed : c.layout) Make(placed);
    m_Terrain.ShowAll();
    Look(c.view);
    ExpectSameAsPlain("first frame");
    ASSERT_GT(m_uLastSeen, 0u);
    ASSERT_LT(m_uLastSeen, m_aEntities.size());
    for (int frame = 0; frame < 12; ++frame) {
      // Every third entity steps across the map, over block lines.
      for (size_t i = frame % 3; i < m_aEntities.size(); i += 3) {
        Vector3 pos = m_aEntities[i]->GetPos();
        pos.x = pos.x > 120.0f ? -120.0f : pos.x + 3.7f;
        pos.z = pos.z < -120.0f ? 120.0f : pos.z - 1.3f;
        m_aEntities[i]->SetPos(pos);
        m_aEntities[i]->Update();
      }
      // One entity the view sees dies; another stops needing the test.
      Entity* gone = frame % 4 == 1 ? FirstSeen() : nullptr;
      if (gone) {
        m_aEntities.erase(std::find(m_aEntities.begin(), m_aEntities.end(), gone));
        gone->Delete();
      }
      if (frame % 4 == 2) m_aEntities[frame * 7 % m_aEntities.size()]->SetActivationType(Entity::ACTIVATION_MANUAL);
      // Flags set by others: the step gives each entity its visibility again.
      if (frame % 4 == 3) {
        if (Entity* seen = FirstSeen()) {
          seen->SetVisible(false);
          seen->SetActive(false);
        }
        m_aEntities[frame * 11 % m_aEntities.size()]->SetVisible(true);
        m_aEntities[frame * 13 % m_aEntities.size()]->SetActive(true);
      }
      // One the view sees leaves its scene and rises out of view; the list
      // holds it one frame more, and it is still decided.
      for (Entity* entity : m_aAway) entity->Delete();
      m_aAway.clear();
      Entity* leaving = frame % 4 == 0 ? FirstSeen() : nullptr;
      if (leaving) {
        m_aEntities.erase(std::find(m_aEntities.begin(), m_aEntities.end(), leaving));
        leaving->onAddToScene();
        leaving->onRemoveFromScene();
        leaving->SetPos(leaving->GetPos() + Vector3(0.0f, 500.0f, 0.0f));
        leaving->Update();
        m_aAway.push_back(leaving);
      }
      // Entities moving in hidden blocks are tested where they stand once
      // their blocks show again.
      if (frame == 3) m_Terrain.HideStripes();
      if (frame == 9) m_Terrain.ShowAll();
      if (frame == 6) {
        // The view turns: blocks that were out come in with stale entries.
        View turned = c.view;
        turned.yaw += 60.0f;
        Look(turned);
      }
      ExpectSameAsPlain("frame " + std::to_string(frame));
    }
  }
}

// The bounds test answers INSIDE only where every box within passes the
// corner test and OUTSIDE only where none does, also for boxes at the planes.
// Boxes within one are decided alike against only the planes it crosses, as
// the grid tests a block's entries.
TEST_F(SceneGridCullTest, BoundsTestAgreesWithTheCornerTest) {
  Look(View{Vector3(10, 15, -5), 45, 30, 100});
  Lcg lcg{5};
  int inside = 0, outside = 0, fewPlanes = 0;
  for (int i = 0; i < 4000; ++i) {
    const Vector3 centre(lcg.Next(-80, 80), lcg.Next(-20, 40), lcg.Next(-80, 120));
    const Vector3 half(lcg.Next(0.01f, 12), lcg.Next(0.01f, 12), lcg.Next(0.01f, 12));
    const Vector3 low(centre.x - half.x, centre.y - half.y, centre.z - half.z);
    const Vector3 high(centre.x + half.x, centre.y + half.y, centre.z + half.z);
    const ISceneView::BoxSide side = Camera::ClassifyBox(m_pCamera, low, high);
    const Plane* planes = m_pCamera->GetFrustumPlanes();
    uint32_t crossed = Camera::PlaneMask;
    EXPECT_EQ(Camera::ClassifyInPlanes(planes, low, high, &crossed), side) << i;
    if (side == ISceneView::BoxSide::PARTLY) {
      EXPECT_NE(crossed, 0u) << i;
      fewPlanes += __builtin_popcount(crossed) <= 2;
    }
    // The box itself and a few boxes inside it.
    for (int k = 0; k < 4; ++k) {
      Vector3 a = low, b = high;
      if (k > 0) {
        a = Vector3(lcg.Next(low.x, high.x), lcg.Next(low.y, high.y), lcg.Next(low.z, high.z));
        b = Vector3(lcg.Next(a.x, high.x), lcg.Next(a.y, high.y), lcg.Next(a.z, high.z));
      }
      Vector3 corners[8];
      GetBoxCorners(a, b, corners);
      const bool passes = Camera::IsBoxInFrustum(m_pCamera, corners);
      if (side == ISceneView::BoxSide::INSIDE) { EXPECT_TRUE(passes) << i; }
      if (side == ISceneView::BoxSide::OUTSIDE) { EXPECT_FALSE(passes) << i; }
      if (side != ISceneView::BoxSide::PARTLY) continue;
      EXPECT_EQ(Camera::CornersInPlanes(planes, corners, crossed), passes) << i << " " << k;
      uint32_t open = crossed;
      const ISceneView::BoxSide own = Camera::ClassifyInPlanes(planes, a, b, &open);
      EXPECT_EQ((open & ~crossed), 0u) << "only planes the outer box crosses stay open";
      // What the grid makes of the inner box: its bounds, else its corners
      // against the planes still open.
      const bool decided = own == ISceneView::BoxSide::PARTLY ? Camera::CornersInPlanes(planes, corners, open)
                                                               : own == ISceneView::BoxSide::INSIDE;
      EXPECT_EQ(decided, passes) << i << " " << k;
    }
    inside += side == ISceneView::BoxSide::INSIDE;
    outside += side == ISceneView::BoxSide::OUTSIDE;
  }
  // Both answers occur, and boxes crossing only some planes, so the checks
  // above are not vacuous.
  EXPECT_GT(inside, 20);
  EXPECT_GT(outside, 100);
  EXPECT_GT(fewPlanes, 100);
  // Without planes to test nothing lies outside; an empty box is never decided.
  Camera::PlaneMask = 0;
  EXPECT_EQ(Camera::ClassifyBox(m_pCamera, Vector3(500, 500, 500), Vector3(501, 501, 501)),
            ISceneView::BoxSide::INSIDE);
  Camera::PlaneMask = 255;
  EXPECT_EQ(Camera::ClassifyBox(m_pCamera, Vector3(1, 1, 1), Vector3(0, 0, 0)), ISceneView::BoxSide::PARTLY);
}

}  // namespace
}  // namespace CorvaneTest
