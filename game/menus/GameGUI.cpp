#include "game/menus/GameGUI.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUIRect.h"
#include "engine/foundation/Log.h"
#include "game/app/Game.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/DamageMarker.h"
#include "game/menus/NoticePanel.h"
#include "game/menus/ObjectivesPanel.h"
#include "game/app/GameState.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUILoading.h"

using namespace Corvane;

namespace {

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

GameGUI::GameGUI() { ServiceSlot<GameGUI>::Set(this); }

GameGUI::~GameGUI() {
  ServiceSlot<GameGUI>::Clear(this);
  // The picture belongs to the texture manager, which may go after this.
  GUILoading::LoadingImage = nullptr;
  GUILoading::LoadingTitle.clear();
  GUILoading::LoadingText.clear();
  if (m_pRoot) {
    m_pRoot->RemoveAllChildren();
    if (GUIBase* parent = m_pRoot->GetParent()) parent->RemoveChild(m_pRoot.get());
  }
}

GameGUI* GameGUI::Get() { return ServiceSlot<GameGUI>::Get(); }

void GameGUI::CreateScreens() {
  if (m_pRoot) return;
  m_pRoot = std::make_unique<GUIRect>("Game GUI");
  m_pRoot->SetColor(Vector4(0, 0, 0, 0));
  m_pRoot->SetHoverColor(Vector4(0, 0, 0, 0));
  m_pRoot->SetEnabled(false);
  if (GUI* gui = GUI::Get())
    if (GUIBase* screen = gui->GetRootScreen()) screen->AddChild(m_pRoot.get());
  m_pLoading = std::make_unique<GUILoading>("Loading");
  m_pObjectives = std::make_unique<ObjectivesPanel>();
  m_pNotices = std::make_unique<NoticePanel>();
  m_pDamageMarker = std::make_unique<DamageMarker>();
}

void GameGUI::Update() {
  Renderer* renderer = Renderer::Get();
  if (!m_pRoot || !renderer) return;
  m_pRoot->SetSize(float(renderer->GetBackBufferWidth()), float(renderer->GetBackBufferHeight()));
  const float width = float(renderer->GetBackBufferWidth()), height = float(renderer->GetBackBufferHeight());
  if (m_pObjectives && m_pObjectives->GetParent()) m_pObjectives->Refresh(width, height);
  Application* app = Application::Get();
  const float seconds = app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f;
  if (m_pNotices) m_pNotices->Refresh(seconds, width, height);
  if (m_pDamageMarker) m_pDamageMarker->Refresh(seconds, width, height);
  if (m_fRestartIn > 0.0f) {
    m_fRestartIn -= seconds;
    Game* game = Game::Get();
    if (m_fRestartIn <= 0.0f && game && game->GetState() == GS_MENU && game->HasMissionEnded()) {
      m_fRestartIn = 0.0f;
      game->StartFirstMap();
    }
  }
}

void GameGUI::OnGameStateChanged(int32_t state) {
  if (!m_pRoot) return;
  m_pRoot->RemoveAllChildren();
  switch (state) {
    case GS_WAITING_FOR_GAME:
    case GS_CONNECTING:
    case GS_LOADING:
      m_pRoot->AddChild(m_pLoading.get());
      break;
    case GS_GAME:
      m_pRoot->AddChild(m_pObjectives.get());
      m_pRoot->AddChild(m_pNotices.get());
      m_pRoot->AddChild(m_pDamageMarker.get());
      break;
    case GS_MENU: {
      // The mission's end word, then the mission again.
      Game* game = Game::Get();
      m_fRestartIn = 0.0f;
      if (!game || !game->HasMissionEnded()) break;
      ObjectiveSystem* system = ObjectiveSystem::Get();
      const bool won = system && system->IsMissionWon() && !system->IsMissionLost();
      m_pNotices->Show(GetMenuText(won ? "MissionComplete" : "MissionFailed").c_str(), RESTART_SECONDS);
      m_pRoot->AddChild(m_pNotices.get());
      m_fRestartIn = RESTART_SECONDS;
      break;
    }
    default:
      break;
  }
}

void GameGUI::SetMapList(const std::vector<MapListEntry>& list) {
  m_aMapList = list;
  m_aLobbyImages.clear();
  for (const MapListEntry& entry : m_aMapList)
    m_aLobbyImages.push_back(LoadGUITexture(("gui/maps/" + entry.sName + "_lobby.png").c_str()));
}

const char* GameGUI::GetTextureFileName(uint32_t n) { return n < TEXTURE_COUNT ? kTextureFiles[n] : nullptr; }

BaseTexture* GameGUI::GetTexture(uint32_t n) {
  const char* file = GetTextureFileName(n);
  if (!file) return nullptr;
  TextureManager* textures = TextureManager::Get();
  const std::string name = std::string("_gui/") + file;
  if (BaseTexture* held = textures ? ptr_cast<BaseTexture>(textures->Find(name.c_str())) : nullptr) return held;
  return LoadGUITexture(file);
}

void GameGUI::ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast) {
  CV_LOG(LOG_INFO, "Info: %s", "Notice: %s (%.1f s, kind %d%s)", text ? text : "", seconds, kind,
         broadcast ? ", to every peer" : "");
  if (GameGUI* gui = Get(); gui && gui->m_pNotices) gui->m_pNotices->Show(text, seconds);
}

void GameGUI::ShowDamageDirection(float radians, float seconds) {
  if (GameGUI* gui = Get(); gui && gui->m_pDamageMarker) gui->m_pDamageMarker->Show(radians, seconds);
}

void GameGUI::SetPaused(bool paused) {
  if (Game* game = Game::Get()) game->SetPausedValue(paused);
}
