/*
 * Runs the menus as a state machine in two steps. SetScreen only records a request; the next
 * Update sees that it differs from the active state and calls Transition, which may spend several
 * frames on the old screen's out-anim before EnterState sets up the new one. After that Update
 * runs the active state's logic and Render draws it, through the sprite's containers or, without a
 * sprite, through the plain list. A pop-up lies over all this: while one is open the screens
 * animate but input goes to the box, and while a mission runs only the pop-up part stays at work.
 */
#include "game/menus/GUIMainMenu.h"

#include <algorithm>
#include <chrono>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Scene.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/app/GameMenus.h"
#include "game/app/GameState.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MainMenuHome.h"
#include "game/menus/MainMenuIntro.h"
#include "game/menus/MainMenuItems.h"
#include "game/menus/MainMenuLobby.h"
#include "game/menus/MainMenuMissionEnd.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuFrameworkHost.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"
#include "menuframework/MenuHost.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"
#include "platform/video/VideoPlayer.h"

using namespace FennickFramework;

namespace Corvane {

Vector3 MenuScreenScale(1.0f, 1.0f, 0.0f);
Vector3 MenuScreenOrigin(0.0f, 0.0f, 0.0f);
bool GUIMainMenu::s_bOutAnimation = false;
std::chrono::milliseconds GUIMainMenu::s_IntroHoldLimit{0};

void GUIMainMenu::OverrideIntroHoldLimit(std::chrono::milliseconds limit) { s_IntroHoldLimit = limit; }

using namespace MainMenuItems;

const char* MainMenuStateName(MainMenuState state) {
  static const char* const names[] = {"MMS_NONE",       "MMS_INTRO_VIDEO", "MMS_MAIN_MENU",   "MMS_CAMPAIGN",
                                      "MMS_LOBBY",      "MMS_SERVER_LIST", "MMS_OPTIONS",     "MMS_START_GAME",
                                      "MMS_MISSION_END", "MMS_CREDITS",    "MMS_ENDING"};
  // The table is indexed by the enum's value, so its entries must keep the enum's order; a
  // negative value also gives "?".
  return state >= 0 && state <= MMS_ENDING ? names[state] : "?";
}

namespace {

// Every slot of the game free again, for keyboard and mouse, with three lives.
void FreePlayerSlots() {
  // Runs at construction and on each entry to the main menu, so slots filled for an earlier game
  // do not carry over into the next one.
  Game* game = Game::Get();
  if (!game) return;
  for (int32_t i = 0; i < 4; ++i) {
    PlayerSlot& slot = game->GetSlot(i);
    slot.uInputDevice = PlayerSlot::KEYBOARD_AND_MOUSE;
    slot.uCreatureType = PlayerSlot::FREE;
    slot.uLives = 3;
    slot.iKills = 0;
    slot.iScore = 0;
  }
}

}  // namespace

// The log function is set before Startup, so that what the player says while starting is logged
// too. The sprite is looked up before BuildScreens and the pop-ups, which are all cut from it.
GUIMainMenu::GUIMainMenu(const char* name) : GUIBase(name) {
  // The player's lines go through the log with their level.
  Platform::VideoPlayer::SetLogFunction([](int level, const char* line) {
    std::string_view text(line);
    // The log tag already names the player, so its own 13-character prefix is dropped:
    // "VideoPlayer: no stream" is logged as "no stream".
    if (text.substr(0, 13) == "VideoPlayer: ") text.remove_prefix(13);
    const std::string shown(text);
    if (level >= Platform::VideoPlayer::LOG_FAULT)
      CV_LOG(LOG_ERROR, "VideoPlayer->ERROR: %s", "%s", shown.c_str());
    else
      CV_LOG(LOG_WARNING, "VideoPlayer->WARNING: %s", "%s", shown.c_str());
  });
  Platform::VideoPlayer::Startup();
  // The flag is static and outlives a menu; one destroyed in the middle of an out-anim would
  // otherwise hold back the first transition of the next.
  s_bOutAnimation = false;
  // The cast gives null for a missing resource and for one of another type alike. From here on a
  // null m_pSprite is what selects the plain screens in EnterState, RunStateLogic and Render.
  m_pSprite = dynamic_cast<SpriteFL2*>(GetResource(GetResourceMap(), "SPRITEFL2", SPRITE));
  // A sprite file that gave nothing (missing, or cut before its first item) was named by its
  // reader; its screens are not looked for one by one.
  if (m_pSprite && m_pSprite->GetItemCount() == 0) m_pSprite = nullptr;
  if (!m_pSprite) {
    // Its reader named the file and its fault.
    CV_LOG(LOG_INFO, "Info: %s", "The menu sprite %s did not load: plain screens stand in", SPRITE);
    m_Plain.SetNote(std::string(SPRITE) + ".ttr2 could not be read");
  }
  m_pRootRect = std::make_unique<GUIFullscreenRect>("");
  if (GameGUI* gui = GameGUI::Get()) m_pRootRect->SetTexture(gui->GetTexture(0));
  m_pRootRect->SetEnabled(false);
  SetPivot(0.5f, 0.5f);
  SetAlign(34);
  MenuFrameworkHost::ReleaseBatchAtExit();
  SpriteBatch::GetInstance();
  BuildScreens();
  MainMenuIntro::RequestMenuFonts();
  FreePlayerSlots();
  if (m_pSprite) {
    m_pPopupOne.reset(m_pSprite->InstantiateItem(ITEM_POPUP_ONE));
    m_pPopupTwo.reset(m_pSprite->InstantiateItem(ITEM_POPUP_TWO));
  }
  LoadCredits();
}

// Undoes the constructor in an order that matters: the notify budget goes back to its default,
// children are detached while m_pRootRect still exists, the video closes before its library shuts
// down, and the log function goes last so that lines from the shutdown still reach the log.
GUIMainMenu::~GUIMainMenu() {
  SetIntroBudget(false);
  RemoveAllChildren();
  if (m_pVideo) m_pVideo->Close();
  m_pVideo.reset();
  Platform::VideoPlayer::Shutdown();
  Platform::VideoPlayer::SetLogFunction(nullptr);
}

// Cuts each screen from the sprite once and sets the captions that do not change; later entries
// only replay animations on the same containers. Without a sprite the containers stay null.
void GUIMainMenu::BuildScreens() {
  if (!m_pSprite) return;
  for (int32_t item :
       {ITEM_LEVEL0, ITEM_LEVEL1, ITEM_LEVEL2, ITEM_CAMPAIGN, ITEM_LOBBY, ITEM_SERVERS, ITEM_OPTIONS, ITEM_MISSION_END}) {
    // The item number is also the index in m_apScreens, which has eight places; GetScreen checks
    // the same range. An item the sprite lacks is logged and its place stays null.
    m_apScreens[item].reset(m_pSprite->InstantiateItem(item));
    if (!m_apScreens[item])
      CV_LOG(LOG_ERROR, "GUIMainMenu->ERROR: %s", "The menu sprite has no screen item %d", item);
  }
  uint32_t none = 0;
  UpdateItem(m_apScreens[ITEM_LEVEL0].get(), none);
  Play(m_apScreens[ITEM_LEVEL1].get(), 0);
  Play(m_apScreens[ITEM_LEVEL2].get(), 2);
  // A button's level picks both its container and its list, so it must be 0 to 2. The order of
  // kMainButtons becomes the order of each list, and a button missing from the sprite is left out
  // of it.
  for (const MainMenuHome::MainButton& b : MainMenuHome::kMainButtons) {
    FlashItem* button = Child(m_apScreens[b.level].get(), b.name);
    Caption(button, b.caption);
    if (button) m_aLevelLists[b.level].push_back(button);
  }
  Caption(FindItem(ITEM_CAMPAIGN, "NEXT_BTN"), "Next");
  Caption(FindItem(ITEM_CAMPAIGN, "BACK_BTN"), "Back");
  Caption(FindItem(ITEM_LOBBY, "BACK_BTN"), "Back");
  Caption(FindItem(ITEM_SERVERS, "BACK_BTN"), "Back");
  Caption(FindItem(ITEM_SERVERS, "JOIN_BTN"), "Join");
  for (int32_t item : {ITEM_LOBBY, ITEM_SERVERS}) UpdateItem(m_apScreens[item].get(), none);
  Caption(FindItem(ITEM_OPTIONS, "BACK"), "Back");
  Caption(FindItem(ITEM_OPTIONS, "APPLY"), "Apply");
  Caption(FindItem(ITEM_MISSION_END, MainMenuMissionEnd::MAIN_BUTTON), "MainMenu");
  Caption(FindItem(ITEM_MISSION_END, MainMenuMissionEnd::NEXT_BUTTON), "NextMission");
  Caption(FindItem(ITEM_MISSION_END, MainMenuMissionEnd::RESTART_BUTTON), "RestartMission");
  BuildOptionsScreen();
}

// Gives null for a number outside 0 to 7 and for a screen that was not made, so callers have to
// expect null.
FlashContainer* GUIMainMenu::GetScreen(int32_t item) const {
  return item >= 0 && item < 8 ? AsContainer(m_apScreens[item].get()) : nullptr;
}

FlashItem* GUIMainMenu::FindItem(int32_t screen, const char* name) const { return Child(GetScreen(screen), name); }

// Mode 0 means no pop-up and gives null, which the drawing and update code uses as its test for an
// open box.
FlashItem* GUIMainMenu::GetPopup(uint8_t mode) const {
  return mode == 1 ? m_pPopupOne.get() : mode == 2 ? m_pPopupTwo.get() : nullptr;
}

bool GUIMainMenu::IsRootRectAttached() const { return m_pRootRect && m_pRootRect->GetParent() == this; }

// The alpha is set even when the rectangle is already attached, so one left transparent by the
// intro becomes opaque for the next screen.
void GUIMainMenu::AttachRootRect(float alpha) {
  if (!m_pRootRect) return;
  // Only ever one child of the menu, however often it is asked for.
  if (m_pRootRect->GetParent() != this) AddChild(m_pRootRect.get());
  m_pRootRect->SetAlpha(alpha);
}

// Does not switch by itself: m_eActive changes only in Transition. The results are the exception,
// prepared here because StartGame has already made MMS_MISSION_END active. A request for it then
// equals the active state, no transition runs, and EnterState would never play the in-anim or set
// the focus.
void GUIMainMenu::SetScreen(const MainMenuState& state) {
  m_eRequested = state;
  if (state == MMS_MAIN_MENU || state == MMS_MISSION_END) AttachRootRect(1.0f);
  if (state == MMS_MISSION_END) {
    FlashContainer* end = GetScreen(ITEM_MISSION_END);
    // An in-anim that is already running (index 0) is left alone rather than started again.
    if (end && end->GetAnimationIndex() != 0) end->PlayAnimation(0, true);
    SetFocus(FindItem(ITEM_MISSION_END, MainMenuMissionEnd::MAIN_BUTTON), this);
    // The results come while their state is already the active one (since the start of the game).
    if (!m_pSprite) {
      ShowPlainScreen(MMS_MISSION_END);
      m_bReadyLogged = false;
    }
  }
  m_fCreditsClock = m_fEndingClock = 0.0f;
}

// The container whose out-anim stands for the whole screen. The main menu is drawn from three
// level containers and level 2 speaks for them; the intro, the game start, the credits and the
// ending have none, so leaving them takes no wait.
FlashContainer* GUIMainMenu::ActiveContainer() const {
  switch (m_eActive) {
    case MMS_MAIN_MENU: return GetScreen(ITEM_LEVEL2);
    case MMS_CAMPAIGN: return GetScreen(ITEM_CAMPAIGN);
    case MMS_LOBBY: return GetScreen(ITEM_LOBBY);
    case MMS_SERVER_LIST: return GetScreen(ITEM_SERVERS);
    case MMS_OPTIONS: return GetScreen(ITEM_OPTIONS);
    case MMS_MISSION_END: return GetScreen(ITEM_MISSION_END);
    default: return nullptr;
  }
}

void GUIMainMenu::LoadBackgroundScene() {
  // A load under way is not disturbed. Update asks again on later frames until the scene has the
  // background's name.
  Scene* scene = CurrentScene();
  if (scene && !scene->IsLoading()) scene->Load((std::string(BACKGROUND_SCENE) + ".scene").c_str(), false);
}

void GUIMainMenu::StartMenuMusic() {
  SoundManager* sounds = SoundManager::Get();
  Sound* music = sounds ? dynamic_cast<Sound*>(sounds->Find(MENU_MUSIC)) : nullptr;
  if (!music) return;
  // Loaded only if it never was; stopping first makes the music start over on each entry instead
  // of being asked to play on top of itself.
  if (music->GetLoadingState() == LS_NONE) music->Load();
  music->Stop();
  music->Play(true);
}

// Called each frame while the requested state differs from the active one. The first call clears
// the children and starts the old screen's out-anim; later calls only test whether it has ended.
// The switch itself happens in the call that finds no out-anim running, which is the first one for
// a screen without any. A request changed meanwhile simply wins, as m_eRequested is read at the
// switch.
void GUIMainMenu::Transition() {
  if (!s_bOutAnimation) {
    // A mission about to load must find the scene free.
    if (m_eRequested != MMS_START_GAME) LoadBackgroundScene();
    RemoveAllChildren();
    // Under the intro the rectangle is fully transparent, so that the white clear colour set in
    // Update shows through.
    if (m_eRequested != MMS_START_GAME) AttachRootRect(m_eRequested == MMS_INTRO_VIDEO ? 0.0f : 1.0f);
    FlashContainer* old = ActiveContainer();
    // Screen containers use animation 0 to come in, 1 once open and 2 to go out; one with fewer
    // than three has no out-anim to play and is left at once.
    if (old && old->m_aAnims.size() > 2) {
      old->PlayAnimation(2, true);
      s_bOutAnimation = true;
    }
  } else if (m_eActive != MMS_START_GAME) {
    FlashContainer* old = ActiveContainer();
    s_bOutAnimation = old && !old->IsAnimationFinished();
  }
  if (s_bOutAnimation) return;
  m_ePrevious = m_eActive;
  m_eActive = m_eRequested;
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik main menu %s", MainMenuStateName(m_eActive));
  if (m_eActive == MMS_MAIN_MENU || m_eActive == MMS_MISSION_END) StartMenuMusic();
  // OnInput collects typed characters in whatever state is active, so without this, text typed on
  // another screen would appear in the lobby's input line.
  m_sChatInput.clear();
  m_sLobbyChat.clear();
  m_bReadyLogged = false;
  EnterState(m_eActive);
}

// Runs once per switch, after m_eActive has changed. It restarts the screen's in-anim, resets what
// the last visit left and puts the focus on a first button.
void GUIMainMenu::EnterState(MainMenuState state) {
  IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get();
  // The lobby list is fetched only while the server list shows.
  if (network) network->SetServerListShown(state == MMS_SERVER_LIST);
  switch (state) {
    case MMS_INTRO_VIDEO:
      m_uIntroPhase = 0;
      m_IntroHoldStart = {};
      if (m_pVideo) m_pVideo->Close();
      m_pVideo.reset();
      m_uVideoWidth = m_uVideoHeight = 0;
      // -2 means the texture holds no frame, so even the white one (-1) counts as different and
      // gets written.
      m_iVideoTextureFrame = -2;
      break;
    case MMS_MAIN_MENU:
      EnterMainScreen();
      FreePlayerSlots();
      break;
    case MMS_CAMPAIGN:
      Play(GetScreen(ITEM_CAMPAIGN), 0);
      SetFocus(FindItem(ITEM_CAMPAIGN, "CAMP_BTN"), this);
      break;
    case MMS_LOBBY:
      Play(GetScreen(ITEM_LOBBY), 0);
      // A start confirmed for an earlier lobby must not count for this one.
      m_bForceStart = false;
      CycleCharacter(true);
      SetFocus(FindItem(ITEM_LOBBY, "READY"), this);
      break;
    case MMS_SERVER_LIST:
      Play(GetScreen(ITEM_SERVERS), 0);
      SetFocus(FindItem(ITEM_SERVERS, "JOIN_BTN"), this);
      break;
    case MMS_OPTIONS:
      Play(GetScreen(ITEM_OPTIONS), 0);
      // Read anew from the live settings on each entry, so choices changed but never applied are
      // forgotten.
      FillOptionValues();
      SetFocus(m_aOptionList.empty() ? FindItem(ITEM_OPTIONS, "BACK") : m_aOptionList.front(), this);
      break;
    case MMS_MISSION_END:
      Play(GetScreen(ITEM_MISSION_END), 0);
      SetFocus(FindItem(ITEM_MISSION_END, MainMenuMissionEnd::MAIN_BUTTON), this);
      break;
    case MMS_CREDITS: m_fCreditsClock = 0.0f; break;
    case MMS_ENDING: m_fEndingClock = 0.0f; break;
    default: break;
  }
  if (!m_pSprite && HasPlainScreen(state)) ShowPlainScreen(state);
}

// The order inside a frame matters: the scale and origin come first, then the transition, then the
// screen's logic, so a state entered now already runs this frame. Pop-ups come last, so one opened
// by that logic is met here while still marked fresh.
void GUIMainMenu::Update() {
  // A slow frame counts as 16 ms at most: after one of 100 ms the animations go on 16 ms, slowing
  // down instead of jumping.
  const uint32_t dt = uint32_t(std::min<uint64_t>(GetFrameDeltaMs(), 16));
  if (Renderer* renderer = Renderer::Get()) {
    // Follows the requested state, not the active one, so the background is white before the
    // switch to the intro is complete.
    if (m_eRequested == MMS_INTRO_VIDEO)
      renderer->SetClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    else
      renderer->SetClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  const float W = BackBufferWidth(), H = BackBufferHeight();
  // The screens are laid out for 1920x1080, scaled by height and centred in width. At 2560x1080 s
  // is 1 and the origin x is (2560 - 1920) / 2 = 320; at 1280x1024 s is about 0.948 and the origin
  // about -270, so the sides run off the screen. A height of zero falls back to scale 1.
  const float s = H > 0.0f ? H / 1080.0f : 1.0f;
  MenuScreenScale = Vector3(s, s, 0.0f);
  MenuScreenOrigin = Vector3((W - 1920.0f * s) * 0.5f, 0.0f, 0.0f);
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME) {
    Scene* scene = CurrentScene();
    // Brings the background scene back after something else was loaded, but not while a mission
    // start is requested or active, since the two loads would compete for the one scene.
    if (scene && !scene->IsLoading() && scene->GetSceneName() != BACKGROUND_SCENE && m_eRequested != MMS_START_GAME &&
        m_eActive != MMS_START_GAME)
      LoadBackgroundScene();
    if (m_eActive != m_eRequested) Transition();
    if (m_uPopupMode == 0) {
      RunStateLogicKeepingInput(dt);
    } else {
      // A pop-up takes its own input.
      m_KeptInput.Clear();
      m_KeptInput.Frame(CurrentMenuInput(), false);
      ShowUnderPopup(dt);
    }
  } else {
    // The same during a mission: nothing pressed in play may act on the menu that follows it.
    m_KeptInput.Clear();
    m_KeptInput.Frame(CurrentMenuInput(), false);
  }
  // The Enter that sent a chat line has had its frame.
  if ((CurrentMenuInput().keys[MENU_KEY_ENTER] & 1) != 0) m_bChatTookEnter = false;
  // Worked out afresh each frame, so the budget falls back to the default as soon as the intro is
  // left or passes phase 3, whichever way that happens.
  SetIntroBudget(m_eActive == MMS_INTRO_VIDEO && m_uIntroPhase > 0 && m_uIntroPhase < 4);
  UpdatePopups(dt);
  GUIBase::Update();
}

void GUIMainMenu::RunStateLogicKeepingInput(uint32_t dt) {
  // A key, click or pad button given while the screen opened (or the one
  // before it closed) acts once it takes input.
  m_KeptInput.Run([&] {
    // Remembered to tell whether the logic asked for another screen. Waiting is tested before
    // moving on, so a screen that took no input keeps it even if the request changed in the same
    // frame.
    const MainMenuState requested = m_eRequested;
    m_bInputWaits = false;
    RunStateLogic(dt);
    return m_bInputWaits              ? KeptMenuInput::WAITED
           : m_eRequested != requested ? KeptMenuInput::MOVED_ON
                                       : KeptMenuInput::TAKEN;
  });
}

// Updates the active screen and notes the container whose animation tells when it is open. A plain
// screen has no such container and returns early, before the ready line.
void GUIMainMenu::RunStateLogic(uint32_t dt) {
  if (!m_pSprite && HasPlainScreen(m_eActive)) {
    UpdatePlainScreen();
    return;
  }
  FlashContainer* screen = nullptr;
  switch (m_eActive) {
    case MMS_INTRO_VIDEO: UpdateIntro(); break;
    case MMS_MAIN_MENU:
      UpdateMainScreen(dt);
      screen = GetScreen(m_uLevel == 0 ? ITEM_LEVEL0 : ITEM_LEVEL1);
      break;
    case MMS_CAMPAIGN:
      UpdateCampaign(dt);
      screen = GetScreen(ITEM_CAMPAIGN);
      break;
    case MMS_OPTIONS:
      UpdateOptions(dt);
      screen = GetScreen(ITEM_OPTIONS);
      break;
    case MMS_LOBBY:
      UpdateLobby(dt);
      screen = GetScreen(ITEM_LOBBY);
      break;
    case MMS_SERVER_LIST:
      UpdateServerList(dt);
      screen = GetScreen(ITEM_SERVERS);
      break;
    case MMS_MISSION_END:
      UpdateMissionEnd(dt);
      screen = GetScreen(ITEM_MISSION_END);
      break;
    case MMS_CREDITS:
      // The credits after the ending run to their end.
      if (MenuInputBack() && !m_bCreditsReturn) SetScreen(MMS_MAIN_MENU);
      break;
    default: break;
  }
  // Once its in-anim has played, a screen takes input.
  if (!m_bReadyLogged && screen && screen->GetAnimationIndex() == 1 && m_eActive == m_eRequested) {
    m_bReadyLogged = true;
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik main menu %s ready", MainMenuStateName(m_eActive));
    // What the results and the lobby offer, and where (back-buffer pixels).
    const bool results = m_eActive == MMS_MISSION_END;
    using namespace MainMenuMissionEnd;
    if (results || m_eActive == MMS_LOBBY)
      for (const char* name : results ? std::vector<const char*>{NEXT_BUTTON, RESTART_BUTTON, MAIN_BUTTON}
                                      : std::vector<const char*>{"READY"})
        if (FlashItem* button = FindItem(results ? ITEM_MISSION_END : ITEM_LOBBY, name); button && button->m_bVisible) {
          const Rect& r = button->m_HitRect;
          CV_LOG(LOG_INFO, "Info: %s", "|Zenvik %s %s %s at %d %d %d %d", results ? "mission end" : "lobby", name,
                 IsDisabled(button) ? "off" : "on", int(r.x), int(r.y), int(r.width), int(r.height));
        }
  }
}

void GUIMainMenu::ShowUnderPopup(uint32_t dt) {
  // The screen being left animates out, so that the one asked for comes in.
  if (s_bOutAnimation) {
    UpdateItem(ActiveContainer(), dt);
    return;
  }
  switch (m_eActive) {
    case MMS_MAIN_MENU:
      for (int32_t level : {ITEM_LEVEL0, ITEM_LEVEL1, ITEM_LEVEL2}) UpdateItem(GetScreen(level), dt);
      break;
    case MMS_LOBBY: UpdateLobby(dt); break;
    default: UpdateItem(ActiveContainer(), dt); break;
  }
}

void GUIMainMenu::Render() {
  // Taken from the back buffer each frame, so a change of resolution is followed.
  SetSize(BackBufferWidth(), BackBufferHeight());
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME) {
    GUIBase::Render();
    if (IScreenDraw* draw = GetScreenDraw()) draw->SelectShader(true);
    // The plain list holds the rows of the state last entered, so it is not drawn while another
    // state is already requested.
    const bool plain = !m_pSprite && HasPlainScreen(m_eActive) && m_eActive == m_eRequested;
    if (plain) m_Plain.Draw(MenuScreenScale.x, MenuScreenOrigin.x, MenuScreenOrigin.y);
    // MMS_NONE matches no case, so a plain screen is not drawn over by the sprite version of its
    // state.
    switch (plain ? MMS_NONE : m_eActive) {
      case MMS_INTRO_VIDEO: DrawIntro(); break;
      case MMS_MAIN_MENU: DrawMainScreen(); break;
      case MMS_CAMPAIGN: DrawCampaign(); break;
      case MMS_LOBBY: DrawLobby(); break;
      case MMS_SERVER_LIST: DrawServerList(); break;
      case MMS_OPTIONS: DrawScreen(GetScreen(ITEM_OPTIONS)); break;
      // The mission is launched from the drawing step. StartGame moves m_eActive on, so the next
      // Render does not launch it again.
      case MMS_START_GAME: StartGame(); break;
      case MMS_MISSION_END: DrawMissionEnd(); break;
      case MMS_CREDITS: DrawCredits(); break;
      case MMS_ENDING: UpdateEnding(); break;
      default: break;
    }
  }
  // Drawn last, over the menu screen, and outside the test above so that a box can also show over
  // a running mission.
  DrawPopups();
}

void GUIMainMenu::DrawScreen(FlashItem* item) {
  if (!item) return;
  DisplayTransform place;
  place.position.x = MenuScreenOrigin.x;
  place.position.y = MenuScreenOrigin.y;
  place.scale.x = MenuScreenScale.x;
  place.scale.y = MenuScreenScale.y;
  SpriteBatch* batch = SpriteBatch::GetInstance();
  item->Draw(batch, place);
  // Flushed here so that the batched sprites are out before the caller draws anything else, which
  // keeps the layers in order.
  batch->Flush();
}

void GUIMainMenu::DrawPopups() {
  if (FlashItem* popup = GetPopup(m_uPopupMode)) DrawScreen(popup);
}

// ---------------------------------------------------------------- pop-ups

void GUIMainMenu::ShowPopup(const char* textKey, uint8_t layout, Callback confirm, Callback cancel) {
  // Fills the box, stores the callbacks and starts the opening animation; the answer comes later
  // through UpdatePopups. A box over a running mission pauses it.
  Game* game = Game::Get();
  if (game && game->GetState() == GS_GAME) GameGUI::SetPaused(true);
  FlashItem* popup = layout < 2 ? m_pPopupOne.get() : m_pPopupTwo.get();
  if (!popup) return;
  SetLabel(Child(popup, "TITLE_TXT"), textKey ? textKey : "");
  static const char* const kYes[4] = {nullptr, nullptr, "OK", "YES"};
  static const char* const kNo[4] = {"OK", "CANCEL", "CANCEL", "NO"};
  // Layouts above 3 are treated as 3. A null entry in kYes means the box has no second button, as
  // for layouts 0 and 1, where the button named NO is the only one and carries "OK" or "CANCEL".
  const uint8_t at = std::min<uint8_t>(layout, 3);
  if (kYes[at]) Caption(Child(popup, "YES"), kYes[at]);
  Caption(Child(popup, "NO"), kNo[at]);
  for (const char* name : {"YES", "NO"}) SetHighlight(false, Child(popup, name));
  m_uPopupMode = layout < 2 ? 1 : 2;
  m_sPopupKey = textKey ? textKey : "";
  m_bPopupReadyLogged = false;
  m_bPopupFresh = true;
  m_PopupKeptInput.Clear();
  m_pConfirm = confirm;
  m_pCancel = cancel;
  // Needs m_uPopupMode set above, since it finds the label through the open box.
  FitPopupText();
  Play(popup, 0);
  uint32_t none = 0;
  popup->Update(none);
}

void GUIMainMenu::ShowPopupText(const std::string& text, uint8_t layout, Callback confirm, Callback cancel) {
  // Opens the box with the text in place of a key, then overwrites the label with the text marked
  // as not localised. The fit is run again because the first one measured the label before the
  // change.
  ShowPopup(text.c_str(), layout, confirm, cancel);
  // Menu texts come as font text already; a text of UTF-8 is made so.
  const std::string shown = ToFontText(text);
  SetText(Child(GetPopup(m_uPopupMode), "TITLE_TXT"), FitTextToWidth(GetMenuFont(30, 0), shown, 2700.0f), false);
  FitPopupText();
}

void GUIMainMenu::FitPopupText() {
  FlashItem* item = Child(GetPopup(m_uPopupMode), "TITLE_TXT");
  auto* label = item && item->m_iKind == KIND_LABEL ? static_cast<FlashLabel*>(item) : nullptr;
  if (!label) return;
  // The sprite's size, kept the first time, is where every text starts.
  int32_t& spriteSize = m_aPopupTextSize[m_uPopupMode == 2 ? 1 : 0];
  if (spriteSize == 0) spriteSize = label->m_iSize;
  label->m_iSize = spriteSize;
  // A localised label holds a key, so the looked-up text is what must be measured.
  const std::string text = label->m_bLocalised ? LookUpMenuText(label->m_sText) : label->m_sText;
  // Steps down one size at a time, wrapping anew at each. In a box 100 high, four lines of height
  // 30 take 120 and shrink further, while three lines of 28 take 84 and stop. At
  // POPUP_TEXT_MIN_SIZE it stops even if the text is still too tall.
  for (; label->m_iSize > POPUP_TEXT_MIN_SIZE; --label->m_iSize) {
    const int32_t font = GetFontId(label->m_sFontName, label->m_iSize);
    int32_t lines = 0;
    WrapText(font, text, int32_t(label->m_Bounds.width), &lines);
    if (float(lines) * FontLineHeight(font) <= label->m_Bounds.height) break;
  }
}

// Moves the open box through its life: the opening, the wait for an answer, and the closing
// animation, during which it takes no input. The mode returns to 0 only when that animation ends,
// and until then the screen below gets no input either.
void GUIMainMenu::UpdatePopups(uint32_t dt) {
  FlashContainer* popup = AsContainer(GetPopup(m_uPopupMode));
  if (!popup) return;
  popup->Update(dt);
  if (popup->GetAnimationIndex() == 2) {
    if (popup->IsAnimationFinished()) {
      m_uPopupMode = 0;
      CV_LOG(LOG_INFO, "Info: %s", "|Zenvik pop-up %s closed", m_sPopupKey.c_str());
    }
    return;
  }
  FlashItem* yes = Child(popup, "YES");
  FlashItem* no = Child(popup, "NO");
  std::vector<FlashItem*> list;
  if (m_uPopupMode == 2 && yes) list.push_back(yes);
  if (no) list.push_back(no);
  // Copied before it is cleared, because both the input step and the early return below need to
  // know that this is the box's first frame.
  const bool fresh = m_bPopupFresh;
  m_bPopupFresh = false;
  // What is given while the box opens (not the input that opened it) acts
  // once it has: the pointer's press already focuses its button meanwhile.
  bool accept = false, back = false;
  m_PopupKeptInput.Run([&] {
    if (fresh) return KeptMenuInput::FRESH;
    if (IsIntroPlaying(popup)) {
      // While the box opens the focus may already move, but accept and back are not read; the
      // input is reported as waiting and kept for later.
      NavigateList(this, list);
      return KeptMenuInput::WAITED;
    }
    NavigateList(this, list);
    accept = MenuInputAccept(m_pFocused), back = MenuInputBack();
    return accept || back ? KeptMenuInput::MOVED_ON : KeptMenuInput::TAKEN;
  });
  if (fresh || IsIntroPlaying(popup)) return;
  if (!m_bPopupReadyLogged) {
    m_bPopupReadyLogged = true;
    // What the box says, as the player reads it.
    FlashItem* title = Child(popup, "TITLE_TXT");
    auto* label = title && title->m_iKind == KIND_LABEL ? static_cast<FlashLabel*>(title) : nullptr;
    const std::string shown = !label ? "" : label->m_bLocalised ? LookUpMenuText(label->m_sText) : label->m_sText;
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik pop-up %s ready: %s", m_sPopupKey.c_str(), shown.c_str());
  }
  if (!accept && !back) return;
  Callback run = nullptr;
  if (m_uPopupMode == 1) {
    // With a single button accept and back mean the same: the confirm callback runs, or the cancel
    // one if no confirm was given.
    run = m_pConfirm ? m_pConfirm : m_pCancel;
    PressButton(false, no);
  } else if (m_pFocused == no || back) {
    PressButton(false, no);
    run = m_pCancel;
  } else if (m_pFocused == yes) {
    PressButton(false, yes);
    run = m_pConfirm;
  }
  // The closing animation starts before the callback: a callback that opens another pop-up in the
  // same box starts its opening animation, and this call coming afterwards would close it at once.
  popup->PlayAnimation(2, true);
  if (run) run();
  GameGUI::SetPaused(false);
}

// Static because a pop-up's Callback is a plain function pointer and carries no object.
void GUIMainMenu::OnExitConfirmed() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik exit confirmed");
  if (Application* app = Application::Get()) app->Quit();
}

int32_t GUIMainMenu::OnInput(int32_t event, int32_t a, int32_t b) {
  // A disabled menu still passes the hover refresh and the hit test on to its base; other events
  // skip it. What the base handles goes no further.
  if (IsEnabled() || event == EVENT_HOVER_REFRESH || event == EVENT_CONTAINS)
    if (const int32_t handled = GUIBase::OnInput(event, a, b)) return handled;
  if (event == EVENT_KEY_DOWN && a == 13) {
    // Enter belongs to the chat line while one is typed; otherwise it reaches
    // the screen's keys and presses the focused button.
    if (!HasChat() || m_sChatInput.empty()) return 0;
    if (m_sChatInput[0] != '\n' && m_sChatInput[0] != '\r') {
      // The name is cut to a width of 256 so that a long one leaves room for the message. The line
      // is added to this peer's own chat first, so it shows even without a network service.
      const std::string line = FitTextToWidth(GetChatFont(26), LocalPlayerName(), 256.0f) + ": " + m_sChatInput;
      AddLobbyChatText(line);
      if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->SendChat(line);
    }
    m_sChatInput.clear();
    // The same key press is also read as a menu key in Update; the flag keeps EnterPressed from
    // taking it there. The 1 returned marks the event as handled.
    m_bChatTookEnter = true;
    return 1;
  }
  if (event == EVENT_CHAR) {
    const uint16_t character = uint16_t(a);
    Game* game = Game::Get();
    const CharacterMap& map = game ? game->GetCharacterMap() : CharacterMap::Shared();
    // Characters are stored as one-byte font codes, so a backspace removes exactly one. Those the
    // map does not know are dropped, and a tab becomes four spaces that take four backspaces to
    // remove.
    uint8_t code = 0;
    if (character == 8) {
      if (!m_sChatInput.empty()) m_sChatInput.pop_back();
    } else if (character == 9) {
      m_sChatInput += "    ";
    } else if (character >= 32 && character != 127 && m_sChatInput.size() < MainMenuLobby::CHAT_INPUT_MAX &&
               map.Find(character, code)) {
      m_sChatInput += char(code);
    }
  }
  return 0;
}

void GUIMainMenu::ClosePopup() {
  FlashContainer* popup = AsContainer(GetPopup(m_uPopupMode));
  // A box already closing is left to finish rather than starting its animation over. UpdatePopups
  // sets the mode to 0 once it has ended.
  if (!popup || popup->GetAnimationIndex() == 2) return;
  popup->PlayAnimation(2, true);
  GameGUI::SetPaused(false);
}

void GUIMainMenu::StartGame() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik MMS_START_GAME");
  Game* game = Game::Get();
  if (game) {
    const std::vector<MapListEntry>& maps = game->GetMapList();
    const int32_t index = game->GetMapIndex();
    // An index outside the map list gives an empty name instead of reading past the list.
    const std::string name = index >= 0 && size_t(index) < maps.size() ? maps[size_t(index)].sName : "";
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik SetScene('%s')", name.c_str());
    // Game type 0 is loaded here directly; for other types the network service starts the game,
    // and without a service nothing is loaded.
    if (game->GetGameType() == 0) {
      game->Load(name.c_str());
    } else if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) {
      // The host starts (or restarts) the network game with every player.
      network->StartGame();
    }
  }
  // Leaves MMS_START_GAME at once, so that the launch happens a single time and the results screen
  // is already the active one when the mission ends; SetScreen relies on this.
  m_eActive = MMS_MISSION_END;
}

}  // namespace Corvane
