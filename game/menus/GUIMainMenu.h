// The game's front end: one GUI element attached while the game is in MENU.
// It owns the menu sprite "gui/Flash/MainMenu", one container per screen cut
// from its items, the two modal pop-ups, and the screen state machine
// (requests, out-anims, entry actions, per-frame logic and drawing).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"
#include "game/menus/MenuInput.h"

namespace FennickFramework {
class FlashContainer;
class FlashItem;
class SpriteFL2;
}  // namespace FennickFramework

namespace Platform {
class VideoPlayer;
}

namespace Corvane {

class GUIFullscreenRect;

enum MainMenuState : int32_t {
  MMS_NONE = 0,
  MMS_INTRO_VIDEO = 1,
  MMS_MAIN_MENU = 2,
  MMS_CAMPAIGN = 3,
  MMS_LOBBY = 4,
  MMS_SERVER_LIST = 5,
  MMS_OPTIONS = 6,
  MMS_START_GAME = 7,
  MMS_MISSION_END = 8,
  MMS_CREDITS = 9,
  MMS_ENDING = 10,
};

// What the menus ask of the online service (filled by the networking; without
// one the game is offline only).
class IMenuNetwork {
 public:
  virtual ~IMenuNetwork() = default;
  virtual bool IsSteamReady() const = 0;
  // Leaves any lobby and game connection.
  virtual void Disconnect() = 0;
};

// Sprite x scale and y scale, and the root rectangle's corner, written at each Update.
extern Vector3 MenuScreenScale;
extern Vector3 MenuScreenOrigin;

class GUIMainMenu : public GUIBase, public MenuFocusHolder {
 public:
  using Callback = void (*)();

  static constexpr const char* SPRITE = "gui/Flash/MainMenu";
  static constexpr const char* VIDEO = "base/gui/Videos/Orrin Intro.avi";
  static constexpr const char* BACKGROUND_SCENE = "character_selection";
  static constexpr const char* MENU_MUSIC = "audio/music/00_menus_RUN_LOW.ogg";
  // Seconds the mission's end word shows before the main screen.
  static constexpr float MISSION_END_SECONDS = 3.0f;

  explicit GUIMainMenu(const char* name);
  ~GUIMainMenu() override;

  // Requests a state; the last request of a frame wins.
  void SetScreen(const MainMenuState& state);
  void Update() override;
  void Render() override;
  int32_t OnInput(int32_t event, int32_t a, int32_t b) override;

  // layout 0 and 1: the one-button pop-up ("OK", "CANCEL"); 2 and 3 the
  // two-button one ("OK"/"CANCEL", "YES"/"NO").
  void ShowPopup(const char* textKey, uint8_t layout, Callback confirm, Callback cancel);
  uint8_t GetPopupMode() const { return m_uPopupMode; }
  FennickFramework::FlashItem* GetPopup(uint8_t mode) const;

  MainMenuState GetPreviousState() const { return m_ePrevious; }
  MainMenuState GetActiveState() const { return m_eActive; }
  MainMenuState GetRequestedState() const { return m_eRequested; }
  uint8_t GetIntroPhase() const { return m_uIntroPhase; }
  uint8_t GetMainScreenLevel() const { return m_uLevel; }
  // Container of sprite item n (0 to 7) when it was made.
  FennickFramework::FlashContainer* GetScreen(int32_t item) const;
  // A child of a screen container by name, or null.
  FennickFramework::FlashItem* FindItem(int32_t screen, const char* name) const;
  GUIFullscreenRect* GetRootRect() const { return m_pRootRect.get(); }
  bool IsRootRectAttached() const;

  static void OnExitConfirmed();

 private:
  void BuildScreens();
  void Transition();
  void EnterState(MainMenuState state);
  void RunStateLogic(uint32_t dt);
  void UpdatePopups(uint32_t dt);
  void AttachRootRect(float alpha);
  void LoadBackgroundScene();
  void StartMenuMusic();
  void DrawScreen(FennickFramework::FlashItem* item);
  void DrawPopups();
  FennickFramework::FlashContainer* ActiveContainer() const;

  // Intro and main screen.
  void UpdateIntro();
  void DrawIntro();
  void EnterMainScreen();
  void UpdateMainScreen(uint32_t dt);
  void DrawMainScreen();
  // The screens that come later in their least form.
  void UpdateCampaign(uint32_t dt);
  void UpdateOptions(uint32_t dt);
  void UpdateMissionEnd(uint32_t dt);
  void StartGame();

  MainMenuState m_ePrevious = MMS_NONE;
  MainMenuState m_eActive = MMS_NONE;
  MainMenuState m_eRequested = MMS_NONE;
  std::unique_ptr<GUIFullscreenRect> m_pRootRect;
  FennickFramework::SpriteFL2* m_pSprite = nullptr;
  uint8_t m_uLevel = 0;
  std::unique_ptr<FennickFramework::FlashItem> m_apScreens[8];
  std::vector<FennickFramework::FlashItem*> m_aLevelLists[3];
  std::unique_ptr<FennickFramework::FlashItem> m_pPopupOne, m_pPopupTwo;
  uint8_t m_uPopupMode = 0;
  Callback m_pConfirm = nullptr;
  Callback m_pCancel = nullptr;
  uint8_t m_uIntroPhase = 0;
  std::unique_ptr<Platform::VideoPlayer> m_pVideo;
  std::vector<uint8_t> m_aVideoPixels;
  uint32_t m_uVideoWidth = 0, m_uVideoHeight = 0;
  float m_fMissionEndClock = 0.0f;
  std::string m_sChatInput;
  // The log has told that the active screen (or the open pop-up) takes input.
  bool m_bReadyLogged = false;
  bool m_bPopupReadyLogged = false;
  std::string m_sPopupKey;
  // Holds the requested state back while the old screen animates out.
  static bool s_bOutAnimation;
};

}  // namespace Corvane
