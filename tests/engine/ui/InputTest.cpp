// The input plug-in fed with window messages directly (no window): the aging
// state bytes, bindings, handlers, the mouse block, script methods and pads.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/EditorCamera.h"
#include "engine/ui/Input.h"

namespace InputTests {

using namespace Corvane;
using Platform::PadData;

namespace {

// Records the texts a binding hands to the script manager.
class RecordingScripts : public IScriptHost {
 public:
  void RunScriptByName(const char*, PluginNode*, float) override {}
  // The text and object go in together, so index i of aTexts and of aObjects belongs to the same
  // call. The last two arguments are dropped.
  void RunString(const char* text, PluginNode* object, int32_t, float) override {
    aTexts.push_back(text);
    aObjects.push_back(object);
  }
  bool Evaluate(Variant&, const char*, PluginNode*) override { return false; }
  std::vector<std::string> aTexts;
  std::vector<PluginNode*> aObjects;
};

// Consumes what its flags say and records every call.
class TestHandler : public Input::IInputHandler {
 public:
  // The log is borrowed. Several handlers can share one, which then shows the order of calls
  // across handlers and not just within each of them.
  explicit TestHandler(std::string name, std::vector<std::string>* log) : m_sName(std::move(name)), m_pLog(log) {}
  // The differences arrive as unsigned numbers holding 16-bit values, so a move of -10 is recorded
  // as 65526.
  bool OnMouseMove(uint32_t dx, uint32_t dy, uint32_t x, uint32_t y) override {
    aMoves.push_back({dx, dy, x, y});
    return Note("move", bMouse);
  }
  bool OnMouseWheel(float steps, int32_t, int32_t) override { return Note("wheel", bMouse); }
  // The second argument packs both coordinates, x in the low half and y in the high half, while
  // the third repeats y alone. For (30, 40) they are 40 * 65536 + 30 = 2621470 and 40.
  bool OnMouseDown(uint32_t button, uint32_t position, uint32_t y) override {
    uPosition = position;
    uY = y;
    return Note("down" + std::to_string(button), bMouse);
  }
  bool OnMouseUp(uint32_t button, uint32_t, uint32_t) override { return Note("up" + std::to_string(button), bMouse); }
  bool OnMouseDoubleClick(uint32_t button, uint32_t, uint32_t) override {
    return Note("dbl" + std::to_string(button), bMouse);
  }
  bool OnKeyDown(uint32_t key) override { return Note("keydown" + std::to_string(key), bKeyDown); }
  bool OnKeyUp(uint32_t key) override { return Note("keyup" + std::to_string(key), bKeyUp); }
  bool OnPadButtonDown(uint32_t pad, uint32_t mask) override {
    return Note("paddown" + std::to_string(pad) + ":" + std::to_string(mask), bPad);
  }
  bool OnPadButtonUp(uint32_t pad, uint32_t mask) override {
    return Note("padup" + std::to_string(pad) + ":" + std::to_string(mask), bPad);
  }
  bool OnPadAxis(uint32_t pad, uint32_t kind, uint32_t value) override {
    return Note("axis" + std::to_string(pad) + ":" + std::to_string(kind) + ":" + std::to_string(value), bPad);
  }
  // Characters ignore the flags and are left unconsumed.
  bool OnChar(uint32_t code) override { return Note("char" + std::to_string(code), false); }

  bool bMouse = false, bKeyDown = false, bKeyUp = false, bPad = false;
  std::vector<std::vector<uint32_t>> aMoves;
  uint32_t uPosition = 0, uY = 0;

 private:
  // Logs before it answers, so a consumed call is in the log as well. What is missing from the log
  // was not offered to this handler.
  bool Note(const std::string& what, bool consume) {
    m_pLog->push_back(m_sName + ":" + what);
    return consume;
  }
  std::string m_sName;
  std::vector<std::string>* m_pLog;
};

// Pads set by hand; each change of data bumps the packet number.
class FakePads : public Platform::IGamePadBackend {
 public:
  bool GetState(uint32_t index, uint32_t* packet, PadData* out) override {
    // Noted before the presence check, so polls of absent pads are counted too. The timing of the
    // probes is read from this list.
    aPolled.push_back(index);
    // The range check has to come first, as it keeps an index of 4 or more out of the arrays. On
    // failure neither output is written.
    if (index >= 4 || !abPresent[index]) return false;
    *packet = auPacket[index];
    *out = aData[index];
    return true;
  }
  // Plugs the pad in as well. The packet number rises even when the data is equal to the old data,
  // and the first call gives packet 1.
  void Set(uint32_t index, const PadData& d) {
    abPresent[index] = true;
    aData[index] = d;
    ++auPacket[index];
  }
  bool abPresent[4] = {};
  PadData aData[4];
  uint32_t auPacket[4] = {};
  std::vector<uint32_t> aPolled;
};

// Packs a client position as mouse messages carry it. x must lie in 0 to 65535: it is not masked,
// so a negative x would fill the upper half and overwrite y.
intptr_t Point(int32_t x, int32_t y) { return static_cast<intptr_t>(static_cast<uint32_t>(x) | (uint32_t(y) << 16)); }

// Gives each test a fresh input plug-in in a tree, with hand-set pads and a recording script host.
// Tests send messages, step with Frame or UpdatePads, then read the state bytes or the records.
class InputTest : public CorvaneTest::TreeTest {
 protected:
  // The base goes first because the plug-in is registered under its root. The type matrix is built
  // after the registration, so that it covers the input's type.
  void SetUp() override {
    TreeTest::SetUp();
    m_pInput = RegisterPlugin<Input>(m_pRoot);
    BuildTypeMatrix();
    m_pInput->SetPadBackend(&m_Pads);
    SetScriptHost(&m_Scripts);
  }
  void TearDown() override {
    // The script host is set globally while m_Scripts dies with the fixture, so the pointer is
    // taken back before anything is torn down.
    SetScriptHost(nullptr);
    TreeTest::TearDown();
  }
  uint8_t Key(uint8_t vk) const { return m_pInput->GetKeyStates()[vk]; }
  uint8_t Button(uint32_t b) { return *m_pInput->GetMouseButtonState(b); }
  // The window handle is null. The result tells whether the input claimed the message, which the
  // Down and Up helpers ignore.
  bool Send(uint32_t message, uintptr_t wparam = 0, intptr_t lparam = 0) {
    return m_pInput->OnWindowMessage(nullptr, message, wparam, lparam);
  }
  void Down(uint8_t vk) { Send(Platform::WM_KEYDOWN, vk); }
  void Up(uint8_t vk) { Send(Platform::WM_KEYUP, vk); }
  // The frame step without pads coming into it.
  void Frame() { m_pInput->Update(); }
  // Calls a script method the way a script would, by looking its name up in the type's function
  // table. An unknown name fails the test and returns a default Variant instead of calling through
  // null. No arguments means a count of 0 and a null pointer.
  Variant Call(const char* name, std::vector<Variant> args) {
    const FunctionInfo* f = FindFunctionInfo(m_pInput->GetTypeIndex(), name);
    EXPECT_NE(f, nullptr) << name;
    Variant result;
    if (f) (m_pInput->*(f->handler))(&result, static_cast<uint32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }

  Input* m_pInput = nullptr;
  FakePads m_Pads;
  RecordingScripts m_Scripts;
  std::vector<std::string> m_aCalls;
};

constexpr uint8_t PRESS = Input::STATE_PRESSED, RELEASE = Input::STATE_RELEASED, DOWN = Input::STATE_DOWN,
                  LIVE = Input::STATE_LIVE;

}  // namespace

// ---- keys ----

TEST_F(InputTest, AKeyHeldForFramesAgesThroughItsBits) {
  Down('A');
  // Before the update the byte holds only what the message set. The update turns STATE_NEW_DOWN
  // into a pressed bit that lasts one frame, and the live bit keeps the down bit set in the frames
  // after it.
  EXPECT_EQ(Key('A'), Input::STATE_NEW_DOWN | LIVE);
  Frame();
  EXPECT_EQ(Key('A'), PRESS | DOWN | LIVE);
  Frame();
  EXPECT_EQ(Key('A'), DOWN | LIVE);
  Up('A');
  Frame();
  // The release clears the live bit, so the down bit is gone in the same frame that shows the
  // release.
  EXPECT_EQ(Key('A'), RELEASE);
  Frame();
  EXPECT_EQ(Key('A'), 0);
}

TEST_F(InputTest, APressAndReleaseWithinOneFrameShowsPressAndReleaseButNeverDown) {
  Down(Platform::VK_F9);
  // Both messages come before the update, so the live bit is already clear when the down bit would
  // be derived from it. The press and the release are still kept, so a short tap is not lost.
  Up(Platform::VK_F9);
  Frame();
  EXPECT_EQ(Key(Platform::VK_F9), PRESS | RELEASE);
  EXPECT_EQ(Call("KeyPress", {Variant(int32_t(Platform::VK_F9))}).ToBool(), true);
  EXPECT_EQ(Call("KeyReleased", {Variant(int32_t(Platform::VK_F9))}).ToBool(), true);
  EXPECT_EQ(Call("KeyDown", {Variant(int32_t(Platform::VK_F9))}).ToBool(), false);
  Frame();
  EXPECT_EQ(Key(Platform::VK_F9), 0);
}

TEST_F(InputTest, AutoRepeatAfterAnUpdateNeitherPressesAgainNorRunsTheBinding) {
  ASSERT_TRUE(m_pInput->BindKey(Platform::VK_SPACE, "jump()"));
  Down(Platform::VK_SPACE);
  Frame();
  // The live bit is still set from the first press, which marks these two messages as repeats.
  Down(Platform::VK_SPACE);
  Down(Platform::VK_SPACE);
  Frame();
  EXPECT_EQ(Key(Platform::VK_SPACE), DOWN | LIVE);
  EXPECT_EQ(m_Scripts.aTexts, std::vector<std::string>({"jump()"}));
  // A key binding runs without an object, so the script manager receives null.
  EXPECT_EQ(m_Scripts.aObjects, std::vector<PluginNode*>({nullptr}));
}

TEST_F(InputTest, SystemKeysCountAndKeysOutsideOneTo255AreClaimedAndIgnored) {
  EXPECT_TRUE(Send(Platform::WM_SYSKEYDOWN, Platform::VK_MENU));
  EXPECT_TRUE(Send(Platform::WM_KEYDOWN, 0));
  // 300 would become 44 if it were cut to a byte. The check of that entry below shows that the
  // code is rejected and not wrapped into the table.
  EXPECT_TRUE(Send(Platform::WM_KEYDOWN, 300));
  EXPECT_FALSE(Send(Platform::WM_SIZE, 0, Point(10, 10)));
  Frame();
  EXPECT_EQ(Key(Platform::VK_MENU), PRESS | DOWN | LIVE);
  EXPECT_EQ(Key(0), 0);
  EXPECT_EQ(Key(300 & 255), 0);
}

TEST_F(InputTest, FocusGainClearsOnlyTheModifiersLiveBits) {
  Down(Platform::VK_MENU);
  Down(Platform::VK_LMENU);
  Down('W');
  Frame();
  // Alt+Tab: the release of Alt goes to another window.
  EXPECT_TRUE(Send(Platform::WM_SETFOCUS));
  Frame();
  // The byte is 0 and not a release: dropping the live bit on focus gain ends the hold without
  // reporting that the key came up.
  EXPECT_EQ(Key(Platform::VK_MENU), 0);
  EXPECT_EQ(Key(Platform::VK_LMENU), 0);
  EXPECT_EQ(Key('W'), DOWN | LIVE);
  EXPECT_FALSE(Call("KeyDown", {Variant(int32_t(Platform::VK_MENU))}).ToBool());
}

// ---- bindings and script methods ----

TEST_F(InputTest, LetterCodesFoldAndBindingsRunOnTheDown) {
  // 'a' is 97 and folds to 65, the code of 'A', so the next call replaces this text and "first"
  // does not run.
  ASSERT_TRUE(m_pInput->BindKey('a', "first"));
  ASSERT_TRUE(m_pInput->BindKey('A', "second"));  // the same key
  ASSERT_TRUE(m_pInput->BindMouseButton(2, "right"));
  Down('A');
  Up('A');
  Send(Platform::WM_RBUTTONDOWN, 0, Point(5, 5));
  Send(Platform::WM_RBUTTONUP, 0, Point(5, 5));
  // A mouse binding runs on the press and on the release.
  EXPECT_EQ(m_Scripts.aTexts, std::vector<std::string>({"second", "right", "right"}));
}

struct BadBinding {
  int32_t key;
  const char* fragment;
};

TEST_F(InputTest, BindingsOfCodesNoKeyHasAreRefusedWithALoggedError) {
  ASSERT_TRUE(m_pInput->BindKey('Q', "kept"));
  // Two kinds of refusal with different messages: codes beyond the table, and codes inside it that
  // belong to no key, such as 1, which is a mouse button flag.
  const BadBinding cases[] = {{300, "outside 0 to 255"}, {-1, "outside 0 to 255"}, {7, "no key has the code 7"},
                              {Platform::MK_LBUTTON, "no key has the code 1"}};
  for (const BadBinding& c : cases) {
    SCOPED_TRACE(c.key);
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(m_pInput->BindKey(c.key, "lost"));
    EXPECT_EQ(log.CountContaining(c.fragment, LOG_ERROR), 1u);
  }
  Corvane::Test::ScopedLogCapture log;
  // Buttons run from 0 to 2, so 3 is the first one refused.
  EXPECT_FALSE(m_pInput->BindMouseButton(3, "lost"));
  EXPECT_EQ(log.CountContaining("mouse button 3", LOG_ERROR), 1u);
  // The script method goes the same way; fewer than two arguments do nothing.
  Call("BindKey", {Variant(int32_t(300)), Variant("lost")});
  // A single argument must leave the binding of Q alone. That "kept" still runs below proves that
  // it was not cleared.
  Call("BindKey", {Variant(int32_t('Q'))});
  EXPECT_EQ(log.CountContaining("outside 0 to 255", LOG_ERROR), 1u);
  Down('Q');
  // The refused codes are now sent for real. A text that had been stored in spite of the error
  // would show up as "lost" in the list.
  Down(7);
  Send(Platform::WM_LBUTTONDOWN, 0, Point(5, 5));
  EXPECT_EQ(m_Scripts.aTexts, std::vector<std::string>({"kept"}));
}

TEST_F(InputTest, KeyTestsTakeStringCodesAndAnswerFalseOutsideTheTable) {
  Down('B');
  Frame();
  // The string is converted to the number 66, the code of 'B'.
  EXPECT_TRUE(Call("KeyDown", {Variant("66")}).ToBool());
  EXPECT_TRUE(Call("KeyPress", {Variant(int32_t('B'))}).ToBool());
  EXPECT_FALSE(Call("KeyPress", {}).ToBool());
  // 'B' + 256 is 322, whose low byte is 66 again. A lookup that cut the code to a byte would
  // wrongly answer true here.
  EXPECT_FALSE(Call("KeyDown", {Variant(int32_t('B' + 256))}).ToBool());
}

TEST_F(InputTest, KeysAreDynamicPropertiesByNameAndId) {
  const std::pair<const char*, int32_t> named[] = {{"a", 65}, {"A", 65}, {"7", 55}, {"SHIFT", 16},
                                                   {"CONTROL", 17}, {"ALT", 18}};
  for (const auto& n : named) {
    SCOPED_TRACE(n.first);
    const PropertyInfo info = m_pInput->FindDynamicProperty(n.first);
    // The property carries the name as it was asked for, so "a" and "A" stay distinct names
    // although both have the value 65.
    EXPECT_EQ(info.name, n.first);
    EXPECT_EQ(info.type, PT_INT);
    EXPECT_EQ(m_pInput->GetDynamicValue(info.uid, 0).ToInt(), n.second);
  }
  // An unknown name gives an empty info and no error. Going by id instead, a code without a name
  // is named by its number, as 200 is below.
  EXPECT_TRUE(m_pInput->FindDynamicProperty("SPACE").name.empty());
  EXPECT_EQ(m_pInput->GetDynamicProperty(17).name, "CONTROL");
  EXPECT_EQ(m_pInput->GetDynamicProperty(200).name, "200");
}

// ---- handlers ----

TEST_F(InputTest, TheLowestPriorityIsAskedFirstAndAConsumedClickChangesNothing) {
  TestHandler late("late", &m_aCalls), early("early", &m_aCalls);
  // Added first but with the higher number, so the call order in the log must come from the
  // priority and not from the order of adding.
  m_pInput->AddHandler(&late, 5);
  m_pInput->AddHandler(&early, -3);
  m_pInput->AddHandler(&early, 50);  // already listed: stays first
  EXPECT_EQ(early.GetPriority(), -3);
  ASSERT_TRUE(m_pInput->BindMouseButton(0, "click"));
  early.bMouse = true;
  Send(Platform::WM_LBUTTONDOWN, Platform::MK_LBUTTON, Point(30, 40));
  Send(Platform::WM_LBUTTONUP, 0, Point(30, 40));
  Frame();
  // Consuming the press keeps it from the second handler, from the button state and from the
  // binding, all three at once.
  EXPECT_EQ(Button(0), 0);
  EXPECT_TRUE(m_Scripts.aTexts.empty());
  EXPECT_EQ(m_aCalls, std::vector<std::string>({"early:down0", "early:up0"}));
  EXPECT_EQ(early.uPosition, static_cast<uint32_t>(Point(30, 40)));
  EXPECT_EQ(early.uY, 40u);
  // Not consumed: both are asked in order and the state changes.
  early.bMouse = false;
  m_aCalls.clear();
  Send(Platform::WM_LBUTTONDOWN, Platform::MK_LBUTTON, Point(30, 40));
  Frame();
  EXPECT_EQ(m_aCalls, std::vector<std::string>({"early:down0", "late:down0"}));
  EXPECT_EQ(Button(0), PRESS | DOWN | LIVE);
  EXPECT_EQ(m_Scripts.aTexts, std::vector<std::string>({"click"}));
  // Both handlers live on the stack of this test, so they must leave the input's list before they
  // go out of scope.
  m_pInput->RemoveHandler(&early);
  m_pInput->RemoveHandler(&late);
}

TEST_F(InputTest, AConsumedKeyDownWithAnUnconsumedUpGivesAReleaseWithoutAPress) {
  TestHandler h("h", &m_aCalls);
  // Only the down is consumed. The up passes through and marks a release for a press the state
  // never saw, so code that pairs the two must allow for this.
  h.bKeyDown = true;
  m_pInput->AddHandler(&h, 0);
  ASSERT_TRUE(m_pInput->BindKey('K', "never"));
  Down('K');
  Up('K');
  Frame();
  EXPECT_EQ(Key('K'), RELEASE);
  EXPECT_TRUE(m_Scripts.aTexts.empty());
  Send(Platform::WM_CHAR, 'k');
  // The key messages carry the key code 75 for both cases of the letter, while the character
  // message passes 107, the lower-case 'k', unfolded.
  EXPECT_EQ(m_aCalls, std::vector<std::string>({"h:keydown75", "h:keyup75", "h:char107"}));
  m_pInput->RemoveHandler(&h);
}

// ---- mouse ----

TEST_F(InputTest, MovesGiveTheFramesPositionAndDifference) {
  // Marker values: a call that fails must leave the outputs as they were.
  float x = 7.0f, y = 8.0f;
  EXPECT_FALSE(m_pInput->GetMousePosition(&x, &y));
  EXPECT_EQ(x, 7.0f);
  TestHandler h("h", &m_aCalls);
  m_pInput->AddHandler(&h, 0);
  Send(Platform::WM_MOUSEMOVE, 0, Point(300, 200));
  EXPECT_FALSE(m_pInput->GetMousePosition(&x, &y));  // not before the update
  Frame();
  ASSERT_TRUE(m_pInput->GetMousePosition(&x, &y));
  EXPECT_EQ(std::make_pair(x, y), std::make_pair(300.0f, 200.0f));
  // The first difference is counted from (0, 0), so it equals the position itself.
  EXPECT_EQ(m_pInput->GetMouseDX(), 300.0f);
  Send(Platform::WM_MOUSEMOVE, 0, Point(290, 260));
  Send(Platform::WM_MOUSEMOVE, 0, Point(0, 100));  // on the left edge: ignored
  Frame();
  EXPECT_EQ(m_pInput->GetState()->fX, 290.0f);
  // 290 - 300 = -10 and 260 - 200 = 60, both taken between updates. The ignored move at the left
  // edge has no part in them.
  EXPECT_EQ(m_pInput->GetMouseDX(), -10.0f);
  EXPECT_EQ(m_pInput->GetMouseDY(), 60.0f);
  EXPECT_EQ(m_pInput->GetMouseY(), 260.0f);
  // Three moves were sent and two arrived, so an ignored move is not offered to the handlers
  // either.
  ASSERT_EQ(h.aMoves.size(), 2u);
  EXPECT_EQ(h.aMoves[0], std::vector<uint32_t>({300, 200, 300, 200}));
  // The order is dx, dy, x, y. A difference of -10 reaches a handler as its 16-bit pattern, 65526,
  // whereas GetMouseDX returns it signed.
  EXPECT_EQ(h.aMoves[1], std::vector<uint32_t>({65536 - 10, 60, 290, 260}));
  m_pInput->RemoveHandler(&h);
}

TEST_F(InputTest, WheelStepsCountFromTheLastUpdateSoTheLastMessageOfAFrameWins) {
  // The delta sits in the upper half of wparam. The cast to uint16_t comes first so that a
  // negative delta does not spread its sign into the higher bits.
  auto wheel = [&](int16_t delta) { Send(Platform::WM_MOUSEWHEEL, uintptr_t(uint16_t(delta)) << 16, Point(5, 5)); };
  wheel(120);
  Frame();
  EXPECT_FLOAT_EQ(m_pInput->GetMouseDZ(), 1.0f);
  wheel(240);
  wheel(-120);
  Frame();
  // Each message sets the total from the one at the last update, which was 1. 240 makes it 1 + 2 =
  // 3, then -120 makes it 1 - 1 = 0, so the difference is 0 - 1 = -1 and not the sum of +1.
  EXPECT_FLOAT_EQ(m_pInput->GetMouseDZ(), -1.0f);
  EXPECT_FLOAT_EQ(m_pInput->GetState()->fWheel, 0.0f);
  Frame();
  EXPECT_FLOAT_EQ(m_pInput->GetMouseDZ(), 0.0f);
}

TEST_F(InputTest, ADoubleClickSetsOnlyItsOwnBitForOneFrame) {
  Send(Platform::WM_MBUTTONDOWN, Platform::MK_MBUTTON, Point(5, 5));
  Send(Platform::WM_MBUTTONUP, 0, Point(5, 5));
  Frame();
  EXPECT_EQ(Button(1), PRESS | RELEASE);
  Send(Platform::WM_MBUTTONDBLCLK, Platform::MK_MBUTTON, Point(5, 5));
  Frame();
  // The second click of a pair gives neither a pressed nor a down bit, so code that waits for a
  // press does not see it. Its button-up still reports a release.
  EXPECT_EQ(Button(1), Input::STATE_DOUBLE_CLICK);
  Send(Platform::WM_MBUTTONUP, 0, Point(5, 5));
  Frame();
  EXPECT_EQ(Button(1), RELEASE);
  Frame();
  EXPECT_EQ(Button(1), 0);
  EXPECT_EQ(Button(0), 0);
  EXPECT_EQ(Button(2), 0);
  // A button number beyond the table yields the last button's byte, not null, so the pointer can
  // be read without a check.
  EXPECT_EQ(m_pInput->GetMouseButtonState(7), m_pInput->GetMouseButtonState(2));
}

// ---- pads ----

namespace {

PadData Pad(uint16_t buttons, uint8_t lt, uint8_t rt, int16_t lx, int16_t ly, int16_t rx, int16_t ry) {
  PadData d;
  d.uButtons = buttons;
  d.uLeftTrigger = lt;
  d.uRightTrigger = rt;
  d.iThumbLX = lx;
  d.iThumbLY = ly;
  d.iThumbRX = rx;
  d.iThumbRY = ry;
  return d;
}

}  // namespace

TEST_F(InputTest, AnAbsentPadZeroDoesNotHideThePadAtIndexOne) {
  // The extreme and the very small values are there to show that the record takes the data
  // unchanged, with no dead zone applied.
  const PadData d = Pad(Platform::PAD_A, 10, 255, -32768, 32767, 100, -100);
  m_Pads.Set(1, d);
  m_pInput->UpdatePads(0.5f);  // the probe timer has not run out
  EXPECT_FALSE(m_pInput->IsPadConnected(1));
  EXPECT_TRUE(m_Pads.aPolled.empty());
  // 0.5 + 0.6 = 1.1 seconds passes the probe interval, so all four indices are polled, and the
  // failure at 0 must not stop the loop.
  m_pInput->UpdatePads(0.6f);
  EXPECT_EQ(m_Pads.aPolled, std::vector<uint32_t>({0, 1, 2, 3}));
  EXPECT_FALSE(m_pInput->IsPadConnected(0));
  ASSERT_TRUE(m_pInput->IsPadConnected(1));
  EXPECT_EQ(m_pInput->GetPadRecord(1).current, d);
  EXPECT_EQ(m_pInput->GetPadRecord(1).uPacket, m_Pads.auPacket[1]);
  // Present pads every frame, absent ones about once a second.
  m_Pads.aPolled.clear();
  m_pInput->UpdatePads(0.1f);
  EXPECT_EQ(m_Pads.aPolled, std::vector<uint32_t>({1}));
  // Unplugged: not connected, the record keeps its last data.
  m_Pads.abPresent[1] = false;
  m_pInput->UpdatePads(0.1f);
  EXPECT_FALSE(m_pInput->IsPadConnected(1));
  EXPECT_EQ(m_pInput->GetPadRecord(1).current, d);
}

TEST_F(InputTest, PadChangesAreOfferedInOrderAndAConsumedPressStaysOut) {
  TestHandler h("h", &m_aCalls);
  m_pInput->AddHandler(&h, 0);
  // An idle pad is connected first, so that the next change has a record to be compared with.
  // Connecting it calls no handler.
  m_Pads.Set(0, Pad(0, 0, 0, 0, 0, 0, 0));
  m_pInput->UpdatePads(1.0f);
  ASSERT_TRUE(m_pInput->IsPadConnected(0));
  EXPECT_TRUE(m_aCalls.empty());
  m_Pads.Set(0, Pad(Platform::PAD_B | Platform::PAD_DPAD_UP, 200, 0, 5, -5, 0, 0));
  m_pInput->UpdatePads(0.016f);
  // Buttons come first, lowest bit first, then the axes that changed: kind 2 is the left trigger
  // and kind 0 the left stick. The stick packs x low and y high, with -5 as 65531. The unchanged
  // right trigger and right stick are not offered.
  EXPECT_EQ(m_aCalls, std::vector<std::string>({"h:paddown0:1", "h:paddown0:8192", "h:axis0:2:200",
                                                "h:axis0:0:" + std::to_string(5u | (65531u << 16))}));
  EXPECT_EQ(m_pInput->GetPadRecord(0).current, m_Pads.aData[0]);
  // A consumed press: the bit stays clear and previous equals current.
  h.bPad = true;
  m_aCalls.clear();
  m_Pads.Set(0, Pad(Platform::PAD_B | Platform::PAD_DPAD_UP | Platform::PAD_Y, 200, 0, 5, -5, 0, 0));
  m_pInput->UpdatePads(0.016f);
  // Only the added button differs from the record, so the held buttons, the trigger and the stick
  // are not offered again.
  EXPECT_EQ(m_aCalls, std::vector<std::string>({"h:paddown0:32768"}));
  const Input::PadRecord& r = m_pInput->GetPadRecord(0);
  EXPECT_EQ(r.current.uButtons, Platform::PAD_B | Platform::PAD_DPAD_UP);
  EXPECT_EQ(r.previous, r.current);
  // The same packet again is not compared again.
  m_aCalls.clear();
  // The record still lacks the consumed button that the backend reports. The equal packet number
  // is what keeps that press from being offered a second time.
  m_pInput->UpdatePads(0.016f);
  EXPECT_TRUE(m_aCalls.empty());
  m_pInput->RemoveHandler(&h);
}

TEST_F(InputTest, TheEditorCameraReadsTheInputsPads) {
  // Nothing in this fixture sets a pad source by hand, so a source that is present comes with the
  // input plug-in.
  ASSERT_EQ(GetGamePadSource() != nullptr, true);
  m_Pads.Set(0, Pad(Platform::PAD_RIGHT_SHOULDER, 0, 255, 0, 30000, 0, 0));
  m_pInput->UpdatePads(1.0f);
  GamePadState pad;
  ASSERT_TRUE(GetGamePadSource()->GetGamePadState(0, &pad));
  EXPECT_TRUE(pad.bConnected);
  EXPECT_EQ(pad.uButtons, Platform::PAD_RIGHT_SHOULDER);
  EXPECT_EQ(pad.uRightTrigger, 255);
  EXPECT_EQ(pad.iThumbLY, 30000);
  // An absent pad is still a successful query, and bConnected carries the answer. The struct is
  // reused from the connected pad, so the flag must really be overwritten.
  ASSERT_TRUE(GetGamePadSource()->GetGamePadState(1, &pad));
  EXPECT_FALSE(pad.bConnected);
}

// Needs no fixture, because the conversion is a static function working on plain numbers.
TEST(InputPixels, ClientPixelsScaleToTheRenderersBackBuffer) {
  struct Case {
    int32_t x, y, clientW, clientH, rendererW, rendererH, outX, outY;
  };
  const Case cases[] = {
      {960, 540, 1920, 1080, 1280, 720, 640, 360},  // full screen on a larger desktop
      {1919, 1079, 1920, 1080, 1280, 720, 1279, 719},
      {300, 200, 800, 600, 800, 600, 300, 200},     // a window: the same pixels
      {-40, 10, 800, 600, 400, 300, -20, 5},        // a release outside the window
      {300, 200, 800, 600, 0, 0, 300, 200},         // no back buffer yet
  };
  for (const Case& c : cases) {
    int32_t x = c.x, y = c.y;
    // x and y are changed in place, each scaled by renderer size over client size and cut to a
    // whole pixel: 1919 * 1280 / 1920 = 1279.3 gives 1279, the last column. A renderer size of 0
    // leaves them as they are.
    Input::ToRendererPixels(x, y, c.clientW, c.clientH, c.rendererW, c.rendererH);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(c.outX, c.outY)) << c.x << "," << c.y;
  }
}

}  // namespace InputTests
