// The menus' input, focus and navigation helpers: keyboard, mouse and pad 0
// merged into menu actions; a menu focus that moves between buttons and
// sliders with the hover sound; button states with the click sound; vertical
// list navigation and the items' hit tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace FennickFramework {
class FlashContainer;
class FlashItem;
}  // namespace FennickFramework

// One frame's input as the menus read it: per virtual key a state byte (bit 0
// pressed this frame, bit 1 released, bit 2 held), the cursor, the left
// button's byte (bit 3 double-clicked) and pad 0's buttons now and at the
// poll before.
struct MenuInputState {
  uint8_t keys[256] = {};
  float mouseX = 0.0f, mouseY = 0.0f;
  // The cursor moved this frame: only then does the hover take the focus.
  bool mouseMoved = false;
  uint8_t leftButton = 0;
  bool padConnected = false;
  uint32_t padNow = 0, padBefore = 0;
};

// The input plug-in's state now (all clear without one), or the state a test
// has put in place.
const MenuInputState& CurrentMenuInput();
// Tests drive the menus with a state of their own; null goes back to the input plug-in.
void OverrideMenuInput(const MenuInputState* state);
// The state a test has put in place, or null.
const MenuInputState* MenuInputOverride();

// What was pressed while a screen could not take it (its opening, the old
// screen's closing), handed to it once it can: the keys' presses, the left
// button's press and release with the cursor's place at each, and pad 0's
// buttons newly down and released. Handed over in two frames, the presses
// first and the releases after, as a click or a pad's tap comes.
class KeptMenuInput {
 public:
  // How a frame's logic used its input.
  enum Use : uint8_t {
    WAITED,     // took none (still opening): it is kept
    TAKEN,      // took it
    MOVED_ON,   // took it and went elsewhere: kept releases are dropped
    FRESH,      // the frame's input opened what runs: neither taken nor kept
  };
  // One frame of logic over what was kept for it: the logic reads the frame's
  // input with the kept presses added (the frame after they were taken, the
  // kept releases) and answers how it used it.
  template <class Logic>
  void Run(Logic&& logic);

  bool Empty() const { return !m_bAny; }
  bool HasReleases() const { return m_uLeftReleased != 0 || m_uPadUp != 0; }
  // Forgets what was kept (the frame before is still known).
  void Clear();
  // Once a frame: with keep, adds the frame's presses and releases. A press
  // the frame before already showed is the same press: not kept again.
  void Frame(const MenuInputState& in, bool keep);
  // in with the kept presses (and the cursor where the button went down), or
  // with the kept releases (the cursor where it came up).
  MenuInputState Presses(const MenuInputState& in) const;
  MenuInputState Releases(const MenuInputState& in) const;

 private:
  uint8_t m_aKeys[256] = {};
  uint8_t m_uLeftPressed = 0, m_uLeftReleased = 0;
  float m_fPressX = 0.0f, m_fPressY = 0.0f, m_fReleaseX = 0.0f, m_fReleaseY = 0.0f;
  uint32_t m_uPadDown = 0, m_uPadUp = 0;
  bool m_bAny = false;
  // The frame before: its keys' and the left button's bytes, the pad's buttons.
  uint8_t m_aLastKeys[256] = {};
  uint8_t m_uLastLeft = 0;
  uint32_t m_uLastPadNow = 0, m_uLastPadBefore = 0;
  // The presses were taken last frame: the releases are due.
  bool m_bReleasesDue = false;
};

template <class Logic>
void KeptMenuInput::Run(Logic&& logic) {
  const MenuInputState raw = CurrentMenuInput();
  const MenuInputState* before = MenuInputOverride();
  const bool replay = !Empty();
  const bool releases = replay && m_bReleasesDue;
  MenuInputState kept;
  if (replay) {
    kept = releases ? Releases(raw) : Presses(raw);
    OverrideMenuInput(&kept);
  }
  const Use use = logic();
  if (replay) OverrideMenuInput(before);
  Frame(raw, use == WAITED);
  if (use == WAITED || use == FRESH || !replay) return;
  m_bReleasesDue = !releases && use == TAKEN && HasReleases();
  if (!m_bReleasesDue) Clear();
}

enum MenuKey : uint8_t {
  MENU_KEY_ENTER = 13,
  MENU_KEY_ESCAPE = 27,
  MENU_KEY_SPACE = 32,
  MENU_KEY_LEFT = 37,
  MENU_KEY_UP = 38,
  MENU_KEY_RIGHT = 39,
  MENU_KEY_DOWN = 40,
};

bool MenuInputLeft(bool held, const MenuInputState& in = CurrentMenuInput());
bool MenuInputRight(bool held, const MenuInputState& in = CurrentMenuInput());
bool MenuInputUp(const MenuInputState& in = CurrentMenuInput());
bool MenuInputDown(const MenuInputState& in = CurrentMenuInput());
// Space or Enter pressed; the left button released inside the focused item;
// pad A or START released.
bool MenuInputAccept(const FennickFramework::FlashItem* focused, const MenuInputState& in = CurrentMenuInput());
// Escape pressed; pad B or BACK newly down.
bool MenuInputBack(const MenuInputState& in = CurrentMenuInput());

// Whether (x, y) lies strictly inside the rectangle; a negative width or
// height spans back from x or y.
bool MenuRectContains(float x, float y, float w, float h, float px, float py);

// The item that has a menu's focus (a button or a slider), and the helpers
// that move it. Each menu object holds one.
class MenuFocusHolder {
 public:
  FennickFramework::FlashItem* GetFocused() const { return m_pFocused; }
  void ClearFocus() { m_pFocused = nullptr; }

  // Items other than buttons and sliders are refused. A focused button goes
  // back to normal; a new focused button is highlighted with the hover sound.
  static void SetFocus(FennickFramework::FlashItem* item, MenuFocusHolder* menu);
  static void SetHighlight(bool on, FennickFramework::FlashItem* item);
  static void SetButtonEnabled(bool enable, FennickFramework::FlashItem* item);
  // Pressed (unless already), with the click sound unless silent.
  static void PressButton(bool silent, FennickFramework::FlashItem* item);
  // Once a frame over the list of the current screen: Up and Down move the
  // focus (no wrap-around, never onto a disabled button), the mouse focuses
  // what it is over when it moves or clicks there (a resting cursor leaves
  // the keys' focus alone).
  static void NavigateList(MenuFocusHolder* menu, const std::vector<FennickFramework::FlashItem*>& list,
                           const MenuInputState& in = CurrentMenuInput());
  // The left button went down (or double-clicked) this frame over the item,
  // which is not a disabled button.
  static bool IsClicked(const FennickFramework::FlashItem* item, const MenuInputState& in = CurrentMenuInput());
  // The item under a cursor that moved or clicked this frame takes the focus.
  static void FocusOnHover(FennickFramework::FlashItem* item, MenuFocusHolder* menu,
                           const MenuInputState& in = CurrentMenuInput());
  // While the container plays its in-anim (0) and it has not finished; once
  // finished the idle anim (1) starts and the answer is false.
  static bool IsIntroPlaying(FennickFramework::FlashContainer* container);
  // The container's children named by the auto-localised ids show their texts.
  static void LocaliseChildren(FennickFramework::FlashContainer* container);

 protected:
  FennickFramework::FlashItem* m_pFocused = nullptr;
};

// The 32 item names localised automatically.
extern const char* const MenuTextIds[32];

// The application's frame time in milliseconds, not scaled by the time factor.
uint64_t GetFrameDeltaMs();
// A sound of the sound manager played once; nothing when it is missing.
void PlayMenuSound(const char* name);
constexpr const char* MENU_SOUND_OVER = "audio/menus/button_over.ogg";
constexpr const char* MENU_SOUND_CLICK = "audio/menus/button_click.ogg";
