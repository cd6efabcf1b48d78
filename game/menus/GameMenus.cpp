/*
 * Serves the game's menu and damage-marker services from one static object that owns the GUI
 * manager. Install puts that object in both service slots, and calls arriving there go on to the
 * manager or to static functions of GameGUI and GUILoading. CreateScreens must come before state
 * changes, map lists and menu screens, which are dropped while there is no manager.
 */
#include "game/menus/GameMenus.h"

#include "engine/foundation/Log.h"

#include <string>

#include "engine/render/Texture.h"
#include "game/app/GameMenus.h"
#include "game/characters/CharacterServices.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuFrameworkHost.h"
#include "game/menus/MenuSpriteView.h"
#include "engine/ui/GUI.h"

using namespace Corvane;

namespace {

class Menus : public IGameMenus, public IDamageMarker {
 public:
  void ShowDamageDirection(float radians, float seconds) override { GameGUI::ShowDamageDirection(radians, seconds); }
  // Screens still up when the process ends are left alone: that is an exit()
  // from the middle of a frame (a library's), where the engine, its threads
  // and the menu framework's registries are alive, busy or already destroyed.
  // An orderly shut-down has destroyed them already (the game's Uninit).
  ~Menus() override = default;
  void CreateScreens() override {
    // Built before the old manager is deleted, so a constructor that throws leaves m_pGUI valid.
    GameGUI* made = new GameGUI();
    delete m_pGUI;
    m_pGUI = made;
    m_pGUI->CreateScreens();
  }
  void DestroyScreens() override {
    delete m_pGUI;
    m_pGUI = nullptr;
  }
  void Update() override {
    if (m_pGUI) m_pGUI->Update();
  }
  void OnGameStateChanged(int32_t state) override {
    if (m_pGUI) m_pGUI->OnGameStateChanged(state);
  }
  void SetMapList(const std::vector<MapListEntry>& list) override {
    if (m_pGUI) m_pGUI->SetMapList(list);
  }
  void ShowMapOnLoadingScreen(const char* name, int32_t index) override {
    // The name "harbour" gives "gui/maps/harbour_loading.png"; a null name counts as empty.
    const std::string picture = std::string("gui/maps/") + (name ? name : "") + "_loading.png";
    Texture* texture = LoadGUITexture(picture.c_str());
    if (texture) texture->SetKeepLoaded(false);
    // Set even when null, so the previous map's picture does not stay up.
    GUILoading::LoadingImage = texture;
    GUILoading::LoadingTitle = GetMapDescription(index);
    GUILoading::LoadingText = GetMapLoadingText(index);
    GUILoading::Prepare();
  }
  // With no manager the answer is true, so a caller waiting for the screen is not held up.
  bool LoadingScreenShown() override { return !m_pGUI || GUILoading::IsShown(); }
  // Without the leading :: the name would find this method and call itself endlessly.
  Font* GetMenuFont(int32_t size, int32_t flag) override { return ::GetMenuFont(float(size), flag); }
  void ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast) override {
    GameGUI::ShowNotice(text, seconds, kind, broadcast);
  }
  void SetPaused(bool paused) override { GameGUI::SetPaused(paused); }
  void SetMenuScreen(int32_t screen) override {
    CV_LOG(LOG_INFO, "Info: %s", "Menu screen %d", screen);
    GUIMainMenu* menu = m_pGUI ? m_pGUI->GetMainMenu() : nullptr;
    // Checked before the cast; both end values are accepted.
    if (!menu || screen < MMS_NONE || screen > MMS_ENDING) return;
    menu->SetScreen(static_cast<MainMenuState>(screen));
  }

 private:
  // Owning; the destructor does not delete it, so DestroyScreens must run first.
  GameGUI* m_pGUI = nullptr;
};

Menus g_Menus;

}  // namespace

namespace GameMenus {

void Install() {
  ServiceSlot<IGameMenus>::Set(&g_Menus);
  ServiceSlot<IDamageMarker>::Set(&g_Menus);
  MenuFrameworkHost::Install();
  GUI::SetWidgetMaker("MenuSprite", &MenuSpriteView::Make);
}

void Uninstall() {
  // The screens go first, while the widget maker and framework host are still installed.
  g_Menus.DestroyScreens();
  GUI::SetWidgetMaker("MenuSprite", nullptr);
  MenuFrameworkHost::Uninstall();
  ServiceSlot<IDamageMarker>::Clear(&g_Menus);
  ServiceSlot<IGameMenus>::Clear(&g_Menus);
}

}  // namespace GameMenus
