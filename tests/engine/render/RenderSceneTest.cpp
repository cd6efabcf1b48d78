// Render scenes: sorting, pass masks, frustum culling, membership, the
// default frame that draws the scene pass by pass, and the screen regions
// where later passes read the depth pre-pass's depth.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/RenderTestTree.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// Fills the renderer's default scene with recording drawables, draws it by pass mask or as a whole
// frame, and compares the ids in m_aOrder, or the calls the probe renderer noted, with what is
// expected. Add owns its drawables through m_aRenderables, and DrawPass returns the ids of one
// pass. Drawing needs a render view with an active camera, so the drawing tests install m_Camera
// first. Update is what sorts the scene by key. The later tests project boxes to pixel rectangles
// and test boxes against the clip volume without any tree.
class RenderSceneTest : public RendererTree {
 protected:
  void SetUp() override {
    RendererTree::SetUp();
    StartDevice();
    m_pScene = m_pRenderer->GetDefaultRenderScene();
    ASSERT_NE(nullptr, m_pScene);
  }
  // Each drawable leaves its scene before it is deleted, because deleting a listed one logs an
  // error. This happens before the base TearDown, while the scene still exists.
  void TearDown() override {
    for (TestRenderable* r : m_aRenderables) {
      if (r->m_pRenderScene) r->m_pRenderScene->RemoveRenderable(r);
      delete r;
    }
    RendererTree::TearDown();
  }
  // The fixture deletes what is added here, so a test must not. With the defaults the box spans x
  // -1 to 1, inside the camera's limit of 10.
  TestRenderable* Add(int id, uint32_t mask, uint64_t key = 0, float x = 0.0f) {
    auto* r = new TestRenderable(&m_aOrder, id, mask, key, x);
    m_aRenderables.push_back(r);
    m_pScene->AddRenderable(r);
    return r;
  }
  // Clears the order first, so the result holds this pass alone. The pass mask stays set on the
  // renderer afterwards.
  std::vector<int> DrawPass(int32_t mask) {
    m_aOrder.clear();
    m_pRenderer->SetPassMask(mask);
    m_pScene->Render();
    return m_aOrder;
  }

  RenderScene* m_pScene = nullptr;
  TestCamera m_Camera;
  std::vector<int> m_aOrder;
  std::vector<TestRenderable*> m_aRenderables;
};

TEST_F(RenderSceneTest, PassMasksSelectWhatIsDrawn) {
  ScopedRenderView view(&m_Camera);
  Add(1, 1);
  Add(2, 2);
  Add(3, 3);
  Add(4, 1u << 8);
  m_pScene->Update();
  // A drawable is drawn when its mask shares a bit with the pass: mask 3 appears in passes 1 and
  // 2, mask 1 in the first only.
  EXPECT_EQ((std::vector<int>{1, 3}), DrawPass(1));
  EXPECT_EQ((std::vector<int>{2, 3}), DrawPass(2));
  EXPECT_EQ((std::vector<int>{4}), DrawPass(256));
  m_pRenderer->m_aCalls.clear();
  EXPECT_TRUE(DrawPass(0).empty());
  EXPECT_EQ(0u, m_pRenderer->Count("UpdateGlobalConstants")) << "mask 0 does not even refresh the constants";
}

TEST_F(RenderSceneTest, SortKeysOrderTheDrawsAfterTheUpdate) {
  ScopedRenderView view(&m_Camera);
  Add(5, 1, 5);
  Add(1, 1, 1);
  Add(3, 1, 3);
  // One past 32 bits: cut to 32 bits this key would be 0 and sort first. The next key, 0xFFFFFFFF,
  // would come first if it were compared as a signed 32-bit number.
  Add(9, 1, 0x100000000ull);
  Add(7, 1, 0xFFFFFFFFull);
  m_pScene->Update();
  EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 9}), DrawPass(1));
}

TEST_F(RenderSceneTest, RenderablesOfOneKeyDrawInTheOrderTheyJoined) {
  // Enough of them that the sort is not a plain insertion sort.
  ScopedRenderView view(&m_Camera);
  constexpr int COUNT = 64, KEYS = 4;
  // Keys run 3, 2, 1, 0, 3 and so on, so ids 3, 7, 11 share key 0 and must be drawn first, in that
  // order.
  for (int i = 0; i < COUNT; ++i) Add(i, 1, uint64_t(KEYS - 1 - i % KEYS));
  m_pScene->Update();
  std::vector<int> expected;
  // Here key is the remainder of the id by 4, which is 3 minus the sort key. Counting down
  // therefore lists the sort keys upwards: 3, 7 .. 63, then 2, 6 .. 62.
  for (int key = KEYS - 1; key >= 0; --key)
    for (int i = key; i < COUNT; i += KEYS) expected.push_back(i);
  EXPECT_EQ(expected, DrawPass(1));
}

TEST_F(RenderSceneTest, BoxesOutsideTheFrustumAreSkipped) {
  ScopedRenderView view(&m_Camera);
  m_Camera.m_fLimit = 10.0f;
  Add(1, 1, 0, 0.0f);
  Add(2, 1, 0, 10.5f);   // box x 9.5 .. 11.5 crosses the plane
  Add(3, 1, 0, 12.0f);   // box x 11 .. 13 is outside
  // The box spans x -31 to -29, wholly beyond the other limit at -10.
  Add(4, 1, 0, -30.0f);
  m_pScene->Update();
  EXPECT_EQ((std::vector<int>{1, 2}), DrawPass(1));
}

TEST_F(RenderSceneTest, DrawingSetsTheCameraAndEachWorldMatrix) {
  ScopedRenderView view(&m_Camera);
  m_Camera.m_mView.m[3][2] = 7.0f;
  Add(1, 1, 0, 3.0f);
  m_pRenderer->m_aCalls.clear();
  DrawPass(1);
  // The constants and the camera's matrices come before the drawable's world matrix. Kind 1
  // carries the view and kind 0 the world, as the values 7 and 3 below show.
  const std::vector<std::string> expected = {"UpdateGlobalConstants", "SetMatrix 1", "SetMatrix 2", "SetMatrix 0"};
  EXPECT_EQ(expected, m_pRenderer->m_aCalls);
  EXPECT_EQ(7.0f, m_pRenderer->m_aMatrices[1].m[3][2]);
  EXPECT_EQ(3.0f, m_pRenderer->m_aMatrices[0].m[3][0]);
  EXPECT_EQ(static_cast<IRenderCamera*>(&m_Camera), m_pScene->GetCamera());
}

TEST_F(RenderSceneTest, NoCameraDrawsNothing) {
  ScopedRenderView view(&m_Camera);
  // Two ways to have no camera: a view whose active camera is null, and further down no view at
  // all.
  m_Camera.m_bActive = false;
  Add(1, 1);
  EXPECT_TRUE(DrawPass(1).empty());
  SetRenderView(nullptr);
  EXPECT_TRUE(DrawPass(1).empty());
}

TEST_F(RenderSceneTest, MembershipIsUniqueAndUninitEmptiesTheScene) {
  TestRenderable* a = Add(1, 1);
  // Adding a listed drawable again changes nothing, so the count stays 1.
  m_pScene->AddRenderable(a);
  EXPECT_EQ(1u, m_pScene->GetCount());
  m_pScene->RemoveRenderable(a);
  EXPECT_EQ(0u, m_pScene->GetCount());
  EXPECT_EQ(nullptr, a->m_pRenderScene);

  TestRenderable* b = Add(2, 1);
  TestRenderable* c = Add(3, 1);
  // The drawable removed above may join again, since its scene pointer was cleared.
  m_pScene->AddRenderable(a);
  EXPECT_EQ(3u, m_pScene->GetCount());
  m_pScene->Uninit();
  EXPECT_EQ(0u, m_pScene->GetCount());
  // Uninit also clears the back pointers. TearDown relies on that: it calls RemoveRenderable only
  // where the pointer is still set.
  for (TestRenderable* r : {a, b, c}) EXPECT_EQ(nullptr, r->m_pRenderScene);
}

TEST_F(RenderSceneTest, DestroyingAListedRenderableIsReportedAndRepaired) {
  // Made by hand and not through Add, or TearDown would delete it a second time.
  auto* r = new TestRenderable(nullptr, 1);
  m_pScene->AddRenderable(r);
  ScopedLogCapture log;
  delete r;
  EXPECT_TRUE(log.Contains(
      "Corvane::IRenderable::~IRenderable(11)->ERROR: Trying to remove an object while it's in a render scene",
      Corvane::LOG_ERROR));
  // The destructor took the drawable out of the scene after reporting it, so no dangling pointer
  // stays listed.
  EXPECT_EQ(0u, m_pScene->GetCount());
}

TEST_F(RenderSceneTest, TheDefaultFrameClearsThenDrawsDefaultThenTransparent) {
  ScopedRenderView view(&m_Camera);
  Add(1, 1);
  Add(2, 2);
  Add(3, 3);
  m_pScene->Update();
  m_aOrder.clear();
  m_pRenderer->m_aCalls.clear();
  m_pRenderer->RenderFrame();
  // The pass of mask 1 draws 1 and 3, the pass of mask 2 draws 2 and 3. The drawable with both
  // bits is drawn twice.
  EXPECT_EQ((std::vector<int>{1, 3, 2, 3}), m_aOrder);
  ASSERT_GE(m_pRenderer->m_aCalls.size(), 2u);
  EXPECT_EQ("ClearTarget 0", m_pRenderer->m_aCalls[0]);
  EXPECT_EQ("ClearDepthStencil 11", m_pRenderer->m_aCalls[1]);
  // The mask of the last scene pass is left set after the frame.
  EXPECT_EQ(2, m_pRenderer->GetPassMask());
}

TEST_F(RenderSceneTest, TheGuiIsTheLastStepOfTheDefaultFrame) {
  struct Gui : IGuiDrawer {
    explicit Gui(std::vector<int>* order) : m_pOrder(order) {}
    // The GUI writes 100 into the same list as the drawables, which makes its place in the frame
    // visible.
    void DrawGUI() override { m_pOrder->push_back(100); }
    std::vector<int>* m_pOrder;
  } gui(&m_aOrder);
  ScopedRenderView view(&m_Camera);
  Add(1, 2);
  m_pRenderer->SetGuiDrawer(&gui);
  m_aOrder.clear();
  m_pRenderer->RenderFrame();
  // The drawer is a local object, so the renderer must let go of it before the test ends.
  m_pRenderer->SetGuiDrawer(nullptr);
  EXPECT_EQ((std::vector<int>{1, 100}), m_aOrder);
}

TEST_F(RenderSceneTest, LoaderThreadsAddWhileTheMainThreadSortsAndDraws) {
  ScopedRenderView view(&m_Camera);
  std::vector<TestRenderable*> pool;
  // 7919 shares no factor with 200, so the keys are the numbers 0 to 199, each once and out of
  // order: 0, 119, 38, 157. The order list is null because only the sorting is checked.
  for (int i = 0; i < 200; ++i) pool.push_back(new TestRenderable(nullptr, i, 1, uint64_t(i * 7919 % 200)));
  std::thread loader([&] {
    for (TestRenderable* r : pool) m_pScene->AddRenderable(r);
  });
  // These frames may overlap the adding thread, so how many drawables each one sees is not fixed
  // and is not checked.
  for (int frame = 0; frame < 50; ++frame) {
    m_pScene->Update();
    DrawPass(1);
  }
  loader.join();
  // After the join nothing is added any more, so this update sorts the full set of 200.
  m_pScene->Update();
  const std::vector<IRenderable*> sorted = m_pScene->CopyRenderables();
  EXPECT_EQ(200u, sorted.size());
  for (size_t i = 1; i < sorted.size(); ++i) EXPECT_LE(sorted[i - 1]->m_uSortKey, sorted[i]->m_uSortKey);
  for (TestRenderable* r : pool) {
    // The pool is not in m_aRenderables, so the test removes and deletes it here.
    m_pScene->RemoveRenderable(r);
    delete r;
  }
}

TEST_F(RenderSceneTest, DepthReadsAreTheBoxesOfLaterPassesInView) {
  ScopedRenderView view(&m_Camera);
  m_Camera.m_fLimit = 10.0f;
  Add(1, 1, 0, 0.0f);    // opaque only
  Add(2, 2, 0, 0.5f);    // transparent, in view: x -0.5 .. 1.5
  Add(3, 2, 0, 12.0f);   // transparent, out of view
  ScreenRegion region;
  // Identity matrices: device x and y are world x and y.
  region.Reset(Matrix(), 100, 100);
  // Only drawable 2 has the pass bit and is in view. Drawable 3 spans x 11 to 13, beyond the limit
  // of 10.
  m_pScene->CollectSceneReads(&m_Camera, 2, region);
  ASSERT_EQ(1u, region.GetRectCount());
  EXPECT_FALSE(region.IsWhole());
  int32_t rect[4];
  region.GetPixelRect(0, rect);
  // Device x -0.5 is pixel 25 of 100, and one pixel of margin makes it 24. The right edge at 1.5
  // is cut to 100, and y from -1 to 1 fills the full height.
  EXPECT_EQ((std::vector<int32_t>{24, 0, 100, 100}), std::vector<int32_t>(rect, rect + 4));
  region.Reset(Matrix(), 100, 100);
  m_pScene->CollectSceneReads(&m_Camera, 1u << 5, region);
  EXPECT_TRUE(region.IsEmpty()) << "no pass of the mask";
  // The region is still empty from the call before, so it is this call that makes it whole.
  m_pScene->CollectSceneReads(nullptr, 2, region);
  EXPECT_TRUE(region.IsWhole()) << "without a camera anything may be read";
}

// A drawable that notes, as it draws, the scissor and the pre-pass rectangle.
class ScissorProbe : public TestRenderable {
 public:
  ScissorProbe(std::vector<std::string>* seen, Renderer* renderer, int id, float x)
      : TestRenderable(nullptr, id, 1, 0, x), m_pSeen(seen), m_pRenderer(renderer) {}
  // Notes the id, the index of the current rectangle and the scissor's left and right edges, for
  // example "1 in 0 0,21", or "off" when no scissor is on.
  void Render() override {
    const int32_t* r = m_pRenderer->GetScissorRect();
    m_pSeen->push_back(std::to_string(m_iId) + " in " + std::to_string(m_pRenderer->GetDepthPrepassRect()) + " " +
                       (m_pRenderer->IsScissorOn() ? std::to_string(r[0]) + "," + std::to_string(r[2]) : "off"));
  }
  std::vector<std::string>* m_pSeen;
  Renderer* m_pRenderer;
};

TEST_F(RenderSceneTest, ARegionDrawsRectangleByRectangleWhatMeetsEachUnderItsScissor) {
  ScopedRenderView view(&m_Camera);
  std::vector<std::string> seen;
  std::vector<std::unique_ptr<ScissorProbe>> probes;
  // Boxes two units wide: at -0.8 on the left rectangle, at 0.8 on the right one, at 0 on both.
  for (auto [id, x] : {std::pair{1, -0.8f}, {2, 0.8f}, {3, 0.0f}}) {
    probes.push_back(std::make_unique<ScissorProbe>(&seen, m_pRenderer, id, x));
    m_pScene->AddRenderable(probes.back().get());
  }
  Add(4, 2, 0, 0.0f);  // not in the pass
  ScreenRegion region;
  region.Reset(Matrix(), 100, 100);
  // Device x -1 to -0.6 is pixels 0 to 20, widened to 21. The second box gives 80 to 100, widened
  // to 79.
  region.AddBox(Vector3(-1.0f, -1.0f, 0.0f), Vector3(-0.6f, 1.0f, 0.0f));
  region.AddBox(Vector3(0.6f, -1.0f, 0.0f), Vector3(1.0f, 1.0f, 0.0f));
  m_pRenderer->SetDepthPrepassRegion(&region);
  DrawPass(1);
  m_pRenderer->SetDepthPrepassRegion(nullptr);
  // Drawable 1 spans x -1.8 to 0.2 and misses the right rectangle, drawable 2 spans -0.2 to 1.8
  // and misses the left one. Drawable 3 meets both and is drawn once under each scissor.
  EXPECT_EQ((std::vector<std::string>{"1 in 0 0,21", "3 in 0 0,21", "2 in 1 79,100", "3 in 1 79,100"}), seen);
  EXPECT_FALSE(m_pRenderer->IsScissorOn()) << "the scissor as it was before";
  seen.clear();
  // Reset leaves the region without rectangles. An empty region that is set draws nothing, while a
  // null region, as further down, draws the whole pass.
  region.Reset(Matrix(), 100, 100);
  m_pRenderer->SetDepthPrepassRegion(&region);
  DrawPass(1);
  m_pRenderer->SetDepthPrepassRegion(nullptr);
  EXPECT_TRUE(seen.empty()) << "an empty region draws nothing";
  DrawPass(1);
  EXPECT_EQ((std::vector<std::string>{"1 in 0 off", "2 in 0 off", "3 in 0 off"}), seen) << "without a region";
  // The probes are destroyed at the end of the test, so they must leave the scene first, or their
  // destructors would report an error.
  for (auto& probe : probes) m_pScene->RemoveRenderable(probe.get());
}

// Eye at the origin looking along +z through a 90 degree frustum, near plane 1.
Matrix LookingAlongZ() {
  Matrix m;
  // Depth z becomes (z - 1) * 100 / 99, divided by w: 0 at z 1, and 1 at z 100.
  m.m[2][2] = 100.0f / 99.0f;
  m.m[3][2] = -100.0f / 99.0f;
  // w takes the value of z, so device x is x / z, and at z 10 the view reaches from x -10 to 10.
  m.m[2][3] = 1.0f;
  // The identity has 1 here, which would make w equal to z + 1.
  m.m[3][3] = 0.0f;
  return m;
}

TEST(ScreenRegion, BoxesBecomeRectanglesOrTheWholeScreen) {
  struct Case {
    const char* name;
    Vector3 lo, hi;
    bool whole;
    std::vector<int32_t> pixels;  // empty: nothing added
  };
  // Pixels are left, top, right, bottom with y downwards. For the upper right box, x 0.2 to 0.6 at
  // depth 1 is 60 to 80 and y 0.6 to 0.2 is 20 to 40; one pixel more on each side gives 59, 19,
  // 81, 41. A box with corners on both sides of the eye's plane has no finite rectangle, so it
  // takes the whole screen.
  const Case cases[] = {
      {"in front, centred", {-0.5f, -0.5f, 1.0f}, {0.5f, 0.5f, 2.0f}, false, {24, 24, 76, 76}},
      {"in front, upper right", {0.2f, 0.2f, 1.0f}, {0.6f, 0.6f, 1.0f}, false, {59, 19, 81, 41}},
      {"larger than the screen", {-5.0f, -5.0f, 1.0f}, {5.0f, 5.0f, 2.0f}, false, {0, 0, 100, 100}},
      {"off the screen", {5.0f, 0.0f, 1.0f}, {6.0f, 1.0f, 2.0f}, false, {}},
      {"behind the eye", {-1.0f, -1.0f, -3.0f}, {1.0f, 1.0f, -2.0f}, false, {}},
      {"across the eye's plane", {-0.1f, -0.1f, -1.0f}, {0.1f, 0.1f, 1.0f}, true, {}},
  };
  for (const Case& c : cases) {
    ScreenRegion region;
    region.Reset(LookingAlongZ(), 100, 100);
    region.AddBox(c.lo, c.hi);
    EXPECT_EQ(c.whole, region.IsWhole()) << c.name;
    // A whole region holds no rectangle either, so IsWhole is what tells it from an empty one.
    ASSERT_EQ(c.pixels.empty() ? 0u : 1u, region.GetRectCount()) << c.name;
    if (c.pixels.empty()) continue;
    int32_t rect[4];
    region.GetPixelRect(0, rect);
    EXPECT_EQ(c.pixels, std::vector<int32_t>(rect, rect + 4)) << c.name;
  }
}

TEST(ScreenRegion, BoxesMeetTheRegionWhereTheirRectanglesMeet) {
  ScreenRegion region;
  region.Reset(LookingAlongZ(), 100, 100);
  EXPECT_FALSE(region.MeetsBox(Vector3(-1, -1, 1), Vector3(1, 1, 2))) << "an empty region meets nothing";
  region.AddBox(Vector3(0.2f, 0.2f, 1.0f), Vector3(0.6f, 0.6f, 1.0f));
  struct Case {
    const char* name;
    Vector3 lo, hi;
    bool meets;
  };
  // Only directions count, not depth: x 4 to 5 at z 10 is 0.4 to 0.5 on screen, inside the
  // region's 0.2 to 0.6. A box across the eye's plane counts as meeting, although it lies far to
  // the left.
  const Case cases[] = {
      {"overlapping", {0.5f, 0.5f, 1.0f}, {0.9f, 0.9f, 1.0f}, true},
      {"far behind it, same direction", {4.0f, 4.0f, 10.0f}, {5.0f, 5.0f, 10.0f}, true},
      {"to the left", {-0.9f, 0.2f, 1.0f}, {-0.1f, 0.6f, 1.0f}, false},
      {"below", {0.2f, -0.9f, 1.0f}, {0.6f, 0.1f, 1.0f}, false},
      {"behind the eye", {0.2f, 0.2f, -2.0f}, {0.6f, 0.6f, -1.0f}, false},
      {"across the eye's plane", {-5.0f, -5.0f, -1.0f}, {-4.0f, -4.0f, 1.0f}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.meets, region.MeetsBox(c.lo, c.hi)) << c.name;
    // The overload with an index tests that one rectangle, so with a single rectangle both answers
    // must agree.
    EXPECT_EQ(c.meets, region.MeetsBox(0, c.lo, c.hi)) << c.name << " (its one rectangle)";
  }
  region.SetWhole();
  // The same box as "to the left" above, which missed the rectangle.
  EXPECT_TRUE(region.MeetsBox(Vector3(-0.9f, 0.2f, 1.0f), Vector3(-0.1f, 0.6f, 1.0f))) << "the whole screen";
}

TEST(ScreenRegion, RectanglesThatMeetAreJoined) {
  ScreenRegion region;
  region.Reset(LookingAlongZ(), 100, 100);
  region.AddBox(Vector3(-0.9f, -0.9f, 1.0f), Vector3(-0.5f, -0.5f, 1.0f));
  region.AddBox(Vector3(-0.6f, -0.6f, 1.0f), Vector3(-0.2f, -0.2f, 1.0f));
  region.AddBox(Vector3(0.5f, 0.5f, 1.0f), Vector3(0.9f, 0.9f, 1.0f));
  // The first two boxes cover x pixels 4 to 26 and 19 to 41, and y pixels 74 to 96 and 59 to 81.
  // They overlap and become their common bounds 4, 59, 41, 96, while the third stays apart.
  region.JoinMeetingRects();
  ASSERT_EQ(2u, region.GetRectCount());
  int32_t rect[4];
  region.GetPixelRect(0, rect);
  EXPECT_EQ((std::vector<int32_t>{4, 59, 41, 96}), std::vector<int32_t>(rect, rect + 4));
  region.GetPixelRect(1, rect);
  EXPECT_EQ((std::vector<int32_t>{74, 4, 96, 26}), std::vector<int32_t>(rect, rect + 4));
}

// Boxes against the clip volume of a 90-degree view along z (near 1, far 100):
// only a box wholly beyond one plane is out; one touching a plane, crossing
// the view or beyond two planes at once is kept.
TEST(BoxOutsideClipVolume, OnlyABoxWhollyBeyondOnePlaneIsOut) {
  struct Case {
    const char* name;
    Vector3 lo, hi;
    bool outside;
  };
  // At z 10 the right plane is at x 10, so a corner exactly there keeps the box and 10.01 puts it
  // out. The box round the eye is kept because its corners at z 1 lie on the near plane. One
  // behind the eye is out however wide it is, since all its corners are before that plane.
  const Case cases[] = {
      {"inside", {-1, -1, 9}, {1, 1, 11}, false},
      {"left of the view", {-30, -1, 9}, {-12, 1, 11}, true},
      {"right of the view", {12, -1, 9}, {30, 1, 11}, true},
      {"below the view", {-1, -30, 9}, {1, -12, 11}, true},
      {"above the view", {-1, 12, 9}, {1, 30, 11}, true},
      {"touching the right plane", {10, -1, 10}, {12, 1, 10}, false},
      {"just past the right plane", {10.01f, -1, 10}, {12, 1, 10}, true},
      {"across the view", {-50, -1, 10}, {50, 1, 10}, false},
      {"behind the eye", {-1, -1, -5}, {1, 1, -1}, true},
      {"before the near plane", {-0.1f, -0.1f, 0.2f}, {0.1f, 0.1f, 0.9f}, true},
      {"touching the near plane", {-0.1f, -0.1f, 0.5f}, {0.1f, 0.1f, 1.0f}, false},
      {"just past the near plane", {-0.1f, -0.1f, 1.001f}, {0.1f, 0.1f, 1.005f}, false},
      {"round the eye", {-1, -1, -1}, {1, 1, 1}, false},
      {"beyond the far plane", {-1, -1, 101}, {1, 1, 120}, true},
      {"across the far plane", {-1, -1, 90}, {1, 1, 120}, false},
      {"left and behind", {-30, -1, -20}, {-12, 1, -5}, true},
      {"behind and to both sides", {-30, -1, -20}, {30, 1, -5}, true},
  };
  for (const Case& c : cases) {
    Vector3 corners[8];
    ScreenRegion::BoxCorners(c.lo, c.hi, corners);
    EXPECT_EQ(c.outside, BoxOutsideClipVolume(corners, LookingAlongZ())) << c.name;
  }
  EXPECT_FALSE(BoxOutsideClipVolume(nullptr, LookingAlongZ())) << "no box is never left out";
}

}  // namespace
}  // namespace CorvaneTest
