// The game's front end: one GUI element attached while the game is in MENU.
// It owns the menu sprite "gui/Flash/MainMenu", one container per screen cut
// from its items, the two modal pop-ups, and the screen state machine
// (requests, out-anims, entry actions, per-frame logic and drawing). Each
// screen's logic and drawing is in its own MainMenu*.cpp beside its header.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/ui/GUIBase.h"
#include "game/menus/CharacterPreview.h"
#include "game/menus/MenuInput.h"
#include "game/menus/OnlineScreens.h"
#include "game/menus/PlainMenu.h"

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
// The state's name as the log lines give it ("MMS_MAIN_MENU"); "?" past the list.
const char* MainMenuStateName(MainMenuState state);

// What the menus ask of the online service (filled by the networking; without
// one the game is offline only).
class IMenuNetwork {
 public:
  virtual ~IMenuNetwork() = default;
  virtual bool IsSteamReady() const = 0;
  // Leaves any lobby and game connection.
  virtual void Disconnect() = 0;
  // Hosts an online game (its lobby public or private); false when it cannot.
  virtual bool StartServer(bool privateLobby) { return false; }
  // ---- the lobby ----
  virtual bool IsHost() const { return false; }
  virtual bool IsConnectedClient() const { return false; }
  // The player board in order, with this peer's row and the talkers marked.
  virtual std::vector<OnlineScreens::BoardRowView> GetBoardRows() const { return {}; }
  // This peer's row ready or not, sent to the peers.
  virtual void SetReady(bool ready) {}
  // The host steps its own row; a client asks the host to.
  virtual void CycleCharacter(bool next) {}
  // The host gives the row of guid a character and sends it.
  virtual void SetRowCharacter(uint64_t guid, uint8_t character) {}
  // The host starts the online game with every row.
  virtual void StartGame() {}
  // Message 116 to every peer.
  virtual void SendChat(const std::string& text) {}
  // ---- the server list ----
  // A fresh client without a lobby (the server list's peer).
  virtual bool StartClient() { return false; }
  // The lobby list is refreshed every 2 s while shown.
  virtual void SetServerListShown(bool shown) {}
  virtual std::vector<OnlineScreens::ServerEntry> GetLobbyList() const { return {}; }
  virtual bool JoinLobby(uint64_t lobbyId) { return false; }
  // Why the service refused the player's name; empty when it did not.
  virtual std::string GetNameRefusal() const { return {}; }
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
  static constexpr const char* CREDITS_FILE = "loc/Credits.%s.txt";
  static constexpr const char* CREDITS_ACHIEVEMENT = "Achievement/Recruiter";
  // While the intro video plays, the uploads of what loads meanwhile take at
  // most this long a notify pass, so that no frame of the video stalls.
  static constexpr int64_t INTRO_NOTIFY_BUDGET_US = 500;
  // The longest the intro waits on its white screen for the start script and
  // the menu fonts before its video starts.
  static constexpr std::chrono::seconds INTRO_HOLD_LIMIT{10};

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
  // The same with a text shown as it is (not a key).
  void ShowPopupText(const std::string& text, uint8_t layout, Callback confirm, Callback cancel);
  const std::string& GetPopupKey() const { return m_sPopupKey; }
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
  FennickFramework::SpriteFL2* GetSprite() const { return m_pSprite; }
  // A screen or panel through the sprite batch at the menus' scale and origin, flushed.
  static void DrawScreen(FennickFramework::FlashItem* item);
  bool IsRootRectAttached() const;

  static void OnExitConfirmed();
  // The host's start confirmed with players not ready or alone.
  static void OnForceStart();
  // The joining pop-up cancelled: back to the server list with a fresh client.
  static void OnJoinCancelled();
  // The smallest font size a pop-up's text steps down to so that it stays in its box.
  static constexpr int32_t POPUP_TEXT_MIN_SIZE = 12;
  // Closes the open pop-up (its closing anim plays) without its callbacks.
  void ClosePopup();
  // A received or sent lobby chat line; empty lines are ignored.
  void AddLobbyChatText(const std::string& text);
  const std::string& GetLobbyChat() const { return m_sLobbyChat; }
  const std::string& GetChatInput() const { return m_sChatInput; }
  // ---- the lobby and the server list ----
  void CycleCharacter(bool next);
  bool GetForceStart() const { return m_bForceStart; }
  uint64_t GetSelectedLobby() const { return m_uSelectedLobby; }
  // The slots the lobby showed on its last frame.
  const std::array<OnlineScreens::LobbySlot, OnlineScreens::SLOT_COUNT>& GetLobbySlots() const { return m_aLobbySlots; }
  // The server rows drawn on the last frame.
  const std::vector<OnlineScreens::ServerRow>& GetServerRows() const { return m_aServerRows; }
  const CharacterPreview& GetPreview() const { return m_Preview; }
  CharacterPreview& GetPreview() { return m_Preview; }
  // The lobby draws the preview (on unless switched off).
  void SetPreviewShown(bool shown) { m_bPreviewShown = shown; }

  // The campaign screen's choice.
  uint32_t GetCampaign() const { return m_uCampaign; }
  uint32_t GetEpisode() const { return m_uEpisode; }
  uint32_t GetPermission() const { return m_uPermission; }
  // Reads the credits of the configured language; none when the file is missing.
  void LoadCredits();
  // The same from a file of that name; false (logged, no lines) when it cannot be read.
  bool LoadCreditsFile(const char* file);
  const std::vector<std::string>& GetCreditLines() const { return m_aCreditLines; }
  const std::vector<bool>& GetCreditHeadings() const { return m_aCreditHeadings; }
  float GetCreditsClock() const { return m_fCreditsClock; }
  float GetEndingClock() const { return m_fEndingClock; }
  bool GetCreditsReturn() const { return m_bCreditsReturn; }
  // The credits' background and their lines from top down (y in the menu's
  // 1080-high units); the y below the last line.
  float DrawCreditsPage(float top, float backgroundAlpha);
  // ---- the options screen ----
  enum OptionIndex : int32_t {
    OPTION_RESOLUTION,
    OPTION_ASPECT,
    OPTION_ANTIALIASING,
    OPTION_SFX_VOLUME,
    OPTION_MUSIC_VOLUME,
    OPTION_VISUAL_QUALITY,
    OPTION_TEXTURE_QUALITY,
    OPTION_POST_PROCESS,
    OPTION_FULLSCREEN,
    OPTION_LANGUAGE,
    OPTION_COUNT
  };
  // A value button between its arrows, stepping through its value texts.
  struct OptionSelector {
    FennickFramework::FlashItem* button = nullptr;
    FennickFramework::FlashItem* left = nullptr;
    FennickFramework::FlashItem* right = nullptr;
    std::vector<std::string> values;
    uint32_t index = 0;
    bool localised = false;
  };
  using DisplayModes = std::set<std::pair<uint16_t, uint16_t>>;
  const OptionSelector& GetOption(int32_t n) const { return m_aOptions[n < 0 || n >= OPTION_COUNT ? 0 : n]; }
  // The values and indices from the live settings (the screen's entry action).
  void FillOptionValues();
  // Writes the options to the configuration and the managers, links the
  // settings kept elsewhere and saves the configuration.
  void ApplyOptions();
  // The display modes taller than 600 pixels, by height then width.
  static std::vector<std::pair<uint16_t, uint16_t>> OptionResolutions(const DisplayModes& modes);
  // A volume 0..1 as the index of its value text "0".."10".
  static uint32_t VolumeIndex(float volume);
  // Tests give the display modes (null: the renderer's).
  static void OverrideDisplayModes(const DisplayModes* modes);
  // Tests on a busy machine give the intro's hold a longer limit (zero: INTRO_HOLD_LIMIT).
  static void OverrideIntroHoldLimit(std::chrono::milliseconds limit);
  // Without the menu sprite the screens that come from it are plain lists.
  bool ShowsPlainScreens() const { return m_pSprite == nullptr; }
  const PlainMenu& GetPlainMenu() const { return m_Plain; }

 private:
  void BuildOptionsScreen();
  void UpdateOptionSelector(OptionSelector& option);
  static DisplayModes CurrentDisplayModes();
  void BuildScreens();
  void Transition();
  // The lobby and the mission end have a chat line.
  bool HasChat() const { return m_eActive == MMS_LOBBY || m_eActive == MMS_MISSION_END; }
  // Enter went down this frame and did not send a chat line.
  bool EnterPressed() const { return (CurrentMenuInput().keys[MENU_KEY_ENTER] & 1) != 0 && !m_bChatTookEnter; }
  void EnterState(MainMenuState state);
  void RunStateLogic(uint32_t dt);
  // RunStateLogic with the input kept while the screen could not take it.
  void RunStateLogicKeepingInput(uint32_t dt);
  // While a pop-up is open: the screens go on animating (and the lobby on
  // showing its rows) without taking input.
  void ShowUnderPopup(uint32_t dt);
  void UpdatePopups(uint32_t dt);
  void AttachRootRect(float alpha);
  void LoadBackgroundScene();
  void StartMenuMusic();
  void DrawPopups();
  // The open pop-up's text in its box (above its buttons): its font a size
  // smaller while the wrapped text is taller than the box.
  void FitPopupText();
  FennickFramework::FlashContainer* ActiveContainer() const;

  // Intro and main screen.
  void UpdateIntro();
  // Whether the intro's video may start: the precache, the start script, the menu fonts and the video's texture are done (bounded wait).
  bool IntroMayStart();
  // Opens the intro's video and writes its texture white; the clock starts later.
  void OpenIntroVideo();
  // The video texture is on the device (or cannot be), or there is no video.
  bool VideoTextureReady();
  // Writes the video's shown frame (-1: white) into its texture, when the texture holds another.
  void WriteVideoTexture(int64_t shown);
  // The renderer's notify budget for the video (on) or the default (off).
  void SetIntroBudget(bool on);
  void DrawIntro();
  void EnterMainScreen();
  void UpdateMainScreen(uint32_t dt);
  void DrawMainScreen();
  // Shows the service's refusal of the player's name once, in words the player can act on.
  void TellNameRefusal();
  // The screens that come later in their least form.
  void UpdateCampaign(uint32_t dt);
  void DrawCampaign();
  void SetCampaignTexts();
  void UpdateOptions(uint32_t dt);
  void UpdateLobby(uint32_t dt);
  void DrawLobby();
  void DrawVoiceIcons(int32_t screen);
  void DrawChatBox(FennickFramework::FlashItem* input, FennickFramework::FlashItem* history);
  void UpdateServerList(uint32_t dt);
  void DrawServerList();
  void JoinSelectedLobby();
  void UpdateMissionEnd(uint32_t dt);
  void DrawMissionEnd();
  void DrawCredits();
  void EndCredits();
  void UpdateEnding();
  void StartGame();
  // The offline game's settings and its first map, as the main screen's offline play chooses.
  void ChooseOfflinePlay();
  void TakeLanguageChoice();
  enum MissionEndChoice : int32_t { MISSION_END_NEXT, MISSION_END_RESTART, MISSION_END_MAIN };
  // The results' choice; ending: the next mission is the campaign's ending.
  void ChooseAfterMission(MissionEndChoice choice, bool ending);
  // ---- the plain screens (no menu sprite) ----
  static bool HasPlainScreen(MainMenuState state);
  // The rows of the state's plain screen.
  void ShowPlainScreen(MainMenuState state);
  void UpdatePlainScreen();
  void UpdatePlainOptions(const PlainMenu::Result& chosen);
  void ShowPlainOptionValues();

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
  // When the intro began waiting for the start script and the menu fonts.
  std::chrono::steady_clock::time_point m_IntroHoldStart;
  bool m_bIntroBudget = false;
  std::unique_ptr<Platform::VideoPlayer> m_pVideo;
  // The video frame the texture holds: -2 none, -1 the white before the first.
  int64_t m_iVideoTextureFrame = -2;
  uint32_t m_uVideoWidth = 0, m_uVideoHeight = 0;
  // The buffer traded for each shown video frame (the texture's last one).
  std::unique_ptr<uint8_t[]> m_pVideoSpare;
  uint32_t m_uCampaign = 0, m_uEpisode = 0, m_uPermission = 0;
  std::vector<std::string> m_aCreditLines;
  std::vector<bool> m_aCreditHeadings;
  float m_fCreditsClock = 0.0f;
  float m_fEndingClock = 0.0f;
  // The credits came from the ending.
  bool m_bCreditsReturn = false;
  std::string m_sChatInput;
  std::string m_sLobbyChat;
  bool m_bForceStart = false;
  uint64_t m_uSelectedLobby = 0;
  std::array<OnlineScreens::LobbySlot, OnlineScreens::SLOT_COUNT> m_aLobbySlots{};
  std::vector<OnlineScreens::ServerRow> m_aServerRows;
  std::string m_sServerRowsLogged, m_sLobbyRowsLogged;
  CharacterPreview m_Preview;
  bool m_bPreviewShown = true;
  // The log has told that the active screen (or the open pop-up) takes input.
  bool m_bReadyLogged = false;
  bool m_bPopupReadyLogged = false;
  // The frame the box opened in: its input opened it, the box takes none of it.
  bool m_bPopupFresh = false;
  // Set by a screen's update that took no input this frame: it still opens,
  // or the screen before it still closes. What comes meanwhile is kept and
  // handed to the screen once it takes input.
  bool m_bInputWaits = false;
  KeptMenuInput m_KeptInput;
  // What is given while a pop-up opens.
  KeptMenuInput m_PopupKeptInput;
  std::string m_sPopupKey;
  // The text sizes of the one-button and the two-button pop-up in the sprite.
  int32_t m_aPopupTextSize[2] = {0, 0};
  PlainMenu m_Plain;
  // The plain main screen asks whether to exit.
  bool m_bPlainExitAsk = false;
  OptionSelector m_aOptions[OPTION_COUNT];
  std::vector<FennickFramework::FlashItem*> m_aOptionList;
  // Holds the requested state back while the old screen animates out.
  static bool s_bOutAnimation;
  static std::chrono::milliseconds s_IntroHoldLimit;
  // The service's refusal of the player's name last told on the main screen.
  std::string m_sToldRefusal;
  // The last Enter sent a chat line: it presses no button.
  bool m_bChatTookEnter = false;
};

}  // namespace Corvane
