/*
 * Owns the root of the game's screens and decides which of them hang under it. The constructor
 * makes the root and asks for the shared textures and fonts; CreateScreens later makes the
 * screens, once. OnGameStateChanged rebuilds the root's children for a new state, and Update does
 * the work of each frame: HUD panels, front order, fade, navigation and the restart countdown.
 * m_pFade doubles as the mark that the screens exist, and both of these do nothing before it is
 * set. Notices, pausing and damage directions reach the instance through Get() and cope with there
 * being none.
 */
#include "game/menus/GameGUI.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "engine/foundation/Application.h"
#include "engine/foundation/BitStream.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/ObjectRef.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/ui/Font.h"
#include "game/menus/MenuFonts.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/ui/GUIRect.h"
#include "engine/foundation/Log.h"
#include "game/app/Game.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GUINotice.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/HudBatch.h"
#include "game/menus/GUIChat.h"
#include "game/menus/MatchNetwork.h"
#include "game/app/GameState.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIPause.h"
#include "game/menus/GUIMenuButton.h"
#include "game/menus/GUIModalPopup.h"
#include "game/menus/MenuInput.h"
#include "engine/audio/Sound.h"
#include "engine/ui/Input.h"
#include "platform/input/GamePads.h"
#include <cmath>
#include "engine/physics/PhysicManager.h"

using namespace Corvane;

namespace {

// The position in this list is the number that GetTexture takes, and GUIPlayer.cpp uses such
// numbers directly (12 is the local panel's back plate, 24 the grenades). The same file at 21 and
// 22 is therefore needed twice: dropping one would shift everything after it.
const char* const kTextureFiles[GameGUI::TEXTURE_COUNT] = {
    "gui/menu/Main_menu_background.png",
    "gui/menu/credits_background.png",
    "gui/maps/ending.png",
    "gui/maps/mission_complete.tga",
    "gui/flash/FriendIcon.png",
    "gui/ingame/Gui_VoiceChat_on.png",
    "gui/ingame/Gui_VoiceChat_off.png",
    "gui/maps/Loading_Icon.png",
    "gui/ingame/Martian_dialogue_1.png",
    "gui/ingame/Gui_dialogue_1.png",
    "gui/ingame/Characters_circle.png",
    "gui/ingame/Character_gui.png",
    "gui/ingame/Character_gui_back.png",
    "gui/ingame/Character_gui_Lifes.png",
    "gui/ingame/Character_life_energy_bar.png",
    "gui/ingame/Character_power_energy_bar.png",
    "gui/ingame/Characters_small_circle.png",
    "gui/ingame/Sec_Character_gui.png",
    "gui/ingame/Character_gui_small_back.png",
    "gui/ingame/Sec_Character_life_energy_bar.png",
    "gui/ingame/Sec_Character_power_energy_bar.png",
    "gui/ingame/Primary_Wepon_frame.png",
    "gui/ingame/Primary_Wepon_frame.png",
    "gui/ingame/Character_power_energy_bar_flashing.png",
    "gui/ingame/grenades.tga",
    "gui/ingame/gui_boss_health.png",
    "gui/ingame/gui_boss_health_bar.png",
    "gui/ingame/Boss_Farm_HealthBar_Frame.png",
    "gui/ingame/Boss_Cem_HealthBar_Frame.png",
    "gui/ingame/Boss_Mars_HealthBar_Frame.png",
    "gui/ingame/Boss_HealthBar_Back.png",
    "gui/ingame/Boss_HealthBar_Bar.png",
    "gui/ingame/Damage_FX_1.png",
    "gui/ingame/Damage_FX_2.png",
    "gui/ingame/Damage_FX_3.png",
    "gui/ingame/Ingame_Icons.png",
    "gui/ingame/Arrows_1.png",
    "gui/ingame/Arrow_healthbar.png",
    "gui/ingame/grad.tga",
    "gui/ingame/Timer.png",
    "gui/ingame/Pause_menu.png",
    "gui/ingame/Help_Basic_controls.png",
    "gui/ingame/Help_character_gui.png",
    "gui/ingame/Help_minimap.png",
    "gui/ingame/Help_objectives.png",
    "gui/ingame/Help_ultra_attack.png",
};

}  // namespace

// One reference for each table entry, filled by GetTexture.
struct GameGUI::HeldTextures {
  NamedResourceRef<BaseTexture> refs[TEXTURE_COUNT];
};

namespace {

// The game's root: HUD panels drawn one after another share one HUD batch,
// drawn before anything else the root draws.
class GameRoot final : public GUIRect {
 public:
  explicit GameRoot(const char* name) : GUIRect(name) {}
  // The pointers are only compared with the child being drawn, never followed, and the root does
  // not own the panels.
  void SetHudPanels(std::vector<const GUIBase*> panels) { m_aHud = std::move(panels); }
  void Render() override {
    // The last child may be a HUD panel, so the batch is closed here and does not stay open past
    // the root's drawing.
    GUIRect::Render();
    m_Run.reset();
  }

 protected:
  void RenderChild(GUIBase* child) override {
    // A child that is no HUD panel ends the open batch before it draws itself, which keeps the
    // front order right. The sequence HUD, HUD, notice, HUD makes two batches, with the notice
    // between them.
    if (std::find(m_aHud.begin(), m_aHud.end(), child) == m_aHud.end())
      m_Run.reset();
    else if (!m_Run)
      m_Run.emplace();
    child->Render();
  }

 private:
  std::vector<const GUIBase*> m_aHud;
  std::optional<HudBatch> m_Run;
};

// Disables an element, its hover cleared first at the pointer's position.
void Disable(GUIBase* element) {
  // An element already disabled gets no further hover event, so Update can call this for the fade
  // each frame at no cost.
  if (!element->IsEnabled()) return;
  float x = 0.0f, y = 0.0f;
  if (Input* input = Input::Get()) input->GetMousePosition(&x, &y);
  element->OnInput(GUIBase::EVENT_HOVER_REFRESH, 0, GUIBase::PackPosition(int32_t(x), int32_t(y)));
  element->SetEnabled(false);
}

}  // namespace

GameGUI::GameGUI() : m_pHeldTextures(std::make_unique<HeldTextures>()) {
  // Registered first, so that Get() already finds the instance during the rest of the
  // construction.
  ServiceSlot<GameGUI>::Set(this);
  // The system font draws the profiler's panel.
  if (Font* system = GetSystemFont())
    if (Profiler* profiler = Profiler::Get())
      if (auto* panel = dynamic_cast<GUIProfiler*>(profiler->GetPanel())) panel->SetFont(system);
  // One loading thread, a millisecond between its requests.
  if (ResourceLoader* loader = ResourceLoader::Get()) {
    loader->SetNumThreads(1);
    loader->SetLoadDelay(1);
  }
  // The table's textures and the menu fonts up front, kept loaded.
  for (uint32_t n = 0; n < TEXTURE_COUNT; ++n) GetTexture(n);
  for (float size : {28.0f, 20.0f, 18.0f, 14.0f})
    if (Font* font = GetMenuFont(size, 0)) {
      Resource::Touch(font);
      font->SetKeepLoaded(true);
      // Only a font whose loading has not begun is loaded here; one already on its way is left
      // alone.
      if (font->GetLoadingState() == LS_NONE) font->Load();
    }
  // The root spans the back buffer about its centre; it hangs under the GUI's screen in CreateScreens.
  m_pRoot = std::make_unique<GameRoot>("Game GUI");
  // The root is only a container: it is fully transparent and disabled, and what shows comes from
  // its children.
  m_pRoot->SetColor(Vector4(0, 0, 0, 0));
  m_pRoot->SetHoverColor(Vector4(0, 0, 0, 0));
  m_pRoot->SetAlpha(1.0f);
  Disable(m_pRoot.get());
  m_pRoot->SetPivot(0.5f, 0.5f);
  m_pRoot->SetAlign(GUIBase::ALIGN_CENTER_X | GUIBase::ALIGN_CENTER_Y);
}

GameGUI::~GameGUI() {
  // From here on Get() no longer hands out an instance that is being taken apart.
  ServiceSlot<GameGUI>::Clear(this);
  // The picture belongs to the texture manager, which may go after this.
  GUILoading::LoadingImage = nullptr;
  GUILoading::LoadingTitle.clear();
  GUILoading::LoadingText.clear();
  if (m_pRoot) {
    // The screens belong to this object's own pointers, so they leave the root, and the root
    // leaves the GUI's screen, before the members are destroyed.
    m_pRoot->RemoveAllChildren();
    if (GUIBase* parent = m_pRoot->GetParent()) parent->RemoveChild(m_pRoot.get());
  }
  // A pause that is still open gives the time back.
  if (m_pPause && m_pPause->IsShown())
    if (Application* app = Application::Get()) app->SetTimeFactor(m_fSavedTimeFactor);
}

GameGUI* GameGUI::Get() { return ServiceSlot<GameGUI>::Get(); }

void GameGUI::CreateScreens() {
  // Makes the screens once: the fade is the first one created, and a later call finds it and
  // returns.
  if (m_pFade) return;
  if (GUI* gui = GUI::Get())
    if (GUIBase* screen = gui->GetRootScreen()) screen->AddChild(m_pRoot.get());
  m_pFade = std::make_unique<GUIFullscreenRect>("");
  m_pFade->SetKeepAspect(false);
  Disable(m_pFade.get());
  m_vFadeTarget = Vector4(0, 0, 0, 0);
  // The HUD's index is also the k of GUIPlayer::FindTeamSlot, so panel k stands for the k-th slot
  // of the local player's team.
  for (uint32_t k = 0; k < 4; ++k) {
    const std::string name = "PlayerHud_" + std::to_string(k);
    m_apPlayerHuds[k] = std::make_unique<GUIPlayer>(uint8_t(k), name.c_str());
  }
  m_pNotice = std::make_unique<GUINotice>("GUINotice");
  m_pMainMenu = std::make_unique<GUIMainMenu>("Main menu");
  m_pPause = std::make_unique<GUIPause>("GUIPause");
  m_pMinimap = std::make_unique<GUIMinimap>("Minimap");
  m_pLoading = std::make_unique<GUILoading>("Loading");
  m_pChat = std::make_unique<GUIChat>("GUIChat");
  m_pChat->SetOffset(24.0f, -200.0f);
  m_pChat->SetSize(400.0f, 120.0f);
  m_pChat->SetPivot(0.0f, 1.0f);
  m_pChat->SetAlign(GUIBase::ALIGN_BOTTOM);
  m_pObjectives = std::make_unique<GUIObjectives>("Objectives");
  m_pConnectionPopup = std::make_unique<GUIModalPopup>("Connection Lost", "Connection Lost");
  m_pConnectionPopup->SetOwned(true);
  m_pInGame = std::make_unique<GUIInGame>("");
  // The constructor always makes the root a GameRoot, which is what allows the static cast. A new
  // panel that should share the HUD batch has to be listed here.
  static_cast<GameRoot*>(m_pRoot.get())
      ->SetHudPanels({m_pObjectives.get(), m_pMinimap.get(), m_apPlayerHuds[0].get(), m_apPlayerHuds[1].get(),
                      m_apPlayerHuds[2].get(), m_apPlayerHuds[3].get()});
  GetMenuFont(20.0f, 0);
}

// The order of the moves to the front is the point here: each one goes above those before it, so
// the fade comes last. Before CreateScreens, or without a renderer, nothing happens.
void GameGUI::Update() {
  Renderer* renderer = Renderer::Get();
  if (!m_pFade || !renderer) return;
  const float width = float(renderer->GetBackBufferWidth()), height = float(renderer->GetBackBufferHeight());
  // Centred on the GUI's screen, which spans the back buffer.
  m_pRoot->SetSize(width, height);
  AttachPlayerHuds();
  Application* app = Application::Get();
  // Microseconds to seconds; a negative frame time counts as zero, so that the countdown below
  // cannot run backwards.
  const float seconds = app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f;
  if (m_pInGame) m_pInGame->Refresh(seconds, width, height);
  // Front order: the connection pop-up when shown, then the overlay.
  if (m_pConnectionPopup && m_pConnectionPopup->GetUserValue() == PackUserValue(1, 0))
    if (GUIBase* parent = m_pConnectionPopup->GetParent()) {
      parent->MoveChildToFront(m_pConnectionPopup.get());
      GUIBase::BringToFront(parent);
    }
  if (m_pInGame)
    if (GUIBase* parent = m_pInGame->GetParent()) parent->MoveChildToFront(m_pInGame.get());
  // The fade goes over everything.
  if (m_pFade) {
    m_vFadeColour = StepFade(m_vFadeColour, m_vFadeTarget);
    m_pFade->SetColor(m_vFadeColour);
    m_pFade->SetHoverColor(m_vFadeColour);
    Disable(m_pFade.get());
    if (GUIBase* parent = m_pFade->GetParent()) parent->MoveChildToFront(m_pFade.get());
  }
  NavigateByDirection();
  if (m_pLoading) m_pLoading->BeforeFrame();
  // Above zero a restart is pending. The mission starts again only if, on the frame the time runs
  // out, the game is in the menu state with its mission ended; otherwise the countdown just stops.
  if (m_fRestartIn > 0.0f) {
    m_fRestartIn -= seconds;
    Game* game = Game::Get();
    if (m_fRestartIn <= 0.0f && game && game->GetState() == GS_MENU && game->HasMissionEnded()) {
      m_fRestartIn = 0.0f;
      game->StartFirstMap();
    }
  }
}

// Takes everything off the root and puts back what the new state needs. The screens themselves
// live on, so they are only detached here and not destroyed.
void GameGUI::OnGameStateChanged(int32_t state) {
  if (!m_pFade) return;
  // The pause screen goes with the other screens; an offline pause gives its time back.
  if (m_pPause && m_pPause->IsShown()) {
    Game* game = Game::Get();
    // Only a pause of game type 0 stopped time and physics in SetPaused, so only that one is
    // undone.
    if (game && game->GetGameType() == 0) {
      if (Application* app = Application::Get()) app->SetTimeFactor(m_fSavedTimeFactor);
      if (PhysicManager* physics = PhysicManager::Get()) physics->SetPaused(false);
    }
    // Clears the shown marker at once, without the closing animation: the panel is about to be
    // detached, and a marker left set would make the next SetPaused(true) return early.
    m_pPause->SetUserValue(0);
  }
  m_pRoot->RemoveAllChildren();
  // The fade goes back in for every state, so that it can cover whichever screens follow.
  if (m_pFade) m_pRoot->AddChild(m_pFade.get());
  Game* game = Game::Get();
  switch (state) {
    case GS_WAITING_FOR_GAME:
    case GS_CONNECTING:
    case GS_LOADING:
      m_pRoot->AddChild(m_pLoading.get());
      break;
    case GS_GAME:
      m_pRoot->AddChild(m_pNotice.get());
      m_pRoot->AddChild(m_pMinimap.get());
      m_pRoot->AddChild(m_pObjectives.get());
      if (IMatchNetwork* network = GetMatchNetwork(); network && network->IsOnline() && game && game->GetGameType() == 1)
        m_pRoot->AddChild(m_pChat.get());
      m_pRoot->AddChild(m_pInGame.get());
      m_pInGame->Reset();
      // The HUD panels were removed with the other children; attaching them now avoids waiting for
      // the next Update.
      AttachPlayerHuds();
      // The pause screen runs the main menu's update and drawing, so the menu is put on its main
      // screen before a pause can open.
      if (m_pMainMenu) m_pMainMenu->SetScreen(MMS_MAIN_MENU);
      break;
    case GS_MENU: {
      // Cancels a restart still pending from an earlier mission; the branch below sets it again if
      // needed.
      m_fRestartIn = 0.0f;
      if (game && game->GetStartMap().empty()) {
        if (m_pMainMenu) {
          m_pRoot->AddChild(m_pMainMenu.get());
          m_pMainMenu->SetScreen(MMS_INTRO_VIDEO);
        }
        break;
      }
      // Started with "+map": the mission's end word, then the mission again.
      if (!game || !game->HasMissionEnded()) break;
      ObjectiveSystem* system = ObjectiveSystem::Get();
      // A mission marked both won and lost counts as failed, and so does one without an objective
      // system.
      const bool won = system && system->IsMissionWon() && !system->IsMissionLost();
      m_pNotice->Show(GetMenuText(won ? "MissionComplete" : "MissionFailed").c_str(), RESTART_SECONDS, 0);
      m_pRoot->AddChild(m_pNotice.get());
      // The same time as the notice stays up; Update counts it down and then starts the first map.
      m_fRestartIn = RESTART_SECONDS;
      break;
    }
    default:
      break;
  }
}

// Compares what should be attached with what is and changes only the difference, so it can run
// each frame as slots fill and empty. A panel already in place is not added again.
void GameGUI::AttachPlayerHuds() {
  Game* game = Game::Get();
  const bool playing = m_pRoot && game && game->GetState() == GS_GAME;
  for (uint32_t k = 0; k < 4; ++k) {
    GUIPlayer* hud = m_apPlayerHuds[k].get();
    if (!hud) continue;
    const bool wanted = playing && GUIPlayer::IsShown(k);
    const bool attached = hud->GetParent() == m_pRoot.get();
    if (wanted && !attached) m_pRoot->AddChild(hud);
    if (!wanted && attached) m_pRoot->RemoveChild(hud);
  }
}

void GameGUI::SetMapList(const std::vector<MapListEntry>& list) {
  m_aMapList = list;
  // Keeps one picture for each map at the same index as its entry, so the two lists must be
  // rebuilt together. A map "farm" asks for "gui/maps/farm_lobby.png".
  m_aLobbyImages.clear();
  for (const MapListEntry& entry : m_aMapList)
    m_aLobbyImages.push_back(LoadGUITexture(("gui/maps/" + entry.sName + "_lobby.png").c_str()));
}

// Covers 99% of the remaining distance in each channel. From 0 towards 1 it gives 0.99, then
// 0.9999. Update calls it once a frame, so the speed goes by frames and not by time, and the
// target is approached rather than set.
Vector4 GameGUI::StepFade(const Vector4& colour, const Vector4& target) {
  return Vector4(colour.x + (target.x - colour.x) * 0.99f, colour.y + (target.y - colour.y) * 0.99f,
                 colour.z + (target.z - colour.z) * 0.99f, colour.w + (target.w - colour.w) * 0.99f);
}

const char* GameGUI::GetTextureFileName(uint32_t n) { return n < TEXTURE_COUNT ? kTextureFiles[n] : nullptr; }

// Looks in three places in turn: the held reference, the texture manager under "_gui/" plus the
// file name, and last a fresh load. If that fails too, null is held and the next call tries again.
// A number outside the table gives null.
BaseTexture* GameGUI::GetTexture(uint32_t n) {
  const char* file = GetTextureFileName(n);
  if (!file) return nullptr;
  // The one found before while it lives (a deleted one is looked up again by name).
  NamedResourceRef<BaseTexture>& ref = m_pHeldTextures->refs[n];
  if (BaseTexture* held = ref.Get()) return held;
  TextureManager* textures = TextureManager::Get();
  const std::string name = std::string("_gui/") + file;
  BaseTexture* found = textures ? ptr_cast<BaseTexture>(textures->Find(name.c_str())) : nullptr;
  if (!found) found = LoadGUITexture(file);
  ref.Set(found);
  return found;
}

// Kinds 3 to 6 have a sound and the others give null. The unsigned modulo keeps any kind inside
// the array: -1 becomes 7 and 11 becomes 3.
const char* GameGUI::GetDialogueSound(int32_t kind) {
  static const char* const sounds[8] = {nullptr,
                                        nullptr,
                                        nullptr,
                                        "audio/characters/players/communist/dialog.ogg",
                                        "audio/characters/players/american/dialog.ogg",
                                        "audio/characters/players/english/dialog.ogg",
                                        "audio/characters/players/chinese/dialog.ogg",
                                        nullptr};
  return sounds[uint32_t(kind) % 8];
}

namespace {

constexpr uint8_t ID_SHOW_NOTICE = 132;
// In bytes. The cap also keeps the length within the 16 bits it is sent in.
constexpr size_t MAX_NOTICE_TEXT = 1024;

// Online (game type 1), a notice to the other peers as message 132: the text
// (16-bit length, then its bytes from a byte boundary), then the kind; they
// show it for 5 s and pass it on no further.
void BroadcastNotice(const char* text, int32_t kind) {
  Game* game = Game::Get();
  IBitStreamSender* sender = GetBitStreamSender();
  if (!game || game->GetGameType() != 1 || !sender) return;
  // A null text is sent as an empty one, with length 0.
  const size_t size = std::min<size_t>(text ? std::strlen(text) : 0, MAX_NOTICE_TEXT);
  BitStream stream;
  // The order of these writes is the message's format, so the receiving side must read the same
  // fields in the same order.
  stream.WriteU16(static_cast<uint16_t>(size));
  stream.WriteAlignedBytes(reinterpret_cast<const uint8_t*>(text ? text : ""), size);
  stream.WriteU32(static_cast<uint32_t>(kind));
  sender->SendBitStream(ID_SHOW_NOTICE, stream);
}

}  // namespace

void GameGUI::ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast) {
  // The kind is brought into 0..7 once, so that the log, the sound lookup, the message and the
  // notice agree on it.
  const int32_t shown = int32_t(uint32_t(kind) % 8);
  CV_LOG(LOG_INFO, "Info: %s", "Notice: %s (%.1f s, kind %d%s)", text ? text : "", seconds, shown,
         broadcast ? ", to every peer" : "");
  if (const char* file = GetDialogueSound(shown)) {
    SoundManager* sounds = SoundManager::Get();
    if (sounds && dynamic_cast<Sound*>(sounds->Find(file))) CV_LOG(LOG_INFO, "Info: %s", "Playing %s", file);
  }
  // The text goes out as it came in; the conversion for the font below is only for the local
  // notice.
  if (broadcast) BroadcastNotice(text, shown);
  // Kinds 1 and 7 replace the notice showing too; they draw nothing while their time runs.
  // Dialogue lines come from the scripts' texts as UTF-8.
  if (GameGUI* gui = Get(); gui && gui->m_pNotice) gui->m_pNotice->Show(ToFontText(text ? text : "").c_str(), seconds, shown);
}

// Adds up the arrow keys and the pads' direction buttons into one direction, with y growing
// downwards. Opposite inputs cancel, and the result is either zero or of length 1.
void GameGUI::ReadNavigationDirection(float& dx, float& dy) {
  dx = dy = 0.0f;
  Input* input = Input::Get();
  if (!input) return;
  const uint8_t* keys = input->GetKeyStates();
  if (Input::IsKeyDown(keys[MENU_KEY_LEFT])) dx -= 1.0f;
  if (Input::IsKeyDown(keys[MENU_KEY_RIGHT])) dx += 1.0f;
  if (Input::IsKeyDown(keys[MENU_KEY_UP])) dy -= 1.0f;
  if (Input::IsKeyDown(keys[MENU_KEY_DOWN])) dy += 1.0f;
  for (uint32_t pad = 0; pad < 4; ++pad) {
    if (!input->IsPadConnected(pad)) continue;
    const Input::PadRecord& record = input->GetPadRecord(pad);
    const uint32_t now = record.current.uButtons, before = record.previous.uButtons;
    // A pad button counts only in the frame it goes down, so holding it does not move the
    // selection on every frame.
    const auto newly = [&](uint32_t mask) { return (now & mask) && !(before & mask); };
    if (newly(Platform::PAD_DPAD_UP)) dy -= 1.0f;
    if (newly(Platform::PAD_DPAD_DOWN)) dy += 1.0f;
    if (newly(Platform::PAD_DPAD_LEFT)) dx -= 1.0f;
    if (newly(Platform::PAD_DPAD_RIGHT)) dx += 1.0f;
  }
  // Right and down together become (0.707, 0.707), and the same direction from keyboard and pad
  // becomes 1 again. The test avoids dividing by zero when nothing is pressed.
  const float length = std::sqrt(dx * dx + dy * dy);
  if (length > 0.0f) dx /= length, dy /= length;
}

void GameGUI::NavigateByDirection() {
  float dx = 0.0f, dy = 0.0f;
  ReadNavigationDirection(dx, dy);
  if (dx != 0.0f || dy != 0.0f) GUIMenuButton::Navigate(Vector2(dx, dy));
}

void GameGUI::ShowDamageDirection(float radians, float seconds) {
  if (GameGUI* gui = Get(); gui && gui->m_pInGame) gui->m_pInGame->Show(radians, seconds);
}

// Opens or closes the pause panel. In a game of type 0 it also stops or resumes the game, physics
// and time; in other types only the panel changes and the match runs on. Before the panel exists
// only the game's own paused value is set.
void GameGUI::SetPaused(bool paused) {
  GameGUI* gui = Get();
  Game* game = Game::Get();
  if (!gui || !gui->m_pPause) {
    if (game) game->SetPausedValue(paused);
    return;
  }
  GUIPause* pause = gui->m_pPause.get();
  // A pause asked for while the panel still closes opens it again: the key
  // that asked is not lost to the animation.
  const bool shown = pause->IsShown() && !(paused && pause->IsClosing());
  // Asking twice for the same state does nothing. Without this a second pause would save the
  // factor 0 set by the first, and resuming would leave time standing still.
  if (shown == paused) return;
  if (game && game->GetGameType() == 0) {
    game->SetPausedValue(paused);
    if (PhysicManager* physics = PhysicManager::Get()) physics->SetPaused(paused);
    if (Application* app = Application::Get()) {
      if (paused) {
        // Saved before it is set to zero, because resuming puts back exactly this value. When a
        // closing panel is reopened, Hide's call has already restored the factor, so the right one
        // is saved again.
        gui->m_fSavedTimeFactor = app->GetTimeFactor();
        app->SetTimeFactor(0.0f);
      } else {
        app->SetTimeFactor(gui->m_fSavedTimeFactor);
      }
    }
  }
  if (paused) {
    if (gui->m_pRoot) gui->m_pRoot->AddChild(pause);
    pause->Show();
  } else {
    // Only starts the closing animation. The panel stays attached to the root until that has
    // ended, so it must not be removed here.
    pause->Hide();
  }
}
