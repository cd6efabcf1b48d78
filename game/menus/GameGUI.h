// The game's GUI manager: one per game, owned by the game object. It hangs its
// root "Game GUI" under the GUI's root screen, keeps the game's screens and
// attaches them by game state, and holds the table of the HUD's textures.
//
// It holds the main menu (MENU), the loading screen (the loading and network
// waiting states), the HUD's screens (GAME) and the pause screen.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "game/app/MapList.h"

namespace Corvane {
class BaseTexture;
class GUILoading;
class GUIChat;
class GUIMainMenu;
class GUIMinimap;
class GUIObjectives;
class GUIPlayer;
class GUIModalPopup;
class GUIFullscreenRect;
class GUIPause;
class GUIRect;
class GUINotice;
class GUIInGame;
}  // namespace Corvane

class GameGUI {
 public:
  static constexpr uint32_t TEXTURE_COUNT = 46;
  static constexpr uint32_t TEXTURE_CREDITS_BACKGROUND = 1;
  static constexpr uint32_t TEXTURE_ENDING = 2;
  static constexpr uint32_t TEXTURE_MISSION_COMPLETE = 3;
  static constexpr uint32_t TEXTURE_FRIEND_ICON = 4;
  static constexpr uint32_t TEXTURE_LOADING_ICON = 7;

  // Makes the system font (the profiler panel's), sets the loader to one
  // thread, loads the texture table and the menu fonts, and makes the root.
  GameGUI();
  ~GameGUI();
  GameGUI(const GameGUI&) = delete;
  GameGUI& operator=(const GameGUI&) = delete;

  // The one made last and not yet destroyed, or null.
  static GameGUI* Get();

  // Hangs the root under the GUI's root screen and makes the screens (once).
  void CreateScreens();
  // Once a frame: the root covers the back buffer.
  void Update();
  // Attaches the screens of the state (a GameState).
  void OnGameStateChanged(int32_t state);
  // Texture n of the table (0 to 45), all loaded when the GUI is made (one
  // deleted since is found again by name); null when it cannot be made or n
  // is outside the table.
  Corvane::BaseTexture* GetTexture(uint32_t n);
  static const char* GetTextureFileName(uint32_t n);
  // Keeps the map list and loads each map's lobby picture "gui/maps/<name>_lobby.png".
  void SetMapList(const std::vector<MapListEntry>& list);
  // One a map-list entry, in its order; null where the picture cannot be made.
  const std::vector<Corvane::BaseTexture*>& GetLobbyImages() const { return m_aLobbyImages; }

  // A notice: logged, and shown on the notice line of the running GUI.
  static void ShowNotice(const char* text, float seconds, int32_t kind, bool broadcast);
  // The local player's damage-direction marker of the running GUI.
  static void ShowDamageDirection(float radians, float seconds);
  // Opens (true) or closes the pause screen of the running GUI; offline the
  // game stands still meanwhile: its Paused flag and the physics paused, the
  // application's time factor saved and set to 0, then written back.
  static void SetPaused(bool paused);
  float GetSavedTimeFactor() const { return m_fSavedTimeFactor; }
  // Moves the mouse cursor to the menu button that lies best in the direction
  // of the arrow keys and d-pads pressed this frame.
  void NavigateByDirection();

  // The colour the full-screen fade rectangle eases to (the game's screen
  // fade writes black with its alpha); it is drawn above every screen.
  void SetFadeTarget(const Corvane::Vector4& colour) { m_vFadeTarget = colour; }
  const Corvane::Vector4& GetFadeColour() const { return m_vFadeColour; }
  Corvane::GUIFullscreenRect* GetFadeRect() const { return m_pFade.get(); }
  // One frame of the fade: the colour moves 99 % of the way to the target.
  static Corvane::Vector4 StepFade(const Corvane::Vector4& colour, const Corvane::Vector4& target);

  Corvane::GUIRect* GetRoot() const { return m_pRoot.get(); }
  Corvane::GUILoading* GetLoadingScreen() const { return m_pLoading.get(); }
  Corvane::GUIObjectives* GetObjectivesPanel() const { return m_pObjectives.get(); }
  // HUD k (0 to 3), "PlayerHud_k"; null outside.
  Corvane::GUIPlayer* GetPlayerHud(uint32_t k) const { return k < 4 ? m_apPlayerHuds[k].get() : nullptr; }
  Corvane::GUIMinimap* GetMinimap() const { return m_pMinimap.get(); }
  // In GAME: HUD k hangs under the root exactly while the k-th slot of the
  // local player's team is occupied.
  void AttachPlayerHuds();
  Corvane::GUINotice* GetNotice() const { return m_pNotice.get(); }
  Corvane::GUIInGame* GetInGame() const { return m_pInGame.get(); }
  Corvane::GUIMainMenu* GetMainMenu() const { return m_pMainMenu.get(); }
  Corvane::GUIPause* GetPauseScreen() const { return m_pPause.get(); }
  // The chat of an online match (attached in GAME while online).
  Corvane::GUIChat* GetChat() const { return m_pChat.get(); }
  // The pop-up "Connection Lost": made and kept, attached by whoever shows it.
  Corvane::GUIModalPopup* GetConnectionPopup() const { return m_pConnectionPopup.get(); }
  // The dialogue sound of a notice kind (taken modulo 8), or null.
  static const char* GetDialogueSound(int32_t kind);
  // The direction of the arrow keys and d-pads pressed this frame (unit
  // length), (0, 0) for none or when they cancel out.
  static void ReadNavigationDirection(float& dx, float& dy);
  // Seconds before a mission that ended starts again (the end word shows meanwhile).
  static constexpr float RESTART_SECONDS = 3.0f;

 private:
  std::unique_ptr<Corvane::GUIRect> m_pRoot;
  std::unique_ptr<Corvane::GUIFullscreenRect> m_pFade;
  Corvane::Vector4 m_vFadeColour{0, 0, 0, 0}, m_vFadeTarget{0, 0, 0, 0};
  std::unique_ptr<Corvane::GUILoading> m_pLoading;
  std::unique_ptr<Corvane::GUIObjectives> m_pObjectives;
  std::unique_ptr<Corvane::GUIPlayer> m_apPlayerHuds[4];
  std::unique_ptr<Corvane::GUIMinimap> m_pMinimap;
  std::unique_ptr<Corvane::GUINotice> m_pNotice;
  std::unique_ptr<Corvane::GUIInGame> m_pInGame;
  std::unique_ptr<Corvane::GUIMainMenu> m_pMainMenu;
  std::unique_ptr<Corvane::GUIPause> m_pPause;
  std::unique_ptr<Corvane::GUIChat> m_pChat;
  std::unique_ptr<Corvane::GUIModalPopup> m_pConnectionPopup;
  float m_fSavedTimeFactor = 1.0f;
  // With the "+map" switch: counts down in MENU after a mission's end, then the first map again.
  float m_fRestartIn = 0.0f;
  std::vector<MapListEntry> m_aMapList;
  std::vector<Corvane::BaseTexture*> m_aLobbyImages;
  // The table's textures once found, kept so that a frame needs no look-up by name.
  struct HeldTextures;
  std::unique_ptr<HeldTextures> m_pHeldTextures;
};
