// The GUI plug-in with the input plug-in: input events reach the root screen
// as GUI events, a widget that takes a click hides it from the game, and
// after Uninit every event goes to the input state again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/Input.h"
#include "platform/window/Window.h"

namespace {

using namespace Corvane;

// One OnInput call as it arrived. What a and b hold depends on the event: the mouse events have a
// packed position in b, and the key events have the key code in a.
struct Seen {
  int32_t event, a, b;
  bool operator==(const Seen& o) const { return event == o.event && a == o.a && b == o.b; }
};

// Records the events the root screen passes on; answers 1 to the events it is told to take.
class Recorder : public GUIBase {
 public:
  Recorder() : GUIBase("recorder") {}
  // Bit n of m_uTake decides the answer to event n, so an event number must be below 32. The base
  // method is not called, so children of a recorder would not be offered the event.
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override {
    m_aSeen.push_back({event, a, b});
    return (m_uTake >> event) & 1;
  }
  std::vector<Seen> m_aSeen;
  uint32_t m_uTake = 0;
};

// Builds the position as a window message carries it, x in the low 16 bits and y in the high ones:
// (30, 40) becomes 2621470. x must fit in 16 bits and not be negative, because it is not masked
// and would run into y.
intptr_t Point(int32_t x, int32_t y) { return static_cast<intptr_t>(static_cast<uint32_t>(x) | (uint32_t(y) << 16)); }

class GUIPluginTest : public CorvaneTest::TreeTest {
 protected:
  // Brings up a small plug-in tree. Both plug-ins are registered before the type matrix is built
  // and the root collects them; Init follows, then onAllPluginsInit. The root screen exists only
  // after that, so the recorder is added last. If an assertion here fails, the test body is not
  // run but TearDown still is.
  void SetUp() override {
    TreeTest::SetUp();
    m_pInput = RegisterPlugin<Input>(m_pRoot);
    m_pGUI = RegisterPlugin<GUI>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();
    ASSERT_EQ(m_pGUI, GUI::Get());
    ASSERT_NE(nullptr, m_pGUI->GetRootScreen());
    m_pRecorder = new Recorder();
    m_pGUI->GetRootScreen()->AddChild(m_pRecorder);
  }
  void TearDown() override {
    // Some tests take the tree down themselves, so the shutdown steps are run only while a GUI is
    // still registered. The root is checked too, for a set-up that stopped early.
    if (m_pRoot && GUI::Get()) {
      m_pRoot->onPreUninit();
      m_pRoot->Uninit();
      m_pRoot->onAllPluginsUninit();
    }
    TreeTest::TearDown();
  }
  // Hands a message straight to the input plug-in, with no window behind it. The result tells
  // whether the message was taken.
  bool Send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return m_pInput->OnWindowMessage(nullptr, message, wparam, lparam);
  }

  Input* m_pInput = nullptr;
  GUI* m_pGUI = nullptr;
  Recorder* m_pRecorder = nullptr;
};

TEST_F(GUIPluginTest, InputEventsBecomeGUIEvents) {
  auto* handler = m_pGUI->GetInputHandler();
  ASSERT_NE(nullptr, handler);
  float steps = 1.5f;
  int32_t stepBits = 0;
  // The wheel's steps travel in an integer argument bit for bit, not converted: 1.5 arrives as
  // 0x3FC00000, where a conversion would give 1. Copying the bytes avoids reading a float through
  // an integer pointer.
  std::memcpy(&stepBits, &steps, 4);
  // Each row calls one handler method and gives the event it must become. The inputs carry extra
  // bits on purpose: a movement of 0xFFFF is read as the signed 16-bit -1, button 0x102 is cut to
  // 2, key 0x141 to 0x41, and character 0xFFE9 becomes -23. An axis event packs the axis above the
  // pad, (2 << 16) | 3.
  const struct {
    bool (*call)(GUIInputHandler*);
    Seen seen;
  } cases[] = {
      {[](GUIInputHandler* h) { return h->OnMouseMove(0xFFFF, 3, 100, 200); },
       {3, GUIBase::PackPosition(-1, 3), GUIBase::PackPosition(100, 200)}},
      {[](GUIInputHandler* h) { return h->OnMouseWheel(1.5f, 10, 20); }, {4, stepBits, GUIBase::PackPosition(10, 20)}},
      {[](GUIInputHandler* h) { return h->OnMouseDown(0x102, 30 | (40 << 16), 40); },
       {0, 2, GUIBase::PackPosition(30, 40)}},
      {[](GUIInputHandler* h) { return h->OnMouseUp(1, 30 | (40 << 16), 40); }, {1, 1, GUIBase::PackPosition(30, 40)}},
      {[](GUIInputHandler* h) { return h->OnMouseDoubleClick(0, 5, 6); }, {2, 0, GUIBase::PackPosition(5, 6)}},
      {[](GUIInputHandler* h) { return h->OnKeyDown(0x141); }, {5, 0x41, 0}},
      {[](GUIInputHandler* h) { return h->OnKeyUp(0x41); }, {6, 0x41, 0}},
      {[](GUIInputHandler* h) { return h->OnPadButtonDown(2, 0x1000); }, {7, 2, 0x1000}},
      {[](GUIInputHandler* h) { return h->OnPadButtonUp(1, 0x10); }, {8, 1, 0x10}},
      {[](GUIInputHandler* h) { return h->OnPadAxis(3, 2, 200); }, {9, (2 << 16) | 3, 200}},
      {[](GUIInputHandler* h) { return h->OnChar(0xFFE9); }, {10, -23, 0}},
  };
  for (const auto& c : cases) {
    // The recorder keeps all it has seen, so it is emptied first; the count of one then shows that
    // a call makes exactly one event. The recorder takes nothing here, so the handler must answer
    // false.
    m_pRecorder->m_aSeen.clear();
    EXPECT_FALSE(c.call(handler));
    ASSERT_EQ(1u, m_pRecorder->m_aSeen.size());
    const Seen& seen = m_pRecorder->m_aSeen[0];
    EXPECT_EQ(c.seen.event, seen.event);
    EXPECT_EQ(c.seen.a, seen.a) << "event " << c.seen.event;
    EXPECT_EQ(c.seen.b, seen.b) << "event " << c.seen.event;
  }
}

// The recorder answers 1 to a mouse press and 0 to the rest, so the press stops at the GUI while
// the key and the movement go on. The state is read after an Update each time.
TEST_F(GUIPluginTest, ATakenClickLeavesTheInputStateAlone) {
  m_pRecorder->m_uTake = 1u << GUIBase::EVENT_MOUSE_DOWN;
  Send(Platform::WM_LBUTTONDOWN, Platform::MK_LBUTTON, Point(30, 40));
  m_pInput->Update();
  EXPECT_EQ(0, *m_pInput->GetMouseButtonState(0)) << "the GUI consumed it";
  // A key no widget takes goes to the state.
  Send(Platform::WM_KEYDOWN, 'A');
  m_pInput->Update();
  EXPECT_TRUE(Input::IsKeyDown(m_pInput->GetKeyStates()['A']));
  // The frame's update offers the root screen the mouse movement.
  Send(Platform::WM_MOUSEMOVE, 0, Point(30, 40));
  m_pInput->Update();
  const Seen& last = m_pRecorder->m_aSeen.back();
  EXPECT_EQ(GUIBase::EVENT_MOUSE_MOVE, last.event);
  EXPECT_EQ(GUIBase::PackPosition(30, 40), last.b);
}

// The recorder is set to take presses, which in the test above kept the button's state at 0. Here
// the same press reaches the state, so it did not pass through the GUI.
TEST_F(GUIPluginTest, AfterUninitEventsGoStraightToTheInput) {
  m_pRecorder->m_uTake = 1u << GUIBase::EVENT_MOUSE_DOWN;
  m_pGUI->Uninit();
  EXPECT_EQ(nullptr, m_pGUI->GetRootScreen());
  Send(Platform::WM_LBUTTONDOWN, Platform::MK_LBUTTON, Point(30, 40));
  m_pInput->Update();
  EXPECT_TRUE(Input::IsDown(*m_pInput->GetMouseButtonState(0)));
}

// The attached recorder is the control: it sees the key, so the loose one's empty list isn't due
// to an event that got lost.
TEST_F(GUIPluginTest, AWidgetNeverAttachedGetsNothing) {
  Recorder loose;
  m_pGUI->Update();
  m_pGUI->GetInputHandler()->OnKeyDown(65);
  EXPECT_TRUE(loose.m_aSeen.empty());
  EXPECT_FALSE(m_pRecorder->m_aSeen.empty());
}

}  // namespace

namespace {

TEST_F(GUIPluginTest, TheProfilerPanelComesFromTheGUIAndOutlivesItsScreen) {
  IProfilerPanelFactory* factory = GetProfilerPanelFactory();
  ASSERT_EQ(factory, static_cast<IProfilerPanelFactory*>(m_pGUI));
  IProfilerPanel* panel = factory->CreateProfilerPanel("Profiler");
  // The panel interface and the widget class are two sides of one object, so a dynamic_cast
  // crosses between them. It also means a single delete at the end frees both.
  auto* widget = dynamic_cast<GUIBase*>(panel);
  ASSERT_NE(widget, nullptr);
  EXPECT_EQ(widget->GetName(), "Profiler");
  EXPECT_EQ(widget->GetParent(), nullptr) << "made hidden";
  panel->SetShown(true);
  EXPECT_EQ(widget->GetParent(), m_pGUI->GetRootScreen());
  panel->SetShown(true);
  // The two children are the fixture's recorder and the panel. A second SetShown(true) must not
  // add the panel again.
  EXPECT_EQ(m_pGUI->GetRootScreen()->GetChildren().size(), 2u) << "added once";
  panel->SetShown(false);
  EXPECT_EQ(widget->GetParent(), nullptr);
  panel->SetShown(true);

  // The screen goes first: the panel, owned by the profiler, is taken off it.
  m_pRoot->onPreUninit();
  // The panel is on the screen at this point. Uninit has to detach it without deleting it, or the
  // calls on it below and the delete at the end would use freed memory.
  m_pRoot->Uninit();
  EXPECT_EQ(GetProfilerPanelFactory(), nullptr);
  EXPECT_EQ(widget->GetParent(), nullptr);
  EXPECT_FALSE(panel->IsShown());
  delete panel;
}

}  // namespace

namespace {

// AddWidget takes the kind, the name, the position and size, and a text. An unknown or empty kind
// returns false, adds no child and logs an error.
TEST_F(GUIPluginTest, ScriptsBuildWidgetsOnTheRoot) {
  GUIScreen* root = m_pGUI->GetRootScreen();
  struct Case {
    const char* kind;
    bool made;
  } cases[] = {{"Rect", true}, {"Text", true}, {"Button", true}, {"LineGraph", true}, {"Slider", false}, {"", false}};
  for (const Case& c : cases) {
    // A new capture for each case, so an error logged for an earlier kind is not counted for this
    // one.
    Corvane::Test::ScopedLogCapture log;
    const std::string name = std::string("w") + c.kind;
    EXPECT_EQ(m_pGUI->AddWidget(c.kind, name.c_str(), 10, 20, 30, 40, "hello"), c.made) << c.kind;
    EXPECT_EQ(root->FindChild(name.c_str(), false) != nullptr, c.made) << c.kind;
    EXPECT_EQ(log.Contains("Unknown widget kind", LOG_ERROR), !c.made) << c.kind;
  }
  // Same name again: replaced, not doubled.
  const size_t count = root->GetChildren().size();
  // The name belongs to a line graph made in the loop. An equal count with a text widget under
  // that name shows that the old one was taken off before the new one went in.
  EXPECT_TRUE(m_pGUI->AddWidget("Text", "wLineGraph", 0, 0, 50, 50, "now a text"));
  EXPECT_EQ(root->GetChildren().size(), count);
  EXPECT_NE(dynamic_cast<GUITextRect*>(root->FindChild("wLineGraph", false)), nullptr);

  EXPECT_TRUE(m_pGUI->AddWidget("LineGraph", "graph", 0, 0, 100, 50, ""));
  auto* graph = dynamic_cast<GUILineGraph*>(root->FindChild("graph", false));
  ASSERT_NE(graph, nullptr);
  EXPECT_TRUE(m_pGUI->AddGraphValue("graph", 5.0f));
  // The newest sample is at the last plotting index, whatever the ring's length.
  EXPECT_EQ(graph->GetPlotValue(graph->GetSampleCount() - 1), 5.0f);
  EXPECT_FALSE(m_pGUI->AddGraphValue("wText", 5.0f)) << "not a graph";
  EXPECT_FALSE(m_pGUI->AddGraphValue("missing", 5.0f));

  EXPECT_TRUE(m_pGUI->RemoveWidget("graph"));
  EXPECT_FALSE(m_pGUI->RemoveWidget("graph"));
  IProfilerPanel* panel = m_pGUI->CreateProfilerPanel("Profiler");
  panel->SetShown(true);
  // The shown panel is a child of the root, so it is found by name but refused. Deleting it then
  // takes it off the root by itself, which the last check confirms.
  EXPECT_FALSE(m_pGUI->RemoveWidget("Profiler")) << "the profiler owns its panel";
  delete panel;
  EXPECT_EQ(root->FindChild("Profiler", false), nullptr);
}

}  // namespace
