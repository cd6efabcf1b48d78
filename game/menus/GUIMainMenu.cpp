#include "game/menus/GUIMainMenu.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Timer.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/Scene.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Achievements.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/GameMenus.h"
#include "game/app/GameState.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuFrameworkHost.h"
#include "game/menus/MenuScreens.h"
#include "menuframework/FlashInstancer.h"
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

namespace {

// Sprite items of the screens and the pop-ups.
enum : int32_t {
  ITEM_LEVEL0 = 0,
  ITEM_LEVEL1 = 1,
  ITEM_LEVEL2 = 2,
  ITEM_CAMPAIGN = 3,
  ITEM_LOBBY = 4,
  ITEM_SERVERS = 5,
  ITEM_MISSION_END = 6,
  ITEM_OPTIONS = 7,
  ITEM_POPUP_TWO = 10,
  ITEM_POPUP_ONE = 11,
};

struct MainButton {
  int32_t level;
  const char* name;
  const char* caption;
};
const MainButton kMainButtons[] = {
    {0, "PLAY_ONLINE", "PlayOnline"}, {0, "PLAY_OFFLINE", "PlayOffline"}, {0, "OPTIONS", "Options"},
    {0, "EXIT", "Exit"},              {0, "CREDITS", "Credits"},          {1, "COOP", "PlayCoop"},
    {1, "COMING_SOON", "ComingSoon"}, {2, "QUICK_MATCH", "QuickMatch"},   {2, "CREATE", "CreateGame"},
    {2, "JOIN", "JoinGame"},
};

FlashContainer* AsContainer(FlashItem* item) {
  return item && item->m_iKind == KIND_CONTAINER ? static_cast<FlashContainer*>(item) : nullptr;
}
FlashButton* AsButton(FlashItem* item) {
  return item && item->m_iKind == KIND_BUTTON ? static_cast<FlashButton*>(item) : nullptr;
}
void Play(FlashItem* item, int32_t anim) {
  if (FlashContainer* container = AsContainer(item)) container->PlayAnimation(anim, true);
}
// The anim, started only when another one plays.
void ShowAnim(FlashItem* item, int32_t anim) {
  if (FlashContainer* container = AsContainer(item))
    if (container->GetAnimationIndex() != anim) container->PlayAnimation(anim, true);
}
void Caption(FlashItem* item, const char* key) {
  if (FlashButton* button = AsButton(item)) {
    button->m_sCaption = key;
    button->m_bCaptionLocalised = true;
  }
}
FlashItem* Child(FlashItem* item, const char* name) {
  auto* instancer = dynamic_cast<FlashInstancer*>(item);
  return instancer ? instancer->FindChild(name) : nullptr;
}
void SetLabel(FlashItem* item, const char* key) {
  if (item && item->m_iKind == KIND_LABEL) {
    auto* label = static_cast<FlashLabel*>(item);
    label->m_sText = key;
    label->m_bLocalised = true;
  }
}
void UpdateItem(FlashItem* item, uint32_t dt) {
  if (item) item->Update(dt);
}
bool IsSteamReady() {
  IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get();
  return network && network->IsSteamReady();
}
Scene* CurrentScene() {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}
float BackBufferWidth() {
  Renderer* renderer = Renderer::Get();
  return renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
}
float BackBufferHeight() {
  Renderer* renderer = Renderer::Get();
  return renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
}
const char* StateName(MainMenuState state) {
  static const char* const names[] = {"MMS_NONE",       "MMS_INTRO_VIDEO", "MMS_MAIN_MENU",   "MMS_CAMPAIGN",
                                      "MMS_LOBBY",      "MMS_SERVER_LIST", "MMS_OPTIONS",     "MMS_START_GAME",
                                      "MMS_MISSION_END", "MMS_CREDITS",    "MMS_ENDING"};
  return state >= 0 && state <= MMS_ENDING ? names[state] : "?";
}
const char* const kCampaignNames[MenuScreens::CAMPAIGN_COUNT] = {"TheFarm", "TheCemetery", "Mars"};
const char* const kPermissionNames[2] = {"Public", "Private"};
void SetText(FlashItem* item, const std::string& text, bool localised) {
  if (item && item->m_iKind == KIND_LABEL) {
    auto* label = static_cast<FlashLabel*>(item);
    label->m_sText = text;
    label->m_bLocalised = localised;
  }
}
void SetCaption(FlashItem* item, const std::string& text, bool localised) {
  if (FlashButton* button = AsButton(item)) {
    button->m_sCaption = text;
    button->m_bCaptionLocalised = localised;
  }
}
bool IsDisabled(FlashItem* item) {
  FlashButton* button = AsButton(item);
  return button && button->m_iState == BUTTON_DISABLED;
}
// Shown or hidden; asked only when it changes.
void SetShown(FlashItem* item, bool shown) {
  if (item && item->m_bVisible != shown) {
    item->m_bVisible = shown;
  }
}
// A peer connected to a host it is not.
bool IsNetworkClient() {
  INetworkSession* session = GetNetworkSession();
  return session && session->IsConnectedClient() && !session->IsHost();
}
void LeaveNetworkGame() {
  if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->Disconnect();
}
float FrameSeconds() {
  Application* app = Application::Get();
  return app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f;
}
void DrawItemQuad(FlashItem* item, BaseTexture* texture) {
  IScreenDraw* draw = GetScreenDraw();
  if (!item || !draw) return;
  const Rect& r = item->m_HitRect;
  draw->SelectShader(true);
  draw->SetColor(1, 1, 1, item->m_Transform.color.a);
  draw->SetTexture(texture);
  DrawScreenQuad(r.x, r.y, r.width, r.height);
}
// Every slot of the game free again, for keyboard and mouse, with three lives.
void FreePlayerSlots() {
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
// The intro's file: its name is under the program's folder, whose "base" is the data root.
std::string VideoPath(const char* name) {
  FileSystem* files = FileSystem::Get();
  const std::string text = name;
  if (!files || text.rfind("base/", 0) != 0) return text;
  return files->GetRoot() + text.substr(5);
}
// The menus' fonts, made with the menu so that they load during the intro.
struct MenuFontSize {
  int32_t size;
  int32_t style;
};
constexpr MenuFontSize kMenuFonts[] = {{50, 1}, {32, 1}, {45, 0}, {40, 0}, {30, 0},
                                       {24, 0}, {22, 0}, {21, 0}, {18, 0}, {14, 0}};

// The menu fonts' faces open (or failed) and their glyph atlases on the device.
bool MenuFontsReady() {
  for (const MenuFontSize& entry : kMenuFonts) {
    Font* font = GetMenuFont(float(entry.size), entry.style);
    if (font && !font->GetFace() && !font->HasLoadFailed()) return false;
  }
  for (int32_t i = 0; i < IFontFT::GetAtlasCount(); ++i) {
    if (IFontFT::IsAtlasDirty(i)) return false;
    DynamicTexture* texture = IFontFT::GetAtlasTexture(i);
    if (texture && texture->IsNotifyQueued()) return false;
  }
  return true;
}

DynamicTexture* VideoTexture() {
  TextureManager* textures = TextureManager::Get();
  if (!textures) return nullptr;
  Resource* found = textures->Find("AviTex");
  if (!found) found = textures->GetOrCreate("AviTex", "DynamicTexture");
  auto* texture = dynamic_cast<DynamicTexture*>(found);
  if (!texture) return nullptr;
  if (texture->GetLoadingState() == LS_NONE) texture->Load();
  texture->SetIdleTime(0.0f);
  return texture;
}

}  // namespace

GUIMainMenu::GUIMainMenu(const char* name) : GUIBase(name) {
  // The player's lines go through the log with their level.
  Platform::VideoPlayer::SetLogFunction([](int level, const char* line) {
    std::string_view text(line);
    if (text.substr(0, 13) == "VideoPlayer: ") text.remove_prefix(13);
    const std::string shown(text);
    if (level >= Platform::VideoPlayer::LOG_FAULT)
      CV_LOG(LOG_ERROR, "VideoPlayer->ERROR: %s", "%s", shown.c_str());
    else
      CV_LOG(LOG_WARNING, "VideoPlayer->WARNING: %s", "%s", shown.c_str());
  });
  Platform::VideoPlayer::Startup();
  s_bOutAnimation = false;
  m_pSprite = dynamic_cast<SpriteFL2*>(GetResource(GetResourceMap(), "SPRITEFL2", SPRITE));
  // A sprite file that gave nothing (missing, or cut before its first item) was named by its
  // reader; its screens are not looked for one by one.
  if (m_pSprite && m_pSprite->GetItemCount() == 0) m_pSprite = nullptr;
  if (!m_pSprite) CV_LOG(LOG_ERROR, "GUIMainMenu->ERROR: %s", "The menu sprite %s did not load", SPRITE);
  m_pRootRect = std::make_unique<GUIFullscreenRect>("");
  if (GameGUI* gui = GameGUI::Get()) m_pRootRect->SetTexture(gui->GetTexture(0));
  m_pRootRect->SetEnabled(false);
  SetPivot(0.5f, 0.5f);
  SetAlign(34);
  MenuFrameworkHost::ReleaseBatchAtExit();
  SpriteBatch::GetInstance();
  BuildScreens();
  for (const MenuFontSize& font : kMenuFonts) GetMenuFont(float(font.size), font.style);
  FreePlayerSlots();
  if (m_pSprite) {
    m_pPopupOne.reset(m_pSprite->InstantiateItem(ITEM_POPUP_ONE));
    m_pPopupTwo.reset(m_pSprite->InstantiateItem(ITEM_POPUP_TWO));
  }
  LoadCredits();
}

GUIMainMenu::~GUIMainMenu() {
  SetIntroBudget(false);
  RemoveAllChildren();
  if (m_pVideo) m_pVideo->Close();
  m_pVideo.reset();
  Platform::VideoPlayer::Shutdown();
  Platform::VideoPlayer::SetLogFunction(nullptr);
}

void GUIMainMenu::BuildScreens() {
  if (!m_pSprite) return;
  for (int32_t item :
       {ITEM_LEVEL0, ITEM_LEVEL1, ITEM_LEVEL2, ITEM_CAMPAIGN, ITEM_LOBBY, ITEM_SERVERS, ITEM_OPTIONS, ITEM_MISSION_END}) {
    m_apScreens[item].reset(m_pSprite->InstantiateItem(item));
    if (!m_apScreens[item])
      CV_LOG(LOG_ERROR, "GUIMainMenu->ERROR: %s", "The menu sprite has no screen item %d", item);
  }
  uint32_t none = 0;
  UpdateItem(m_apScreens[ITEM_LEVEL0].get(), none);
  Play(m_apScreens[ITEM_LEVEL1].get(), 0);
  Play(m_apScreens[ITEM_LEVEL2].get(), 2);
  for (const MainButton& b : kMainButtons) {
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
  Caption(FindItem(ITEM_MISSION_END, "MAIN_MENU"), "MainMenu");
  Caption(FindItem(ITEM_MISSION_END, "RESTART_MISSION"), "NextMission");
  Caption(FindItem(ITEM_MISSION_END, "BACK_TO_LOBBY"), "RestartMission");
  BuildOptionsScreen();
}

FlashContainer* GUIMainMenu::GetScreen(int32_t item) const {
  return item >= 0 && item < 8 ? AsContainer(m_apScreens[item].get()) : nullptr;
}

FlashItem* GUIMainMenu::FindItem(int32_t screen, const char* name) const { return Child(GetScreen(screen), name); }

FlashItem* GUIMainMenu::GetPopup(uint8_t mode) const {
  return mode == 1 ? m_pPopupOne.get() : mode == 2 ? m_pPopupTwo.get() : nullptr;
}

bool GUIMainMenu::IsRootRectAttached() const { return m_pRootRect && m_pRootRect->GetParent() == this; }

void GUIMainMenu::AttachRootRect(float alpha) {
  if (!m_pRootRect) return;
  // Only ever one child of the menu, however often it is asked for.
  if (m_pRootRect->GetParent() != this) AddChild(m_pRootRect.get());
  m_pRootRect->SetAlpha(alpha);
}

void GUIMainMenu::SetScreen(const MainMenuState& state) {
  m_eRequested = state;
  if (state == MMS_MAIN_MENU || state == MMS_MISSION_END) AttachRootRect(1.0f);
  if (state == MMS_MISSION_END) {
    FlashContainer* end = GetScreen(ITEM_MISSION_END);
    if (end && end->GetAnimationIndex() != 0) end->PlayAnimation(0, true);
    SetFocus(FindItem(ITEM_MISSION_END, "MAIN_MENU"), this);
  }
  m_fCreditsClock = m_fEndingClock = 0.0f;
}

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
  Scene* scene = CurrentScene();
  if (scene && !scene->IsLoading()) scene->Load((std::string(BACKGROUND_SCENE) + ".scene").c_str(), false);
}

void GUIMainMenu::StartMenuMusic() {
  SoundManager* sounds = SoundManager::Get();
  Sound* music = sounds ? dynamic_cast<Sound*>(sounds->Find(MENU_MUSIC)) : nullptr;
  if (!music) return;
  if (music->GetLoadingState() == LS_NONE) music->Load();
  music->Stop();
  music->Play(true);
}

void GUIMainMenu::Transition() {
  if (!s_bOutAnimation) {
    // A mission about to load must find the scene free.
    if (m_eRequested != MMS_START_GAME) LoadBackgroundScene();
    RemoveAllChildren();
    if (m_eRequested != MMS_START_GAME) AttachRootRect(m_eRequested == MMS_INTRO_VIDEO ? 0.0f : 1.0f);
    FlashContainer* old = ActiveContainer();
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
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik main menu %s", StateName(m_eActive));
  if (m_eActive == MMS_MAIN_MENU || m_eActive == MMS_MISSION_END) StartMenuMusic();
  m_sChatInput.clear();
  m_sLobbyChat.clear();
  m_bReadyLogged = false;
  EnterState(m_eActive);
}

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
      FillOptionValues();
      SetFocus(m_aOptionList.empty() ? FindItem(ITEM_OPTIONS, "BACK") : m_aOptionList.front(), this);
      break;
    case MMS_MISSION_END:
      Play(GetScreen(ITEM_MISSION_END), 0);
      SetFocus(FindItem(ITEM_MISSION_END, "MAIN_MENU"), this);
      break;
    case MMS_CREDITS: m_fCreditsClock = 0.0f; break;
    case MMS_ENDING: m_fEndingClock = 0.0f; break;
    default: break;
  }
}

void GUIMainMenu::Update() {
  const uint32_t dt = uint32_t(std::min<uint64_t>(GetFrameDeltaMs(), 16));
  if (Renderer* renderer = Renderer::Get()) {
    if (m_eRequested == MMS_INTRO_VIDEO)
      renderer->SetClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    else
      renderer->SetClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  }
  const float W = BackBufferWidth(), H = BackBufferHeight();
  const float s = H > 0.0f ? H / 1080.0f : 1.0f;
  MenuScreenScale = Vector3(s, s, 0.0f);
  MenuScreenOrigin = Vector3((W - 1920.0f * s) * 0.5f, 0.0f, 0.0f);
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME) {
    Scene* scene = CurrentScene();
    if (scene && !scene->IsLoading() && scene->GetSceneName() != BACKGROUND_SCENE && m_eRequested != MMS_START_GAME &&
        m_eActive != MMS_START_GAME)
      LoadBackgroundScene();
    if (m_eActive != m_eRequested) Transition();
    if (m_uPopupMode == 0) RunStateLogic(dt);
  }
  // The Enter that sent a chat line has had its frame.
  if ((CurrentMenuInput().keys[MENU_KEY_ENTER] & 1) != 0) m_bChatTookEnter = false;
  SetIntroBudget(m_eActive == MMS_INTRO_VIDEO && m_uIntroPhase > 0 && m_uIntroPhase < 4);
  UpdatePopups(dt);
  GUIBase::Update();
}

void GUIMainMenu::RunStateLogic(uint32_t dt) {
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
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik main menu %s ready", StateName(m_eActive));
    // What the results and the lobby offer, and where (back-buffer pixels).
    const bool results = m_eActive == MMS_MISSION_END;
    if (results || m_eActive == MMS_LOBBY)
      for (const char* name : results ? std::vector<const char*>{"RESTART_MISSION", "BACK_TO_LOBBY", "MAIN_MENU"}
                                      : std::vector<const char*>{"READY"})
        if (FlashItem* button = FindItem(results ? ITEM_MISSION_END : ITEM_LOBBY, name); button && button->m_bVisible) {
          const Rect& r = button->m_HitRect;
          CV_LOG(LOG_INFO, "Info: %s", "|Zenvik %s %s %s at %d %d %d %d", results ? "mission end" : "lobby", name,
                 IsDisabled(button) ? "off" : "on", int(r.x), int(r.y), int(r.width), int(r.height));
        }
  }
}

void GUIMainMenu::Render() {
  SetSize(BackBufferWidth(), BackBufferHeight());
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME) {
    GUIBase::Render();
    if (IScreenDraw* draw = GetScreenDraw()) draw->SelectShader(true);
    switch (m_eActive) {
      case MMS_INTRO_VIDEO: DrawIntro(); break;
      case MMS_MAIN_MENU: DrawMainScreen(); break;
      case MMS_CAMPAIGN: DrawCampaign(); break;
      case MMS_LOBBY: DrawLobby(); break;
      case MMS_SERVER_LIST: DrawServerList(); break;
      case MMS_OPTIONS: DrawScreen(GetScreen(ITEM_OPTIONS)); break;
      case MMS_START_GAME: StartGame(); break;
      case MMS_MISSION_END: DrawMissionEnd(); break;
      case MMS_CREDITS: DrawCredits(); break;
      case MMS_ENDING: UpdateEnding(); break;
      default: break;
    }
  }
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
  batch->Flush();
}

void GUIMainMenu::DrawPopups() {
  if (FlashItem* popup = GetPopup(m_uPopupMode)) DrawScreen(popup);
}

// ---------------------------------------------------------------- pop-ups

void GUIMainMenu::ShowPopup(const char* textKey, uint8_t layout, Callback confirm, Callback cancel) {
  Game* game = Game::Get();
  if (game && game->GetState() == GS_GAME) GameGUI::SetPaused(true);
  FlashItem* popup = layout < 2 ? m_pPopupOne.get() : m_pPopupTwo.get();
  if (!popup) return;
  SetLabel(Child(popup, "TITLE_TXT"), textKey ? textKey : "");
  static const char* const kYes[4] = {nullptr, nullptr, "OK", "YES"};
  static const char* const kNo[4] = {"OK", "CANCEL", "CANCEL", "NO"};
  const uint8_t at = std::min<uint8_t>(layout, 3);
  if (kYes[at]) Caption(Child(popup, "YES"), kYes[at]);
  Caption(Child(popup, "NO"), kNo[at]);
  for (const char* name : {"YES", "NO"}) SetHighlight(false, Child(popup, name));
  m_uPopupMode = layout < 2 ? 1 : 2;
  m_sPopupKey = textKey ? textKey : "";
  m_bPopupReadyLogged = false;
  m_pConfirm = confirm;
  m_pCancel = cancel;
  Play(popup, 0);
  uint32_t none = 0;
  popup->Update(none);
}

void GUIMainMenu::ShowPopupText(const std::string& text, uint8_t layout, Callback confirm, Callback cancel) {
  ShowPopup(text.c_str(), layout, confirm, cancel);
  Game* game = Game::Get();
  const std::string shown = game ? game->Utf8ToFontText(text.c_str()) : text;
  SetText(Child(GetPopup(m_uPopupMode), "TITLE_TXT"), FitTextToWidth(GetMenuFont(30, 0), shown, 900.0f), false);
}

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
  if (IsIntroPlaying(popup)) return;
  if (!m_bPopupReadyLogged) {
    m_bPopupReadyLogged = true;
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik pop-up %s ready", m_sPopupKey.c_str());
  }
  FlashItem* yes = Child(popup, "YES");
  FlashItem* no = Child(popup, "NO");
  std::vector<FlashItem*> list;
  if (m_uPopupMode == 2 && yes) list.push_back(yes);
  if (no) list.push_back(no);
  NavigateList(this, list);
  const bool accept = MenuInputAccept(m_pFocused), back = MenuInputBack();
  if (!accept && !back) return;
  Callback run = nullptr;
  if (m_uPopupMode == 1) {
    run = m_pConfirm ? m_pConfirm : m_pCancel;
    PressButton(false, no);
  } else if (m_pFocused == no || back) {
    PressButton(false, no);
    run = m_pCancel;
  } else if (m_pFocused == yes) {
    PressButton(false, yes);
    run = m_pConfirm;
  }
  popup->PlayAnimation(2, true);
  if (run) run();
  GameGUI::SetPaused(false);
}

void GUIMainMenu::OnExitConfirmed() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik exit confirmed");
  if (Application* app = Application::Get()) app->Quit();
}

int32_t GUIMainMenu::OnInput(int32_t event, int32_t a, int32_t b) {
  if (IsEnabled() || event == EVENT_HOVER_REFRESH || event == EVENT_CONTAINS)
    if (const int32_t handled = GUIBase::OnInput(event, a, b)) return handled;
  if (event == EVENT_KEY_DOWN && a == 13) {
    // Enter belongs to the chat line while one is typed; otherwise it reaches
    // the screen's keys and presses the focused button.
    if (!HasChat() || m_sChatInput.empty()) return 0;
    if (m_sChatInput[0] != '\n' && m_sChatInput[0] != '\r') {
      Game* game = Game::Get();
      const std::string line =
          FitTextToWidth(GetChatFont(26), game ? game->GetPlayerName() : "", 256.0f) + ": " + m_sChatInput;
      AddLobbyChatText(line);
      if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->SendChat(line);
    }
    m_sChatInput.clear();
    m_bChatTookEnter = true;
    return 1;
  }
  if (event == EVENT_CHAR) {
    const uint16_t character = uint16_t(a);
    Game* game = Game::Get();
    const CharacterMap& map = game ? game->GetCharacterMap() : CharacterMap::Shared();
    uint8_t code = 0;
    if (character == 8) {
      if (!m_sChatInput.empty()) m_sChatInput.pop_back();
    } else if (character == 9) {
      m_sChatInput += "    ";
    } else if (character >= 32 && character != 127 && m_sChatInput.size() < 64 && map.Find(character, code)) {
      m_sChatInput += char(code);
    }
  }
  return 0;
}

// ---------------------------------------------------------------- intro

void GUIMainMenu::SetIntroBudget(bool on) {
  if (on == m_bIntroBudget) return;
  m_bIntroBudget = on;
  if (Renderer* renderer = Renderer::Get()) {
    renderer->SetNotifyBudget(on ? INTRO_NOTIFY_BUDGET_US : Renderer::NOTIFY_BUDGET_US);
    // Shader builds ahead of need wait for the main screen: one takes longer than a video frame may.
    renderer->HoldBackgroundNotifies(on);
  }
}

bool GUIMainMenu::IntroMayStart() {
  Game* game = Game::Get();
  if (game && !game->HasPrecached()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (m_IntroHoldStart == std::chrono::steady_clock::time_point()) m_IntroHoldStart = now;
  if (!m_pVideo) OpenIntroVideo();
  ScriptManager* scripts = ScriptManager::Get();
  const bool ready = (!scripts || scripts->GetWaitingJobCount() == 0) && MenuFontsReady() && VideoTextureReady();
  const auto limit = s_IntroHoldLimit.count() > 0 ? s_IntroHoldLimit : std::chrono::milliseconds(INTRO_HOLD_LIMIT);
  if (ready || now - m_IntroHoldStart < limit) return ready;
  CV_LOG(LOG_WARNING, "GUIMainMenu->WARNING: %s", "%s", "The intro starts before the start script or the menu fonts are ready");
  return true;
}

// Opened on the white screen, its clock started when it shows: the file's
// opening, the first pictures' decoding and the texture's making on the
// device stall no frame of the video.
void GUIMainMenu::OpenIntroVideo() {
  m_pVideo = std::make_unique<Platform::VideoPlayer>();
  m_pVideoSpare.reset();
  m_uVideoWidth = m_uVideoHeight = 0;
  m_iVideoTextureFrame = -2;
  if (!m_pVideo->Open(VideoPath(VIDEO)) || m_pVideo->GetWidth() == 0 || m_pVideo->GetHeight() == 0) return;
  m_uVideoWidth = m_pVideo->GetWidth();
  m_uVideoHeight = m_pVideo->GetHeight();
  WriteVideoTexture(-1);
}

bool GUIMainMenu::VideoTextureReady() {
  if (m_uVideoWidth == 0) return true;
  DynamicTexture* texture = VideoTexture();
  return !texture || ((texture->IsLoaded() || texture->HasLoadFailed()) && !texture->IsNotifyQueued());
}

void GUIMainMenu::WriteVideoTexture(int64_t shown) {
  DynamicTexture* texture = VideoTexture();
  if (!texture || shown == m_iVideoTextureFrame || (shown >= 0 && !m_pVideo)) return;
  // The texture's picture changes only under its lock: its load may be
  // reading it on a loader thread.
  texture->SetDescription(m_uVideoWidth, m_uVideoHeight, 1);
  const size_t bytes = size_t(m_uVideoWidth) * m_uVideoHeight * 4;
  bool written = false;
  if (shown < 0) {
    // White until the first frame.
    written = texture->WritePixels(bytes, [bytes](uint8_t* texels) {
      std::memset(texels, 0xFF, bytes);
      return true;
    });
  } else {
    // The shown frame's buffer trades places with the texture's: no copy here.
    if (!m_pVideoSpare) m_pVideoSpare.reset(new (std::nothrow) uint8_t[bytes]);
    if (m_pVideoSpare && m_pVideo->ExchangeShownFrame(m_pVideoSpare, bytes))
      written = texture->ExchangePixels(m_pVideoSpare, bytes);
    else
      written = texture->WritePixels(bytes, [this](uint8_t* texels) { return m_pVideo->CopyShownFrame(texels); });
  }
  if (written) m_iVideoTextureFrame = shown;
}

void GUIMainMenu::UpdateIntro() {
  if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetLoadDelay(1);
}

void GUIMainMenu::DrawIntro() {
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  const float W = BackBufferWidth(), H = BackBufferHeight();
  // The video's clock starts once what would stall its frames is done, on
  // the white screen: the game's precache (its first frame is long), the
  // start script's run and the menu fonts' first glyph atlases.
  if (m_uIntroPhase == 0 && !IntroMayStart()) {
    if (m_pRootRect) m_pRootRect->SetAlpha(0.0f);
    return;
  }
  if (m_uIntroPhase == 0) {
    if (m_pRootRect) m_pRootRect->SetAlpha(0.0f);
    if (!m_pVideo) OpenIntroVideo();
    // No video: as if it had ended.
    m_uIntroPhase = m_uVideoWidth > 0 && m_pVideo->StartClock() ? 1 : 2;
  }
  if (m_uIntroPhase == 1 && draw) {
    draw->SelectShader(false);
    draw->SetColor(1, 1, 1, 1);
    DrawScreenQuad(0.0f, 0.0f, W, H);
  }
  if (m_uIntroPhase == 2) m_uIntroPhase = 4;
  if (m_uIntroPhase == 4) {
    if (ResourceLoader* loader = ResourceLoader::Get()) {
      Application* app = Application::Get();
      loader->SetNumThreads(2 * int32_t(app ? app->GetProcessorCount() : 1));
    }
    if (m_pRootRect) m_pRootRect->SetAlpha(std::min(1.0f, m_pRootRect->GetAlpha() + 0.016f));
    GameGUI* gui = GameGUI::Get();
    if (draw) {
      draw->SelectShader(true);
      draw->SetColor(1, 1, 1, 1);
      draw->SetTexture(gui ? gui->GetTexture(0) : nullptr);
      DrawSnappedQuad(0.0f, 0.0f, W, H);
      if (renderer) renderer->SetBlendMode(1);
      draw->SetTexture(gui ? gui->GetTexture(GameGUI::TEXTURE_LOADING_ICON) : nullptr);
      Application* app = Application::Get();
      const double seconds = app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
      const int32_t frame = int32_t(std::fmod(seconds * 16.0, 16.0));
      DrawScreenQuadUV(float(frame) / 16.0f, 0.0f, float(frame + 1) / 16.0f, 1.0f, 0.0f, H - 64.0f, 64.0f, 64.0f);
    }
    Scene* scene = CurrentScene();
    ResourceLoader* loader = ResourceLoader::Get();
    const bool loaderIdle = !loader || (loader->GetRequestCount() == 0 && loader->GetLoadsRunning() == 0);
    if ((!scene || !scene->IsLoading()) && loaderIdle) SetScreen(MMS_MAIN_MENU);
  }
  if (m_uIntroPhase < 4 && m_uVideoWidth > 0) {
    // The texture changes only when the video shows another frame (the
    // program runs many frames to each of the video's).
    const int64_t before = m_pVideo ? m_pVideo->GetShownFrame() : -1;
    if (m_pVideo && m_pVideo->Update(nullptr)) ++m_uIntroPhase;
    const int64_t shown = m_pVideo && m_pVideo->IsOpen() ? m_pVideo->GetShownFrame() : before;
    DynamicTexture* texture = VideoTexture();
    if (texture && draw) {
      WriteVideoTexture(shown);
      draw->SetColor(1, 1, 1, 1);
      draw->SelectShader(true);
      draw->SetTexture(texture);
      DrawSnappedQuad(0.0f, 0.0f, W, H);
    }
  }
}

// ---------------------------------------------------------------- main screen

void GUIMainMenu::EnterMainScreen() {
  if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->Disconnect();
  for (const MainButton& b : kMainButtons)
    if (std::strcmp(b.name, "CREDITS") != 0)
      if (FlashButton* button = AsButton(Child(m_apScreens[b.level].get(), b.name))) button->SetStateTo(BUTTON_NORMAL);
  Game* game = Game::Get();
  const int32_t mode = game ? game->GetGameMode() : 0;
  FlashItem* modeButton = mode == 0 ? FindItem(ITEM_LEVEL1, "COOP") : mode == 1 ? FindItem(ITEM_LEVEL1, "COMING_SOON") : nullptr;
  if (m_uLevel == 1) {
    SetFocus(modeButton, this);
    Play(GetScreen(ITEM_LEVEL1), 0);
  } else if (m_uLevel == 2) {
    SetHighlight(true, modeButton);
    SetFocus(FindItem(ITEM_LEVEL2, m_ePrevious == MMS_SERVER_LIST ? "JOIN" : "CREATE"), this);
    Play(GetScreen(ITEM_LEVEL2), 0);
  } else {
    m_uLevel = 0;
    SetFocus(FindItem(ITEM_LEVEL0, IsSteamReady() ? "PLAY_ONLINE" : "PLAY_OFFLINE"), this);
    Play(GetScreen(ITEM_LEVEL0), 0);
  }
}

void GUIMainMenu::UpdateMainScreen(uint32_t dt) {
  for (int32_t level : {ITEM_LEVEL0, ITEM_LEVEL1, ITEM_LEVEL2}) LocaliseChildren(GetScreen(level));
  SetButtonEnabled(IsSteamReady(), FindItem(ITEM_LEVEL0, "PLAY_ONLINE"));
  for (const char* name : {"OPTIONS", "EXIT"})
    if (FlashButton* button = AsButton(FindItem(ITEM_LEVEL0, name)))
      if (button->m_iState == BUTTON_DISABLED) button->SetStateTo(BUTTON_NORMAL);
  SetButtonEnabled(false, FindItem(ITEM_LEVEL1, "COMING_SOON"));
  SetButtonEnabled(false, FindItem(ITEM_LEVEL2, "QUICK_MATCH"));
  UpdateItem(GetScreen(ITEM_LEVEL0), dt);
  if (IsIntroPlaying(GetScreen(ITEM_LEVEL0))) return;
  UpdateItem(GetScreen(ITEM_LEVEL1), dt);
  UpdateItem(GetScreen(ITEM_LEVEL2), dt);
  if (m_eActive != m_eRequested) return;
  Game* game = Game::Get();
  const auto named = [&](int32_t level, const char* name) { return m_pFocused && m_pFocused == FindItem(level, name); };
  if ((m_pFocused && MenuInputAccept(m_pFocused)) || (MenuInputRight(false) && m_uLevel == 1)) {
    if (m_uLevel == 0) {
      if (named(0, "PLAY_ONLINE")) {
        m_uLevel = 1;
        Play(GetScreen(ITEM_LEVEL1), 0);
        FlashItem* online = m_pFocused;
        SetFocus(FindItem(ITEM_LEVEL1, "COOP"), this);
        SetHighlight(true, online);
        PressButton(false, online);
      } else if (named(0, "PLAY_OFFLINE")) {
        if (game) {
          game->SetGameMode(0);
          game->SetChosenCharacter(4);
          game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = 4;
          game->SetGameType(0);
        }
        PressButton(false, m_pFocused);
        if (game) game->SetFirstMap();
        SetScreen(MMS_CAMPAIGN);
      } else if (named(0, "OPTIONS")) {
        PressButton(false, m_pFocused);
        SetScreen(MMS_OPTIONS);
      } else if (named(0, "EXIT")) {
        PressButton(false, m_pFocused);
        ShowPopup("Exit_Ask", 3, &GUIMainMenu::OnExitConfirmed, nullptr);
      } else if (named(0, "CREDITS")) {
        PressButton(false, m_pFocused);
        m_bCreditsReturn = false;
        LoadCredits();
        SetScreen(MMS_CREDITS);
      }
    } else if (m_uLevel == 1) {
      const int32_t mode = named(1, "COOP") ? 0 : named(1, "COMING_SOON") ? 1 : -1;
      if (mode >= 0) {
        if (game) {
          game->SetGameMode(mode);
          game->SetChosenCharacter(0);
          game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = 0;
          game->SetGameType(1);
        }
        m_uLevel = 2;
        FlashItem* modeButton = m_pFocused;
        SetFocus(FindItem(ITEM_LEVEL2, "CREATE"), this);
        SetHighlight(true, modeButton);
        PressButton(false, modeButton);
        Play(GetScreen(ITEM_LEVEL2), 0);
      }
    } else {
      if (named(2, "CREATE")) {
        PressButton(false, m_pFocused);
        if (game) game->SetFirstMap();
        SetScreen(MMS_CAMPAIGN);
      } else if (named(2, "JOIN") || named(2, "QUICK_MATCH")) {
        PressButton(false, m_pFocused);
        // The server list's peer: a client without a lobby yet.
        if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) network->StartClient();
        SetScreen(MMS_SERVER_LIST);
      }
    }
  }
  const bool back = MenuInputBack();
  if (back || MenuInputLeft(false)) {
    if (m_uLevel == 1 && back) {
      m_uLevel = 0;
      Play(GetScreen(ITEM_LEVEL0), 0);
      SetHighlight(false, FindItem(ITEM_LEVEL0, "PLAY_ONLINE"));
      SetFocus(FindItem(ITEM_LEVEL0, IsSteamReady() ? "PLAY_ONLINE" : "PLAY_OFFLINE"), this);
    } else if (m_uLevel == 2) {
      Play(GetScreen(ITEM_LEVEL2), 2);
      m_uLevel = 1;
      for (const char* name : {"COOP", "COMING_SOON"})
        if (FlashButton* button = AsButton(FindItem(ITEM_LEVEL1, name)))
          if (button->m_iState == BUTTON_HIGHLIGHTED) SetFocus(button, this);
    }
  }
  NavigateList(this, m_aLevelLists[m_uLevel]);
}

void GUIMainMenu::DrawMainScreen() {
  if (m_uLevel == 0) {
    DrawScreen(GetScreen(ITEM_LEVEL0));
  } else {
    DrawScreen(GetScreen(ITEM_LEVEL1));
    DrawScreen(GetScreen(ITEM_LEVEL2));
  }
}

// ---------------------------------------------------------------- campaign

void GUIMainMenu::SetCampaignTexts() {
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  const char* campaign = kCampaignNames[std::min(m_uCampaign, MenuScreens::CAMPAIGN_COUNT - 1)];
  const std::string episode = GetMapName(map);
  SetCaption(FindItem(ITEM_CAMPAIGN, "CAMP_BTN"), campaign, true);
  SetCaption(FindItem(ITEM_CAMPAIGN, "EP_BTN"), episode, false);
  SetCaption(FindItem(ITEM_CAMPAIGN, "PERMiISSIONS"), kPermissionNames[m_uPermission & 1], true);
  SetText(FindItem(ITEM_CAMPAIGN, "CAMPAIGN_TITLE"), campaign, true);
  SetText(FindItem(ITEM_CAMPAIGN, "EPISODE_TITLE"), episode, false);
  SetText(FindItem(ITEM_CAMPAIGN, "EPISODE_TXT_DESC"), GetMapDescription(map), false);
}

void GUIMainMenu::UpdateCampaign(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_CAMPAIGN);
  LocaliseChildren(screen);
  UpdateItem(screen, dt);
  Game* game = Game::Get();
  if (IsIntroPlaying(screen)) {
    // Every visit starts on the first campaign, first episode, public.
    m_uCampaign = m_uEpisode = m_uPermission = 0;
    SetCampaignTexts();
    return;
  }
  const auto item = [&](const char* name) { return FindItem(ITEM_CAMPAIGN, name); };
  FlashItem *campButton = item("CAMP_BTN"), *epButton = item("EP_BTN"), *permission = item("PERMiISSIONS");
  FlashItem *back = item("BACK_BTN"), *next = item("NEXT_BTN");
  const bool online = game && game->GetGameType() == 1;
  if (m_eActive != m_eRequested) return;
  if (MenuInputBack()) SetScreen(MMS_MAIN_MENU);
  const auto focused = [&](FlashItem* it) { return it && m_pFocused == it; };
  const bool permissionOff = !online || IsDisabled(permission);
  // Focus moves.
  if (MenuInputUp()) {
    if (focused(epButton)) SetFocus(campButton, this);
    else if (focused(permission)) SetFocus(epButton, this);
    else if (focused(back) || focused(next)) SetFocus(permissionOff ? epButton : permission, this);
  } else if (MenuInputDown()) {
    if (focused(campButton)) SetFocus(epButton, this);
    else if (focused(epButton)) SetFocus(permissionOff ? next : permission, this);
    else if (focused(permission)) SetFocus(next, this);
  } else if (MenuInputLeft(false) && focused(next)) {
    SetFocus(back, this);
  } else if (MenuInputRight(false) && focused(back)) {
    SetFocus(next, this);
  }
  for (FlashItem* it : {campButton, epButton, permission, back, next})
    if (it && !(it == permission && permissionOff)) FocusOnHover(it, this);
  // The arrows under the mouse: one click sound, the value button shown pressed.
  const auto arrow = [&](const char* name, FlashItem* value) {
    FlashItem* a = item(name);
    if (!a || !IsClicked(a)) return false;
    SetFocus(value, this);
    PressButton(false, a);
    PressButton(true, value);
    return true;
  };
  const uint32_t lastCampaign = MenuScreens::CAMPAIGN_COUNT - 1, lastEpisode = MenuScreens::EPISODE_COUNT - 1;
  if (m_uCampaign > 0 && arrow("CAMP_L", campButton)) --m_uCampaign, m_uEpisode = 0;
  if (m_uCampaign < lastCampaign && arrow("CAMP_R", campButton)) ++m_uCampaign, m_uEpisode = 0;
  if (m_uEpisode > 0 && arrow("EP_L", epButton)) --m_uEpisode;
  if (m_uEpisode < lastEpisode && arrow("EP_R", epButton)) ++m_uEpisode;
  if (online && arrow("PER_L", permission)) m_uPermission ^= 1;
  if (online && arrow("PER_R", permission)) m_uPermission ^= 1;
  // The keys on the focused value button: the arrow and the button, each with its click.
  const auto step = [&](const char* name, FlashItem* value) {
    PressButton(false, item(name));
    PressButton(false, value);
  };
  if (focused(campButton)) {
    if (MenuInputLeft(false) && m_uCampaign > 0) step("CAMP_L", campButton), --m_uCampaign, m_uEpisode = 0;
    if (MenuInputRight(false) && m_uCampaign < lastCampaign) step("CAMP_R", campButton), ++m_uCampaign, m_uEpisode = 0;
  } else if (focused(epButton)) {
    if (MenuInputLeft(false) && m_uEpisode > 0) step("EP_L", epButton), --m_uEpisode;
    if (MenuInputRight(false) && m_uEpisode < lastEpisode) step("EP_R", epButton), ++m_uEpisode;
  }
  // The lobby's permission: offline a private game with its controls off.
  if (!online) {
    for (const char* name : {"PER_L", "PER_R", "PERMiISSIONS"}) SetButtonEnabled(false, item(name));
    m_uPermission = 1;
  } else {
    for (const char* name : {"PER_L", "PER_R", "PERMiISSIONS"}) SetButtonEnabled(true, item(name));
    if (focused(permission)) {
      if (MenuInputLeft(false)) step("PER_L", permission), m_uPermission ^= 1;
      if (MenuInputRight(false)) step("PER_R", permission), m_uPermission ^= 1;
    }
  }
  SetButtonEnabled(m_uCampaign > 0, item("CAMP_L"));
  SetButtonEnabled(m_uCampaign < lastCampaign, item("CAMP_R"));
  SetButtonEnabled(m_uEpisode > 0, item("EP_L"));
  SetButtonEnabled(m_uEpisode < lastEpisode, item("EP_R"));
  SetCampaignTexts();
  // The game's map follows the choice every frame.
  if (game) game->SetMapIndex(uint32_t(MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode)));
  if (m_eRequested != MMS_CAMPAIGN || !m_pFocused || !MenuInputAccept(m_pFocused)) return;
  if (focused(back)) {
    PressButton(false, back);
    SetScreen(MMS_MAIN_MENU);
  } else if (focused(next)) {
    PressButton(false, next);
    if (!online) {
      // Offline the player chooses a character in the lobby first.
      SetScreen(MMS_LOBBY);
      return;
    }
    IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get();
    if (network && network->StartServer(m_uPermission != 0)) SetScreen(MMS_LOBBY);
  } else {
    // A value button: a second accept goes on.
    SetFocus(next, this);
  }
}

void GUIMainMenu::DrawCampaign() {
  DrawScreen(GetScreen(ITEM_CAMPAIGN));
  FlashItem* image = FindItem(ITEM_CAMPAIGN, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (!image || !gui) return;
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
  DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  if (MenuScreens::IsMissionDone(map)) DrawItemQuad(image, gui->GetTexture(GameGUI::TEXTURE_MISSION_COMPLETE));
}

// ---------------------------------------------------------------- lobby

namespace {

IMenuNetwork* MenuNetwork() { return ServiceSlot<IMenuNetwork>::Get(); }
bool IsOnlineGame() {
  Game* game = Game::Get();
  return game && game->GetGameType() == 1;
}
// The host of an online game, or an offline game: it decides the start.
bool DecidesStart() {
  IMenuNetwork* network = MenuNetwork();
  return !IsOnlineGame() || (network && network->IsHost());
}
Font* LabelFont(FlashItem* item) {
  const auto* label = item && item->m_iKind == KIND_LABEL ? static_cast<FlashLabel*>(item) : nullptr;
  return GetMenuFont(float(label && label->m_iSize > 0 ? label->m_iSize : 24), 0);
}
// The label's on-screen width in menu units.
float LabelWidth(FlashItem* item) {
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  return item ? item->m_HitRect.width / s : 0.0f;
}
void SetLocalCharacter(int32_t character) {
  Game* game = Game::Get();
  if (!game) return;
  game->SetChosenCharacter(character);
  game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = uint8_t(character);
}
// The renderer's world matrix: menu units at the menu's scale from (x, y) in pixels.
void SetTextFrame(float x, float y) {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  Matrix world;
  world.m[0][0] = MenuScreenScale.x > 0.0f ? MenuScreenScale.x : 1.0f;
  world.m[1][1] = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  world.m[3][0] = x;
  world.m[3][1] = y;
  renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
}
void ResetTextFrame() {
  if (Renderer* renderer = Renderer::Get()) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
}
std::string FontText(const std::string& text) {
  Game* game = Game::Get();
  return game ? game->Utf8ToFontText(text.c_str()) : text;
}
// The push-to-talk key: Control, or pad 0's left thumb button.
bool PushToTalkHeld() {
  const MenuInputState& in = CurrentMenuInput();
  return (in.keys[17] & 4) != 0 || (in.padConnected && (in.padNow & 0x40u) != 0);
}

}  // namespace

void GUIMainMenu::OnForceStart() {
  GameGUI* gui = GameGUI::Get();
  if (GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr) menu->m_bForceStart = true;
}

void GUIMainMenu::OnJoinCancelled() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik joining cancelled");
  if (IMenuNetwork* network = MenuNetwork()) network->StartClient();
  GameGUI* gui = GameGUI::Get();
  if (GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr) menu->SetScreen(MMS_SERVER_LIST);
}

void GUIMainMenu::ClosePopup() {
  FlashContainer* popup = AsContainer(GetPopup(m_uPopupMode));
  if (!popup || popup->GetAnimationIndex() == 2) return;
  popup->PlayAnimation(2, true);
  GameGUI::SetPaused(false);
}

void GUIMainMenu::AddLobbyChatText(const std::string& text) {
  if (text.empty()) return;
  m_sLobbyChat += text;
  if (m_sLobbyChat.back() != '\n') m_sLobbyChat += '\n';
  // Only the last lines are ever shown; the history stays small.
  m_sLobbyChat = OnlineScreens::KeepLastLines(m_sLobbyChat, 32);
}

void GUIMainMenu::CycleCharacter(bool next) {
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  if (!IsOnlineGame() || !network) {
    SetLocalCharacter(OnlineScreens::StepCharacter(game ? game->GetChosenCharacter() : 4, next));
    return;
  }
  network->CycleCharacter(next);
}

void GUIMainMenu::UpdateLobby(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_LOBBY);
  LocaliseChildren(screen);
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  const bool online = IsOnlineGame() && network;
  const auto item = [&](const char* name) { return FindItem(ITEM_LOBBY, name); };
  FlashItem* ready = item("READY");
  Caption(ready, DecidesStart() ? "StartGame" : "Ready");
  UpdateItem(screen, dt);
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  SetText(item("MAPNAME_TXT"), GetMapName(map), false);
  SetText(item("MAPDETAILS_TXT_DESC"), GetMapDescription(map), false);
  const int32_t chosen = game ? game->GetChosenCharacter() : 4;
  SetText(item("CHARACTER_NAME_TXT"), GetCharacterName(((chosen % 5) + 5) % 5), false);
  SetText(item("CHARDEATILS_TXT_DESC"), GetCharacterDescription(((chosen % 5) + 5) % 5), false);
  if (game && DecidesStart()) {
    const std::vector<MapListEntry>& maps = game->GetMapList();
    const int32_t index = game->GetMapIndex();
    if (index >= 0 && size_t(index) < maps.size()) game->SetScene(maps[size_t(index)].sName.c_str());
  }
  const std::vector<OnlineScreens::BoardRowView> rows =
      online ? network->GetBoardRows() : std::vector<OnlineScreens::BoardRowView>();
  const OnlineScreens::BoardRowView* own = nullptr;
  for (const OnlineScreens::BoardRowView& row : rows)
    if (row.own) own = &row;
  // The host's decisions on this peer's row reach it through the board.
  if (own && own->character != chosen) SetLocalCharacter(own->character);
  // Names from the network and the platform pass the font map before they are fitted.
  const std::string playerName = game ? game->GetPlayerName() : std::string();
  FlashItem* nameLabel = item("PLAYER_NAME_TXT");
  SetText(nameLabel, FitTextToWidth(LabelFont(nameLabel), FontText(own ? own->name : playerName), 256.0f), false);
  m_aLobbySlots = OnlineScreens::ChooseLobbySlots(rows, online, game ? game->GetChosenCharacter() : 4, playerName,
                                                  PushToTalkHeld());
  if (std::string places = OnlineScreens::DescribeLobbySlots(m_aLobbySlots); places != m_sLobbyRowsLogged) {
    m_sLobbyRowsLogged = std::move(places);
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik lobby rows [%s]", m_sLobbyRowsLogged.c_str());
  }
  char name[32];
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const OnlineScreens::LobbySlot& slot = m_aLobbySlots[size_t(i - 1)];
    std::snprintf(name, sizeof(name), "PLAYER%i_ICON", i);
    Play(item(name), slot.icon);
    std::snprintf(name, sizeof(name), "PLAYER%i_CHECK", i);
    Play(item(name), slot.check);
    std::snprintf(name, sizeof(name), "PLAYER%i_NAME_TXT", i);
    FlashItem* label = item(name);
    SetText(label, FitTextToWidth(LabelFont(label), FontText(slot.name), LabelWidth(label)), false);
  }
  if (IsIntroPlaying(screen) || m_eActive != m_eRequested) return;
  FlashItem* back = item("BACK_BTN");
  // Enter (when no chat line is typed) presses the focused button.
  const bool enter = EnterPressed();
  if (MenuInputBack() || IsClicked(back) || (enter && back && m_pFocused == back)) {
    PressButton(false, back);
    if (!online || network->IsHost() || !network->IsConnectedClient()) {
      SetScreen(MMS_CAMPAIGN);
      LeaveNetworkGame();
    } else {
      // A client leaves its host and goes back to the server list with a fresh client.
      SetScreen(MMS_SERVER_LIST);
      network->Disconnect();
      network->StartClient();
    }
    return;
  }
  if (MenuInputLeft(false) || IsClicked(item("CHAR_L"))) {
    PressButton(false, item("CHAR_L"));
    CycleCharacter(false);
  }
  if (MenuInputRight(false) || IsClicked(item("CHAR_R"))) {
    PressButton(false, item("CHAR_R"));
    CycleCharacter(true);
  }
  std::vector<FlashItem*> list;
  for (FlashItem* it : {ready, back})
    if (it) list.push_back(it);
  NavigateList(this, list);
  const MenuInputState& in = CurrentMenuInput();
  const bool padStart = in.padConnected && (((in.padNow & ~in.padBefore) & 0x1010u) != 0);
  const bool enterOnReady = enter && ready && m_pFocused == ready;
  if (!padStart && !IsClicked(ready) && !enterOnReady && !m_bForceStart) return;
  if (!online) {
    PressButton(false, ready);
    if (game && game->GetChosenCharacter() == 4) SetLocalCharacter(std::rand() % 4);
    SetScreen(MMS_START_GAME);
    return;
  }
  if (!network->IsHost()) {
    PressButton(false, ready);
    network->SetReady(!(own && own->state == OnlineScreens::ROW_READY));
    return;
  }
  int32_t notReady = 0;
  const OnlineScreens::HostStart start = OnlineScreens::CheckHostStart(rows, m_bForceStart, &notReady);
  if (start == OnlineScreens::HostStart::PLAY_ALONE) {
    ShowPopup("PlayAlone", 3, &GUIMainMenu::OnForceStart, nullptr);
    return;
  }
  if (start == OnlineScreens::HostStart::FORCE_START) {
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik %d player(s) not ready", notReady);
    ShowPopup("ForceStart", 3, &GUIMainMenu::OnForceStart, nullptr);
    return;
  }
  m_bForceStart = false;
  std::vector<OnlineScreens::BoardRowView> assigned = rows;
  const int32_t mode = game ? game->GetGameMode() : 0;
  for (size_t i : OnlineScreens::AssignMissingCharacters(assigned, mode,
                                                         [](uint32_t n) { return uint32_t(std::rand()) % n; })) {
    network->SetRowCharacter(assigned[i].guid, assigned[i].character);
    if (assigned[i].own) SetLocalCharacter(assigned[i].character);
  }
  SetScreen(MMS_START_GAME);
}

void GUIMainMenu::DrawLobby() {
  FlashContainer* screen = GetScreen(ITEM_LOBBY);
  DrawScreen(screen);
  if (!screen) return;
  FlashItem* input = FindItem(ITEM_LOBBY, "CHAT_TXT_DESC");
  FlashItem* history = FindItem(ITEM_LOBBY, "CHATTEXT_TXT_DESC");
  if (!IsIntroPlaying(screen) && input && history) DrawChatBox(input, history);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  FlashItem* image = FindItem(ITEM_LOBBY, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (image && gui) {
    const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
    const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
    DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  }
  ResetTextFrame();
  if (IsOnlineGame()) DrawVoiceIcons(ITEM_LOBBY);
  // The character preview in its place once the screen has come in: its
  // anims have ended, or it plays its idle anim, which may loop.
  FlashItem* place = FindItem(ITEM_LOBBY, "CHARACTER_PLACE");
  Game* game = Game::Get();
  const bool cameIn = screen->IsAnimationFinished() || screen->GetAnimationIndex() == 1;
  if (place && m_bPreviewShown && cameIn && game && game->GetState() == GS_MENU) {
    const Rect& r = place->m_HitRect;
    const float aspect = BackBufferHeight() > 0.0f ? BackBufferWidth() / BackBufferHeight() : 1.0f;
    m_Preview.Place(int32_t(r.x + r.width * 0.5f - r.height * aspect * 0.5f), int32_t(r.y),
                    int32_t(r.height * aspect), int32_t(r.height), place->m_Transform.color.a);
    m_Preview.Render(game->GetChosenCharacter(), FrameSeconds());
  } else {
    m_Preview.Switch(false);
  }
}

void GUIMainMenu::DrawVoiceIcons(int32_t screen) {
  GameGUI* gui = GameGUI::Get();
  IScreenDraw* draw = GetScreenDraw();
  if (!gui || !draw) return;
  char name[32];
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const int32_t voice = m_aLobbySlots[size_t(i - 1)].voice;
    std::snprintf(name, sizeof(name), "PLAYER%i_ICON", i);
    FlashItem* icon = FindItem(screen, name);
    if (!icon || voice == OnlineScreens::VOICE_NONE) continue;
    const Rect& r = icon->m_HitRect;
    draw->SelectShader(true);
    draw->SetColor(1, 1, 1, 1);
    draw->SetTexture(gui->GetTexture(uint32_t(voice)));
    DrawScreenQuad(r.x, r.y + 0.8f * r.height, 0.2f * r.width, 0.2f * r.height);
  }
}

void GUIMainMenu::DrawChatBox(FlashItem* input, FlashItem* history) {
  Font* font = GetChatFont(26);
  if (!font) return;
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  const float width = input->m_HitRect.width / s;
  // The history keeps its last 7 wrapped lines.
  m_sLobbyChat = OnlineScreens::KeepLastLines(font->WrapText(m_sLobbyChat.c_str(), Vector2(width, 100000.0f)), 7);
  SetTextFrame(history->m_HitRect.x, history->m_HitRect.y);
  if (!m_sLobbyChat.empty()) font->DrawText(m_sLobbyChat.c_str(), Vector4(1, 1, 1, 1), Vector2(0.0f, 20.0f), true);
  // The input line ends visible; a cursor blinks at 2 Hz.
  Application* app = Application::Get();
  const double seconds = app && app->GetTimer() ? double(app->GetTimer()->GetElapsed()) * 1e-6 : 0.0;
  std::string line = m_sChatInput;
  if (line.size() < 64 && (int64_t(seconds * 4.0) & 1) != 0) line += "|";
  if (!line.empty()) {
    const float offset = std::max(0.0f, float(font->MeasureText(line.c_str())) - width);
    SetTextFrame(input->m_HitRect.x, input->m_HitRect.y);
    font->DrawText(line.c_str(), Vector4(1, 1, 1, 1), Vector2(-offset, 24.0f), true);
  }
  ResetTextFrame();
}

// ---------------------------------------------------------------- server list

void GUIMainMenu::UpdateServerList(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_SERVERS);
  LocaliseChildren(screen);
  UpdateItem(screen, dt);
  if (IsIntroPlaying(screen)) return;
  IMenuNetwork* network = MenuNetwork();
  const std::vector<OnlineScreens::ServerEntry> list =
      network ? network->GetLobbyList() : std::vector<OnlineScreens::ServerEntry>();
  m_uSelectedLobby = OnlineScreens::KeepSelection(list, m_uSelectedLobby);
  if (MenuInputUp()) m_uSelectedLobby = OnlineScreens::StepSelection(list, m_uSelectedLobby, -1);
  if (MenuInputDown()) m_uSelectedLobby = OnlineScreens::StepSelection(list, m_uSelectedLobby, 1);
  for (const OnlineScreens::ServerEntry& entry : list)
    if (entry.lobbyId == m_uSelectedLobby) {
      const int32_t map = std::max(0, entry.mapIndex);
      m_uCampaign = uint32_t(map / 3);
      m_uEpisode = uint32_t(map % 3);
    }
  if (m_eActive != m_eRequested) return;
  FlashItem* back = FindItem(ITEM_SERVERS, "BACK_BTN");
  FlashItem* join = FindItem(ITEM_SERVERS, "JOIN_BTN");
  for (FlashItem* it : {back, join})
    if (it) FocusOnHover(it, this);
  // The rows under the mouse: a click selects, a double click on the selected one joins.
  FlashItem* names = FindItem(ITEM_SERVERS, "SERVER_COL_TXT");
  FlashItem* maps = FindItem(ITEM_SERVERS, "MAP_COL_TXT");
  const MenuInputState& in = CurrentMenuInput();
  if (names && maps && (in.leftButton & (1 | 8)) != 0) {
    const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
    const int32_t row = OnlineScreens::HoveredRow(in.mouseX, in.mouseY, names->m_HitRect.x,
                                                  maps->m_HitRect.x + maps->m_HitRect.width, names->m_HitRect.y, s,
                                                  list.size());
    if (row >= 0) {
      const uint64_t lobby = list[size_t(row)].lobbyId;
      if (lobby == m_uSelectedLobby && (in.leftButton & 8) != 0) {
        JoinSelectedLobby();
        return;
      }
      m_uSelectedLobby = lobby;
    }
  }
  if ((MenuInputAccept(m_pFocused) || IsClicked(join)) && m_uSelectedLobby != 0) {
    PressButton(false, join);
    JoinSelectedLobby();
    return;
  }
  if (MenuInputBack() || IsClicked(back)) {
    PressButton(false, back);
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
}

void GUIMainMenu::JoinSelectedLobby() {
  Game* game = Game::Get();
  const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
  if (game && map >= 0 && size_t(map) < game->GetMapList().size()) {
    char file[160];
    std::snprintf(file, sizeof(file), "gui/maps/%s_loading.png", game->GetMapList()[size_t(map)].sName.c_str());
    GUILoading::LoadingImage = LoadGUITexture(file);
    GUILoading::LoadingTitle = GetMapDescription(map);
    GUILoading::LoadingText = GetMapLoadingText(map);
  }
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik joining lobby %llx", static_cast<unsigned long long>(m_uSelectedLobby));
  if (IMenuNetwork* network = MenuNetwork()) network->JoinLobby(m_uSelectedLobby);
  ShowPopup("JoiningGame", 1, nullptr, &GUIMainMenu::OnJoinCancelled);
}

void GUIMainMenu::DrawServerList() {
  DrawScreen(GetScreen(ITEM_SERVERS));
  FlashItem* names = FindItem(ITEM_SERVERS, "SERVER_COL_TXT");
  FlashItem* players = FindItem(ITEM_SERVERS, "PLAYERS_COL_TXT");
  FlashItem* pings = FindItem(ITEM_SERVERS, "PING_COL_TXT");
  FlashItem* maps = FindItem(ITEM_SERVERS, "MAP_COL_TXT");
  for (FlashItem* label : {names, players, pings, maps}) SetText(label, "", false);
  IMenuNetwork* network = MenuNetwork();
  const std::vector<OnlineScreens::ServerEntry> list =
      network ? network->GetLobbyList() : std::vector<OnlineScreens::ServerEntry>();
  FlashItem* friendIcon = FindItem(ITEM_SERVERS, "F_ICON");
  const float s = MenuScreenScale.y > 0.0f ? MenuScreenScale.y : 1.0f;
  m_aServerRows = OnlineScreens::ChooseServerRows(list, m_uSelectedLobby, names ? names->m_HitRect.y : 0.0f,
                                                  friendIcon ? friendIcon->m_HitRect.y : 0.0f, s,
                                                  [](int32_t map) { return GetMapName(map); });
  if (std::string rows = OnlineScreens::DescribeServerRows(m_aServerRows); rows != m_sServerRowsLogged) {
    m_sServerRowsLogged = std::move(rows);
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik server list [%s]", m_sServerRowsLogged.c_str());
  }
  Font* font = LabelFont(names);
  IScreenDraw* draw = GetScreenDraw();
  const MenuInputState& in = CurrentMenuInput();
  const int32_t hovered = names && maps ? OnlineScreens::HoveredRow(in.mouseX, in.mouseY, names->m_HitRect.x,
                                                                    maps->m_HitRect.x + maps->m_HitRect.width,
                                                                    names->m_HitRect.y, s, m_aServerRows.size())
                                        : -1;
  for (size_t k = 0; k < m_aServerRows.size(); ++k) {
    const OnlineScreens::ServerRow& row = m_aServerRows[k];
    Vector4 colour = row.selected ? Vector4(1.0f, 1.0f, 0.6f, 1.0f) : Vector4(0.6f, 0.6f, 0.6f, 1.0f);
    if (int32_t(k) == hovered && !row.selected) colour = Vector4(0.8f, 0.8f, 0.6f, 1.0f);
    const float y = OnlineScreens::ROW_STEP * float(k);
    if (draw) draw->SelectShader(true);
    const auto cell = [&](FlashItem* label, const std::string& text) {
      if (!label || !font || text.empty()) return;
      SetTextFrame(label->m_HitRect.x, label->m_HitRect.y);
      font->DrawText(text.c_str(), colour, Vector2(0.0f, y), true);
    };
    cell(names, FitTextToWidth(font, FontText(row.name), LabelWidth(names)));
    cell(players, row.players);
    cell(pings, row.ping);
    cell(maps, row.map);
    ResetTextFrame();
    GameGUI* gui = GameGUI::Get();
    if (row.friendIcon && friendIcon && gui && draw) {
      draw->SelectShader(true);
      draw->SetColor(1, 1, 1, 1);
      draw->SetTexture(gui->GetTexture(GameGUI::TEXTURE_FRIEND_ICON));
      const Rect& r = friendIcon->m_HitRect;
      DrawScreenQuad(r.x, row.iconTop, r.width, r.height);
    }
  }
  ResetTextFrame();
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  FlashItem* image = FindItem(ITEM_SERVERS, "CAMPAIGN_IMG");
  GameGUI* gui = GameGUI::Get();
  if (image && gui && m_uSelectedLobby != 0) {
    const int32_t map = MenuScreens::CampaignMapIndex(m_uCampaign, m_uEpisode);
    const std::vector<BaseTexture*>& images = gui->GetLobbyImages();
    DrawItemQuad(image, size_t(map) < images.size() ? images[size_t(map)] : nullptr);
  }
}

// ---------------------------------------------------------------- mission end

void GUIMainMenu::UpdateMissionEnd(uint32_t dt) {
  FlashContainer* screen = GetScreen(ITEM_MISSION_END);
  LocaliseChildren(screen);
  ObjectiveSystem* system = ObjectiveSystem::Get();
  const bool won = system && system->IsMissionWon() && !system->IsMissionLost();
  SetLabel(FindItem(ITEM_MISSION_END, "MISSION_COMPLETE"), won ? "MissionComplete" : "MissionFailed");
  UpdateItem(screen, dt);
  char name[32];
  const auto player = [&](const char* format, int32_t i) {
    std::snprintf(name, sizeof(name), format, i);
    return FindItem(ITEM_MISSION_END, name);
  };
  Game* game = Game::Get();
  IMenuNetwork* network = MenuNetwork();
  const int32_t gameType = game ? game->GetGameType() : 0, mapIndex = game ? game->GetMapIndex() : 0;
  const bool client = gameType == 1 && IsNetworkClient();
  const MenuScreens::MissionEndButtons offer = MenuScreens::ChooseMissionEndButtons(won, mapIndex, gameType, client);
  FlashItem* next = FindItem(ITEM_MISSION_END, "RESTART_MISSION");
  FlashItem* again = FindItem(ITEM_MISSION_END, "BACK_TO_LOBBY");
  FlashItem* main = FindItem(ITEM_MISSION_END, "MAIN_MENU");
  SetShown(next, offer.restartVisible);
  SetShown(again, offer.lobbyVisible);
  SetButtonEnabled(offer.restartEnabled, next);
  // Offline the one player's row; online one row per board row, scored by the slot of its character.
  std::array<OnlineScreens::ResultRow, OnlineScreens::SLOT_COUNT> rows{};
  std::vector<OnlineScreens::BoardRowView> board;
  if (gameType == 1 && network) board = network->GetBoardRows();
  if (game && gameType == 1) {
    std::array<OnlineScreens::SlotScore, OnlineScreens::SLOT_COUNT> slots{};
    for (size_t i = 0; i < slots.size(); ++i) {
      const PlayerSlot& slot = game->GetSlot(int32_t(i));
      slots[i] = {slot.IsOccupied(), uint8_t(slot.uCreatureType), slot.iScore, slot.iKills};
    }
    rows = OnlineScreens::ChooseResultRows(board, slots);
  } else if (game) {
    rows[0] = {true, game->GetChosenCharacter() + 1, game->GetPlayerName(),
               game->GetSlot(0).iScore, game->GetSlot(0).iKills};
  }
  m_aLobbySlots = OnlineScreens::ChooseLobbySlots(board, gameType == 1, game ? game->GetChosenCharacter() : 4, "",
                                                  PushToTalkHeld());
  for (int32_t i = 1; i <= int32_t(OnlineScreens::SLOT_COUNT); ++i) {
    const OnlineScreens::ResultRow& row = rows[size_t(i - 1)];
    ShowAnim(player("PLAYER%i_ICON", i), row.shown ? row.icon : 0);
    FlashItem* label = player("PLAYER%i_NAME_TXT", i);
    SetText(label, row.shown ? FitTextToWidth(LabelFont(label), FontText(row.name), 200.0f) : "", false);
    SetText(player("P%i_SCORE", i), row.shown ? std::to_string(row.score) : "", false);
    SetText(player("P%i_KILLS", i), row.shown ? std::to_string(row.kills) : "", false);
  }
  if (IsIntroPlaying(screen) || m_eActive != m_eRequested) return;
  std::vector<FlashItem*> list;
  for (FlashItem* item : {next, again, main})
    if (item && item->m_bVisible) list.push_back(item);
  NavigateList(this, list);
  if (MenuInputBack()) {
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
  const MenuInputState& in = CurrentMenuInput();
  const bool padChoice = in.padConnected && (((in.padNow & ~in.padBefore) & 0x1010u) != 0);
  bool clicked = padChoice || EnterPressed();
  for (FlashItem* item : list) clicked = clicked || IsClicked(item);
  if (!clicked || !m_pFocused) return;
  if (m_pFocused == next && next->m_bVisible && !IsDisabled(next)) {
    PressButton(false, next);
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik -- NextMission --");
    if (offer.ending) {
      // The campaign is over: every peer shows the ending.
      if (gameType == 1)
        if (IGameNetwork* network = GetGameNetwork()) network->SendGameEvent(16, 0, 0);
      SetScreen(MMS_ENDING);
    } else if (game) {
      CV_LOG(LOG_INFO, "Info: %s", "|Zenvik settings current map to %d (was %d)", mapIndex + 1, mapIndex);
      game->SetMapIndex(uint32_t(mapIndex + 1));
      SetScreen(MMS_START_GAME);
    }
  } else if (m_pFocused == again && again->m_bVisible) {
    PressButton(false, again);
    CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik -- RestartMission --");
    SetScreen(MMS_START_GAME);
  } else if (m_pFocused == main) {
    PressButton(false, main);
    LeaveNetworkGame();
    SetScreen(MMS_MAIN_MENU);
  }
}

void GUIMainMenu::DrawMissionEnd() {
  FlashContainer* screen = GetScreen(ITEM_MISSION_END);
  DrawScreen(screen);
  FlashItem* input = FindItem(ITEM_MISSION_END, "CHAT_TXT_DESC");
  FlashItem* history = FindItem(ITEM_MISSION_END, "CHATTEXT_TXT_DESC");
  if (screen && !IsIntroPlaying(screen) && input && history) DrawChatBox(input, history);
  Game* game = Game::Get();
  if (game && game->GetGameType() == 1) DrawVoiceIcons(ITEM_MISSION_END);
}

// ---------------------------------------------------------------- credits and ending

void GUIMainMenu::LoadCredits() {
  Config* config = Config::Get();
  char file[64];
  std::snprintf(file, sizeof(file), CREDITS_FILE, CharacterMap::GetLanguageCode(config ? config->m_iLanguage : 0));
  LoadCreditsFile(file);
}

bool GUIMainMenu::LoadCreditsFile(const char* file) {
  m_aCreditLines.clear();
  m_aCreditHeadings.clear();
  FileSystem* files = FileSystem::Get();
  std::string bytes;
  if (!file || !files || !files->Exists(file) || !files->ReadWholeFile(file, bytes)) {
    CV_LOG(LOG_ERROR, "GUIMainMenu->ERROR: %s", "The credits file %s cannot be read", file ? file : "");
    return false;
  }
  Game* game = Game::Get();
  MenuScreens::CreditsText text =
      MenuScreens::ReadCreditsText(bytes, file, game ? game->GetCharacterMap() : CharacterMap::Shared());
  m_aCreditLines = std::move(text.lines);
  m_aCreditHeadings = std::move(text.headings);
  return true;
}

void GUIMainMenu::DrawCredits() {
  const float alpha = std::min(m_fCreditsClock * 0.5f, 1.0f);
  m_fCreditsClock += MenuScreens::CreditsStep(FrameSeconds());
  const float bottom = DrawCreditsPage(MenuScreens::CREDITS_START_Y - MenuScreens::CREDITS_SPEED * m_fCreditsClock, alpha);
  if (bottom < MenuScreens::CREDITS_END_Y && m_eRequested == MMS_CREDITS) EndCredits();
}

float GUIMainMenu::DrawCreditsPage(float top, float backgroundAlpha) {
  IScreenDraw* draw = GetScreenDraw();
  Renderer* renderer = Renderer::Get();
  GameGUI* gui = GameGUI::Get();
  if (draw) {
    draw->SelectShader(true);
    draw->SetColor(1, 1, 1, backgroundAlpha);
    draw->SetTexture(gui ? gui->GetTexture(GameGUI::TEXTURE_CREDITS_BACKGROUND) : nullptr);
    if (renderer) renderer->SetBlendMode(1);
    DrawSnappedQuad(0.0f, 0.0f, BackBufferWidth(), BackBufferHeight());
  }
  Font* headingFont = GetMenuFont(45, 0);
  Font* bodyFont = GetMenuFont(40, 0);
  if (renderer) {
    // x = 0 is the middle of the screen, in the menu's scale.
    Matrix world;
    world.m[0][0] = MenuScreenScale.x;
    world.m[1][1] = MenuScreenScale.y;
    world.m[3][0] = BackBufferWidth() * 0.5f;
    renderer->SetMatrix(Renderer::MATRIX_WORLD, world);
  }
  float y = top;
  const float screenBottom = MenuScreenScale.y > 0.0f ? BackBufferHeight() / MenuScreenScale.y : 1080.0f;
  for (size_t i = 0; i < m_aCreditLines.size(); ++i) {
    const bool heading = m_aCreditHeadings[i];
    const float advance = heading ? 45.0f : 40.0f;
    // Only the lines on the screen are drawn.
    Font* font = heading ? headingFont : bodyFont;
    if (font && y > -advance && y < screenBottom && !m_aCreditLines[i].empty()) {
      const char* line = m_aCreditLines[i].c_str();
      const float left = -0.5f * float(font->MeasureText(line));
      const float d = heading ? 3.0f : 2.0f;
      font->DrawText(line, Vector4(0, 0, 0, 1), Vector2(left + d, y + d));
      font->DrawText(line, heading ? Vector4(1.0f, 0.996f, 0.765f, 1.0f) : Vector4(0.91f, 0.918f, 0.898f, 1.0f),
                     Vector2(left, y));
    }
    y += advance;
  }
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  return y;
}

void GUIMainMenu::EndCredits() {
  IAchievements* achievements = GetAchievements();
  const bool completed = achievements && achievements->CompleteAchievement(CREDITS_ACHIEVEMENT);
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik credits ended; %s %s", CREDITS_ACHIEVEMENT,
         completed ? "completed" : "not kept (no achievements)");
  // The credits after the ending go back to the results.
  if (m_bCreditsReturn)
    SetScreen(MMS_MISSION_END);
  else
    SetScreen(MMS_MAIN_MENU);
  m_bCreditsReturn = false;
}

void GUIMainMenu::UpdateEnding() {
  GameGUI* gui = GameGUI::Get();
  GUILoading* loading = gui ? gui->GetLoadingScreen() : nullptr;
  if (loading) {
    GUILoading::LoadingAlpha = MenuScreens::EndingAlpha(m_fEndingClock);
    GUILoading::LoadingImage = gui->GetTexture(GameGUI::TEXTURE_ENDING);
    GUILoading::LoadingTitle = GetMapDescription(MenuScreens::ENDING_TEXTS);
    GUILoading::LoadingText = GetMapLoadingText(MenuScreens::ENDING_TEXTS);
    loading->SetSize(BackBufferWidth(), BackBufferHeight());
    loading->Render();
    GUILoading::LoadingAlpha = 1.0f;
  }
  m_fEndingClock += FrameSeconds();
  if (m_fEndingClock > MenuScreens::ENDING_SECONDS && m_eRequested == MMS_ENDING) {
    m_bCreditsReturn = true;
    LoadCredits();
    SetScreen(MMS_CREDITS);
  }
}

void GUIMainMenu::StartGame() {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik MMS_START_GAME");
  Game* game = Game::Get();
  if (game) {
    const std::vector<MapListEntry>& maps = game->GetMapList();
    const int32_t index = game->GetMapIndex();
    const std::string name = index >= 0 && size_t(index) < maps.size() ? maps[size_t(index)].sName : "";
    CV_LOG(LOG_INFO, "Info: %s", "|Zenvik SetScene('%s')", name.c_str());
    if (game->GetGameType() == 0) {
      game->Load(name.c_str());
    } else if (IMenuNetwork* network = ServiceSlot<IMenuNetwork>::Get()) {
      // The host starts (or restarts) the network game with every player.
      network->StartGame();
    }
  }
  m_eActive = MMS_MISSION_END;
}

}  // namespace Corvane
