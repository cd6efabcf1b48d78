/*
 * Turns key, pad and navigation input into mouse events sent to the GUI root, so that the mouse
 * path alone runs the button callbacks. The press, click and double-click handlers all end in
 * RunCallback. Navigate lends a query and a candidate list to the buttons through two file-wide
 * pointers, sends EVENT_NAVIGATE to the root and moves the cursor to the cheapest button that
 * answered. One static time stamp, common to all buttons, keeps activations apart. The Update
 * methods refit font and width when the scale changes, so a base font size belongs before the
 * first Update.
 */
#include "game/menus/GUIMenuButton.h"

#include <SDL2/SDL.h>

#include <cmath>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Timer.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/Input.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuInput.h"
#include "platform/input/GamePads.h"
#include "platform/window/Window.h"

namespace Corvane {

// Negative means that no activation has been let through yet.
double GUIMenuButton::s_fLastActivation = -1.0;

namespace {

// Returns the sound with one reference added, which the button's destructor gives back; null when
// there is no manager or the name finds no Sound.
Sound* FindMenuSound(const char* name) {
  SoundManager* sounds = SoundManager::Get();
  Sound* sound = sounds ? dynamic_cast<Sound*>(sounds->Find(name)) : nullptr;
  if (sound) sound->AddRef();
  return sound;
}

// The timer's count is scaled by 1e-6, so 16000 counts come out as 0.016 seconds.
double NowSeconds() {
  Application* app = Application::Get();
  return app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
}

// The wanted direction, and the cosine that a button's bearing from the cursor must exceed.
struct NavigationQuery {
  float x, y, threshold;
};
// The query under way: the events' values are too narrow for pointers.
const NavigationQuery* g_pQuery = nullptr;
std::vector<GUIBase*>* g_pCandidates = nullptr;

// The GUI root the pop-ups and screens hang under.
GUIBase* MenuRoot() {
  GameGUI* gui = GameGUI::Get();
  return gui ? static_cast<GUIBase*>(gui->GetRoot()) : nullptr;
}

Vector2 MousePosition() {
  float x = 0.0f, y = 0.0f;
  if (Input* input = Input::Get()) input->GetMousePosition(&x, &y);
  return Vector2(x, y);
}

// Moves the cursor to (x, y) in back-buffer pixels: the window's pointer, and
// the input's own record so that this frame's tests see it already.
void MoveCursor(int32_t x, int32_t y) {
  if (Input* input = Input::Get()) {
    Input::MouseState* state = input->GetState();
    state->fX = state->fPendingX = float(x);
    state->fY = state->fPendingY = float(y);
  }
  Application* app = Application::Get();
  SDL_Window* window = app ? Platform::GetSDLWindow(app->GetWindow()) : nullptr;
  Renderer* renderer = Renderer::Get();
  // The back-buffer sides are divisors below, so a zero one ends the move here, after the input
  // record has been set.
  if (!window || !renderer || !renderer->GetBackBufferWidth() || !renderer->GetBackBufferHeight()) return;
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  // SDL takes window coordinates: x = 400 in a back buffer 1920 wide becomes 200 in a window 960
  // wide.
  SDL_WarpMouseInWindow(window, int(float(x) * float(w) / float(renderer->GetBackBufferWidth())),
                        int(float(y) * float(h) / float(renderer->GetBackBufferHeight())));
}

}  // namespace

GUIMenuButton::GUIMenuButton(const char* name) : GUIButton(name) {
  SetCaptionColor(m_vNormal);
  m_pOverSound = FindMenuSound(MENU_SOUND_OVER);
  m_pClickSound = FindMenuSound(MENU_SOUND_CLICK);
}

GUIMenuButton::~GUIMenuButton() {
  if (m_pOverSound) m_pOverSound->Release();
  if (m_pClickSound) m_pClickSound->Release();
}

void GUIMenuButton::SetMenuCaption(const char* caption) {
  // The copy is kept because Update measures it to fit the width.
  m_sMenuCaption = caption ? caption : "";
  SetCaption(m_sMenuCaption.c_str());
}

void GUIMenuButton::Update() {
  const bool disabled = !IsEnabled();
  // Only OnMouseEnter sets the flag again, so a button enabled later under a resting mouse waits
  // for the next enter event.
  if (disabled) m_bMenuHovered = false;
  SetCaptionColor(m_bMenuHovered || m_bForcedHighlight ? m_vHover : m_vNormal);
  const float scale = std::fabs(GetScaleY());
  // The font is fetched only when the scale changes; the stored scale starts at 0, so the first
  // Update with a real scale gets one.
  if (scale != m_fLastScale) {
    m_fLastScale = scale;
    m_pMenuFont = GetMenuFont(m_fBaseFontSize * scale, 0);
    SetFont(m_pMenuFont);
  }
  // The font already includes the scale, so the measured width is divided by it to get widget
  // units: 200 pixels at scale 2 give 200 / 2 + 10 = 110. Scales up to 0.1 keep the old width,
  // which also avoids a division by zero.
  if (m_bAutoWidth && m_pMenuFont && !m_sMenuCaption.empty() && std::fabs(GetScaleX()) > 0.1f)
    SetSize(float(m_pMenuFont->MeasureText(m_sMenuCaption.c_str())) / std::fabs(GetScaleX()) + 10.0f, GetSizeH());
  GUIButton::Update();
}

Vector2 GUIMenuButton::Centre() const {
  const GUIRectF& r = GetLayoutRect();
  return Vector2(r.x + GetWidth() * 0.5f, r.y + GetHeight() * 0.5f);
}

// A refused call leaves the stamp alone, so the gap counts from the last one let through: after
// 1.000 s, 1.010 is refused and 1.020 passes. When one key event reaches several buttons at once,
// just the first passes it on.
bool GUIMenuButton::ActivationAllowed() {
  const double now = NowSeconds();
  if (s_fLastActivation >= 0.0 && now - s_fLastActivation <= ACTIVATION_GAP) return false;
  s_fLastActivation = now;
  return true;
}

int32_t GUIMenuButton::OnInput(int32_t event, int32_t a, int32_t b) {
  if (event == EVENT_NAVIGATE) {
    if (IsEnabled() && IsVisible() && !m_bMenuHovered && g_pQuery && g_pCandidates) {
      const NavigationQuery* query = g_pQuery;
      std::vector<GUIBase*>* candidates = g_pCandidates;
      const Vector2 mouse = MousePosition(), centre = Centre();
      const float dx = centre.x - mouse.x, dy = centre.y - mouse.y;
      const float d = std::sqrt(dx * dx + dy * dy);
      // Not one that a covering layer (a pop-up's veil) hides from the root's hit test.
      GUIBase* root = MenuRoot();
      // The dot product over d is the cosine of the angle between the query and this button; d > 0
      // guards the division. In the hit test's answer bit 0x40 is masked out, and some other bit
      // must be set.
      if (d > 0.0f && (query->x * dx + query->y * dy) / d > query->threshold &&
          (!root || (root->OnInput(EVENT_CONTAINS, GetWidgetId(), PackPosition(int32_t(centre.x), int32_t(centre.y))) &
                     ~0x40)))
        candidates->push_back(this);
    }
    return 0;
  }
  GUIBase* root = MenuRoot();
  const bool padDown = event == EVENT_PAD_BUTTON_DOWN, padUp = event == EVENT_PAD_BUTTON_UP;
  const bool keyDown = event == EVENT_KEY_DOWN, keyUp = event == EVENT_KEY_UP;
  // A button with its own pad mask acts wherever the cursor is: the mouse events carry its centre,
  // not the cursor's position. The move goes first so that the root sees the pointer there before
  // the press.
  if (root && (padDown || padUp) && m_uPadMask && (uint32_t(b) & m_uPadMask) && IsEnabled()) {
    if (!ActivationAllowed()) return 0;
    const Vector2 c = Centre();
    const int32_t at = PackPosition(int32_t(c.x), int32_t(c.y));
    root->OnInput(EVENT_MOUSE_MOVE, 0, at);
    root->OnInput(padDown ? EVENT_MOUSE_DOWN : EVENT_MOUSE_UP, 0, at);
    return 0;
  }
  const bool key = (keyDown || keyUp) && (a == MENU_KEY_ENTER || a == MENU_KEY_SPACE);
  const bool pad = (padDown || padUp) && (uint32_t(b) & (Platform::PAD_A | Platform::PAD_START));
  // Here the event goes to the cursor's position, so the widget under the cursor reacts, whichever
  // button happened to pass it on. This is what makes Navigate's cursor moves select a button.
  if (root && (key || pad) && IsEnabled() && ActivationAllowed()) {
    const Vector2 mouse = MousePosition();
    root->OnInput(keyDown || padDown ? EVENT_MOUSE_DOWN : EVENT_MOUSE_UP, 0,
                  PackPosition(int32_t(mouse.x), int32_t(mouse.y)));
  }
  return GUIButton::OnInput(event, a, b);
}

// Answers 64 when nothing was run: another mouse button, no callback, or a disabled widget.
// Otherwise the callback's own result is returned, and no member is touched after the call.
int32_t GUIMenuButton::RunCallback(Callback callback, int32_t button) {
  if (button != 0 || !callback || !IsEnabled()) return 64;
  if (m_pClickSound) m_pClickSound->Play(false);
  return callback(this);
}

int32_t GUIMenuButton::OnPress(int32_t, int32_t, int32_t button) { return RunCallback(m_pPress, button); }
int32_t GUIMenuButton::OnClick(int32_t, int32_t, int32_t button) { return RunCallback(m_pClick, button); }
int32_t GUIMenuButton::OnDoubleClick(int32_t, int32_t, int32_t button) { return RunCallback(m_pDoubleClick, button); }

void GUIMenuButton::OnMouseEnter() {
  m_bMenuHovered = IsEnabled();
  if (IsEnabled() && m_pOverSound) m_pOverSound->Play(false);
}

void GUIMenuButton::OnMouseLeave() { m_bMenuHovered = false; }

// For a unit direction the factor runs from 1 straight ahead to 2 straight behind. At 100 pixels,
// ahead costs 1 * 100 * 32 = 3200 and sideways 1.5 * 100 * 32 = 4800, so a button 140 pixels ahead
// (4480) still beats the sideways one.
float GUIMenuButton::NavigationCost(const Vector2& direction, const Vector2& cursor, const Vector2& centre) {
  const float cx = centre.x - cursor.x, cy = centre.y - cursor.y;
  const float d = std::sqrt(cx * cx + cy * cy);
  const float cosine = (direction.x * cx + direction.y * cy) / (d > 0.0f ? d : 1.0f);
  return (2.0f - (cosine + 1.0f) * 0.5f) * d * 32.0f;
}

int32_t GUIMenuButton::PickNavigationTarget(const Vector2& direction, const Vector2& cursor,
                                            const std::vector<Vector2>& centres) {
  int32_t best = -1;
  float bestCost = 100000000.0f;
  for (size_t i = 0; i < centres.size(); ++i) {
    const float cost = NavigationCost(direction, cursor, centres[i]);
    if (cost < bestCost) {
      bestCost = cost;
      best = int32_t(i);
    }
  }
  return best;
}

bool GUIMenuButton::Navigate(const Vector2& direction) {
  GUIBase* root = MenuRoot();
  if (!root) return false;
  // A cosine above 0.25 admits buttons up to about 75 degrees off the direction.
  NavigationQuery query{direction.x, direction.y, 0.25f};
  std::vector<GUIBase*> candidates;
  g_pQuery = &query;
  g_pCandidates = &candidates;
  root->OnInput(EVENT_NAVIGATE, 0, 0);
  // Both pointers refer to locals of this call, so they are cleared as soon as the root has
  // answered.
  g_pQuery = nullptr;
  g_pCandidates = nullptr;
  std::vector<Vector2> centres;
  // The cast holds because GUIMenuButton::OnInput is what fills the list, with this.
  for (GUIBase* candidate : candidates) centres.push_back(static_cast<GUIMenuButton*>(candidate)->Centre());
  const int32_t best = PickNavigationTarget(direction, MousePosition(), centres);
  if (best < 0) return false;
  MoveCursor(int32_t(centres[size_t(best)].x), int32_t(centres[size_t(best)].y));
  return true;
}

void GUIMenuText::SetMenuText(const char* text) {
  m_sMenuText = text ? text : "";
  SetText(m_sMenuText.c_str());
}

// Follows the scale as the button's Update does, except that a text with a texture keeps its set
// size.
void GUIMenuText::Update() {
  const float scale = std::fabs(GetScaleY());
  if (scale != m_fLastScale) {
    m_fLastScale = scale;
    m_pMenuFont = GetMenuFont(m_fBaseFontSize * scale, 0);
    SetFont(m_pMenuFont);
  }
  if (m_bAutoWidth && m_pMenuFont && !m_sMenuText.empty() && !GetTexture() && std::fabs(GetScaleX()) > 0.1f)
    SetSize(float(m_pMenuFont->MeasureText(m_sMenuText.c_str())) / std::fabs(GetScaleX()) + 10.0f, GetSizeH());
  GUITextRect::Update();
}

// The given width lasts until the first Update that fits a non-empty caption; with a null parent
// the button is returned unattached.
GUIMenuButton* CreateMenuButton(GUIBase* parent, int64_t userValue, float x, const char* caption, float width,
                                float height) {
  auto* button = new GUIMenuButton("");
  button->SetOffset(x, 180.0f);
  button->SetUserValue(userValue);
  button->SetMenuCaption(caption);
  button->SetAlign(0x21);
  button->SetCaptionAlign(34);
  button->SetSize(width, height);
  button->SetPivot(0.5f, 0.5f);
  button->SetColor(Vector4(1, 1, 1, 1));
  button->SetHoverColor(Vector4(1, 1, 1, 1));
  button->SetPressedColor(Vector4(1, 1, 1, 1));
  button->SetBaseFontSize(32.0f);
  if (parent) parent->AddChild(button);
  return button;
}

GUIMenuButton* CreatePopupButton(GUIBase* parent, int32_t value, float x, const char* caption) {
  // The high half repeats the sign, so the packed value read as 64 bits is the same number: -1
  // stays -1 and 3 stays 3.
  GUIMenuButton* button = CreateMenuButton(parent, PackUserValue(value, value < 0 ? -1 : 0), x, caption, -1.0f, 32.0f);
  button->SetAlign(0x12);
  button->SetPivot(0.5f, 0.5f);
  button->SetCaptionAlign(34);
  button->SetClickCallback(&OnPopupButtonClicked);
  button->SetColor(Vector4(0, 0, 0, 0));
  button->SetHoverColor(Vector4(0, 0, 0, 0));
  button->SetPressedColor(Vector4(0, 0, 0, 0));
  // This makes 4 by 37; the width is a placeholder that Update replaces with the caption's.
  button->SetSize(-1.0f + 5.0f, 32.0f + 5.0f);
  return button;
}

// The pop-up sits two levels up, with one widget between; without it the click is still answered
// with 1.
int32_t OnPopupButtonClicked(GUIMenuButton* button) {
  GUIBase* parent = button ? button->GetParent() : nullptr;
  if (GUIBase* popup = parent ? parent->GetParent() : nullptr) popup->SetUserValue(button->GetUserValue());
  return 1;
}

GUIMenuText* CreatePopupText(GUIBase* parent, const char* text) {
  auto* label = new GUIMenuText("");
  label->SetMenuText(text);
  label->SetOffset(0.0f, 80.0f);
  // The width of 800 gives way to the fitted one once Update has a font and a non-empty text.
  label->SetSize(800.0f, 32.0f);
  label->SetPivot(0.5f, 0.5f);
  label->SetAlign(0x12);
  label->SetTextAlign(GUITextRect::CENTER | GUITextRect::MIDDLE);
  label->SetColor(Vector4(0, 0, 0, 0));
  label->SetHoverColor(Vector4(0, 0, 0, 0));
  label->SetBaseFontSize(32.0f);
  label->SetTextColor(Vector4(1, 1, 1, 1));
  if (parent) parent->AddChild(label);
  return label;
}

}  // namespace Corvane
