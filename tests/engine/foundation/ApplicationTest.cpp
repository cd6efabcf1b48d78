/*
 * Drives the application plug-in in a small tree where a counting renderer and a keyboard set by
 * hand stand in for the real ones. The fixture registers all three, binds the types and runs Init;
 * the tests then set properties, call script handlers, send window messages or run Update, and
 * read the outcome from the application or the renderer's counters. One test goes on to
 * onAllPluginsInit, after which the device and the window exist. Others use a second thread to
 * check what may be read away from the main one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "FakeInput.h"
#include "TestTree.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/RendererDevice.h"
#include "host/Waits.h"

using namespace Corvane;
using CorvaneTest::TreeTest;

namespace {

// Counts what the application asks of the renderer.
class FakeRenderer : public PluginNode, public IRendererDevice {
  CV_CLASS(FakeRenderer, PluginNode)
  CV_TYPE_NAME("Renderer")
  CV_SINGLETON()
 public:
  void CreateDevice() override {
    // The window is opened from in here: the application requests the device, and the renderer
    // calls back for the window to put it on.
    ++m_iCreated;
    if (Application* app = Application::Get()) app->CreateMainWindow();
  }
  void DestroyDevice() override { ++m_iDestroyed; }
  // This counter is how the tests see that a changed display setting has reached the renderer.
  void CheckResolution() override { ++m_iChecks; }
  int m_iCreated = 0, m_iDestroyed = 0, m_iChecks = 0;
};

using CorvaneTest::FakeInput;

class ApplicationTest : public TreeTest {
 protected:
  // The video driver is chosen before the tree comes up, so that SDL opens its windows off screen
  // and the tests need no display.
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    TreeTest::SetUp();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pRenderer = RegisterPlugin<FakeRenderer>(m_pRoot);
    m_pInput = RegisterPlugin<FakeInput>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
  }
  void TearDown() override {
    m_pRoot->Uninit();
    TreeTest::TearDown();
  }
  void SetTimerStep(int64_t micros) { m_pApp->GetTimer()->SetDeltaForTest(micros); }
  // Calls a function the way a script does: it looks up the handler by name in the type's function
  // table and passes an argument count and array, with null for no arguments.
  float CallFloat(const char* name, std::vector<Variant> args = {}) {
    const FunctionInfo* f = FindFunctionInfo(m_pApp->GetTypeIndex(), name);
    EXPECT_NE(f, nullptr) << name;
    Variant result;
    (m_pApp->*(f->handler))(&result, static_cast<uint32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result.ToFloat();
  }
  Application* m_pApp = nullptr;
  FakeRenderer* m_pRenderer = nullptr;
  FakeInput* m_pInput = nullptr;
};

}  // namespace

TEST_F(ApplicationTest, AntiAliasingIsClampedToAPowerOfTwo) {
  // The value is rounded down to a power of two and kept within 1..16: 12 gives 8, 7 gives 4, 100
  // gives 16 and -5 gives 1.
  struct Case {
    int32_t in, out;
  } cases[] = {{0, 1}, {3, 2}, {12, 8}, {100, 16}, {4, 4}, {-5, 1}, {16, 16}, {7, 4}};
  for (const Case& c : cases) {
    SetProperty(Variant(c.in), m_pApp, "AntiAliasing");
    EXPECT_EQ(m_pApp->GetAntiAliasing(), c.out) << c.in;
  }
}

TEST_F(ApplicationTest, SettingTheCurrentValueDoesNotReachTheRenderer) {
  ASSERT_EQ(m_pApp->GetAntiAliasing(), 2);
  // 2 and false are the starting values, so neither call counts as a change. The two real changes
  // further down cost one check each.
  SetProperty(Variant(int32_t(2)), m_pApp, "AntiAliasing");
  SetProperty(Variant(false), m_pApp, "Fullscreen");
  EXPECT_EQ(m_pRenderer->m_iChecks, 0);
  SetProperty(Variant(int32_t(4)), m_pApp, "AntiAliasing");
  SetProperty(Variant(true), m_pApp, "Fullscreen");
  EXPECT_EQ(m_pRenderer->m_iChecks, 2);
}

TEST_F(ApplicationTest, TimeFactorScalesTheStepButNotTheTime) {
  SetTimerStep(16667);
  EXPECT_EQ(m_pApp->GetTimeMicroseconds(), 16667);
  CallFloat("SetTimeFactor", {Variant(0.5f)});
  EXPECT_FLOAT_EQ(m_pApp->GetTimeFactor(), 0.5f);
  // 16667 * 0.5 = 8333.5, and the fraction is cut off. GetDT gives the same step in seconds.
  EXPECT_EQ(m_pApp->GetTimeMicroseconds(), 8333);
  EXPECT_NEAR(CallFloat("GetDT"), 0.008333f, 1e-6f);
  EXPECT_FLOAT_EQ(CallFloat("GetTimeFactor"), 0.5f);
  const float time = CallFloat("GetTime");
  // The factor applies to the step alone; the time already reached must not jump when it changes.
  CallFloat("SetTimeFactor", {Variant(4.0f)});
  EXPECT_FLOAT_EQ(CallFloat("GetTime"), time);
}

TEST_F(ApplicationTest, SetTimeFactorNeedsExactlyOneArgument) {
  CallFloat("SetTimeFactor", {});
  // Had the surplus argument merely been ignored, the factor would now read 0.25.
  CallFloat("SetTimeFactor", {Variant(0.25f), Variant(0.5f)});
  EXPECT_FLOAT_EQ(m_pApp->GetTimeFactor(), 1.0f);
}

TEST_F(ApplicationTest, SetCursorWithoutArgumentShowsTheCursor) {
  const FunctionInfo* f = FindFunctionInfo(m_pApp->GetTypeIndex(), "SetCursor");
  ASSERT_NE(f, nullptr);
  Variant result;
  // The cursor is hidden first, so that the call without an argument has something to change.
  Variant hide(false);
  (m_pApp->*(f->handler))(&result, 1, &hide);
  EXPECT_FALSE(m_pApp->IsCursorVisible());
  (m_pApp->*(f->handler))(&result, 0, nullptr);
  EXPECT_TRUE(m_pApp->IsCursorVisible());
  EXPECT_EQ(result.GetType(), PT_INT);
  EXPECT_EQ(result.ToInt(), 0);
}

TEST_F(ApplicationTest, PropertiesResetWhenRegistered) {
  m_pApp->SetLowMemoryProfile(true);
  SetProperty(Variant(int32_t(8)), m_pApp, "AntiAliasing");
  // Registering the properties again writes their defaults over the values set above.
  m_pApp->RegisterProperties("Application");
  EXPECT_FALSE(m_pApp->IsLowMemoryProfile());
  EXPECT_EQ(m_pApp->GetAntiAliasing(), 2);
  EXPECT_FALSE(m_pApp->IsFullscreen());
}

TEST_F(ApplicationTest, WindowSizeWithoutAWindow) {
  int32_t w = 0, h = 0;
  m_pApp->GetWindowSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  // With no window to measure, the size follows the full-screen flag: 800x600 windowed, 1280x720
  // full screen.
  m_pApp->SetFullscreenValue(true);
  m_pApp->GetWindowSize(w, h);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
}

TEST_F(ApplicationTest, TheStartWindowSizeTakesOnlyASaneSize) {
  // The rows build on each other. A pair with one bad side is refused whole, so the three rows
  // after the first still read its 1024x640; 1280 with -720 does not even store the width.
  const struct {
    int32_t width, height, expectedWidth, expectedHeight;
  } cases[] = {
      {1024, 640, 1024, 640}, {0, 640, 1024, 640}, {1280, -720, 1024, 640}, {70000, 720, 1024, 640}, {1280, 720, 1280, 720},
  };
  for (const auto& c : cases) {
    m_pApp->SetStartWindowSize(c.width, c.height);
    int32_t w = 0, h = 0;
    m_pApp->GetWindowSize(w, h);
    EXPECT_EQ(w, c.expectedWidth) << c.width << "x" << c.height;
    EXPECT_EQ(h, c.expectedHeight) << c.width << "x" << c.height;
  }
}

TEST_F(ApplicationTest, CloseMessageQuits) {
  EXPECT_FALSE(m_pApp->IsQuitting());
  m_pApp->HandleWindowMessage(Platform::WM_CLOSE, 0, 0);
  EXPECT_TRUE(m_pApp->IsQuitting());
}

TEST_F(ApplicationTest, HooksSeeMessagesInPriorityOrderUntilOneTakesIt) {
  // Static because the hooks are plain functions that can't capture a local; cleared in case the
  // test runs again in this process.
  static std::vector<int> order;
  order.clear();
  struct H {
    static bool A(Platform::WindowHandle, uint32_t, uintptr_t, intptr_t, void* u) {
      order.push_back(1);
      return false;
    }
    static bool B(Platform::WindowHandle, uint32_t, uintptr_t, intptr_t, void* u) {
      order.push_back(2);
      return true;
    }
    static bool C(Platform::WindowHandle, uint32_t, uintptr_t, intptr_t, void* u) {
      order.push_back(3);
      return false;
    }
  };
  // Added in the reverse of their running order, so the priority must decide: A at -3 runs first,
  // then B at 1, which takes the message and keeps it from C at 5. If the repeated A were kept as
  // well, the list would read 1, 1, 2.
  m_pApp->AddWindowHook(5, &H::C, nullptr);
  m_pApp->AddWindowHook(1, &H::B, nullptr);
  m_pApp->AddWindowHook(-3, &H::A, nullptr);
  m_pApp->AddWindowHook(-3, &H::A, nullptr);  // already present
  m_pApp->HandleWindowMessage(Platform::WM_KEYDOWN, 'A', 0);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  // Even a taken close message still quits.
  m_pApp->HandleWindowMessage(Platform::WM_CLOSE, 0, 0);
  EXPECT_TRUE(m_pApp->IsQuitting());
}

TEST_F(ApplicationTest, AltEnterTogglesFullScreen) {
  // The toggle needs Alt held and Enter newly pressed. Nothing resets the fake keys between
  // updates, so the second Update sees a new press again and switches back.
  m_pInput->m_aKeys[Platform::VK_MENU] = KEY_HELD;
  m_pInput->m_aKeys[Platform::VK_RETURN] = KEY_PRESSED | KEY_HELD;
  m_pApp->Update();
  EXPECT_TRUE(m_pApp->IsFullscreen());
  m_pApp->Update();
  EXPECT_FALSE(m_pApp->IsFullscreen());
  m_pInput->m_aKeys[Platform::VK_RETURN] = KEY_HELD;  // held, not pressed this frame
  m_pApp->Update();
  EXPECT_FALSE(m_pApp->IsFullscreen());
  EXPECT_EQ(m_pRenderer->m_iChecks, 2);
}

// A scene load on a loader thread polls the quit flag the main thread sets.
TEST_F(ApplicationTest, QuitOnTheMainThreadIsSeenByALoaderThread) {
  std::atomic<bool> seen{false};
  std::thread loader([&] {
    CorvaneTest::WaitLimit wait;
    while (!m_pApp->IsQuitting() && wait.Waiting("the quit flag on the other thread")) std::this_thread::yield();
    seen = m_pApp->IsQuitting();
  });
  m_pApp->Quit();
  loader.join();
  EXPECT_TRUE(seen);
}

// A loader thread attaching a model reads the frame step while the main
// thread's frames set it and a script changes the time factor.
TEST_F(ApplicationTest, ALoaderThreadReadsTheFrameStepWhileTheMainThreadMovesIt) {
  // Starting from 0 lets the loader tell the steps set below from the state before them; it skips
  // 0.
  SetTimerStep(0);
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  std::atomic<int64_t> odd{0};
  std::thread loader([&] {
    while (!done) {
      const int64_t step = m_pApp->GetTimeMicroseconds();
      if (step == 0) continue;
      // Only the whole step and its half, 16666 * 0.5 = 8333, are possible. Any other value would
      // mix two states and is kept for the check at the end.
      if (step != 16666 && step != 8333) odd = step;
      ++seen;
    }
  });
  CorvaneTest::WaitLimit wait;
  for (int i = 0; seen < 100 && wait.Waiting("the loader thread reading the step"); ++i) {
    m_pApp->GetTimer()->SetDeltaForTest(16666);
    m_pApp->SetTimeFactor(i % 2 ? 0.5f : 1.0f);
  }
  // Must be set before the join, since the loader loops until it sees it.
  done = true;
  loader.join();
  m_pApp->SetTimeFactor(1.0f);
  EXPECT_GE(seen, 100);
  EXPECT_EQ(odd, 0) << "a step neither whole nor halved";
}

TEST_F(ApplicationTest, InitRecordsTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  // Starts as true, so the false expected below must have come from the thread.
  bool other = true;
  std::thread([&] { other = IsMainThread(); }).join();
  EXPECT_FALSE(other);
}

TEST_F(ApplicationTest, TheDeviceRequestOpensTheWindowAndFullScreenRoundTrips) {
  m_pRoot->onAllPluginsInit();
  EXPECT_EQ(m_pRenderer->m_iCreated, 1);
  ASSERT_NE(m_pApp->GetWindow(), nullptr);
  int32_t w = 0, h = 0;
  m_pApp->GetWindowSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  m_pApp->SetFullscreenValue(true);
  m_pApp->SetFullscreenValue(false);
  m_pApp->GetWindowSize(w, h);
  EXPECT_EQ(w, 800);  // the client size comes back unchanged
  EXPECT_EQ(h, 600);
  m_pApp->Update();  // pumps the window's messages
  // TearDown calls Uninit again after this, so the tree has to stand a second call.
  m_pRoot->Uninit();
  EXPECT_EQ(m_pRenderer->m_iDestroyed, 1);
  EXPECT_EQ(m_pApp->GetWindow(), nullptr);
}

TEST(MicrosecondsExceed, ComparesInSeconds) {
  EXPECT_TRUE(MicrosecondsExceed(1500000, 1.0f));
  // The comparison is strict: exactly one second does not exceed 1.0.
  EXPECT_FALSE(MicrosecondsExceed(1000000, 1.0f));
  EXPECT_FALSE(MicrosecondsExceed(0, 0.0f));
}
