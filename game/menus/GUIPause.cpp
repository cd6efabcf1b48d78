/*
 * Runs the pause screen: a main panel with buttons and volume sliders, and a controls panel that
 * opens over it, both made from the main menu's sprite. Show starts the main panel's opening
 * animation (0) and Hide its closing one (2). Render advances both panels, handles input, draws,
 * and takes the screen off its parent once the closing animation has finished. The user value says
 * whether the screen is shown, the animation index whether it is closing. Input given during an
 * opening passes through a KeptMenuInput, whose callbacks report whether it was taken, must wait
 * or is void.
 */
#include "game/menus/GUIPause.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/physics/PhysicManager.h"
#include "engine/ui/Input.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIMenuButton.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuInput.h"
#include "game/menus/OptionSetters.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"

using namespace FennickFramework;

namespace Corvane {

// Stays true until the controls panel's closing animation ends, which keeps that panel drawn and
// the main panel deaf to input.
bool GUIPause::s_bControls = false;
// The slider the mouse is dragging. It points into a main panel and owns nothing, so the
// destructor must clear it.
FlashSlider* GUIPause::s_pDragged = nullptr;

// Each entry is both the name of a child item and the key of its text; see LocaliseLabels.
const char* const GUIPause::PauseLabelTextIds[22] = {
    "MUSIC_SLIDER_BTN", "SFX_SLIDER_BTN", "SHOOT_TXT",      "MELEE_TXT",     "AIM_TXT",       "CHWEAPON_TXT",
    "UPOWER_TXT",       "ROLL_TXT",       "RELOAD_TXT",     "GRENADE_TXT",   "MOVE_TXT",      "ZOOM_TXT_2",
    "SHOOT_TXT_2",      "UPOWER_TXT_2",   "GRENADE_TXT_2",  "RELOAD_TXT_3",  "MOVE_TXT_2",    "CHWEAPON_TXT_3",
    "MELEE_TXT_3",      "ROLL_TXT_3",     "AIM_TXT_2",      "VCHAT_TXT_2",
};

namespace {

// The kind is what makes the static_cast valid, so it must be tested first.
FlashContainer* AsContainer(FlashItem* item) {
  return item && item->m_iKind == KIND_CONTAINER ? static_cast<FlashContainer*>(item) : nullptr;
}
// A dynamic_cast of null gives null, so lookups in a panel that was never made simply find
// nothing.
FlashItem* Child(FlashItem* item, const char* name) {
  auto* instancer = dynamic_cast<FlashInstancer*>(item);
  return instancer ? instancer->FindChild(name) : nullptr;
}
FlashSlider* SliderOf(FlashItem* panel, const char* name) {
  FlashItem* item = Child(panel, name);
  return item && item->m_iKind == KIND_SLIDER ? static_cast<FlashSlider*>(item) : nullptr;
}
void SetText(FlashItem* item, const char* key) {
  if (!item) return;
  if (item->m_iKind == KIND_LABEL) {
    auto* label = static_cast<FlashLabel*>(item);
    label->m_sText = key;
    label->m_bLocalised = true;
  } else if (item->m_iKind == KIND_BUTTON) {
    auto* button = static_cast<FlashButton*>(item);
    button->m_sCaption = key;
    button->m_bCaptionLocalised = true;
  }
}
// The -1 for a missing panel matches neither opening (0) nor closing (2).
int32_t AnimationOf(FlashItem* panel) {
  FlashContainer* container = AsContainer(panel);
  return container ? container->GetAnimationIndex() : -1;
}
bool Finished(FlashItem* panel) { return panel && panel->IsAnimationFinished(); }
void Play(FlashItem* panel, int32_t anim) {
  if (FlashContainer* container = AsContainer(panel)) container->PlayAnimation(anim, true);
}
// The slider can be grabbed 10 units above and below its bar, so a bar 20 high reacts over 40.
bool SliderHit(FlashSlider* slider, const MenuInputState& in) {
  if (!slider) return false;
  const Rect& r = slider->m_HitRect;
  return MenuRectContains(r.x, r.y - 10.0f, r.width, r.height + 20.0f, in.mouseX, in.mouseY);
}
void SetFromMouse(FlashSlider* slider, uint32_t volume, const MenuInputState& in) {
  const Rect& r = slider->m_HitRect;
  SetSoundVolume(volume, GUIPause::SliderValueAt(r.x, r.width, in.mouseX));
}
void StepVolume(uint32_t volume, float step) { SetSoundVolume(volume, GetSoundVolume(volume) + step); }
// Ends the pause without starting the closing animation, which is Hide's work.
void Resume() { GameGUI::SetPaused(false); }

}  // namespace

GUIPause::GUIPause(const char* name) : GUIFullscreenRect(name) {
  SetColor(Vector4(0, 0, 0, 0));
  SetHoverColor(Vector4(0, 0, 0, 0));
  if (!IsEnabled()) {
    const MenuInputState& in = CurrentMenuInput();
    OnInput(EVENT_HOVER_REFRESH, int32_t(in.mouseX), int32_t(in.mouseY));
  }
  SetEnabled(true);
  SetUserValue(0);
  // Both statics outlast a screen, so a new one must not start with the state of the last.
  s_bControls = false;
  s_pDragged = nullptr;
  GameGUI* gui = GameGUI::Get();
  GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr;
  SpriteFL2* sprite = menu ? menu->GetSprite() : nullptr;
  // Without the menu's sprite both panels stay null; the helpers above accept that.
  if (sprite) {
    m_pMain.reset(sprite->InstantiateItem(MAIN_PANEL_ITEM));
    m_pControls.reset(sprite->InstantiateItem(CONTROLS_PANEL_ITEM));
  }
  SetText(Child(m_pMain.get(), "TITLE_TXT"), "PAUSE");
  SetText(Child(m_pMain.get(), "CONTINUE"), "Continue");
  SetText(Child(m_pMain.get(), "CONTROLS"), "Controls");
  SetText(Child(m_pMain.get(), "EXIT"), "Exit game");
  SetText(Child(m_pControls.get(), "TITLE_TXT"), "Controls");
  // The order is fixed: RunOpenPanel tells the entries apart by index, 0 continue, 1 controls, 2
  // effects, 3 music, 4 exit. A child not found is kept as null so that the later indices do not
  // shift.
  for (const char* name : {"CONTINUE", "CONTROLS", "SFX_SLIDER_BTN", "MUSIC_SLIDER_BTN", "EXIT"})
    m_aNavigation.push_back(Child(m_pMain.get(), name));
}

GUIPause::~GUIPause() {
  m_aNavigation.clear();
  // The panels still exist here, as members are destroyed after this body. The drag is dropped
  // only if it is on one of this screen's own sliders.
  if (s_pDragged && m_pMain && (s_pDragged == SliderOf(m_pMain.get(), "SFX_VOLUME_SLIDER") ||
                                s_pDragged == SliderOf(m_pMain.get(), "MUSIC_VOLUME_SLIDER")))
    s_pDragged = nullptr;
}

bool GUIPause::IsShown() const { return GetUserValue() == PackUserValue(1, 0); }

// A closing screen still counts as shown, until Render resets the user value.
bool GUIPause::IsClosing() const { return IsShown() && m_pMain && AnimationOf(m_pMain.get()) == 2; }

// The extra 0.01 lets the cursor reach full volume just before the right edge. With left 100 and
// width 200, a cursor at 150 gives 0.26, and one at 298 gives 1. A bar without width gives 0.
float GUIPause::SliderValueAt(float left, float width, float cursorX) {
  if (!(width != 0.0f)) return 0.0f;
  return std::clamp((cursorX - left) / width + 0.01f, 0.0f, 1.0f);
}

void GUIPause::LocaliseLabels(FlashItem* panel) {
  for (const char* id : PauseLabelTextIds) SetText(Child(panel, id), id);
}

void GUIPause::Show() {
  if (FlashSlider* sfx = SliderOf(m_pMain.get(), "SFX_VOLUME_SLIDER")) sfx->m_fValue = GetSoundVolume(0);
  if (FlashSlider* music = SliderOf(m_pMain.get(), "MUSIC_VOLUME_SLIDER")) music->m_fValue = GetSoundVolume(1);
  GameGUI* gui = GameGUI::Get();
  if (GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr) MenuFocusHolder::SetFocus(m_aNavigation[0], menu);
  Play(m_pMain.get(), 0);
  m_bReadyLogged = false;
  // Makes the first RunPanelLogic report its input as fresh, so the key press that paused does not
  // also act on the panel.
  m_bFreshlyShown = true;
  m_KeptInput.Clear();
  SetUserValue(PackUserValue(1, 0));
}

void GUIPause::Hide() {
  Play(m_pMain.get(), 2);
  // The controls panel vanishes at once, without its own closing animation.
  s_bControls = false;
  // Without a panel there is no closing animation to wait for.
  if (!m_pMain) {
    SetUserValue(0);
    if (GUIBase* parent = GetParent()) parent->RemoveChild(this);
  }
}

// Static because the pop-up takes a plain function; it finds the screen again through GameGUI.
void GUIPause::OnExitConfirmed() {
  GameGUI* gui = GameGUI::Get();
  GUIPause* pause = gui ? gui->GetPauseScreen() : nullptr;
  Game* game = Game::Get();
  if (pause && pause->GetUserValue() != 0) {
    // For game type 0 physics and the time factor are restored as well. The gui pointer cannot be
    // null here, since the pause screen came from it.
    if (game && game->GetGameType() == 0) {
      game->SetPausedValue(false);
      if (PhysicManager* physics = PhysicManager::Get()) physics->SetPaused(false);
      if (Application* app = Application::Get()) app->SetTimeFactor(gui->GetSavedTimeFactor());
    }
    pause->Hide();
  }
  // Runs whether or not a pause screen is shown, so the game is unpaused before it quits.
  if (game) {
    game->SetPausedValue(false);
    game->QuitToMenu();
  }
}

void GUIPause::RunPanelLogic(GUIMainMenu* menu) {
  // Copied before the flag is cleared, because the callback below needs this call's value.
  const bool fresh = m_bFreshlyShown;
  m_bFreshlyShown = false;
  // What is given while the panel opens (not the Escape that paused) acts
  // once it has: no key or click is lost to the animation.
  m_KeptInput.Run([&] { return fresh ? KeptMenuInput::FRESH : RunOpenPanel(menu); });
  FlashItem* main = m_pMain.get();
  // The stored volumes are the truth: the sliders are set from them after the input, so changes by
  // mouse and by keys both show.
  if (FlashSlider* sfx = SliderOf(main, "SFX_VOLUME_SLIDER")) sfx->m_fValue = GetSoundVolume(0);
  if (FlashSlider* music = SliderOf(main, "MUSIC_VOLUME_SLIDER")) music->m_fValue = GetSoundVolume(1);
}

KeptMenuInput::Use GUIPause::RunOpenPanel(GUIMainMenu* menu) {
  const MenuInputState& in = CurrentMenuInput();
  FlashItem* main = m_pMain.get();
  FlashSlider* sfx = SliderOf(main, "SFX_VOLUME_SLIDER");
  FlashSlider* music = SliderOf(main, "MUSIC_VOLUME_SLIDER");
  const bool leftHeld = (in.leftButton & (Input::STATE_DOWN | Input::STATE_PRESSED)) != 0;
  // Comes before the early return, so that letting go of the button ends a drag even under a
  // pop-up.
  if (!leftHeld) s_pDragged = nullptr;
  const bool popupOpen = menu && menu->GetPopupMode() != 0;
  // Closing, or a pop-up or the controls panel over it: the input is not the panel's.
  if (AnimationOf(main) != 0 || popupOpen || s_bControls) return KeptMenuInput::MOVED_ON;
  // A drag goes on when the cursor leaves the bar, as only its x counts, and no other input is
  // handled meanwhile.
  if (s_pDragged) {
    SetFromMouse(s_pDragged, s_pDragged == sfx ? 0 : 1, in);
    return KeptMenuInput::TAKEN;
  }
  if (!Finished(main)) return KeptMenuInput::WAITED;
  // Logged once per showing; Show resets the flag.
  if (!m_bReadyLogged) {
    m_bReadyLogged = true;
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik pause panel ready");
  }
  // Navigation goes first so that the accept below acts on the item focused by this same input.
  if (menu) MenuFocusHolder::NavigateList(menu, m_aNavigation, in);
  if (in.keys[MENU_KEY_ESCAPE] & Input::STATE_PRESSED) {
    Resume();
    return KeptMenuInput::MOVED_ON;
  }
  if (in.leftButton & Input::STATE_PRESSED) {
    // Effects are sound volume 0 and music is volume 1, here and in the key steps below.
    for (FlashSlider* slider : {sfx, music})
      if (SliderHit(slider, in)) {
        s_pDragged = slider;
        SetFromMouse(slider, slider == sfx ? 0 : 1, in);
        break;
      }
  }
  FlashItem* focused = menu ? menu->GetFocused() : nullptr;
  if (focused && MenuInputAccept(focused, in)) {
    if (focused == m_aNavigation[0]) {
      Resume();
      return KeptMenuInput::MOVED_ON;
    }
    if (focused == m_aNavigation[1]) {
      // Render sees this flag in the same frame, right after this method. The fresh mark keeps the
      // press that opened the controls panel from closing it again.
      s_bControls = true;
      m_bControlsFresh = true;
      m_ControlsKeptInput.Clear();
      Play(m_pControls.get(), 0);
      LocaliseLabels(m_pControls.get());
      return KeptMenuInput::MOVED_ON;
    }
    if (focused == m_aNavigation[4] && menu) {
      menu->ShowPopup("Exit_Ask", 3, &GUIPause::OnExitConfirmed, nullptr);
      return KeptMenuInput::MOVED_ON;
    }
  }
  // With a slider focused, left and right change its volume by a hundredth at a time.
  if (focused && (focused == m_aNavigation[2] || focused == m_aNavigation[3])) {
    const uint32_t volume = focused == m_aNavigation[2] ? 0 : 1;
    if (MenuInputLeft(true, in)) StepVolume(volume, -0.01f);
    if (MenuInputRight(true, in)) StepVolume(volume, 0.01f);
  }
  return KeptMenuInput::TAKEN;
}

bool GUIPause::ControlsOpened() const {
  FlashItem* controls = m_pControls.get();
  return controls && AnimationOf(controls) == 0 && Finished(controls);
}

bool GUIPause::ControlsBackChosen() const {
  // BACK is looked up only once the opening has finished, so it cannot be chosen earlier.
  FlashItem* back = ControlsOpened() ? Child(m_pControls.get(), "BACK") : nullptr;
  return back && MenuInputAccept(back, CurrentMenuInput());
}

void GUIPause::Render() {
  GameGUI* gui = GameGUI::Get();
  GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr;
  // A step is at most 16 ms, so after a slow frame of 100 ms the animation goes on from where it
  // was instead of jumping ahead.
  uint32_t dt = uint32_t(std::min<uint64_t>(GetFrameDeltaMs(), 16));
  if (m_pMain) m_pMain->Update(dt);
  dt = uint32_t(std::min<uint64_t>(GetFrameDeltaMs(), 16));
  if (m_pControls) m_pControls->Update(dt);
  LocaliseLabels(m_pMain.get());
  if (menu) menu->Update();
  RunPanelLogic(menu);
  // A controls panel that is already closing takes no more input.
  if (s_bControls && AnimationOf(m_pControls.get()) != 2) {
    // Back closes the controls panel at once; BACK's accept waits until it
    // has opened (not the press that opened it), kept for it meanwhile.
    const bool fresh = m_bControlsFresh;
    m_bControlsFresh = false;
    bool close = false;
    m_ControlsKeptInput.Run([&] {
      if (fresh) return KeptMenuInput::FRESH;
      close = MenuInputBack() || ControlsBackChosen();
      return close ? KeptMenuInput::MOVED_ON : ControlsOpened() ? KeptMenuInput::TAKEN : KeptMenuInput::WAITED;
    });
    if (close) Play(m_pControls.get(), 2);
  }
  GUIFullscreenRect::Render();
  GetScreenDraw()->SelectShader(true);
  GUIMainMenu::DrawScreen(m_pMain.get());
  if (s_bControls) {
    GUIMainMenu::DrawScreen(m_pControls.get());
    // Only now does the main panel get its input back, from the next frame on.
    if (AnimationOf(m_pControls.get()) == 2 && Finished(m_pControls.get())) s_bControls = false;
  }
  // Removal from the parent is the last step, and the return keeps anything further from running
  // on a screen that has been taken off.
  if (AnimationOf(m_pMain.get()) == 2 && Finished(m_pMain.get())) {
    SetUserValue(0);
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik pause panel closed");
    if (GUIBase* parent = GetParent()) parent->RemoveChild(this);
    return;
  }
  // Drawn last, so that the menu's pop-up lies over both panels.
  if (menu) menu->Render();
}

}  // namespace Corvane
