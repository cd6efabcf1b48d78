/*
 * Turns keyboard, mouse and pad state into menu actions and moves the focus among a screen's
 * items. CurrentMenuInput supplies a snapshot, live or overridden; the MenuInput functions read
 * presses, holds and releases from it, and the MenuFocusHolder helpers combine those with the
 * items' hit rectangles to change focus and button states. KeptMenuInput gathers presses and
 * releases over several frames and lays them over a later snapshot.
 */
#include "game/menus/MenuInput.h"

#include <algorithm>
#include <cstring>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "engine/ui/Input.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"
#include "platform/input/GamePads.h"

using namespace Corvane;
using namespace FennickFramework;

namespace {

// Not owned: the state must stay alive until the override is replaced or set to null.
const MenuInputState* g_pOverride = nullptr;

bool Pressed(const MenuInputState& in, uint8_t key) { return (in.keys[key] & Input::STATE_PRESSED) != 0; }
bool Held(const MenuInputState& in, uint8_t key) { return (in.keys[key] & Input::STATE_DOWN) != 0; }
// A press is a button down now and up in the previous state. The connection is tested because the
// snapshot copies pad buttons even with no pad present.
bool PadNewlyDown(const MenuInputState& in, uint32_t mask) {
  return in.padConnected && (in.padNow & mask) && !(in.padBefore & mask);
}
bool PadReleased(const MenuInputState& in, uint32_t mask) {
  return in.padConnected && !(in.padNow & mask) && (in.padBefore & mask);
}

// The kind check is what makes the static_cast valid; null and other kinds give null.
FlashButton* AsButton(FlashItem* item) {
  return item && item->m_iKind == KIND_BUTTON ? static_cast<FlashButton*>(item) : nullptr;
}
bool IsDisabledButton(const FlashItem* item) {
  return item && item->m_iKind == KIND_BUTTON && static_cast<const FlashButton*>(item)->m_iState == BUTTON_DISABLED;
}
bool CursorInside(const FlashItem* item, const MenuInputState& in) {
  const Rect& r = item->m_HitRect;
  return MenuRectContains(r.x, r.y, r.width, r.height, in.mouseX, in.mouseY);
}
// The cursor moved or the left button went down: the hover may take the focus.
bool PointerActive(const MenuInputState& in) {
  return in.mouseMoved || (in.leftButton & (Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICK)) != 0;
}

}  // namespace

// Each id is both the child's name in the sprite and its text key, so the spelling must match
// both, odd ones included.
const char* const MenuTextIds[32] = {
    "TXT_SELECT",          "TXT_CANCEL",          "CHOOSE_MISSION",   "CAMPAIGN_TXT",        "EPISODE_TXT",
    "PERMISSIONS_TXT",     "MATCH_SETTINGS",      "SELECT_CHARACTER_TXT", "TEAMMATES_TXT",   "TXT_VOICE_CHAT",
    "SERVERS",             "SERVERS_TXT",         "PLAYERS_TXT",      "NETWORK_TXT",         "MAP_TXT",
    "MISSION_DETAILS_TXT", "Sore_TXT",            "KILLS_TXT",        "OPTIONS",             "RESOLUTION_BTN",
    "ASPECT_BTN",          "ANTIALIASING_BTN",    "SFX_AUDIO_TXT",    "MUSIC_AUDIO_TXT",     "VISUAL_QUALITY_BTN",
    "TEXTURE_QUALITY_BTN", "POST_PROCESS_BTN",    "FULLSCREEN_BTN",   "LANGUAGE_BTN",        "SFX_SLIDER_BTN",
    "MUSIC_SLIDER_BTN",    "TXT_STEAM_DESC",
};

// Returns a reference to one static snapshot that the next live call overwrites; copy it to keep
// it. It is reset first, so without an Input everything reads as idle.
const MenuInputState& CurrentMenuInput() {
  if (g_pOverride) return *g_pOverride;
  static MenuInputState live;
  live = MenuInputState();
  Input* input = Input::Get();
  if (!input) return live;
  std::memcpy(live.keys, input->GetKeyStates(), sizeof(live.keys));
  if (input->GetMousePosition(&live.mouseX, &live.mouseY)) {
    const Input::MouseState* mouse = input->GetState();
    live.mouseMoved = mouse->fDX != 0.0f || mouse->fDY != 0.0f;
  }
  live.leftButton = input->GetMouseButtonStates()[0];
  live.padConnected = input->IsPadConnected(0);
  const Input::PadRecord& pad = input->GetPadRecord(0);
  live.padNow = pad.current.uButtons;
  live.padBefore = pad.previous.uButtons;
  return live;
}

void OverrideMenuInput(const MenuInputState* state) { g_pOverride = state; }

const MenuInputState* MenuInputOverride() { return g_pOverride; }

// The last seen states are left alone on purpose of the comparison in Frame: a press already
// counted is not taken as new after a Clear.
void KeptMenuInput::Clear() {
  std::memset(m_aKeys, 0, sizeof(m_aKeys));
  m_uLeftPressed = m_uLeftReleased = 0;
  m_uPadDown = m_uPadUp = 0;
  m_bAny = false;
  m_bReleasesDue = false;
}

// Records the presses and releases that are new since the last call. With keep false nothing is
// recorded, but the last states still move on, so a press made meanwhile does not count later.
void KeptMenuInput::Frame(const MenuInputState& in, bool keep) {
  // An absent pad counts as no buttons both now and before, so unplugging it does not record a
  // release.
  const uint32_t padNow = in.padConnected ? in.padNow : 0, padBefore = in.padConnected ? in.padBefore : 0;
  if (keep) {
    for (size_t k = 0; k < sizeof(m_aKeys); ++k)
      if ((in.keys[k] & Input::STATE_PRESSED) && !(m_aLastKeys[k] & Input::STATE_PRESSED))
        m_aKeys[k] = Input::STATE_PRESSED | Input::STATE_DOWN, m_bAny = true;
    const uint8_t edges = Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICK;
    // Keeps only the flags that were not set last time: if PRESSED was already there and
    // DOUBLE_CLICK has joined it, press holds DOUBLE_CLICK alone.
    const uint8_t press = uint8_t(in.leftButton & edges & ~(m_uLastLeft & edges));
    if (press) {
      m_uLeftPressed |= press;
      // The place of the press is kept too, so the click later lands where it was made and not
      // where the cursor has moved since.
      m_fPressX = in.mouseX, m_fPressY = in.mouseY;
      m_bAny = true;
    }
    if ((in.leftButton & Input::STATE_RELEASED) && !(m_uLastLeft & Input::STATE_RELEASED)) {
      m_uLeftReleased = Input::STATE_RELEASED;
      m_fReleaseX = in.mouseX, m_fReleaseY = in.mouseY;
      m_bAny = true;
    }
    // An edge counts unless the last call saw the same one. Now 1 and before 0 gives 1 after a
    // last pair of 0 and 0, but 0 after a last pair of 1 and 0. The line for releases mirrors
    // this.
    const uint32_t down = padNow & ~padBefore & ~(m_uLastPadNow & ~m_uLastPadBefore);
    const uint32_t up = padBefore & ~padNow & ~(m_uLastPadBefore & ~m_uLastPadNow);
    m_uPadDown |= down;
    m_uPadUp |= up;
    m_bAny = m_bAny || down != 0 || up != 0;
  }
  std::memcpy(m_aLastKeys, in.keys, sizeof(m_aLastKeys));
  m_uLastLeft = in.leftButton;
  m_uLastPadNow = padNow, m_uLastPadBefore = padBefore;
}

// Lays the kept presses over a snapshot without clearing them. For the pad it sets the button now,
// clears it before and marks the pad connected, as PadNewlyDown requires all three.
MenuInputState KeptMenuInput::Presses(const MenuInputState& in) const {
  MenuInputState out = in;
  for (size_t k = 0; k < sizeof(m_aKeys); ++k) out.keys[k] |= m_aKeys[k];
  if (m_uLeftPressed) {
    out.leftButton |= m_uLeftPressed | Input::STATE_DOWN;
    out.mouseX = m_fPressX, out.mouseY = m_fPressY;
  }
  if (m_uPadDown) {
    out.padConnected = true;
    out.padNow |= m_uPadDown;
    out.padBefore &= ~m_uPadDown;
  }
  return out;
}

// Kept apart from Presses because one snapshot cannot show the same pad button going down and
// coming up: padNow would have to be both set and clear.
MenuInputState KeptMenuInput::Releases(const MenuInputState& in) const {
  MenuInputState out = in;
  if (m_uLeftReleased) {
    out.leftButton = uint8_t((out.leftButton & ~Input::STATE_DOWN) | m_uLeftReleased);
    out.mouseX = m_fReleaseX, out.mouseY = m_fReleaseY;
  }
  if (m_uPadUp) {
    out.padConnected = true;
    out.padBefore |= m_uPadUp;
    out.padNow &= ~m_uPadUp;
  }
  return out;
}

// With held the answer stays true while the key or button is down; without it, only the press
// itself counts.
bool MenuInputLeft(bool held, const MenuInputState& in) {
  if (held) return Held(in, MENU_KEY_LEFT) || (in.padConnected && (in.padNow & Platform::PAD_DPAD_LEFT));
  return Pressed(in, MENU_KEY_LEFT) || PadNewlyDown(in, Platform::PAD_DPAD_LEFT);
}

bool MenuInputRight(bool held, const MenuInputState& in) {
  if (held) return Held(in, MENU_KEY_RIGHT) || (in.padConnected && (in.padNow & Platform::PAD_DPAD_RIGHT));
  return Pressed(in, MENU_KEY_RIGHT) || PadNewlyDown(in, Platform::PAD_DPAD_RIGHT);
}

bool MenuInputUp(const MenuInputState& in) { return Pressed(in, MENU_KEY_UP) || PadNewlyDown(in, Platform::PAD_DPAD_UP); }

bool MenuInputDown(const MenuInputState& in) {
  return Pressed(in, MENU_KEY_DOWN) || PadNewlyDown(in, Platform::PAD_DPAD_DOWN);
}

// Keys accept when pressed, but the mouse and pad accept on release, and the mouse only with the
// cursor inside the focused item.
bool MenuInputAccept(const FlashItem* focused, const MenuInputState& in) {
  if (Pressed(in, MENU_KEY_SPACE) || Pressed(in, MENU_KEY_ENTER)) return true;
  if (focused && (in.leftButton & Input::STATE_RELEASED)) {
    const Rect& r = focused->m_HitRect;
    if (r.x < in.mouseX && in.mouseX < r.x + r.width && r.y < in.mouseY && in.mouseY < r.y + r.height) return true;
  }
  return PadReleased(in, Platform::PAD_A) || PadReleased(in, Platform::PAD_START);
}

bool MenuInputBack(const MenuInputState& in) {
  return Pressed(in, MENU_KEY_ESCAPE) || PadNewlyDown(in, Platform::PAD_B) || PadNewlyDown(in, Platform::PAD_BACK);
}

// A negative size extends the other way: x 10 with w -4 covers 6 to 10. The edges are outside, so
// a zero size contains nothing.
bool MenuRectContains(float x, float y, float w, float h, float px, float py) {
  const bool inX = w < 0.0f ? (x + w < px && px < x) : (x < px && px < x + w);
  const bool inY = h < 0.0f ? (y + h < py && py < y) : (y < py && py < y + h);
  return inX && inY;
}

// Only buttons and sliders may take the focus; other kinds are refused and the old focus stays. A
// null item clears it. Setting the same button again would repeat the sound, so the hover code
// skips the focused item.
void MenuFocusHolder::SetFocus(FlashItem* item, MenuFocusHolder* menu) {
  if (!menu || (item && item->m_iKind != KIND_BUTTON && item->m_iKind != KIND_SLIDER)) return;
  if (FlashButton* old = AsButton(menu->m_pFocused)) old->SetStateTo(BUTTON_NORMAL);
  menu->m_pFocused = item;
  if (FlashButton* button = AsButton(item)) {
    button->SetStateTo(BUTTON_HIGHLIGHTED);
    PlayMenuSound(MENU_SOUND_OVER);
  }
}

void MenuFocusHolder::SetHighlight(bool on, FlashItem* item) {
  if (FlashButton* button = AsButton(item)) button->SetStateTo(on ? BUTTON_HIGHLIGHTED : BUTTON_NORMAL);
}

// Changes state only when crossing between disabled and enabled, so repeated calls do not wipe a
// highlighted or pressed state.
void MenuFocusHolder::SetButtonEnabled(bool enable, FlashItem* item) {
  FlashButton* button = AsButton(item);
  if (!button) return;
  const bool disabled = button->m_iState == BUTTON_DISABLED;
  if (enable && disabled) button->SetStateTo(BUTTON_NORMAL);
  if (!enable && !disabled) button->SetStateTo(BUTTON_DISABLED);
}

void MenuFocusHolder::PressButton(bool silent, FlashItem* item) {
  FlashButton* button = AsButton(item);
  if (!button || button->m_iState == BUTTON_PRESSED) return;
  button->SetStateTo(BUTTON_PRESSED);
  if (!silent) PlayMenuSound(MENU_SOUND_CLICK);
}

// Focus outside the list first goes to its front item. Up and Down then move one step and stop at
// the ends. A disabled neighbour blocks the step and is not skipped: with A, B, C and B disabled,
// Down on A stays on A.
void MenuFocusHolder::NavigateList(MenuFocusHolder* menu, const std::vector<FlashItem*>& list,
                                   const MenuInputState& in) {
  if (!menu || list.empty()) return;
  if (std::find(list.begin(), list.end(), menu->m_pFocused) == list.end()) SetFocus(list.front(), menu);
  const size_t n = list.size();
  if (MenuInputUp(in)) {
    for (size_t i = 1; i < n; ++i)
      if (list[i] == menu->m_pFocused) {
        if (list[i - 1] && !IsDisabledButton(list[i - 1])) SetFocus(list[i - 1], menu);
        break;
      }
  } else if (MenuInputDown(in)) {
    for (size_t i = 0; i + 1 < n; ++i)
      if (list[i] == menu->m_pFocused) {
        if (list[i + 1] && !IsDisabledButton(list[i + 1])) SetFocus(list[i + 1], menu);
        break;
      }
  }
  // A resting cursor must not count, or it would pull the focus back after each key step.
  if (!PointerActive(in)) return;
  for (FlashItem* item : list)
    if (item && item != menu->m_pFocused && !IsDisabledButton(item) && CursorInside(item, in)) {
      SetFocus(item, menu);
      break;
    }
}

// Fires on the press or double click, whereas MenuInputAccept waits for the mouse release.
bool MenuFocusHolder::IsClicked(const FlashItem* item, const MenuInputState& in) {
  if (!item || IsDisabledButton(item)) return false;
  if (!(in.leftButton & (Input::STATE_PRESSED | Input::STATE_DOUBLE_CLICK))) return false;
  return CursorInside(item, in);
}

void MenuFocusHolder::FocusOnHover(FlashItem* item, MenuFocusHolder* menu, const MenuInputState& in) {
  if (!item || !menu || item == menu->m_pFocused || IsDisabledButton(item) || !PointerActive(in)) return;
  if (CursorInside(item, in)) SetFocus(item, menu);
}

// Animation 0 is the intro. The call that finds it finished starts animation 1 and returns false.
// A missing container also gives false, so it does not hold up the screen.
bool MenuFocusHolder::IsIntroPlaying(FlashContainer* container) {
  if (!container || container->GetAnimationIndex() != 0) return false;
  if (!container->IsAnimationFinished()) return true;
  container->PlayAnimation(1, true);
  return false;
}

// Sets the id itself as the text and flags it as localised. Ids without a child in this container
// are passed over, as are children that are neither labels nor buttons.
void MenuFocusHolder::LocaliseChildren(FlashContainer* container) {
  if (!container) return;
  for (const char* id : MenuTextIds) {
    FlashItem* child = container->FindChild(id);
    if (!child) continue;
    if (child->m_iKind == KIND_LABEL) {
      auto* label = static_cast<FlashLabel*>(child);
      label->m_sText = id;
      label->m_bLocalised = true;
    } else if (FlashButton* button = AsButton(child)) {
      button->m_sCaption = id;
      button->m_bCaptionLocalised = true;
    }
  }
}

uint64_t GetFrameDeltaMs() {
  // The real frame time: the menus (the pause screen and its pop-ups) animate
  // while the game's time factor stands at 0.
  Application* app = Application::Get();
  Timer* timer = app ? app->GetTimer() : nullptr;
  // The timer's delta is divided by 1000 and rounded down, so 16667 gives 16. A negative delta
  // becomes 0 before the unsigned cast, which would otherwise make it enormous.
  return timer ? uint64_t(std::max<int64_t>(0, timer->GetDelta())) / 1000u : 0u;
}

// A missing sound manager, an unknown name or a resource of another type means silence, not an
// error.
void PlayMenuSound(const char* name) {
  SoundManager* sounds = SoundManager::Get();
  if (Sound* sound = sounds ? dynamic_cast<Sound*>(sounds->Find(name)) : nullptr) sound->Play(false);
}
