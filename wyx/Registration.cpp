#include "wyx/Registration.h"

#include "engine/audio/AudioStream.h"
#include "engine/audio/Sound.h"
#include "engine/audio/SoundAL.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/ComputeManager.h"
#include "engine/foundation/Console.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/Heightmap.h"
#include "engine/models/MeshGenerator.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Model.h"
#include "engine/models/Particle.h"
#include "engine/models/ShaderParticleDX.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/PostProcess.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/render/ColorTexture.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/ImageBlitter.h"
#include "engine/render/ImageManager.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/EditorCamera.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/EntityTemplate.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Light.h"
#include "engine/resources/Map.h"
#include "engine/resources/Path.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/SceneTree.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/GUI.h"
#include "engine/ui/Input.h"
#include "game/app/Config.h"
#include "game/audio/SoundPA.h"
#include "game/app/GameCameras.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/app/SceneTalvor.h"
#include "game/app/TalvorApp.h"
#include "game/ai/AIManager.h"
#include "game/characters/Character.h"
#include "game/characters/GameActorExtension.h"
#include "game/characters/CharacterGameService.h"
#include "game/characters/CharacterResource.h"
#include "game/characters/Player.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/effects/BloodEffects.h"
#include "game/effects/EffectEntity.h"
#include "game/effects/MeshBullet.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredPostProcess.h"
#include "game/effects/FiredTrails.h"
#include "game/effects/SpotLight.h"
#include "game/logic/AreaTrigger.h"
#include "game/logic/Checkpoint.h"
#include "game/logic/ConditionTrigger.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/logic/TimerTrigger.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "game/mapobjects/MapPath.h"
#include "game/mapobjects/MapRoad.h"
#include "game/mapobjects/MapObjectsServices.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/mapobjects/Teleporter.h"
#include "game/mapobjects/Turret.h"
#include "game/mapobjects/VolatileMapObject.h"
#include "game/menus/GUIGameActorHealth.h"
#include "game/menus/GameMenus.h"
#include "game/menus/GUIMainMenu.h"
#include "game/mapobjects/MapObjectsDrawing.h"
#include "game/net/AchievementsManager.h"
#include "game/net/NetworkManager.h"
#include "game/net/ObjectiveMessages.h"
#include "game/weapons/WeaponServices.h"
#include "platform/os/Os.h"
#include "platform/window/Window.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace Corvane;

// Textures and materials with their managers (also the fuzz targets' engine).
void RegisterTextureAndMaterialClasses(Plugins* root) {
  if (TextureManager* textures = RegisterPlugin<TextureManager>(root)) {
    RegisterPlugin<RenderTexture>(textures);
    RegisterPlugin<ColorTexture>(textures);
    RegisterPlugin<DynamicTexture>(textures);
  }
  if (MaterialManager* materials = RegisterPlugin<MaterialManager>(root)) {
    RegisterPlugin<Material>(materials);
    RegisterPlugin<BasicMaterial>(materials);
    RegisterPlugin<BlinnMaterial>(materials);
    RegisterPlugin<ShaderMaterial>(materials);
  }
}

// The classes scene files name, in the order the lists file them.
void RegisterSceneClasses(Scene* scenes) {
  RegisterPlugin<Entity>(scenes);
  RegisterPlugin<Actor>(scenes);
  RegisterPlugin<Camera>(scenes);
  RegisterPlugin<SceneTree>(scenes);
}

void RegisterCharacterClasses(SceneManager* sceneManager) {
  RegisterPlugin<CreatureSpawner>(sceneManager);
  RegisterPlugin<Character>(sceneManager);
  RegisterPlugin<Player>(sceneManager);
  RegisterPlugin<Turret>(sceneManager);
  RegisterPlugin<GameCamera>(sceneManager);
  RegisterPlugin<CameraNode>(sceneManager);
  RegisterPlugin<GameCameraNode>(sceneManager);
  RegisterPlugin<UltraCameraNode>(sceneManager);
}

void RegisterLevelClasses(SceneManager* sceneManager) {
  RegisterPlugin<Map>(sceneManager);
  RegisterPlugin<BloodParticle>(sceneManager);
  RegisterPlugin<EffectEntity>(sceneManager);
  RegisterPlugin<MapActor>(sceneManager);
  RegisterPlugin<Objective>(sceneManager);
  RegisterPlugin<SpotLight>(sceneManager);
  RegisterPlugin<MapPath>(sceneManager);
  RegisterPlugin<MapRoad>(sceneManager);
  RegisterPlugin<ActionableActor>(sceneManager);
  RegisterPlugin<ActionableDoor>(sceneManager);
  RegisterPlugin<PickupeableActor>(sceneManager);
  RegisterPlugin<PickupsBox>(sceneManager);
  // Checkpoints, areas and the triggers that run level scripts.
  RegisterPlugin<Checkpoint>(sceneManager);
  RegisterPlugin<Area>(sceneManager);
  RegisterPlugin<AreaTrigger>(sceneManager);
  RegisterPlugin<TimerTrigger>(sceneManager);
  RegisterPlugin<ConditionTrigger>(sceneManager);
  RegisterPlugin<GroundMesh>(sceneManager);
  RegisterPlugin<Teleporter>(sceneManager);
  RegisterPlugin<MeshBullet>(sceneManager);
  RegisterPlugin<FiredDecal>(sceneManager);
  RegisterPlugin<VolatileMapObject>(sceneManager);
}

void RegisterUserDataClasses(UserDataManager* userData) {
  RegisterPlugin<ColorCorrection>(userData);
  RegisterPlugin<StringResource>(userData);
  RegisterPlugin<EffectEntityTemplate>(userData);
  RegisterPlugin<EffectEntityTemplateInstance>(userData);
  RegisterPlugin<MapActorTemplate>(userData);
  RegisterPlugin<MapActorTemplateInstance>(userData);
}

void CreateSingletons(Plugins* root) {
  RegisterPlugin<IXML>(root);
  RegisterPlugin<FileSystem>(root);
  RegisterPlugin<Profiler>(root);
  // Pictures: the image manager files the picture masters and the image loaders.
  RegisterPlugin<ImageManager>(root);
  RegisterPlugin<ImageBlitter>(root);
  RegisterPlugin<ResourceLoader>(root);
  RegisterPlugin<ScriptManager>(root);
  RegisterPlugin<ScriptKernel>(root);
  RegisterPlugin<ScriptManagerLUA>(root);
  // The application's onCreate (also a replacement's that keeps it) files
  // the editor camera master under it with this creator.
  Application::SetEditorCameraCreator([](PluginNode* parent) -> PluginNode* {
    return EditorCamera::CreatePlugin(parent);
  });
  RegisterPlugin<Application>(root);
  RegisterPlugin<ResourceManager>(root);
  RegisterPlugin<Resource>(root);
  RegisterPlugin<ResourceInstance>(root);
  RegisterPlugin<EntityResource>(root);
  RegisterPlugin<EntityResourceInstance>(root);
  RegisterPlugin<Input>(root);
  RegisterPlugin<Renderer>(root);
  RegisterPlugin<RenderScene>(root);
  RegisterPlugin<PostProcess>(root);
  RegisterPlugin<ShaderConstantBuffer>(root);
  // Textures; the renderer's back end later files its device forms over these names.
  RegisterTextureAndMaterialClasses(root);
  RegisterPlugin<LightManager>(root);
  RegisterPlugin<PathManager>(root);
  // Fonts: the manager files the TrueType back end, "Font" and "FontInstance".
  RegisterPlugin<FontManager>(root);
  RegisterPlugin<GUI>(root);
  RegisterPlugin<SceneManager>(root);
  // Under the scene master: the classes that scene files and scripts make by name.
  if (Scene* scenes = RegisterPlugin<Scene>(root)) RegisterSceneClasses(scenes);
  if (EntityTemplateManager* templates = RegisterPlugin<EntityTemplateManager>(root)) {
    RegisterPlugin<ActorTemplate>(templates);
    RegisterPlugin<ActorTemplateInstance>(templates);
  }
  RegisterPlugin<EntityResourceManager>(root);
  RegisterPlugin<SkinModelManager>(root);
}

void CreateEnginePlugins(Plugins* root) {
  RegisterPlugin<JobManager>(root);
  RegisterPlugin<MeshGenerator>(root);
  RegisterPlugin<UserDataManager>(root);
  RegisterPlugin<MeshResourceManager>(root);
  RegisterPlugin<ModelManager>(root);
  // The Cal3D skinned classes take the places of the plain ones under the skinned-model manager.
  if (SkinModelManager* skins = GetPluginNode<SkinModelManager>()) {
    RegisterPlugin<SkinModelCal>(skins);
    RegisterPlugin<SkinModelInstanceCal>(skins);
  }
  RegisterPlugin<HeightmapManager>(root);
  // Particle systems; the renderer files the Direct3D 9 forms of the GPU clouds over theirs.
  RegisterPlugin<ParticleManager>(root);
  DX9::RendererDX::SetClassRegistrar(&DX9::RegisterParticleClassesDX);
  // Sounds: the interface with its decoders, then the engine's OpenAL back end
  // in its place (it adopts the decoders).
  if (SoundManager* sounds = RegisterPlugin<SoundManager>(root)) {
    RegisterPlugin<IAudioStreamWAV>(sounds);
    RegisterPlugin<IAudioStreamOGG>(sounds);
  }
  RegisterPlugin<SoundManagerAL>(root);
  // The engine's physics node; the game files the Bullet manager in its place.
  RegisterPlugin<PhysicManager>(root);
  ComputeManager* compute = RegisterPlugin<ComputeManager>(root);
  RegisterPlugin<ComputePlatform>(compute);
}

namespace {

// The menus' view of the online service.
class MenuNetwork final : public Corvane::IMenuNetwork {
 public:
  bool IsSteamReady() const override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->IsSteamReady();
  }
  // The main screen is entered: the session ends, then a "+connect_lobby"
  // of the command line is followed (once per run).
  void Disconnect() override {
    if (NetworkManager* network = NetworkManager::Get()) {
      network->Disconnect();
      network->DisconnectFromGameServer();
      network->CheckCommandLineJoin();
    }
  }
  bool StartServer(bool privateLobby) override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->StartServer(privateLobby);
  }
  bool IsHost() const override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->IsHost();
  }
  bool IsConnectedClient() const override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->IsConnectedClient();
  }
  std::vector<OnlineScreens::BoardRowView> GetBoardRows() const override {
    std::vector<OnlineScreens::BoardRowView> rows;
    NetworkManager* network = NetworkManager::Get();
    if (!network) return rows;
    const uint64_t own = network->GetMyGuid().value;
    for (const PlayerBoardRow& row : network->GetBoard().Rows()) {
      OnlineScreens::BoardRowView view;
      view.name = row.name;
      view.state = row.state;
      view.character = row.character;
      view.team = row.team;
      view.variation = row.variation;
      view.guid = row.guid;
      view.own = row.guid == own;
      CVoiceChat* voice = network->GetVoiceChat();
      view.talking = voice && row.platformId != 0 && voice->IsUserTalking(row.platformId);
      rows.push_back(view);
    }
    return rows;
  }
  void SetReady(bool ready) override {
    if (NetworkManager* network = NetworkManager::Get()) network->SetReady(ready);
  }
  void CycleCharacter(bool next) override {
    if (NetworkManager* network = NetworkManager::Get()) network->CycleCharacter(next);
  }
  void SetRowCharacter(uint64_t guid, uint8_t character) override {
    NetworkManager* network = NetworkManager::Get();
    PlayerBoardRow* row = network && network->IsHost() ? network->FindPlayerByGUID(guid) : nullptr;
    if (!row) return;
    row->character = character;
    network->SendPlayerBoardRow(*row);
  }
  void StartGame() override {
    if (NetworkManager* network = NetworkManager::Get()) network->StartGame();
  }
  void SendChat(const std::string& text) override {
    if (NetworkManager* network = NetworkManager::Get()) network->SendChat(text);
  }
  bool StartClient() override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->StartClient(0);
  }
  std::string GetNameRefusal() const override {
    NetworkManager* network = NetworkManager::Get();
    return network ? network->GetNameRefusal() : std::string();
  }
  void SetServerListShown(bool shown) override {
    if (NetworkManager* network = NetworkManager::Get()) network->SetServerListShown(shown);
  }
  std::vector<OnlineScreens::ServerEntry> GetLobbyList() const override {
    std::vector<OnlineScreens::ServerEntry> list;
    NetworkManager* network = NetworkManager::Get();
    if (!network) return list;
    ISteamMatchmaking* matchmaking = SteamMatchmaking();
    ISteamFriends* friends = SteamFriends();
    for (const LobbyListEntry& entry : network->GetLobbyList()) {
      OnlineScreens::ServerEntry e;
      e.name = entry.sName;
      e.lobbyId = entry.uLobbyId;
      e.ping = entry.iPing;
      e.mapIndex = entry.iMapIndex;
      e.members = matchmaking ? std::max(1, matchmaking->GetNumLobbyMembers(entry.uLobbyId)) : 1;
      e.friendOwner = matchmaking && friends && friends->HasFriend(matchmaking->GetLobbyOwner(entry.uLobbyId), 4);
      list.push_back(e);
    }
    return list;
  }
  bool JoinLobby(uint64_t lobbyId) override {
    NetworkManager* network = NetworkManager::Get();
    return network && network->JoinLobby(lobbyId);
  }
};

MenuNetwork g_MenuNetwork;

}  // namespace

void RegisterGamePlugins(Plugins* root) {
  Platform::SRand(static_cast<uint32_t>(Platform::GetTickCount()));
  CreateEnginePlugins(root);

  // The Direct3D 9 renderer takes the engine renderer's place and children.
  RegisterPlugin<DX9::RendererDX>(root);
  // Bullet and Box2D do the physics: the manager takes the base node's place and children.
  RegisterPlugin<PhysicManagerBullet>(root);
  // The game's sound back end over the audio device layer replaces the OpenAL one.
  RegisterPlugin<SoundManagerPA>(root);

  // Graphics-card check: shader model 2 or better. Refusing ends the process
  // with status 5, so that whoever started it sees the failure.
  if (Renderer* renderer = GetPlugin<Renderer>()) {
    const RendererCaps* caps = renderer->GetCaps();
    if (!caps || caps->GetEffectiveShaderModel() < 2) {
      Platform::ShowMessageBox("Unsupported graphics card.", "Renderer Error");
      std::exit(5);
    }
  }

  // The game's renderer takes the Direct3D 9 renderer's place and children.
  RegisterPlugin<RendererTalvor>(root);
  // The game's application takes the engine's place (its onCreate files the editor camera again).
  RegisterPlugin<TalvorApp>(root);
  // The game's singletons.
  RegisterPlugin<Config>(root);
  RegisterPlugin<Game>(root);
  // The creature types' resources; the game object's way to the characters.
  RegisterPlugin<CharacterManager>(root);
  CharacterGameService::Install();
  // Statistics, achievements and leaderboards (list "Achievements").
  RegisterPlugin<AchievementsManager>(root);
  // Weapons: the shoot manager, the weapon manager (list "Weapons"), the inventory master.
  WeaponServices::Register(root);
  // The game's particle systems and ribbon trails, in the particle list.
  if (ParticleManager* particles = GetPlugin<ParticleManager>()) {
    RegisterPlugin<FiredParticle>(particles);
    RegisterPlugin<FiredParticleInstance>(particles);
    RegisterPlugin<FiredTrails>(particles);
    RegisterPlugin<FiredTrailsInstance>(particles);
  }
  // The gameplay cameras' host.
  GameCameras::Install();
  // The game object's screens, loading screen and fonts come from the menus.
  GameMenus::Install();
  Corvane::ServiceSlot<Corvane::IMenuNetwork>::Set(&g_MenuNetwork);

  // Under the scene manager: creature spawners, characters, players and turrets, the
  // gameplay camera and its nodes.
  if (SceneManager* sceneManager = GetPlugin<SceneManager>()) RegisterCharacterClasses(sceneManager);
  // The base of the game's level objects, then a character's extension, which follows its owner's bone.
  RegisterPlugin<GameActor>(root);
  RegisterPlugin<GameActorExtension>(root);

  // Under the scene manager: the level map, whose terrain is the height-map terrain.
  FiredHeightmap::InstallCreator();
  // Its roads and ground meshes are drawn by the map objects.
  MapObjectsDrawing::Install();
  // After it: effect actors and pick-ups; the services characters use of
  // the effects, the map objects and the menus.
  if (SceneManager* sceneManager = GetPlugin<SceneManager>()) RegisterLevelClasses(sceneManager);
  GameEffectsService::Install();
  BloodEffectsService::Install();
  MeshBulletService::Install();
  MapObjectsServices::Install();
  Checkpoints::Install();
  GUIGameActorHealth::Install();
  // Scenes cull by terrain block: the grid takes the engine's empty index's place.
  if (Scene* scenes = GetPluginNode<Scene>()) RegisterPlugin<FiredSceneGrid>(scenes);

  // Under the material manager: the game material (its instance class under it), the grass material, the
  // particle material and the terrain material.
  if (MaterialManager* materials = GetPluginNode<MaterialManager>()) {
    RegisterPlugin<FiredMaterial>(materials);
    RegisterPlugin<GrassMaterial>(materials);
    RegisterPlugin<ParticleMaterial>(materials);
    RegisterPlugin<HeightmapMaterialInstance>(materials);
    RegisterPlugin<HeightmapMaterial>(materials);
  }

  // Under the user data manager: colour corrections and the string resource (each files its instance
  // class under it), the effect templates and the map actor templates.
  if (UserDataManager* userData = GetPlugin<UserDataManager>()) RegisterUserDataClasses(userData);

  // The AI manager, with the controller master under it.
  if (AIManager* ai = RegisterPlugin<AIManager>(root)) RegisterPlugin<AIController>(ai);

  // The game's post-process chain takes the engine's post process's place.
  RegisterPlugin<FiredPostProcess>(root);
  RegisterPlugin<NetworkManager>(root);
  // The objectives' list and events between peers, and the mission's end for the achievements.
  ObjectiveMessages::Install();
  // The actions of every creature type, filled by the scripts.
  if (Actions::ActionsManager* actions = RegisterPlugin<Actions::ActionsManager>(root))
    RegisterPlugin<Actions::ActionData>(actions);
  // Every scene the scene manager makes is a game scene; the master keeps the entity masters under it.
  RegisterPlugin<SceneTalvor>(root);
  RegisterPlugin<ObjectiveSystem>(root);

  // "-console": log lines and Lua lines on the terminal. Filed last, so the
  // type indices of the lists stay as they are without it.
  if (std::strstr(GetCommandLine(), "-console"))
    if (Console* console = RegisterPlugin<Console>(root)) console->Open();
}
