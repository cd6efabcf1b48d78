/*
 * Runs the game's flow as a state machine over menu, loading and play. Update runs per frame and
 * calls StateStep, which acts on m_iCurrentState; ChangeState runs the leaving and entering work
 * between two states. A mission begins when Load names a scene and enters loading; StateStep then
 * waits for the scene, loader, terrain, physics and shaders before FinishLoading registers the
 * local player and starts play. The player slots hold a counted reference to their character,
 * along with lives, score and team. Reflected setters and script methods lead into the same
 * functions as the game's own calls.
 */
#include "game/app/Game.h"

#include "game/app/TeamSlots.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/models/Particle.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/CameraPath.h"
#include "engine/resources/Entity.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Resource.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/SceneTree.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/Input.h"
#include "game/app/Billboards.h"
#include "game/app/CombatHooks.h"
#include "game/app/Config.h"
#include "game/app/GameCameras.h"
#include "game/app/GameCharacters.h"
#include "game/app/GameCheckpoints.h"
#include "game/app/GameMenus.h"
#include "engine/resources/NetworkSession.h"
#include "game/app/Precache.h"
#include "game/app/RendererTalvor.h"
#include "game/app/UserData.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

// Index into the key state array; 27 is the ASCII code of Escape.
constexpr uint8_t kEscapeKey = 27;
// Indexed by state, so the order must follow the GS_ values. A state added without a name here
// would leave a null entry, which GetStateName would hand to the log.
const char* const kStateNames[GS_COUNT] = {"NONE",    "MENU", "WAITING_FOR_GAME", "CONNECTING",
                                           "LOADING", "GAME", "HIGH_SCORES"};

Scene* CurrentScene() {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}

bool LoaderIdle() {
  ResourceLoader* loader = ResourceLoader::Get();
  // Both counts are needed, as a load that has left the queue may still be running. Without a
  // loader there is nothing to wait for, so that counts as idle.
  return !loader || (loader->GetRequestCount() == 0 && loader->GetLoadsRunning() == 0);
}

bool SceneLoading() {
  Scene* scene = CurrentScene();
  return scene && scene->IsLoading();
}

void SetLoaderThreads(int32_t count, uint32_t delayMs) {
  ResourceLoader* loader = ResourceLoader::Get();
  if (!loader) return;
  loader->SetNumThreads(count);
  loader->SetLoadDelay(delayMs);
}

// Whether a loaded scene holds nothing but the level map the game made for it.
bool HoldsOnlyTheMap(Scene* scene) {
  for (Entity* object : scene->GetObjects())
    if (object->GetName() != "Map") return false;
  // Objects still waiting to be added count too: one may be queued when a "Map" is found,
  // otherwise the queue must be empty.
  return scene->GetAddQueueSize() <= (scene->Find("Map") ? 1u : 0u);
}

int32_t TwiceTheProcessors() {
  Application* app = Application::Get();
  // Without an application one processor is assumed, which gives two threads.
  return 2 * (app ? app->GetProcessorCount() : 1);
}

// Creature types a slot can hold (the players' 0-3 and the creatures').
constexpr int32_t kPlayerCreatureTypeLimit = 36;

// Calls an object's reflected script method that takes no arguments.
void CallMethod(PluginNode* object, const char* name) {
  // A null object, an unknown method or one without a handler is passed over silently, so callers
  // need not check first.
  const FunctionInfo* function = object ? FindFunctionInfo(object->GetTypeIndex(), name) : nullptr;
  if (!function || !function->handler) return;
  Variant result;
  (object->*(function->handler))(&result, 0, nullptr);
}

}  // namespace

PluginNode* PlayerSlot::GetCharacter() const {
  // A deleted character reads as none, although the slot still holds its reference. Code that
  // releases the reference must therefore use pCharacter itself.
  return pCharacter && !pCharacter->IsDeleted() ? pCharacter : nullptr;
}

namespace {

// Whether the slot's live character is the local player's.
bool IsLocalPlayersSlot(const PlayerSlot& slot) {
  Game* game = Game::Get();
  auto* actor = dynamic_cast<GameActor*>(slot.GetCharacter());
  return game && actor && actor->GetNetworkID() == game->GetLocalPlayerId();
}

}  // namespace

void PlayerSlot::AddKill() {
  Game* game = Game::Get();
  // Kills are counted for the local player's slot; for other slots the call does nothing.
  if (!game || !IsLocalPlayersSlot(*this)) return;
  const bool first = iKills == 0;
  ++iKills;
  const uint64_t now = game->GetMatchTime();
  // Match time is in microseconds, hence the 1e-6. The kill that opens a run adds nothing to the
  // combo: with a window of 2 s and no earlier kill near, kills at 10, 11 and 11.5 s give a combo
  // of 2.
  if (double(now - uLastKillTime) * 1e-6 <= double(game->GetKillComboTime())) ++iCombo;
  uLastKillTime = now;
  iShownCombo = iCombo;
  if (first) uFirstKillTime = now;
}

void PlayerSlot::FinishCombo() {
  Game* game = Game::Get();
  if (!game || iCombo == 0) return;
  // The combo stays open while another kill could still extend it; points are paid once the window
  // has passed.
  if (double(game->GetMatchTime() - uLastKillTime) * 1e-6 <= double(game->GetKillComboTime())) return;
  // Stays 0 when the script has no such value, and the combo then ends without points.
  float factor = 0.0f;
  if (ScriptManager* scripts = ScriptManager::Get()) {
    Variant value;
    if (scripts->Evaluate(value, "ComboPointsFactor", nullptr)) factor = value.ToFloat();
  }
  // The combo counts squared: a combo of 4 with a factor of 10 gives 160 points. Setting it to 0
  // afterwards makes the test at the top keep it from being paid twice.
  iScore += int32_t(float(iCombo * iCombo) * factor);
  iCombo = 0;
}

void PlayerSlot::AddScore(int32_t points) {
  if (IsLocalPlayersSlot(*this)) iScore += points;
}

void PlayerSlot::AddUltraCharge(float amount) {
  const float old = fUltraCharge;
  fUltraCharge = old + amount;
  auto* actor = dynamic_cast<GameActor*>(GetCharacter());
  // Comparing the old charge with the new one announces the full charge once: from 95, adding 10
  // crosses 100 and speaks, while a further 10 starts at the clamped 100 and takes neither branch.
  if (old < 100.0f && fUltraCharge >= 100.0f && actor) {
    if (RendererTalvor* renderer = RendererTalvor::Get()) {
      const std::string text = GetBillboardText("UltraAttackReady");
      // The text is added twice: a black copy slightly aside and lower, which acts as a shadow for
      // the blue one.
      renderer->AddFloatingText(actor->GetPos() + Vector3(0.1f, 1.9f, 0.0f), text.c_str(),
                                Vector4(0.0f, 0.0f, 0.0f, 1.0f), 3.0f, 0.3f);
      renderer->AddFloatingText(actor->GetPos() + Vector3(0.0f, 2.0f, 0.0f), text.c_str(),
                                Vector4(0.34f, 0.63f, 0.99f, 1.0f), 3.0f, 0.3f);
    }
    Game::PlayVoice(actor, "ultra_attack_ready");
  } else if (fUltraCharge < 100.0f && actor) {
    SoundManager* sounds = SoundManager::Get();
    if (auto* sound = dynamic_cast<Sound*>(sounds ? sounds->Find("audio/characters/players/all/ultra_charge.ogg") : nullptr))
      sound->Play3D(actor->GetPos(), 0);
  }
  // Clamped last, after the crossing has been judged, so the next call starts from at most 100.
  fUltraCharge = std::clamp(fUltraCharge, 0.0f, 100.0f);
}

Game::Game() {
  for (PlayerSlot& slot : m_aSlots) slot = PlayerSlot();
  m_aSlots[0].uCreatureType = 0;
  m_sScene = "";
  // The fonts draw the map's own codes as the letters they stand for.
  m_CharacterMap.GiveFontsItsLetters();
  // From here Game::Get finds this instance and the play clock is read from it; the destructor
  // takes both back.
  ServiceSlot<Game>::Set(this);
  SetPlayClock(this);
}

Game::~Game() {
  // The screens go with the game, also when it was never uninitialised.
  if (IGameMenus* menus = GetGameMenus()) menus->DestroyScreens();
  // Cleared only if it is still this game, so that a clock set by someone else stays in place.
  if (GetPlayClock() == this) SetPlayClock(nullptr);
  ServiceSlot<Game>::Clear(this);
}

Game* Game::Get() { return ServiceSlot<Game>::Get(); }

bool Game::PlayVoice(PluginNode* actor, const char* cue) {
  IScriptHost* host = GetScriptHost();
  // False when there is no script host, actor or cue; otherwise the answer is that of the script
  // call.
  if (!host || !actor || !cue) return false;
  const Variant name(cue);
  return host->CallFunction("this._L.Play3D", actor, &name, 1, nullptr);
}

const char* Game::GetStateName(int32_t state) {
  // Takes any number, so a state can be logged before it has been checked.
  return state >= 0 && state < GS_COUNT ? kStateNames[state] : "?";
}

// Registers what scripts and the configuration can reach by name, then sets the defaults.
// Checkpoint, State and Paused have setters that run game logic; the other properties are
// registered by their offset alone.
void Game::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("GamePlay"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Checkpoint", CV_OFFSET(m_iCheckpoint), 1,
                                          MakeSetter(&Game::SetCheckpointCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "JoystickDeadzone", CV_OFFSET(m_iJoystickDeadzone), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "JoystickAssistAngle", CV_OFFSET(m_fJoystickAssistAngle), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MouseWheelDeadZone", CV_OFFSET(m_fMouseWheelDeadZone), 1));
  RegisterProperty(typeName, PropertyInfo::Group("General"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "State", CV_OFFSET(m_iState), 1, MakeSetter(&Game::SetStateCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Paused", CV_OFFSET(m_bPaused), 1, MakeSetter(&Game::SetPausedCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Scene", CV_OFFSET(m_sScene), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GameType", CV_OFFSET(m_iGameType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GameMode", CV_OFFSET(m_iGameMode), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GameSessionID", CV_OFFSET(m_iGameSessionID), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Develope"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "SaveCharacters", CV_OFFSET(m_bSaveCharacters), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PlayerSpeedFactor", CV_OFFSET(m_fPlayerSpeedFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "EnemiesSpeedFactor", CV_OFFSET(m_fEnemiesSpeedFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "BulletsSpeedFactor", CV_OFFSET(m_fBulletsSpeedFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "GameplaySpeedFactor", CV_OFFSET(m_fGameplaySpeedFactor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MapActorProtectFriendlyFire",
                                          CV_OFFSET(m_fMapActorProtectFriendlyFire), 1));

  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("()", "GetPlayers", "VOID", 0, MakeHandler(&Game::GetPlayersFN));
  method("()", "GetPlayersCount", "INT", 0, MakeHandler(&Game::GetPlayersCountFN));
  method("()", "GetLocalPlayer", "OBJECT", 0, MakeHandler(&Game::GetLocalPlayerFN));
  method("()", "GetPartyPos", "VECTOR3", 0, MakeHandler(&Game::GetPartyPosFN));
  method("()", "GetPartyCenter", "VECTOR3", 0, MakeHandler(&Game::GetPartyCenterFN));
  method("()", "GetLanguage", "STRING", 0, MakeHandler(&Game::GetLanguageFN));
  // The count is 1 although the signature names three arguments: NoticeArguments supplies the
  // seconds and the broadcast flag when they are absent.
  method("(STRING,FLOAT,BOOL)", "ShowNotice", "VOID", 1, MakeHandler(&Game::ShowNoticeFN));
  method("(STRING,FLOAT,BOOL)", "ShowPlayerNotice", "VOID", 1, MakeHandler(&Game::ShowPlayerNoticeFN));
  method("(STRING,FLOAT,BOOL)", "ShowEnemyNotice", "VOID", 1, MakeHandler(&Game::ShowEnemyNoticeFN));
  method("(0)", "ShowHelpObjectives", "VOID", 0, MakeHandler(&Game::ShowHelpObjectivesFN));
  method("(INT,INT)", "AddPlayer", "VOID", 2, MakeHandler(&Game::AddPlayerFN));
  method("(ENUM,VECTOR3,FLOAT)", "Spawn", "OBJECT", 3, MakeHandler(&Game::SpawnFN));
  method("(VECTOR3,ENUM,ENUM,INT)", "SpawnDrop", "OBJECT", 3, MakeHandler(&Game::SpawnDropFN));
  method("()", "SetCamera", "VOID", 0, MakeHandler(&Game::SetCameraFN));
  method("()", "GetCamera", "OBJECT", 0, MakeHandler(&Game::GetCameraFN));
  method("()", "Start", "VOID", 0, MakeHandler(&Game::StartFN));
  method("(INT,FLOAT)", "SetState", "VOID", 2, MakeHandler(&Game::SetStateFN));
  method("(STRING)", "Load", "VOID", 1, MakeHandler(&Game::LoadFN));
  method("(STRING,STRING)", "PlayersRunScript", "VOID", 2, MakeHandler(&Game::PlayersRunScriptFN));
  method("(STRING,STRING)", "CharactersRunScript", "VOID", 2, MakeHandler(&Game::CharactersRunScriptFN));
  method("()", "EndGame", "VOID", 0, MakeHandler(&Game::EndGameFN));
  method("(FLOAT)", "PauseCreatures", "VOID", 1, MakeHandler(&Game::PauseCreaturesFN));
  method("(STRUCT)", "SetMapList", "VOID", 1, MakeHandler(&Game::SetMapListFN));
  method("(STRUCT)", "SetPowerUps", "VOID", 1, MakeHandler(&Game::SetPowerUpsFN));
  // Stands in for the main menu's start-game screen.
  method("()", "StartFirstMap", "INT", 0, MakeHandler(&Game::StartFirstMapFN));

  m_iCheckpoint = 0;
  m_iJoystickDeadzone = 8000;
  m_fJoystickAssistAngle = 10.0f;
  m_fMouseWheelDeadZone = 1.0f;
  // This is just the property's value. The menu is really entered by ChangeState, which compares
  // with m_iCurrentState and not with this.
  m_iState = GS_MENU;
  m_bPaused = false;
  m_sScene = "<none>";
  m_iGameType = 0;
  m_iGameMode = 0;
  m_iGameSessionID = 0;
  m_bSaveCharacters = false;
  m_fPlayerSpeedFactor = m_fEnemiesSpeedFactor = m_fBulletsSpeedFactor = m_fGameplaySpeedFactor = 1.0f;
  m_fMapActorProtectFriendlyFire = 0.01f;
}

void Game::onCreate() { SetPriority(20); }

void Game::Init() {
  // A second call does nothing, so the score is not read again and the shot counters are not
  // reset.
  if (IsInitialised()) return;
  PluginNode::Init();
  // A mission opened from the command line shows its loading screen first:
  // the window's size comes from the settings now, so that the window opens
  // at it and is not resized (and the device reset) under that screen. The
  // rest of the settings is read in onAllPluginsInit.
  if (!std::strstr(GetCommandLine(), "-nogame") && !ReadMapSwitch(GetCommandLine()).empty())
    if (Config* config = Config::Get()) config->ApplyWindowSizeAhead();
  // Read before any mission can add to it; AddMissionScore and Uninit write the total back.
  UserData::Read(UserData::GetPath(), &m_iTotalScore);
  m_iPlayerCount = 0;
  for (uint32_t& id : m_aShotIds) id = 0;
}

// ---------------------------------------------------------------- start and end

void Game::onAllPluginsInit() {
  // "-nogame": the engine and its demo scripts without the match flow.
  m_bIdle = std::strstr(GetCommandLine(), "-nogame") != nullptr;
  // "+map <name>" opens that mission at once; a plain start stays in the menus.
  // The start script hands the map list over: the map starts with it.
  const char* line = GetCommandLine();
  // With "-nogame" a map switch is ignored.
  m_sStartMap = m_bIdle ? "" : ReadMapSwitch(line);
  // Stays set until the map list is known; whichever of SetMapList and the end of this method
  // starts the map clears it first.
  m_bStartMapPending = !m_sStartMap.empty();
  // The particles' shared buffers wait until the loading screen is out.
  if (ParticleManager* particles = ParticleManager::Get(); particles && !m_sStartMap.empty())
    particles->HoldBuffers(true);
  if (!m_bIdle) {
    // The settings first: the menus' option values are read from them.
    LoadConfiguration();
    if (IGameMenus* menus = GetGameMenus()) menus->CreateScreens();
    MakeCameras();
  }

  PhysicManager* physics = PhysicManager::Get();
  if (physics) physics->SetEnabled(true);
  if (!m_bIdle) SetCamera();
  if (m_pGameCamera) m_pGameCamera->SetPos(Vector3(0.0f, GAME_CAMERA_HEIGHT, 0.0f));
  // The game's 3D sounds carry five times as far as the engine's default roll-off.
  if (SoundManager* sounds = SoundManager::Get()) SetProperty(Variant(SOUND_ROLLOFF), sounds, "RolloffFactor");
  if (physics && physics->FindProperty("MultiThreaded")) SetProperty(Variant(true), physics, "MultiThreaded");

  if (m_bIdle) return;

  if (m_iState != GS_NONE) ChangeState(GS_MENU);
  if (Config* config = Config::Get()) config->m_bUsePrecache = true;
  // When the call above has entered the menu, this one returns at once. It does the work when
  // m_iState was GS_NONE.
  ChangeState(GS_MENU);
  RunText("RunScript('start')");
  // Covers a list handed over before the pending flag was set. A list that arrives later, as from
  // the start script, starts the map inside SetMapList, which clears the flag.
  if (m_bStartMapPending && !m_aMapList.empty()) {
    m_bStartMapPending = false;
    StartMapNamed(m_sStartMap);
  } else if (m_sStartMap.empty() && line && std::strstr(line, "+map"))
    CV_LOG(LOG_ERROR, "Game::Init->ERROR: %s", "%s", "\"+map\" takes a map name (e.g. +map demo)");
}

void Game::MakeCameras() {
  // The gameplay camera and the two nodes it follows: the top-down view and cut-scene paths.
  if (m_pGameCamera) return;
  // Uninit sets these pointers back to null, which is what allows the cameras to be made again.
  m_pGameCamera = GetPlugin<GameCamera>();
  m_pDefaultNode = GetPlugin<GameCameraNode>();
  m_pUltraNode = GetPlugin<UltraCameraNode>();
  if (m_pGameCamera) m_pGameCamera->SetName(String(GameCameras::CAMERA_NAME));
  if (m_pDefaultNode) {
    m_pDefaultNode->SetName(String(GameCameras::GAME_NODE_NAME));
    SetProperty(Variant(true), m_pDefaultNode, "KeepPlayersWithin");
    SetProperty(Variant(true), m_pDefaultNode, "UsePartyDistance");
    SetProperty(Variant(0.7f), m_pDefaultNode, "GameAreaSize");
  }
  if (m_pUltraNode) m_pUltraNode->SetName(String(GameCameras::ULTRA_NODE_NAME));
  m_CameraPaths.SetCameraSwitch(&GameCameras::Get());
}

void Game::LoadConfiguration() {
  Config* config = Config::Get();
  if (config) {
    if (!config->Load()) CV_LOG(LOG_INFO, "Info: %s", "%s", "No configuration file; the defaults stand");
    // Settings that name no language still get the game's texts: the first language's.
    if (config->m_iLanguage < 0) config->SetLanguage(Variant(int32_t(0)));
  }
  // The player's name: the settings', else the system's user name.
  const passwd* account = getpwuid(getuid());
  // getenv and getpwuid return null when they have no answer; ChoosePlayerName skips null
  // candidates.
  m_sUserName = ChoosePlayerName(config ? config->m_sPlayerName.c_str() : "",
                                 {std::getenv("USERNAME"), std::getenv("USER"), account ? account->pw_name : nullptr})
                    .c_str();
}

// Returns the first name with something visible in it, the configured one before the system's in
// their order, cut to the length limit. The result is empty when none qualifies.
std::string Game::ChoosePlayerName(const std::string& configured, const std::vector<const char*>& system) {
  const auto visible = [](const std::string& name) {
    // The cast makes bytes of 0x80 and above count as visible, so a name written wholly in
    // non-Latin letters is not taken for blank.
    return std::any_of(name.begin(), name.end(), [](char c) { return uint8_t(c) > ' '; });
  };
  // Cut at a character's start, never inside a UTF-8 sequence.
  const auto fitted = [](std::string name) {
    if (name.size() > MAX_PLAYER_NAME) {
      // Bytes of the form 10xxxxxx continue a character. With a limit of 4 and "abcé", the byte at
      // 4 is such a continuation, so the cut moves back to 3 and the whole "é" is dropped.
      size_t end = MAX_PLAYER_NAME;
      while (end > 0 && (uint8_t(name[end]) & 0xC0) == 0x80) --end;
      name.resize(end);
    }
    return name;
  };
  if (visible(configured)) return fitted(configured);
  for (const char* name : system)
    if (name && visible(name)) return fitted(name);
  return std::string();
}

void Game::onPreUninit() {}

void Game::Uninit() {
  UserData::Write(UserData::GetPath(), m_sUserName.c_str(), m_iTotalScore);
  if (IGameMenus* menus = GetGameMenus()) menus->DestroyScreens();
  m_CameraPaths.Clear();
  // The camera is taken out of the scenes before it is deleted below, so that no scene is left
  // pointing at it.
  if (m_pGameCamera)
    if (SceneManager* scenes = SceneManager::Get())
      for (Scene* scene : scenes->GetScenes())
        if (scene->GetActiveCamera() == m_pGameCamera) scene->SetActiveCamera(nullptr);
  for (Entity* camera : {static_cast<Entity*>(m_pGameCamera), static_cast<Entity*>(m_pDefaultNode),
                         static_cast<Entity*>(m_pUltraNode)})
    if (camera) {
      camera->Uninit();
      camera->Delete();
    }
  m_pGameCamera = nullptr;
  m_pDefaultNode = nullptr;
  m_pUltraNode = nullptr;
  // Uses pCharacter and not GetCharacter, because a character already marked deleted still has the
  // reference SpawnPlayer took.
  for (PlayerSlot& slot : m_aSlots)
    if (slot.pCharacter) {
      slot.pCharacter->Release();
      slot.pCharacter = nullptr;
    }
  PluginNode::Uninit();
}

void Game::RunText(const char* text) {
  // Without a script manager the text is dropped silently.
  if (ScriptManager* scripts = ScriptManager::Get()) scripts->RunString(text, nullptr, 0, 0.0f);
}

// ---------------------------------------------------------------- per frame

void Game::Update() {
  // Asked again in each frame, so a change made by script takes effect at once.
  if (ScriptManager* scripts = ScriptManager::Get()) {
    Variant comboTime;
    if (scripts->Evaluate(comboTime, "KILL_COMBO_TIME", nullptr)) {
      // Anything but a number, such as the result of an undefined name, leaves the last combo time
      // in place.
      const int32_t type = comboTime.GetType();
      if (type == PT_FLOAT || type == PT_INT) m_fKillComboTime = comboTime.ToFloat();
    }
  }
  if (!IsInitialised()) return;

  // The precache queues hundreds of shader compiles and loads ahead of
  // whatever is asked later: in the menus it starts at once (the intro waits
  // for it), but a load (or a mission opened from the command line) has its
  // loading screen drawn first, so that the first picture does not wait behind it.
  const bool loadingFirst = m_iCurrentState == GS_LOADING
                                ? !LoadingScreenShown()
                                : m_iCurrentState != GS_GAME && !m_sStartMap.empty();
  // Runs once. The held particle buffers are released here even when the settings turn the
  // precache off.
  if (!m_bPrecached && !loadingFirst) {
    m_bPrecached = true;
    if (ParticleManager* particles = ParticleManager::Get()) particles->HoldBuffers(false);
    Config* config = Config::Get();
    if (config && config->m_bUsePrecache) Precache();
  }

  // The menus' background scene is no map.
  if (!m_bIdle && m_iCurrentState != GS_MENU && LoaderIdle() && !SceneLoading()) {
    // A loaded scene without a "Map" object gets one. The wait for the loader and the scene comes
    // first, so that a map still on its way in is not doubled.
    Scene* scene = CurrentScene();
    SceneManager* scenes = SceneManager::Get();
    if (scene && scenes && !scene->Find("Map")) scenes->Create<Map>("Map", "");
  }

  // The menus go before StateStep, so a state or pause change they make is acted on in the same
  // frame.
  if (IGameMenus* menus = GetGameMenus()) menus->Update();
  StateStep();

  // The cameras are in no scene: their frame runs here (the game camera's
  // blend and shakes too while no player character drives it).
  if (!m_bIdle)
    for (Entity* camera : {static_cast<Entity*>(m_pDefaultNode), static_cast<Entity*>(m_pUltraNode),
                           static_cast<Entity*>(m_pGameCamera)})
      if (camera && !camera->IsInScene()) camera->Update();
}

Map* Game::GetMap() const { return Map::GetCurrent(); }

bool Game::LoadingScreenShown() const {
  IGameMenus* menus = GetGameMenus();
  // Without menus there is no screen to wait for; answering false would keep loading from ever
  // finishing.
  return !menus || menus->LoadingScreenShown();
}

bool Game::TerrainFailed() const {
  Map* map = GetMap();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  ILoadable* loadable = terrain ? terrain->GetLoadable() : nullptr;
  // A map without terrain, or terrain that has nothing to load, is no failure.
  return loadable && loadable->HasLoadFailed();
}

bool Game::IsMapReady() const {
  Map* map = GetMap();
  // A map without terrain has nothing to wait for.
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  return !terrain || terrain->IsReady();
}

void Game::StateStep() {
  Input* input = Input::Get();
  if (!m_bPaused) m_uPausedSteps = 0;
  // ChangeState sets m_bPaused and Start clears it, so while a mission loads the flag normally
  // keeps Escape from opening the pause screen.
  if (input && Input::IsKeyDown(input->GetKeyStates()[kEscapeKey]) && m_iState != GS_MENU && !m_bPaused)
    OpenPause();
  else if (input && m_bPaused && m_iCurrentState == GS_GAME)
    StepResume(input);

  switch (m_iCurrentState) {
    case GS_GAME: {
      Application* app = Application::Get();
      // A negative time counts as 0. Added as it is, it would turn the clock back and make the
      // unsigned time differences in the kill combo wrap.
      if (app) m_uMatchTime += static_cast<uint64_t>(std::max<int64_t>(0, app->GetTimeMicroseconds()));
      UpdateParty();
      UpdatePlayers();
      break;
    }
    case GS_LOADING: {
      // A quit abandons the load here: nothing more of it is started or judged.
      if (Application* app = Application::Get(); app && app->IsQuitting()) break;
      // Set by EnterLoading. The return to the menu happens here because a change of state made
      // during entry would be overwritten at the end of ChangeState.
      if (m_bLoadFailed) {
        ChangeState(GS_MENU);
        break;
      }
      // The call either starts the load or waits for another one to end, and the flag stays set
      // until it has started. Nothing below is judged before that.
      if (m_bSceneLoadPending) {
        LoadMissionScene();
        break;
      }
      // The tests below need a finished load: a scene still being read could look empty.
      if (SceneLoading() || !LoaderIdle()) break;
      Scene* current = CurrentScene();
      // An empty scene name is a start without a scene file and is not judged by its contents.
      if (m_sScene.c_str()[0] && current && HoldsOnlyTheMap(current)) {
        CV_LOG(LOG_ERROR, "Game::Update->ERROR: %s", "The mission scene \"%s\" holds no objects; back to the menu",
               m_sScene.c_str());
        ChangeState(GS_MENU);
        break;
      }
      if (TerrainFailed()) {
        CV_LOG(LOG_ERROR, "Game::Update->ERROR: %s", "The terrain of the mission scene \"%s\" did not load; back to the menu",
               m_sScene.c_str());
        ChangeState(GS_MENU);
        break;
      }
      PhysicManager* physics = PhysicManager::Get();
      // EnterLoading switched physics off. It is switched on once the scene is in, and the
      // finished step is asked for from the next frame on.
      if (physics && !physics->IsEnabled()) {
        physics->SetEnabled(true);
        break;
      }
      // Play begins once the loading screen has been seen and the scene has
      // been drawn behind it with its own shaders.
      if ((!physics || physics->IsStepDone()) && IsMapReady() && m_iTargetState != GS_GAME && LoadingScreenShown() &&
          SceneShadersReady())
        FinishLoading();
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------- states

void Game::ChangeState(int32_t state) {
  // A request for the current state does nothing, so the leaving and entering work is not
  // repeated.
  if (state == m_iCurrentState) return;
  m_iState = state;
  // A plain write: the pause screen is the GUI's business, not the state change's.
  m_bPaused = true;
  // Set before the hooks run, because OnLeaveState reads where the change is going.
  m_iTargetState = state;
  OnLeaveState(m_iCurrentState);
  OnEnterState(state);
  // Comes last, so both hooks and what they call still see the old state. A nested ChangeState
  // inside them would be overwritten here.
  m_iCurrentState = state;
}

namespace {

// A change of state silences what plays: the menu music (kept loaded for the
// menus' return) when a state is entered, then every voice.
void StopStateSounds(bool menuMusic) {
  SoundManager* sounds = SoundManager::Get();
  if (!sounds) return;
  if (menuMusic)
    if (auto* music = dynamic_cast<Sound*>(sounds->Find("audio/music/00_menus_RUN_LOW.ogg"))) {
      // Loaded here if it is not, so that the music is ready when the menus come back.
      if (music->GetLoadingState() == LS_NONE) music->Load();
      music->SetIdleTime(0.0f);
      music->Stop();
    }
  sounds->StopAll(0.0f);
}

}  // namespace

void Game::OnEnterState(int32_t state) {
  StopStateSounds(true);
  CV_LOG(LOG_INFO, "Info: %s", "Game::OnEnterState( %s )", GetStateName(state));
  switch (state) {
    case GS_NONE:
      Renderer::SetRenderScript("");
      break;
    case GS_MENU:
      Renderer::SetRenderScript("Render/Loading");
      ResetGameCamera();
      // Zero seconds: the camera takes the node at once, without a blend from where the match left
      // it.
      FollowCameraNode(m_pDefaultNode, 0.0f);
      if (Scene* scene = CurrentScene()) scene->Clear();
      // Changes the number of threads; the loader's current delay is read and handed back.
      SetLoaderThreads(TwiceTheProcessors(), ResourceLoader::Get() ? ResourceLoader::Get()->GetLoadDelay() : 0);
      break;
    case GS_LOADING:
      EnterLoading();
      break;
    case GS_GAME:
      // The clock and Start come before the scene's script, which therefore runs with the map
      // restarted and physics enabled. Physics, paused since EnterLoading, is let go after the
      // script.
      m_uMatchTime = 0;
      Start();
      ResetGameCamera();
      RunText("LoadSceneScript()");
      if (PhysicManager* physics = PhysicManager::Get()) physics->SetPaused(false);
      m_CameraPaths.StopPlaying();
      CameraPath::DeleteAllCameraPathInstances();
      break;
    default:
      break;
  }
  // Told after the state's own work is done, though m_iCurrentState still holds the old state at
  // this point.
  if (IGameMenus* menus = GetGameMenus()) menus->OnGameStateChanged(state);
  if (IGameNetwork* network = GetGameNetwork()) network->OnGameStateEntered(state);
}

void Game::OnLeaveState(int32_t state) {
  StopStateSounds(false);
  CV_LOG(LOG_INFO, "Info: %s", "Game::OnLeaveState( %s )", GetStateName(state));
  if (IGameShots* shots = GetGameShots()) shots->ClearShots();
  // The rest ends a match, so leaving the menu or a loading state stops here.
  if (state != GS_GAME) return;
  // On the way to GS_NONE the characters are not killed; the party and the clock are reset in
  // either case.
  if (m_iTargetState != GS_NONE) {
    CV_LOG(LOG_INFO, "Info: %s", "%s", "Killing remainning players ... =S");
    for (PlayerSlot& slot : m_aSlots)
      if (PluginNode* character = slot.GetCharacter()) CallMethod(character, "Kill");
  }
  ResetParty();
  m_uMatchTime = 0;
  RunText("FinalizeLua()");
}

uint32_t Game::AdvanceShotCounter(uint32_t index) {
  // Indices from 8 up share the last counter, which keeps the access inside the array.
  uint32_t& counter = m_aShotIds[index < 9 ? index : 8];
  // Steps of 64 leave the low six bits as they are, and the mask keeps 27 bits: 0x7FFFFC0 plus 64
  // comes round to 0.
  counter = (counter + 64) & 0x7FFFFFF;
  return counter;
}

// Writes the flag alone. SwitchPause is the way that also involves the menus.
void Game::SetPausedValue(bool paused) { m_bPaused = paused; }

void Game::Start() {
  ++m_iGameSessionID;
  if (PluginNode* ai = GetPluginNodeByName("AIManager"))
    if (ai->FindProperty("Enabled")) SetProperty(Variant(true), ai, "Enabled");
  if (m_iPlayerCount == SLOT_COUNT)
    if (IGameNetwork* network = GetGameNetwork()) network->IncrementStat("Stat/FullHouseGames");
  // Stays 0 when the weapon manager or the weapon is not found.
  m_iDefaultWeaponKey = 0;
  if (auto* weapons = dynamic_cast<ResourceManager*>(GetPluginNodeByName("WeaponManager")))
    if (Resource* weapon = weapons->Find("Desert_Eagle")) m_iDefaultWeaponKey = weapon->GetSerial();
  if (Map* map = GetMap()) map->Restart();
  if (PhysicManager* physics = PhysicManager::Get()) physics->SetEnabled(true);
  SetCamera();
  // Undoes the pause that ChangeState set on the way in. Without this the match would begin
  // paused.
  m_bPaused = false;
}

void Game::SetCamera() {
  Scene* scene = CurrentScene();
  if (scene && m_pGameCamera) scene->SetActiveCamera(m_pGameCamera);
}

void Game::ResetGameCamera() {
  if (m_pGameCamera) m_pGameCamera->Reset();
}

void Game::FollowCameraNode(CameraNode* node, float seconds) {
  if (m_pGameCamera) GameCamera::SetCamera(m_pGameCamera, node, seconds);
}

// ---------------------------------------------------------------- missions

void Game::SetMapList(std::vector<MapListEntry> list) {
  m_aMapList = std::move(list);
  // The chosen index is kept while it fits the new list and falls back to 0 otherwise.
  if (m_iMapIndex < 0 || static_cast<size_t>(m_iMapIndex) >= m_aMapList.size()) m_iMapIndex = 0;
  if (IGameMenus* menus = GetGameMenus()) menus->SetMapList(m_aMapList);
  if (m_bStartMapPending) {
    // Cleared before the start, so that a later list does not start the mission again.
    m_bStartMapPending = false;
    StartMapNamed(m_sStartMap);
  }
}

void Game::SetFirstMap() { FindFirstMap(m_aMapList, m_iGameMode, m_iMapIndex); }

void Game::SetMapIndex(uint32_t n) { m_iMapIndex = ClampMapIndex(static_cast<uint32_t>(m_aMapList.size()), n); }

void Game::SetScene(const char* name) { m_sScene = name ? name : ""; }

void Game::Load(const char* name) {
  m_bMissionEnded = false;
  // The name must be set before the state changes, because EnterLoading reads it.
  SetScene(name);
  ChangeState(GS_LOADING);
}

bool Game::StartFirstMap() {
  // Writes m_iMapIndex as well; false means that no map was found for the game mode, and nothing
  // is loaded.
  if (!FindFirstMap(m_aMapList, m_iGameMode, m_iMapIndex)) return false;
  Load(m_aMapList[m_iMapIndex].sName.c_str());
  return true;
}

bool Game::StartMapNamed(const std::string& name) {
  const int32_t index = FindMapByName(m_aMapList, name);
  if (index < 0) {
    CV_LOG(LOG_ERROR, "Game::Load->ERROR: %s", "The map list has no map \"%s\"", name.c_str());
    // The mission the command line named is not there: the game goes on as a
    // plain start, to its intro and menus.
    if (name == m_sStartMap) {
      // An empty name also lets Update run the precache in the menus, which it holds back while a
      // start map is named.
      m_sStartMap.clear();
      // The state is the menu already, so ChangeState would do nothing; the menus are told
      // directly.
      if (m_iCurrentState == GS_MENU)
        if (IGameMenus* menus = GetGameMenus()) menus->OnGameStateChanged(GS_MENU);
    }
    return false;
  }
  m_iMapIndex = index;
  Load(m_aMapList[size_t(index)].sName.c_str());
  return true;
}

void Game::EnterLoading() {
  // A load starts with empty slots: no kills, no score, three lives. FinishLoading or the network
  // fills them again through RegisterPlayer.
  for (PlayerSlot& slot : m_aSlots) {
    slot.uInputDevice = PlayerSlot::KEYBOARD_AND_MOUSE;
    slot.uCreatureType = PlayerSlot::FREE;
    slot.uLives = 3;
    slot.iKills = 0;
    slot.iScore = 0;
  }
  ShowMapOnLoadingScreen();
  // Makes the next SceneShadersReady begin a new wait instead of going on with that of the last
  // mission.
  m_bWarmingShaders = false;
  if (PhysicManager* physics = PhysicManager::Get()) {
    // Two separate switches: StateStep enables physics again once the scene is loaded, and
    // entering GS_GAME ends the pause.
    physics->SetPaused(true);
    physics->SetEnabled(false);
  }
  if (m_pGameCamera) m_pGameCamera->SetPos(Vector3(0.0f, GAME_CAMERA_HEIGHT, 0.0f));
  SetCamera();
  SetLoaderThreads(TwiceTheProcessors(), 1);
  Renderer::SetRenderScript("Render/Loading");
  ResetParty();
  const std::string scene = m_sScene.c_str();
  Scene* current = CurrentScene();
  m_bLoadFailed = false;
  m_bSceneLoadPending = false;
  // Nothing to load. With neither flag set, StateStep goes on with the scene as it stands.
  if (scene.empty() || !current) return;
  FileSystem* files = FileSystem::Get();
  if (!files || !files->Exists(("scenes/" + scene + ".scene").c_str())) {
    CV_LOG(LOG_ERROR, "Game::Load->ERROR: %s", "The mission scene \"%s\" does not exist", scene.c_str());
    // Only noted here: this runs inside ChangeState, which sets m_iCurrentState after it, so a
    // change to the menu made now would be lost.
    m_bLoadFailed = true;
    return;
  }
  // Set before the call, because LoadMissionScene clears it when it can start.
  m_bSceneLoadPending = true;
  LoadMissionScene();
}

// The scene takes one load at a time: a load of another scene still running
// (the menu's background behind a mission's end) is cancelled, and the
// mission's starts once it has ended.
void Game::LoadMissionScene() {
  Scene* current = CurrentScene();
  if (!current) return;
  const std::string scene = m_sScene.c_str();
  if (current->IsLoading()) {
    // If the running load is the wanted scene, it is simply waited for. Otherwise it is cancelled
    // and the pending flag stays set, so StateStep calls again in later frames until the scene is
    // free.
    if (current->GetSceneName() == scene)
      m_bSceneLoadPending = false;
    else
      current->CancelLoad();
    return;
  }
  m_bSceneLoadPending = false;
  current->Load((scene + ".scene").c_str(), false);
}

void Game::ShowMapOnLoadingScreen() {
  // The index can be outside the list, for instance while the list is still empty.
  if (m_iMapIndex < 0 || size_t(m_iMapIndex) >= m_aMapList.size()) return;
  if (IGameMenus* menus = GetGameMenus())
    menus->ShowMapOnLoadingScreen(m_aMapList[m_iMapIndex].sName.c_str(), m_iMapIndex);
}

void Game::ShowSceneAtStart() {
  // Replaces the loading render script, so that the scene itself is drawn.
  Renderer::SetRenderScript("");
  if (Scene* scene = CurrentScene())
    if (SceneTree* tree = scene->GetSceneTree()) tree->Enable();
  // The cameras over a random checkpoint of the game mode.
  const Vector3 view = PickSpawnPoint(0);
  // The active camera, the game camera and the default node are all put at this same place, so
  // following the node does not move the view.
  const Vector3 above(view.x, view.y + GAME_CAMERA_HEIGHT, view.z);
  if (Scene* scene = CurrentScene())
    if (Entity* active = scene->GetActiveCamera()) active->SetPos(above);
  if (m_pGameCamera) {
    m_pGameCamera->SetPos(above);
    // Already at its node: no blend from wherever it stood.
    m_pGameCamera->SetProgress(1.0f);
  }
  if (m_pDefaultNode) m_pDefaultNode->SetPos(above);
}

// The first call shows the scene and starts the wait; later ones count frames in which no draw
// waited for a shader. StateStep asks this last in its condition, so the wait does not begin
// before the map, physics and loading screen are ready.
bool Game::SceneShadersReady() {
  using Clock = std::chrono::steady_clock;
  RendererTalvor* renderer = dynamic_cast<RendererTalvor*>(Renderer::Get());
  // Another kind of renderer gives no such report, so there is nothing to wait for.
  if (!renderer) return true;
  const RendererTalvor::SceneDrawReport report = renderer->TakeSceneDrawReport();
  if (!m_bWarmingShaders) {
    // The scene is drawn from the start under the loading screen: its draws
    // ask for their shaders ahead of the precache's.
    m_bWarmingShaders = true;
    m_WarmingSince = Clock::now();
    m_uQuietFrames = 0;
    ShowSceneAtStart();
    return false;
  }
  // Only frames that drew the scene count (it waits for the shadow maps first).
  if (report.drawsWaiting > 0)
    m_uQuietFrames = 0;
  else if (report.frames > 0)
    ++m_uQuietFrames;
  // The quiet frames must be unbroken: with a limit of 3, two quiet ones followed by a waiting
  // draw start again at 0. Reports without a drawn frame leave the count alone.
  if (m_uQuietFrames >= SCENE_QUIET_FRAMES) {
    CV_LOG(LOG_INFO, "Info: %s", "The scene's shaders were ready %.2f s after it loaded",
           std::chrono::duration<double>(Clock::now() - m_WarmingSince).count());
    return true;
  }
  // The upper bound on the wait, so that a shader that never becomes ready cannot hold the mission
  // back for good.
  if (Clock::now() - m_WarmingSince < std::chrono::duration<double>(SCENE_SHADERS_GIVE_UP_SECONDS)) return false;
  CV_LOG(LOG_WARNING, "Game::Update->Warning: %s", "The scene's shaders were not ready in %.0f s; play begins without them",
         SCENE_SHADERS_GIVE_UP_SECONDS);
  return true;
}

void Game::FinishLoading() {
  // Replaces the thread count and delay that EnterLoading set for the load.
  SetLoaderThreads(4, 2);
  // What the last mission and this load freed goes back: reloads keep the memory level.
  Platform::ReleaseFreeMemory();
  // The local player at a point of another pick than the cameras' (the origin without checkpoints).
  ShowSceneAtStart();
  const Vector3 start = PickSpawnPoint(0);
  m_vStartPoint = start;
  m_iReachedCheckpoint = 0;
  // Type 0 gets its player here and goes straight to play. Other types wait, and their players are
  // registered later.
  if (m_iGameType == 0) {
    // The mask keeps the choice within 0 to 3. A network ID of 0 makes SpawnPlayer take a new one.
    m_iLocalPlayerId = RegisterPlayer(0, m_iChosenCharacter & 3, PlayerSlot::KEYBOARD_AND_MOUSE, 1, 0, start, 3, 0,
                                      PeerGuid());
    m_iLocalSlot = 0;
    // After the registration, because UpdatePlayers ends the mission in a step where no living
    // player stands.
    ChangeState(GS_GAME);
  } else {
    ChangeState(GS_WAITING_FOR_GAME);
  }
}

int32_t Game::MissionEndScreen(int32_t gameType, int32_t mapIndex) {
  return gameType == 1 && mapIndex == 8 ? IGameMenus::SCREEN_ENDING : IGameMenus::SCREEN_MISSION_END;
}

// Both callers run this before ChangeState: leaving the match kills the characters by which
// AddMissionScore first looks for the local slot.
void Game::LeaveMatch() {
  IGameNetwork* network = GetGameNetwork();
  INetworkSession* session = GetNetworkSession();
  if (network && m_iGameType == 1 && session && session->IsHost()) network->SendGameEvent(9, 0, 0);
  if (network) network->RequestStoreStats();
  AddMissionScore();
}

void Game::AddMissionScore() {
  // Points from other game types do not go into the total score.
  if (m_iGameType != 1) return;
  // The local slot keeps its score while its player is down (no character).
  PlayerSlot* slot = FindPlayerSlotByNetworkID(m_iLocalPlayerId);
  if (!slot && m_iLocalSlot >= 0 && m_iLocalSlot < SLOT_COUNT && m_aSlots[m_iLocalSlot].IsOccupied())
    slot = &m_aSlots[m_iLocalSlot];
  if (!slot) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "Cannot find local table board, mission score is lost!");
    return;
  }
  CV_LOG(LOG_INFO, "Info: %s", "User got %d additional points, total score so far is %d.", slot->iScore,
         m_iTotalScore);
  // Added after the log line, which therefore shows the total without these points. Writing it
  // here keeps the score even if Uninit is not reached.
  m_iTotalScore += slot->iScore;
  UserData::Write(UserData::GetPath(), m_sUserName.c_str(), m_iTotalScore);
}

void Game::EndMission() {
  // In the menu the match is already over; without this test a second call would add the mission's
  // score again.
  if (m_iCurrentState == GS_MENU) return;
  LeaveMatch();
  m_CameraPaths.StopPlaying();
  m_bMissionEnded = true;
  ChangeState(GS_MENU);
  // Chosen after ChangeState, because entering the menu tells the menus of the new state and this
  // screen has to be the last word.
  if (IGameMenus* menus = GetGameMenus()) menus->SetMenuScreen(MissionEndScreen(m_iGameType, m_iMapIndex));
}

void Game::QuitToMenu() {
  if (m_iCurrentState == GS_MENU) return;
  LeaveMatch();
  ChangeState(GS_MENU);
  INetworkSession* session = GetNetworkSession();
  // Noted before the disconnect, after which the session may no longer say so; the choice of
  // screen below depends on it too.
  const bool connected = session && (session->IsHost() || session->IsConnectedClient()) && m_iGameType == 1;
  if (connected)
    if (IGameNetwork* network = GetGameNetwork()) network->Disconnect();
  if (IGameMenus* menus = GetGameMenus())
    menus->SetMenuScreen(connected ? IGameMenus::SCREEN_MAIN_MENU : IGameMenus::SCREEN_MISSION_END);
}

// ---------------------------------------------------------------- players

int32_t Game::RegisterPlayer(int32_t slotIndex, int32_t creatureType, uint8_t inputDevice, int8_t team,
                             int8_t modelVariation, const Vector3& position, int32_t lives, int32_t networkId,
                             const PeerGuid& peer) {
  CV_LOG(LOG_INFO, "Info: %s", "|Zenvik Game::RegisterPlayer[ %d ]", slotIndex);
  // In game mode 0 all players share team 1, whatever the caller asked for.
  if (m_iGameMode == 0) team = 1;
  // Returns 0 for no player; otherwise the result is the network ID of the new character.
  if (slotIndex < 0) return 0;
  // The values may come from the network: refuse what no slot or character can hold.
  if (slotIndex >= SLOT_COUNT || creatureType >= kPlayerCreatureTypeLimit || lives > 255 || lives < -1 ||
      !std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
    CV_LOG(LOG_ERROR, "Game::RegisterPlayer->ERROR: %s", "Refused slot %d, creature type %d, lives %d", slotIndex,
           creatureType, lives);
    return 0;
  }
  PlayerSlot& slot = m_aSlots[slotIndex];
  // Lives of -1 keep the slot's count, as a respawn needs. Lives of 0 are recorded, but no
  // character is made.
  if (lives != -1) {
    slot.uLives = static_cast<uint8_t>(lives);
    if (lives == 0) return 0;
  }
  // A negative type picks one by the slot: slot 2 gets type 2. The limit checked above makes the
  // narrowing lossless.
  slot.uCreatureType = static_cast<uint8_t>(creatureType < 0 ? (slotIndex & 3) : creatureType);
  slot.uInputDevice = inputDevice;
  slot.iTeam = team;
  slot.iModelVariation = modelVariation;
  // Must follow the assignments above, since SpawnPlayer reads type, team, variation and input
  // device from the slot.
  const int32_t id = SpawnPlayer(position, slot, networkId);
  // An unassigned peer leaves the slot's previous one in place, so a local respawn does not wipe
  // it.
  if (!peer.IsUnassigned()) slot.Peer = peer;
  RecountPlayers();
  return id;
}

int32_t Game::SpawnPlayer(const Vector3& position, PlayerSlot& slot, int32_t networkId) {
  CV_LOG(LOG_INFO, "Info: %s", "%s", "|Zenvik Game::SpawnPlayer");
  slot.fUltraCharge = 0.0f;
  // The slot's reference to its previous character is given back first, also when that one is
  // already marked deleted.
  if (slot.pCharacter) {
    slot.pCharacter->Release();
    slot.pCharacter = nullptr;
  }
  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return 0;
  // On the ground where a terrain is under the spawn point.
  Vector3 at = position;
  Map* map = GetMap();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  // Lifts the point to the ground but never lowers it: over ground at 3 a point at 5 stays at 5,
  // over ground at 7 it becomes 7.
  if (terrain && terrain->IsReady()) at.y = std::max(at.y, terrain->GetHeight(at.x, at.z));
  // Each player its own name, so that a name finds one actor.
  char name[64];
  std::snprintf(name, sizeof(name), "Player_%u", ++m_uSpawnCount);
  auto* player = dynamic_cast<GameActor*>(scenes->CreateByTypeName("Player", name, ""));
  // Also taken when the created object is not a GameActor. The slot then stays without a
  // character.
  if (!player) {
    CV_LOG(LOG_ERROR, "Game::SpawnPlayer->ERROR: %s", "%s", "No player character could be made");
    return 0;
  }
  // Set directly, not through a Lua text: the values may come from the network.
  IGameCharacters* characters = GetGameCharacters();
  player->SetPos(at);
  if (characters) characters->SetCreatureType(player, slot.uCreatureType);
  // Types 0 to 3 are the players' own; for the others the "Player" object's model and weapon are
  // emptied.
  if (slot.uCreatureType > 3) {
    SetProperty(Variant(), player, "Model");
    SetProperty(Variant(), player, "Weapon");
  }
  slot.pCharacter = player;
  // Pairs with the Release at the next spawn or in Uninit, and keeps the pointer valid after the
  // scene drops the character.
  player->AddRef();
  player->SetPos(at);
  SetProperty(Variant(int32_t(slot.iTeam)), player, "TeamID");
  SetProperty(Variant(int32_t(slot.iModelVariation)), player, "ModelVariation");
  SetProperty(Variant(false), player, "Saveable");
  if (m_pGameCamera && characters) {
    float yaw = 0.0f;
    // The new character faces the way the camera looks.
    QuaternionToEuler(m_pGameCamera->GetRot(), nullptr, &yaw, nullptr);
    characters->SetYaw(player, yaw);
  }
  // 0 asks for a fresh ID. A caller that already has one, as from the network, passes it in and it
  // is kept.
  if (networkId == 0) networkId = TakeNetworkID();
  player->SetNetworkID(networkId);
  if (characters) characters->SetPlayerInput(player, &slot, slot.uInputDevice);
  return networkId;
}

int32_t Game::GetPlayerIndex(const PluginNode* character) const {
  // Without this test null would match the first slot that has no character.
  if (!character) return -1;
  for (int32_t i = 0; i < SLOT_COUNT; ++i)
    if (m_aSlots[i].GetCharacter() == character) return i;
  return -1;
}

PlayerSlot* Game::FindPlayerSlotByNetworkID(int32_t id) {
  // Goes by the live character, so a slot whose player is down is not found, even while the slot
  // stays occupied.
  for (PlayerSlot& slot : m_aSlots)
    if (auto* actor = dynamic_cast<GameActor*>(slot.GetCharacter()); actor && actor->GetNetworkID() == id) return &slot;
  return nullptr;
}

int32_t Game::GetPlayerTeamIndex(int32_t n) const {
  int8_t teams[SLOT_COUNT];
  // Copied out because TeamSlots works on a plain array of teams in slot order.
  for (int32_t i = 0; i < SLOT_COUNT; ++i) teams[i] = m_aSlots[i].iTeam;
  return TeamSlots::TeamIndex(teams, n);
}


void Game::StepResume(Input* input) {
  // With the menus the pause screen alone resumes: on its CONTINUE, or on
  // Escape once its panel has opened and while neither its controls nor a
  // pop-up are up.
  if (GetGameMenus()) return;
  // Without them, Escape or pad 0's Start, pressed again while paused, resumes
  // once it is let go (a held key would pause again at once).
  const bool escape = Input::IsKeyDown(input->GetKeyStates()[kEscapeKey]);
  const Input::PadRecord& pad = input->GetPadRecord(0);
  // True only in the step in which Start goes down: pressed now and not in the previous pad
  // record.
  const bool start = input->IsPadConnected(0) && (pad.current.uButtons & Platform::PAD_START) &&
                     !(pad.previous.uButtons & Platform::PAD_START);
  // The press that paused (seen here in the same step) does not count.
  if ((escape || start) && m_uPausedSteps > 0) m_bResumeArmed = true;
  // Counted after the test above, so the first paused step sees 0 and cannot arm the resume.
  ++m_uPausedSteps;
  const bool held = Input::IsHeld(input->GetKeyStates()[kEscapeKey]) ||
                    (input->IsPadConnected(0) && (pad.current.uButtons & Platform::PAD_START));
  // The press arms and the release resumes: pressed at step 40 and let go at step 45, the game
  // goes on at step 45.
  if (m_bResumeArmed && !held && !escape && !start) {
    m_bResumeArmed = false;
    m_uPausedSteps = 0;
    SwitchPause(false);
  }
}

void Game::ShowNotice(const char* text, float seconds) {
  if (IGameMenus* menus = GetGameMenus())
    menus->ShowNotice(text, seconds, 0, false);
  else
    CV_LOG(LOG_INFO, "Info: %s", "Notice: %s", text ? text : "");
}

void Game::SwitchPause(bool paused) {
  // With menus the change goes through them and the flag is not written here.
  if (IGameMenus* menus = GetGameMenus())
    menus->SetPaused(paused);
  else
    SetPausedValue(paused);
}

void Game::UpdateParty() {
  PartyRecord& party = m_Party;
  // Valid again only once a live player has been found below. On an early return the older
  // positions stay, and bEverValid tells whether there ever were any.
  party.bValid = false;
  if (m_iPlayerCount < 1 || !m_pGameCamera) return;
  for (int32_t i = 0; i < SLOT_COUNT; ++i)
    if (auto* actor = dynamic_cast<Entity*>(m_aSlots[i].GetCharacter())) {
      // A slot whose character is gone keeps its last known position.
      party.aLastPositions[i] = actor->GetPos();
      party.abPositionKnown[i] = true;
    }
  // Saved before the new centre is worked out at the end.
  party.vPreviousCenter = party.vCenter;
  const Quaternion q = m_pGameCamera->GetRot();
  // The camera's forward direction: the z axis turned by its rotation. The identity rotation (0,
  // 0, 0, 1) gives (0, 0, 1).
  const Vector3 view(2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w),
                     1.0f - 2.0f * (q.x * q.x + q.y * q.y));
  const Vector3 eye = m_pGameCamera->GetPos();
  float weights = 0.0f, fx = 0.0f, fz = 0.0f;
  // The corners start far out on the wrong side, so the first player's position replaces both.
  Vector3 weighted, plain, low(100000.0f, 100000.0f, 100000.0f), high(-100000.0f, -100000.0f, -100000.0f);
  int32_t live = 0;
  for (const PlayerSlot& slot : m_aSlots) {
    auto* actor = dynamic_cast<GameActor*>(slot.GetCharacter());
    if (!actor) continue;
    const Vector3 p = actor->GetPos();
    const float ahead = view.x * (p.x - eye.x) + view.y * (p.y - eye.y) + view.z * (p.z - eye.z);
    // Weighs a player by how far its depth along the view is from 45: 40 ahead weighs 5 and 60
    // ahead weighs 15. With these two at x = 0 and x = 10 the position is 150 / 20 = 7.5, where
    // the plain mean is 5.
    const float w = std::fabs(45.0f - ahead);
    weights += w;
    weighted = weighted + p * w;
    plain = plain + p;
    const Quaternion r = actor->GetRot();
    // The x and z parts of the player's own forward direction, summed here and averaged below.
    fx += 2.0f * (r.x * r.z + r.w * r.y);
    fz += 1.0f - 2.0f * (r.x * r.x + r.y * r.y);
    low = Vector3(std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z));
    high = Vector3(std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z));
    ++live;
  }
  // Also protects the divisions below, as occupied slots may all be without a live character.
  if (live == 0) return;
  party.fFacingX = fx / float(live);
  party.fFacingZ = fz / float(live);
  // Every player exactly 45 ahead of the camera weighs nothing: the plain mean then.
  party.vPosition = weights > 0.0f ? weighted * (1.0f / weights) : plain * (1.0f / float(live));
  // The middle of the box around the players, not their mean: x values of 0, 1 and 11 give 5.5 and
  // not 4.
  party.vCenter = (low + high) * 0.5f;
  party.bValid = party.bEverValid = true;
}

void Game::UpdatePlayers() {
  INetworkSession* session = GetNetworkSession();
  const bool network = m_iGameType == 1 && session;
  // In a network game the host alone respawns players and decides that the mission is over.
  if (network && !session->IsHost()) return;
  if (network) {
    for (const PlayerSlot& slot : m_aSlots)
      if (slot.IsOccupied() && !slot.GetCharacter()) {
        // One call is enough for all slots without a character, so the loop ends after it.
        if (IGameSpawnMessages* messages = GetGameSpawnMessages()) messages->SpawnMissingPlayers();
        RecountPlayers();
        break;
      }
  } else {
    PlayerSlot& local = m_aSlots[m_iLocalSlot & 3];
    NoteReachedCheckpoint();
    // A respawn needs all three: no actor with the local ID, lives left and an occupied slot.
    if (!MapRegistry::FindGameActor(m_iLocalPlayerId) && local.uLives > 0 && local.IsOccupied()) {
      // Not where the last life ended (beside what killed it): a checkpoint clear of creatures.
      const Vector3 at = ChooseRespawnPoint(local.iTeam + 1);
      // Lives of -1 keep the count that remains, and the network ID of 0 gives the new character a
      // new ID, stored for the test above.
      m_iLocalPlayerId = RegisterPlayer(0, local.uCreatureType, local.uInputDevice, local.iTeam, local.iModelVariation,
                                        at, -1, 0, PeerGuid());
      m_iLocalSlot = 0;
      RecountPlayers();
    }
  }
  // Counted after the respawns, so a player brought back in this step keeps the mission going.
  int32_t standing = 0;
  for (const PlayerSlot& slot : m_aSlots)
    if (slot.uLives > 0 && slot.GetCharacter()) ++standing;
  if (standing == 0) EndMission();
}

void Game::RecountPlayers() {
  // Counted afresh from the slots, so that refilling an occupied slot does not count it twice.
  m_iPlayerCount = 0;
  for (const PlayerSlot& slot : m_aSlots)
    if (slot.IsOccupied()) ++m_iPlayerCount;
}

// ---------------------------------------------------------------- setters

void Game::SetStateCB(const Variant* value, uint32_t) {
  const int32_t state = value->ToInt();
  // A number outside the known states is ignored, as scripts and configuration can write this
  // property.
  if (state < 0 || state >= GS_COUNT) return;
  ChangeState(state);
}

void Game::SetPausedCB(const Variant* value, uint32_t) { SwitchPause(value->ToBool()); }

void Game::SetCheckpointCB(const Variant* value, uint32_t) {
  // The number is stored even when no object in the scene has that ID; the party and the camera
  // then stay where they are.
  m_iCheckpoint = value->ToInt();
  Scene* scene = CurrentScene();
  Entity* point = scene ? scene->FindById(m_iCheckpoint) : nullptr;
  if (!point) return;
  m_iReachedCheckpoint = m_iCheckpoint;
  // All three positions move together, so the jump to the checkpoint does not show up as movement
  // between the previous centre and the new one.
  m_Party.vPosition = m_Party.vCenter = m_Party.vPreviousCenter = point->GetPos();
  ResetGameCamera();
}

// ---------------------------------------------------------------- script methods

Variant* Game::GetPlayersCountFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_iPlayerCount);
  return result;
}

Variant* Game::GetPlayersFN(Variant* result, uint32_t, Variant*) {
  // The first player-count slots, each its live character or nothing.
  Struct players;
  for (int32_t i = 0; i < m_iPlayerCount && i < SLOT_COUNT; ++i) {
    PluginNode* character = m_aSlots[i].GetCharacter();
    // Fields are named from "1", as Lua numbers its lists. A player who is down still has a field,
    // with an empty value.
    players.SetField(std::to_string(i + 1), character ? Variant(static_cast<Scriptable*>(character)) : Variant());
  }
  *result = Variant(players);
  return result;
}

Variant* Game::GetLocalPlayerFN(Variant* result, uint32_t, Variant*) {
  PluginNode* character = m_aSlots[m_iLocalSlot & 3].GetCharacter();
  *result = character ? Variant(static_cast<Scriptable*>(character)) : Variant();
  return result;
}

Variant* Game::GetPartyPosFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_Party.vPosition);
  return result;
}

Variant* Game::GetPartyCenterFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_Party.vCenter);
  return result;
}

Variant* Game::AddPlayerFN(Variant* result, uint32_t argc, Variant* argv) {
  // No argument: the first free slot and the keyboard; one: that controller;
  // two: that controller and creature type. Each form fills the first free slot.
  int32_t slot = -1;
  for (int32_t i = 0; i < SLOT_COUNT && slot < 0; ++i)
    if (!m_aSlots[i].IsOccupied()) slot = i;
  // As an unsigned number a negative controller becomes very large: -1 turns into 4294967295 and
  // is refused by the test against 255.
  const uint32_t controller = argc >= 1 ? uint32_t(argv[0].ToInt()) : 255u;
  const int32_t type = argc >= 2 ? argv[1].ToInt() : 2;
  int32_t id = 0;
  if (slot < 0)
    CV_LOG(LOG_INFO, "Info: %s", "%s", "There are no slots available");
  else if (controller > 255u)
    CV_LOG(LOG_ERROR, "Game::AddPlayer->ERROR: %s", "No controller %u", controller);
  else
    id = RegisterPlayer(slot, type, uint8_t(controller), 1, 0, Vector3(0.0f, 0.0f, 0.0f), -1, 0, PeerGuid());
  // 0 means that nothing was registered. With no free slot that has been logged already, hence the
  // test of slot.
  if (id == 0 && slot >= 0) {
    if (argc == 0)
      CV_LOG(LOG_INFO, "Info: %s", "%s", "Unable to register player");
    else if (argc == 1)
      CV_LOG(LOG_INFO, "Info: %s", "Unable to register player with controller %u", controller);
    else
      CV_LOG(LOG_INFO, "Info: %s", "Unable to register player with controller %u and creature type %u", controller,
             uint32_t(type));
  }
  *result = Variant(id);
  return result;
}

namespace {

// The notice's text, seconds (5 when absent) and broadcast flag (false when absent).
bool NoticeArguments(uint32_t argc, const Variant* argv, std::string* text, float* seconds, bool* broadcast) {
  if (argc < 1 || !argv) return false;
  *text = argv[0].ToStdString();
  *seconds = argc >= 2 ? argv[1].ToFloat() : 5.0f;
  // An infinite or undefined time falls back to the same 5 seconds as an absent one.
  if (!std::isfinite(*seconds)) *seconds = 5.0f;
  *broadcast = argc >= 3 && argv[2].ToBool();
  return true;
}

}  // namespace

Variant* Game::ShowNoticeFN(Variant* result, uint32_t argc, Variant* argv) { return ShowKindOfNotice(result, argc, argv, 0); }

Variant* Game::ShowEnemyNoticeFN(Variant* result, uint32_t argc, Variant* argv) {
  return ShowKindOfNotice(result, argc, argv, 2);
}

// Shared by the general notice (kind 0) and the enemy notice (kind 2). The result is 1 once the
// arguments were usable, even when no menus are there to show the text.
Variant* Game::ShowKindOfNotice(Variant* result, uint32_t argc, Variant* argv, int32_t kind) {
  std::string text;
  float seconds = 5.0f;
  bool broadcast = false;
  *result = Variant(int32_t(0));
  if (!NoticeArguments(argc, argv, &text, &seconds, &broadcast)) return result;
  if (IGameMenus* menus = GetGameMenus()) menus->ShowNotice(text.c_str(), seconds, kind, broadcast);
  *result = Variant(int32_t(1));
  return result;
}

Variant* Game::ShowPlayerNoticeFN(Variant* result, uint32_t argc, Variant* argv) {
  std::string text;
  float seconds = 5.0f;
  bool broadcast = false;
  *result = Variant(int32_t(0));
  // The player count must be above 0 here, because the random pick below divides by it.
  if (!NoticeArguments(argc, argv, &text, &seconds, &broadcast) || m_iPlayerCount <= 0) return result;
  // A random player with lives left speaks it; never broadcast.
  int32_t index = std::rand() % m_iPlayerCount;
  // Begins at the random slot and goes round all of them, passing those without lives. Ten tries
  // bound the search; if none fits, the result stays 0.
  for (int32_t tries = 0; tries < 10; ++tries, index = (index + 1) % SLOT_COUNT) {
    const PlayerSlot& slot = m_aSlots[index];
    if (slot.uLives == 0) continue;
    // Creature types are shifted by 3, so type 0 becomes kind 3 and stays apart from the kinds 0
    // and 2 of the other notices.
    if (IGameMenus* menus = GetGameMenus()) menus->ShowNotice(text.c_str(), seconds, slot.uCreatureType + 3, false);
    *result = Variant(int32_t(1));
    return result;
  }
  return result;
}

Variant* Game::ShowHelpObjectivesFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(int32_t(1));
  return result;
}

Variant* Game::GetLanguageFN(Variant* result, uint32_t, Variant*) {
  // Without settings the first language is used.
  Config* config = Config::Get();
  *result = Variant(CharacterMap::GetLanguageCode(config ? config->m_iLanguage : 0));
  return result;
}

Variant* Game::SetCameraFN(Variant* result, uint32_t, Variant*) {
  SetCamera();
  return result;
}

Variant* Game::GetCameraFN(Variant* result, uint32_t, Variant*) {
  // Scripts get the number 0, not an empty value, when there is no camera.
  if (IsInitialised() && m_pGameCamera)
    *result = Variant(static_cast<Scriptable*>(static_cast<Entity*>(m_pGameCamera)));
  else
    *result = Variant(int32_t(0));
  return result;
}

Variant* Game::StartFN(Variant* result, uint32_t, Variant*) {
  Start();
  return result;
}

Variant* Game::SetStateFN(Variant* result, uint32_t argc, Variant* argv) {
  // Takes an integer argument and nothing else; a number given as text or an unknown state changes
  // nothing.
  if (argc >= 1 && argv[0].GetType() == PT_INT) {
    const int32_t state = argv[0].ToInt();
    if (state >= 0 && state < GS_COUNT) ChangeState(state);
  }
  return result;
}

Variant* Game::LoadFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 1) return result;
  // The 1 returned below means that the load was asked for. A scene that does not exist shows up
  // later, when StateStep goes back to the menu.
  Load(argv[0].ToStdString().c_str());
  *result = Variant(int32_t(1));
  return result;
}

Variant* Game::EndGameFN(Variant* result, uint32_t, Variant*) {
  EndMission();
  *result = Variant(int32_t(0));
  return result;
}

Variant* Game::SetMapListFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc != 1) return result;
  // Checked before ToStruct, so a call with the wrong type leaves the current map list in place.
  if (argv[0].GetType() != PT_STRUCT) {
    CV_LOG(LOG_ERROR, "Game::SetMapList->ERROR: %s", "%s", "SetMapList takes a table of map names and modes");
    return result;
  }
  SetMapList(ReadMapList(argv[0].ToStruct()));
  return result;
}

Variant* Game::StartFirstMapFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(int32_t(StartFirstMap() ? 1 : 0));
  return result;
}

void Game::Precache() { RunPrecache(); }
