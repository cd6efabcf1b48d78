// The game object: one per process, reached by every game subsystem through
// Game::Get() and by scripts as gGame. It runs the match state machine (menu,
// loading a mission, play, and the network waiting states), keeps the four
// player slots, the map list, the game camera, the cut-scene camera paths and
// the character map of the font text, and precaches resources once at start.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/resources/ActorTable.h"
#include "engine/resources/PlayClock.h"
#include "game/app/ActorCameraPaths.h"
#include "game/app/CharacterMap.h"
#include "game/app/GameState.h"
#include "game/app/MapList.h"
#include "game/app/PlayerSlot.h"

namespace Corvane {
class CameraNode;
class Entity;
class GameActor;
class GameCamera;
class Map;
class Input;
class UltraCameraNode;
}  // namespace Corvane

class Game : public Corvane::PluginNode, public Corvane::IPlayClock {
  CV_CLASS(Game, Corvane::PluginNode)
  CV_TYPE_NAME("Game")
  CV_SINGLETON()

 public:
  static constexpr int32_t SLOT_COUNT = 4;
  static constexpr float GAME_CAMERA_HEIGHT = 20.0f;
  // The sound manager's roll-off factor the game plays with.
  static constexpr float SOUND_ROLLOFF = 0.2f;
  // Play waits for this many frames in a row of the scene drawn with all its
  // shaders, or this long at most.
  static constexpr uint32_t SCENE_QUIET_FRAMES = 3;
  static constexpr double SCENE_SHADERS_GIVE_UP_SECONDS = 60.0;

  Game();
  ~Game() override;

  // The game object, from construction on.
  static Game* Get();
  // The screen a finished mission shows: the ending after the last network
  // mission (map 8), else the mission end.
  static int32_t MissionEndScreen(int32_t gameType, int32_t mapIndex);
  // The actor speaks the voice cue of that name (its script's _L.Play3D),
  // the name passed as a value; false when the actor's script has no voice.
  static bool PlayVoice(Corvane::PluginNode* actor, const char* cue);
  static const char* GetStateName(int32_t state);

  const char* GetClassName() const override { return "Game"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  // IPlayClock: microseconds spent in GAME since it was entered.
  uint64_t GetPlayMicroseconds() override { return m_uMatchTime; }

  // ---- states ----
  void ChangeState(int32_t state);
  int32_t GetState() const { return m_iCurrentState; }
  int32_t GetRequestedState() const { return m_iState; }
  bool IsPaused() const { return m_bPaused; }
  // The flag alone: the menus' pause switch writes it as it opens or closes the pause screen.
  void SetPausedValue(bool paused);
  // Pauses or resumes as Escape does: through the menus' pause switch (the
  // screen, the sound, physics and the time factor); without them the flag alone.
  void SwitchPause(bool paused);
  // The match start (script method Start, and entering GAME).
  void Start();

  // ---- missions ----
  void SetMapList(std::vector<MapListEntry> list);
  const std::vector<MapListEntry>& GetMapList() const { return m_aMapList; }
  void SetFirstMap();
  void SetMapIndex(uint32_t n);
  int32_t GetMapIndex() const { return m_iMapIndex; }
  void SetScene(const char* name);
  const char* GetSceneName() const { return m_sScene.c_str(); }
  // The first map of the game mode, loaded; false (logged) when there is none.
  bool StartFirstMap();
  // The map of the command line's "+map <name>" ("" without it): the game
  // opens it at start instead of the menus, and a mission that ends starts again.
  const std::string& GetStartMap() const { return m_sStartMap; }
  // Loads the map-list entry named name; false (logged) when the list has none.
  bool StartMapNamed(const std::string& name);
  // Scene = name, then LOADING.
  void Load(const char* name);
  // Loads and pins what the precache rules and "precache.txt" name.
  void Precache();
  // Ends the match (no map left, the objectives, the host) and goes to the menu.
  void EndMission();
  // The last mission ended through EndMission (not quit); cleared by the next load.
  bool HasMissionEnded() const { return m_bMissionEnded; }
  // The user leaves the match from the pause screen.
  void QuitToMenu();
  // A network match's score of the local slot joins the total (and is written).
  void AddMissionScore();

  // ---- players ----
  // Fills a slot; returns the network id given to the slot's player, 0 when
  // nothing was registered (negative slot, no lives).
  int32_t RegisterPlayer(int32_t slot, int32_t creatureType, uint8_t inputDevice, int8_t team,
                         int8_t modelVariation, const Corvane::Vector3& position, int32_t lives, int32_t networkId,
                         const PeerGuid& peer);
  // Makes the Player of a filled slot; its network id (a new one for 0), 0 when none was made.
  int32_t SpawnPlayer(const Corvane::Vector3& position, PlayerSlot& slot, int32_t networkId);
  void RecountPlayers();
  // A creature-free distance a respawned player gets around it.
  static constexpr float RESPAWN_CLEARANCE = 20.0f;
  // Where the local player comes back after a lost life: the checkpoint it
  // last reached (else the mission's start), or the nearest point around
  // them that no living creature stands within RESPAWN_CLEARANCE of.
  Corvane::Vector3 ChooseRespawnPoint(int32_t team);
  // The distance from at to the nearest living creature in play (a large one without any).
  float NearestCreatureDistance(const Corvane::Vector3& at);
  // The checkpoint (its serial) the local player last stood in; 0 for none yet.
  int32_t GetReachedCheckpoint() const { return m_iReachedCheckpoint; }
  // The index of the slot whose live character is character; -1 for null or none.
  int32_t GetPlayerIndex(const Corvane::PluginNode* character) const;
  // The slot whose live character has the network id; null when none.
  PlayerSlot* FindPlayerSlotByNetworkID(int32_t id);
  // How many slots before slot n (free ones too) are of slot n's team.
  int32_t GetPlayerTeamIndex(int32_t n) const;
  int32_t GetPlayerCount() const { return m_iPlayerCount; }
  PlayerSlot& GetSlot(int32_t index) { return m_aSlots[index & 3]; }
  void ResetParty() { m_Party = PartyRecord(); }
  int32_t GetLocalPlayerId() const { return m_iLocalPlayerId; }
  // This machine's player from now on: the slot and its character's network id.
  void SetLocalPlayer(int32_t slot, int32_t networkId) {
    m_iLocalSlot = slot;
    m_iLocalPlayerId = networkId;
  }

  // ---- the level ----
  // The level map of the current scene (the map makes itself current in the scene).
  Corvane::Map* GetMap() const;
  // No map, or the map's terrain is loaded (a map without terrain is ready).
  bool IsMapReady() const;
  // The current map's terrain gave up its load (a damaged height file).
  bool TerrainFailed() const;
  // The menus' loading screen has been drawn since the load began (true without menus).
  bool LoadingScreenShown() const;
  Corvane::GameCamera* GetGameCamera() const { return m_pGameCamera; }
  Corvane::CameraNode* GetDefaultCameraNode() const { return m_pDefaultNode; }
  Corvane::UltraCameraNode* GetUltraCameraNode() const { return m_pUltraNode; }
  // Makes the game camera the current scene's active camera.
  void SetCamera();
  // The game camera at the origin, looking along +z, without shakes.
  void ResetGameCamera();
  // The game camera follows node (null: the default node), blending over seconds.
  void FollowCameraNode(Corvane::CameraNode* node, float seconds);
  // The gameplay camera and the two nodes it follows: the top-down view and cut-scene paths.
  void MakeCameras();

  ActorCameraPaths& GetCameraPaths() { return m_CameraPaths; }
  const CharacterMap& GetCharacterMap() const { return m_CharacterMap; }
  std::string Utf8ToFontText(const char* text) const { return m_CharacterMap.Utf8ToFontText(text); }

  float GetBulletsSpeedFactor() const { return m_fBulletsSpeedFactor; }
  // Shot counter index (0..8) raised by 64 and kept to 27 bits; its new value.
  uint32_t AdvanceShotCounter(uint32_t index);
  // The serial number of the weapon "Desert_Eagle", taken at the match start; 0 without one.
  int32_t GetDefaultWeaponKey() const { return m_iDefaultWeaponKey; }
  int32_t GetLocalSlotIndex() const { return m_iLocalSlot; }
  // ---- spawning and actor registries ----
  // A creature (a Turret for creature type 22) on the ground at (x, z);
  // null when refused. extra: a turret's team (low 16 bits) and turret type
  // (high 16 bits), else the network id of the creature spawner that made it.
  Corvane::GameActor* SpawnCreature(const Corvane::Vector2& ground, float yaw, int32_t creatureType,
                                    int32_t networkId, int32_t extra);
  // A pick-up on the ground under (x, z); null when refused.
  Corvane::GameActor* SpawnPickup(int32_t networkId, int32_t itemType, int32_t amount,
                                  const Corvane::Vector2& ground, int32_t weaponType);
  bool RegisterEnemy(Corvane::GameActor* character);
  void UnregisterEnemy(Corvane::GameActor* character);
  bool RegisterCharacter(Corvane::GameActor* character);
  void UnregisterCharacter(Corvane::GameActor* character);
  void RegisterItem(Corvane::GameActor* item);
  void UnRegisterItem(Corvane::GameActor* item);
  // Copies of the lists, taken under their locks.
  std::vector<Corvane::GameActor*> GetEnemies();
  std::vector<Corvane::GameActor*> GetCharacters();
  std::vector<Corvane::GameActor*> GetItems();
  // The same into out (its room kept), for callers that run every frame.
  void CopyItems(std::vector<Corvane::GameActor*>& out);
  // Runs fn on every registered character with the list lock held shared.
  template <class Fn>
  void ForEachCharacter(Fn fn) {
    m_ListLock.EnterShared();
    for (Corvane::GameActor* actor : m_Characters.Actors()) fn(actor);
    m_ListLock.LeaveShared();
  }
  // fn(record, actor) on the registered characters in order, with the list
  // lock held shared: a walk that tests the compact records first.
  template <class Fn>
  void ForEachCharacterRecord(Fn fn) {
    Corvane::ScopedSharedLock hold(m_ListLock);
    m_Characters.ForEach(fn);
  }
  // fn(record, actor) on the registered characters from the last to the
  // first until it returns true, with the list lock held shared; the
  // character it stopped at, or null.
  template <class Fn>
  Corvane::GameActor* FindLastCharacter(Fn fn) {
    Corvane::ScopedSharedLock hold(m_ListLock);
    return m_Characters.FindLast(fn);
  }
  float GetKillComboTime() const { return m_fKillComboTime; }
  float GetGameplaySpeedFactor() const { return m_fGameplaySpeedFactor; }
  float GetEnemiesSpeedFactor() const { return m_fEnemiesSpeedFactor; }
  float GetPlayerSpeedFactor() const { return m_fPlayerSpeedFactor; }
  int32_t GetJoystickDeadzone() const { return m_iJoystickDeadzone; }
  float GetJoystickAssistAngle() const { return m_fJoystickAssistAngle; }
  float GetMouseWheelDeadZone() const { return m_fMouseWheelDeadZone; }
  // A notice on the game's screen for seconds (the menus show it; logged without them).
  void ShowNotice(const char* text, float seconds);
  // Opens the pause screen (the menus; without them the game pauses).
  void OpenPause() { SwitchPause(true); }
  // Once a GAME frame: where the party is, then respawns and the game-over test.
  void UpdateParty();
  void UpdatePlayers();
  void StepResume(Corvane::Input* input);
  const PartyRecord& GetParty() const { return m_Party; }
  float GetMapActorProtectFriendlyFire() const { return m_fMapActorProtectFriendlyFire; }
  int32_t GetTotalScore() const { return m_iTotalScore; }
  uint64_t GetMatchTime() const { return m_uMatchTime; }
  void SetMatchTime(uint64_t microseconds) { m_uMatchTime = microseconds; }
  bool GetSaveCharacters() const { return m_bSaveCharacters; }
  // The local player's name (UTF-8): the settings' name, else the system's user name.
  const char* GetPlayerName() const { return m_sUserName.c_str(); }
  // The configured name when it has a visible character, else the first of
  // the system's names that has one; at most MAX_PLAYER_NAME bytes.
  static std::string ChoosePlayerName(const std::string& configured, const std::vector<const char*>& system);
  static constexpr size_t MAX_PLAYER_NAME = 63;

  int32_t GetGameType() const { return m_iGameType; }
  int32_t GetGameMode() const { return m_iGameMode; }
  // The menus' choice: offline (0) or online (1), the mode, the character (4 none).
  void SetGameType(int32_t type) { m_iGameType = type; }
  void SetGameMode(int32_t mode) { m_iGameMode = mode; }
  void SetChosenCharacter(int32_t character) { m_iChosenCharacter = character; }
  int32_t GetChosenCharacter() const { return m_iChosenCharacter; }
  int32_t GetGameSessionID() const { return m_iGameSessionID; }
  void SetGameSessionID(int32_t id) { m_iGameSessionID = id; }
  bool HasPrecached() const { return m_bPrecached; }

 private:
  void OnEnterState(int32_t state);
  void OnLeaveState(int32_t state);
  void StateStep();
  void EnterLoading();
  void LoadMissionScene();
  // The selected map's loading picture, title and text on the loading screen.
  void ShowMapOnLoadingScreen();
  void FinishLoading();
  // The scene drawn from the cameras over a checkpoint (under the loading screen until play).
  void ShowSceneAtStart();
  // Whether the scene, drawn under the loading screen, has had frames in a
  // row with no draw waiting for its shaders (or the wait gave up).
  bool SceneShadersReady();
  void LoadConfiguration();
  void RunText(const char* text);

  // What ending and leaving a match share: the host's end event, the
  // statistics to store, the mission score.
  void LeaveMatch();
  // Whether this peer may spawn without a host-given id (not a network client).
  bool MayDecideSpawns() const;

  void SetStateCB(const Corvane::Variant* value, uint32_t element);
  void SetPausedCB(const Corvane::Variant* value, uint32_t element);
  void SetCheckpointCB(const Corvane::Variant* value, uint32_t element);

  Corvane::Variant* GetPlayersFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetPlayersCountFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetLocalPlayerFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetPartyPosFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetPartyCenterFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddPlayerFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetLanguageFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ShowNoticeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ShowPlayerNoticeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ShowEnemyNoticeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ShowHelpObjectivesFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // A notice of that kind (0 plain, 2 enemy) from a script's arguments.
  Corvane::Variant* ShowKindOfNotice(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv, int32_t kind);
  Corvane::Variant* SetCameraFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetCameraFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StartFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetStateFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* LoadFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* EndGameFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StartFirstMapFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SpawnFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SpawnDropFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PlayersRunScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* CharactersRunScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PauseCreaturesFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetPowerUpsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetMapListFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  CharacterMap m_CharacterMap;
  ActorCameraPaths m_CameraPaths;
  // Owned; in no scene, so a scene's clear or load leaves them.
  Corvane::GameCamera* m_pGameCamera = nullptr;
  Corvane::CameraNode* m_pDefaultNode = nullptr;
  Corvane::UltraCameraNode* m_pUltraNode = nullptr;
  int32_t m_iCurrentState = GS_NONE;
  int32_t m_iTargetState = GS_GAME;
  uint64_t m_uMatchTime = 0;
  PlayerSlot m_aSlots[SLOT_COUNT];
  PartyRecord m_Party;
  int32_t m_iPlayerCount = 0;

  // Where the local player first appeared, and the checkpoint it last stood in.
  Corvane::Vector3 m_vStartPoint;
  int32_t m_iReachedCheckpoint = 0;
  void NoteReachedCheckpoint();

  // Reflected.
  int32_t m_iCheckpoint = 0;
  int32_t m_iJoystickDeadzone = 8000;
  float m_fJoystickAssistAngle = 10.0f;
  float m_fMouseWheelDeadZone = 1.0f;
  int32_t m_iState = GS_MENU;
  bool m_bPaused = false;
  // A resume key went down while paused; its release resumes.
  bool m_bResumeArmed = false;
  uint32_t m_uPausedSteps = 0;
  Corvane::String m_sScene;
  int32_t m_iGameType = 0;
  int32_t m_iGameMode = 0;
  int32_t m_iGameSessionID = 0;
  bool m_bSaveCharacters = false;
  float m_fPlayerSpeedFactor = 1.0f;
  float m_fEnemiesSpeedFactor = 1.0f;
  float m_fBulletsSpeedFactor = 1.0f;
  float m_fGameplaySpeedFactor = 1.0f;
  float m_fMapActorProtectFriendlyFire = 0.01f;

  int32_t m_iTotalScore = 0;
  Corvane::String m_sUserName;
  int32_t m_iLocalPlayerId = 0;
  int32_t m_iLocalSlot = 0;
  int32_t m_iChosenCharacter = 0;
  std::vector<MapListEntry> m_aMapList;
  int32_t m_iMapIndex = 0;
  uint32_t m_aShotIds[9] = {};
  int32_t m_iDefaultWeaponKey = 0;
  float m_fKillComboTime = 3.0f;
  bool m_bPrecached = false;
  bool m_bWarmingShaders = false;
  uint32_t m_uQuietFrames = 0;
  std::chrono::steady_clock::time_point m_WarmingSince;
  bool m_bLoadFailed = false;
  // The mission's scene waits for another scene's load (the menu's background) to end.
  bool m_bSceneLoadPending = false;
  bool m_bMissionEnded = false;
  bool m_bIdle = false;
  std::string m_sStartMap;
  bool m_bStartMapPending = false;

  // The registries (no references held) and their locks.
  Corvane::ICriticalSection m_ListLock;
  std::vector<Corvane::GameActor*> m_aEnemies;
  Corvane::ActorTable m_Characters{m_ListLock, false};
  Corvane::ICriticalSection m_ItemLock;
  std::vector<Corvane::GameActor*> m_aItems;
  // Spawned actors are numbered, so that a name finds one actor.
  uint32_t m_uSpawnCount = 0;
};
