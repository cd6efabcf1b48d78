/*
 * Runs a level's map: it stores the look and terrain settings, passes them to the renderer,
 * lights, cameras and terrain, and moves characters over the ground. Property setters keep a value
 * and forward it if its receiver exists; onAddToScene replays several of them once the sun has
 * been made. One map holds the current slot, and another one entering the scene asks to be
 * removed. Init creates the terrain, onAddToScene loads it, Update runs it and onRemoveFromScene
 * unloads it. Fog values set off the main thread wait behind a flag for the next Update.
 */
#include "engine/resources/Map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/GameCameraHost.h"
#include "engine/resources/Light.h"
#include "engine/resources/MapCharacter.h"
#include "engine/resources/MapObjects.h"
#include "engine/resources/PathFinder.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/SceneTree.h"
#include "engine/resources/ScenePhysicsHost.h"
#include "engine/resources/UserData.h"
#include "engine/resources/filesystem/DataPath.h"
#include "engine/resources/EntitySceneHost.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

namespace {

// Declared but not defined, as it serves purely to give the current map a slot type of its own,
// apart from a plain ServiceSlot<Map>.
struct CurrentMapTag;
using CurrentMapSlot = ServiceSlot<Map, CurrentMapTag>;

// The number of the next minimap texture; never reused in the process.
std::atomic<int32_t> g_iNextMinimap{0};

// NaN has to be caught first, because std::clamp would hand it back unchanged. Infinities also
// become the default size and not a limit.
float ClampSize(float value) {
  if (!std::isfinite(value)) return Map::DEFAULT_SIZE;
  return std::clamp(value, Map::MIN_SIZE, Map::MAX_SIZE);
}

}  // namespace

Map::Map() = default;

Map::~Map() {
  // Only the current map may clear the slot; a surplus map that dies must leave the other one's
  // entry in place.
  if (m_bCurrent) CurrentMapSlot::Clear(this);
  // The terrain belongs to this map and is ended through its loadable side.
  if (m_pTerrain) m_pTerrain->GetLoadable()->Delete();
  m_pTerrain = nullptr;
}

// Adds the map's properties to those of GameActor after taking away the ones that make no sense
// for it. The base class must register first, or there would be nothing to unregister.
void Map::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  // A map does not move or update by script: these entity properties are not its.
  for (const char* hidden : {"Pos", "Scale", "Rot", "Entity", "Active", "ActivationType", "UnloadTime",
                             "CalculateBoundingBox", "Transform", "BoundingBox", "Events", "OnUpdate"})
    UnregisterProperty(typeName, hidden);
  RegisterFunction(typeName, FunctionInfo("()", "Restart", "VOID", 0, MakeHandler(&Map::RestartFN)));
  RegisterProperty(typeName, PropertyInfo::Group("Objectives"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "ObjectivePercentage", CV_OFFSET(m_iObjectivePercentage), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Fake Perspective"));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "EnabledFP", CV_OFFSET(m_bEnabledFP), 1, MakeSetter(&Map::SetEnabledFPCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PositionFP", CV_OFFSET(m_fPositionFP), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "HeightFP", CV_OFFSET(m_fHeightFP), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Game Camera"));
  // Pairs each camera value with a setter built from the same field, so name, offset and setter
  // stay together in one row.
  const struct {
    const char* name;
    uint32_t offset;
    PropertySetter setter;
  } cameraSettings[] = {
      {"CameraHeight", CV_OFFSET(m_fCameraHeight), MakeSetter(&Map::SetCameraSettingCB<&Map::m_fCameraHeight>)},
      {"CameraOffset", CV_OFFSET(m_fCameraOffset), MakeSetter(&Map::SetCameraSettingCB<&Map::m_fCameraOffset>)},
      {"CameraFov", CV_OFFSET(m_fCameraFov), MakeSetter(&Map::SetCameraSettingCB<&Map::m_fCameraFov>)},
      {"OrigCameraHeight", CV_OFFSET(m_fOrigCameraHeight),
       MakeSetter(&Map::SetCameraSettingCB<&Map::m_fOrigCameraHeight>)},
      {"OrigCameraOffset", CV_OFFSET(m_fOrigCameraOffset),
       MakeSetter(&Map::SetCameraSettingCB<&Map::m_fOrigCameraOffset>)},
      {"OrigCameraFov", CV_OFFSET(m_fOrigCameraFov), MakeSetter(&Map::SetCameraSettingCB<&Map::m_fOrigCameraFov>)},
  };
  for (const auto& setting : cameraSettings)
    RegisterProperty(typeName, PropertyInfo(PT_FLOAT, setting.name, setting.offset, 1, setting.setter));
  RegisterProperty(typeName, PropertyInfo::Group("Pathfinding"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "CharGridWeight", CV_OFFSET(m_iCharGridWeight), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "SkyZenith", CV_OFFSET(m_vSkyZenith), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "SkyHorizon", CV_OFFSET(m_vSkyHorizon), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "HemiSphereSky", CV_OFFSET(m_vHemiSphereSky), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "HemiSphereGround", CV_OFFSET(m_vHemiSphereGround), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "RimColor", CV_OFFSET(m_vRimColor), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR4, "Ambient", CV_OFFSET(m_vAmbient), 1, MakeSetter(&Map::SetAmbientCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "ColorCorrectionPreset", CV_OFFSET(m_pColorCorrectionPreset), 1,
                                          MakeSetter(&Map::SetColorCorrectionPresetCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "LightAngle", CV_OFFSET(m_vLightAngle), 1,
                                          MakeSetter(&Map::SetLightAngleCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "LightColor", CV_OFFSET(m_vLightColor), 1,
                                          MakeSetter(&Map::SetLightColorCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "MakeMinimap", CV_OFFSET(m_bMakeMinimap), 1,
                                          MakeSetter(&Map::SetMakeMinimapCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "MinimapGroundColor", CV_OFFSET(m_vMinimapGroundColor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "MinimapWaterColor", CV_OFFSET(m_vMinimapWaterColor), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Minimap", CV_OFFSET(m_pMinimap), 1, MakeSetter(&Map::SetMinimapCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Fog"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "FogEnabled", CV_OFFSET(m_bFogEnabled), 1,
                                          MakeSetter(&Map::SetFogEnabledCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "VerticalFogEnabled", CV_OFFSET(m_bVerticalFogEnabled), 1,
                                          MakeSetter(&Map::SetVerticalFogEnabledCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR3, "FogColor", CV_OFFSET(m_vFogColor), 1, MakeSetter(&Map::SetFogColorCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "VerticalFogColor", CV_OFFSET(m_vVerticalFogColor), 1,
                                          MakeSetter(&Map::SetVerticalFogColorCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_VECTOR2, "FogParams", CV_OFFSET(m_vFogParams), 1, MakeSetter(&Map::SetFogParamsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "VerticalFogParams", CV_OFFSET(m_vVerticalFogParams), 1,
                                          MakeSetter(&Map::SetVerticalFogParamsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "OverrideFarPlane", CV_OFFSET(m_fOverrideFarPlane), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Terrain"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "WalkableSlope", CV_OFFSET(m_fWalkableSlope), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "Size", CV_OFFSET(m_vSize), 1, MakeSetter(&Map::SetSizeCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&Map::SetMaterialCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_INT, "BlockSize", CV_OFFSET(m_iBlockSize), 1, MakeSetter(&Map::SetBlockSizeCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Grass"));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "GrassMaterial", CV_OFFSET(m_pGrassMaterial), 1,
                                          MakeSetter(&Map::SetGrassMaterialCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "GrassMesh", CV_OFFSET(m_pGrassMesh), 1, MakeSetter(&Map::SetGrassMeshCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "GrassDensity", CV_OFFSET(m_iGrassDensity), 1,
                                          MakeSetter(&Map::SetGrassDensityCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "GrassSize", CV_OFFSET(m_vGrassSize), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "GrassVisibility", CV_OFFSET(m_fGrassVisibility), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Water"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableWater", CV_OFFSET(m_bEnableWater), 1));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "WaterMaterial", CV_OFFSET(m_pWaterMaterial), 1,
                                          MakeSetter(&Map::SetWaterMaterialCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "WaterLevel", CV_OFFSET(m_fWaterLevel), 1));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "WaterParts", CV_OFFSET(m_pWaterParts), 1,
                                          MakeSetter(&Map::SetWaterPartsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MapRoadBias", CV_OFFSET(m_fMapRoadBias), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "MapRoadBiasScale", CV_OFFSET(m_fMapRoadBiasScale), 1));
  RegisterFunction(typeName, FunctionInfo("()", "IsTerrainReady", "BOOL", 0, MakeHandler(&Map::IsTerrainReadyFN)));
}

// A map without terrain reports false, the same answer as for terrain that is not ready yet.
Variant* Map::IsTerrainReadyFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_pTerrain != nullptr && m_pTerrain->IsReady());
  return result;
}

// ---------------------------------------------------------------- the level's view

std::string Map::CurrentSceneName() {
  // An empty name stands for no manager or no current scene; onAddToScene then skips the files
  // named after the level.
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? scene->GetSceneName() : std::string();
}

// Adds the sun and sky actors that the scene lacks. An actor already present under either name is
// kept as it is, so a level can bring its own.
void Map::MakeSunAndSky() {
  SceneManager* scenes = SceneManager::Get();
  if (!scenes) return;
  auto make = [scenes](const char* name, ResourceManager* manager, const char* resource) {
    Scene* scene = scenes->GetCurrentScene();
    if (scene && scene->Find(name)) return;
    Actor* actor = scenes->Create<Actor>(name);
    if (!actor) return;
    // A missing manager or resource leaves the actor in the scene without one.
    if (Resource* found = manager ? manager->Find(resource) : nullptr) Actor::SetResourceValue(actor, found);
    actor->SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
    // Kept out of saved levels, since a map entering the scene makes them again.
    actor->SetSaveable(false);
  };
  make("SunLight", LightManager::Get(), "light");
  make("Sky", dynamic_cast<ResourceManager*>(GetPluginNodeByName("MeshResourceManager")), "Enviroment/SkySphere");
}

// Finds the sun by the name MakeSunAndSky gives it. It returns null before that has run, and the
// light setters then just keep their value.
Actor* Map::FindSun() {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? ptr_cast<Actor>(scene->Find("SunLight")) : nullptr;
}

// Moves the camera's far plane towards its target bit by bit and draws the fog in with it, so a
// changed view distance does not show as a jump.
void Map::EaseFarPlaneAndFog() {
  IGameCameraHost* host = GetGameCameraHost();
  GameCamera* camera = host ? host->GetGameCamera() : nullptr;
  if (!camera) return;
  // 10 % of the way in a frame of 1/30 s, the same per second at any frame rate.
  Application* app = Application::Get();
  const float dt = app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
  // At 1/30 s the exponent is 1 and k is 0.1. At 1/60 s it is 0.5 and k about 0.051; two such
  // steps leave 0.9 of the gap, just as one long step does. A negative time counts as 0 and moves
  // nothing.
  const float k = 1.0f - std::pow(0.9f, std::max(0.0f, dt) * 30.0f);
  // From 100 towards 200 with k at 0.1, the new far plane is 110.
  const float zFar = camera->GetZFar() + (GetFarPlaneTarget() - camera->GetZFar()) * k;
  camera->SetZFar(zFar);
  ApplyFogDistances(zFar);
}

void Map::ApplyFogDistances(float zFar) {
  PluginNode* renderer = GetPluginNodeByName("Renderer");
  // The fog end is a divisor below, so 0 has to leave here; the renderer's distances then stay as
  // they are.
  if (!renderer || m_vFogParams.y == 0.0f) return;
  // The current options are read first because z and w hold the vertical fog, which must survive
  // the write.
  Vector4 options = GetProperty(renderer, "FogOptions").ToVector4();
  // Fog ends at 90 percent of the far plane at the latest, so it has closed before geometry is cut
  // off. The start shrinks by the same ratio: with fog of 50 to 200 and a far plane of 100, the
  // end is 90 and the start 90 / 200 * 50 = 22.5.
  const float end = std::min(zFar * 0.9f, m_vFogParams.y);
  options.y = end;
  options.x = end / m_vFogParams.y * m_vFogParams.x;
  SetProperty(Variant(options), renderer, "FogOptions");
}

// Tells a fog setter whether it may write to the renderer now. A setter must store its member
// before asking, because the delayed ApplyFog reads the members.
bool Map::FogReachesRenderer() {
  // The renderer reads its fog every frame on the main thread; a map loading on
  // a loader thread hands its values over at its next update.
  if (ActsAsMainThread()) return true;
  // The atomic store also publishes the members written before it, so the thread that finds the
  // flag set in Update sees the new values.
  m_bFogPending.store(true);
  return false;
}

// Sends all the fog members at once, for a map entering the scene or for setters that had to wait.
// The distances go out uncut; a current map's Update fits them to the far plane afterwards.
void Map::ApplyFog() {
  PluginNode* renderer = GetPluginNodeByName("Renderer");
  if (!renderer) return;
  SetProperty(Variant(m_bFogEnabled), renderer, "FogEnabled");
  SetProperty(Variant(m_bVerticalFogEnabled), renderer, "VerticalFogEnabled");
  SetProperty(Variant(Vector4(m_vFogColor.x, m_vFogColor.y, m_vFogColor.z, 0.0f)), renderer, "FogColor");
  SetProperty(Variant(Vector4(m_vVerticalFogColor.x, m_vVerticalFogColor.y, m_vVerticalFogColor.z, 0.0f)), renderer,
              "VerticalFogColor");
  // One vector carries both fogs: x and y the distance fog, z and w the vertical one. The single
  // setters rewrite just their own half.
  SetProperty(Variant(Vector4(m_vFogParams.x, m_vFogParams.y, m_vVerticalFogParams.x, m_vVerticalFogParams.y)),
              renderer, "FogOptions");
}

void Map::SetAmbientCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_vAmbient = value->ToVector4();
  // The lights take three components; w stays in the map's own value.
  if (LightManager* lights = LightManager::Get())
    SetProperty(Variant(Vector3(m_vAmbient.x, m_vAmbient.y, m_vAmbient.z)), lights, "Ambient");
}

// Both components are fractions of a turn: y from -1 to 1 becomes 0 to 180 degrees for the first
// angle, and x from -1 to 1 becomes -180 to 180 for the second. A value of (0.5, 0) gives 90 and
// 90.
void Map::SetLightAngleCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_vLightAngle = value->ToVector2();
  if (Actor* sun = FindSun())
    sun->SetRot(QuaternionFromEulerDegrees((m_vLightAngle.y + 1.0f) * 90.0f, m_vLightAngle.x * 180.0f, 0.0f));
}

void Map::SetLightColorCB(const Variant* value, uint32_t) {
  if (!value) return;
  // Goes to the light in the sun's first resource slot as its instance colour, so it tints the
  // shared Light resource without changing it for others.
  m_vLightColor = value->ToVector3();
  if (Actor* sun = FindSun())
    if (ResourceInstance* light = sun->GetResource(0)) SetProperty(Variant(m_vLightColor), light, "Color");
}

// The value passed in is ignored, and the flag reads false afterwards.
void Map::SetMakeMinimapCB(const Variant*, uint32_t) { m_bMakeMinimap = false; }

void Map::SetMinimapCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Minimap", &m_pMinimap, element, value);
}

void Map::SetColorCorrectionPresetCB(const Variant* value, uint32_t element) {
  // A null or non-object value leaves the stored preset alone, unlike the other object setters
  // here, but the host is still asked to apply it.
  if (value && value->GetType() == PT_OBJECT)
    SetInstanceProperty("ColorCorrectionPreset", &m_pColorCorrectionPreset, element, value);
  ApplyColorCorrection();
}

void Map::ApplyColorCorrection() {
  if (IMapRenderHost* host = GetMapRenderHost()) host->ApplyColorCorrection();
}

void Map::SetWaterPartsCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("WaterParts", &m_pWaterParts, element, value);
}

void Map::SetFogEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bFogEnabled = value->ToBool();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer")) SetProperty(Variant(m_bFogEnabled), renderer, "FogEnabled");
}

void Map::SetVerticalFogEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bVerticalFogEnabled = value->ToBool();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer"))
    SetProperty(Variant(m_bVerticalFogEnabled), renderer, "VerticalFogEnabled");
}

void Map::SetFogColorCB(const Variant* value, uint32_t) {
  if (!value) return;
  CV_LOG(LOG_INFO, "Info: %s", "Setting Fog Color");
  m_vFogColor = value->ToVector3();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer"))
    SetProperty(Variant(Vector4(m_vFogColor.x, m_vFogColor.y, m_vFogColor.z, 0.0f)), renderer, "FogColor");
}

void Map::SetVerticalFogColorCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_vVerticalFogColor = value->ToVector3();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer"))
    SetProperty(Variant(Vector4(m_vVerticalFogColor.x, m_vVerticalFogColor.y, m_vVerticalFogColor.z, 0.0f)), renderer,
                "VerticalFogColor");
}

void Map::SetFogParamsCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_vFogParams = value->ToVector2();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer")) {
    // Reading the options first keeps the vertical fog in z and w while x and y are replaced.
    Vector4 options = GetProperty(renderer, "FogOptions").ToVector4();
    options.x = m_vFogParams.x;
    options.y = m_vFogParams.y;
    SetProperty(Variant(options), renderer, "FogOptions");
  }
}

void Map::SetVerticalFogParamsCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_vVerticalFogParams = value->ToVector2();
  if (!FogReachesRenderer()) return;
  if (PluginNode* renderer = GetPluginNodeByName("Renderer")) {
    // The mirror of SetFogParamsCB: x and y keep the distance fog, which may already be fitted to
    // the far plane.
    Vector4 options = GetProperty(renderer, "FogOptions").ToVector4();
    options.z = m_vVerticalFogParams.x;
    options.w = m_vVerticalFogParams.y;
    SetProperty(Variant(options), renderer, "FogOptions");
  }
}

// ---------------------------------------------------------------- restart and ground movement

namespace {

const std::string kPhysicsName("PhysicManager");

// The physics node's "Enabled" property; read straight from the host when the
// node is the installed physics host.
bool PhysicsEnabled() {
  // One keeper per thread, so threads calling this at the same time do not share it.
  thread_local PluginNodeKeeper t_Physics;
  PluginNode* physics = GetPluginNodeByName(kPhysicsName, t_Physics);
  // A missing physics node counts as disabled, and MoveCharacter then takes its plain step.
  if (!physics) return false;
  const IScenePhysicsHost* host = GetScenePhysicsHost();
  if (host && host->GetHostNode() == physics) return host->GetHostEnabled();
  return GetProperty(physics, "Enabled").ToBool();
}

}  // namespace

// Puts the level back to its start: pending path searches first, then actors, then objectives.
// Physics is off while the actors are put back, so it does not act on them halfway.
void Map::Restart() {
  if (IPathSolverFrame* paths = GetPathSolverFrame()) paths->ResetFrameSearches();
  PluginNode* physics = GetPluginNodeByName(kPhysicsName);
  if (physics) SetProperty(Variant(false), physics, "Enabled");
  RestartActors();
  if (IMapObjectives* objectives = ServiceSlot<IMapObjectives>::Get()) objectives->RestartObjectives();
  // Switched on without regard to its state before the restart.
  if (physics) SetProperty(Variant(true), physics, "Enabled");
}

Variant* Map::RestartFN(Variant* result, uint32_t, Variant*) {
  Restart();
  return result;
}

// Works out where a character ends up after one frame and returns that position; writing it back
// is left to the caller. It also keeps the character's weight on the path grid in step. A null
// character gives the zero vector, and a null map still allows a plain step.
Vector3 Map::MoveCharacter(Map* map, GameActor* character, float vx, float vz, float offset) {
  if (!character) return Vector3();
  Application* app = Application::Get();
  const float t = app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  IMapCharacter* walker = character->AsMapCharacter();
  Vector3 out = character->GetPos();
  // Physics movement needs finished terrain; until then the character takes the plain step below.
  const bool physicsOn = PhysicsEnabled() && terrain && terrain->IsReady();
  Vector3 moved;
  // Only x and z are taken from physics, as the height is worked out from the ground further down.
  if (physicsOn && walker && walker->MoveOnPhysics(vx, vz, &moved)) {
    out.x = moved.x;
    out.z = moved.z;
  } else {
    // Speed times time: 3 units a second over 0.02 s moves 0.06. Without an application the time
    // is 0 and the character stays put.
    out.x += vx * t;
    out.z += vz * t;
  }
  float ground = 0.0f;
  IMapGroundProbe* probe = GetMapGroundProbe();
  // The probe comes first, as it may hit something other than bare terrain. If it is missing or
  // finds nothing, the terrain height counts, and without terrain the ground is at 0.
  if (!probe || !probe->CastDown(out.x, out.z, &ground)) ground = terrain ? terrain->GetHeight(out.x, out.z) : 0.0f;
  out.y = ground + offset;
  if (walker) {
    const int32_t weight = map ? map->GetCharacterGridWeight() : 0;
    const int32_t cell = PathFinder::WorldToCellIndex(out.x, out.z);
    const int32_t counted = walker->GetCountedCell();
    // A negative counted cell means the character's weight is not on the grid yet, so there is
    // nothing to take away.
    if (counted < 0) {
      walker->SetCountedCell(cell);
      PathFinder::AddCellWeight(weight, cell);
    } else if (cell != counted && cell >= 0) {
      // The weight moves with the character: with a weight of 5, going from cell 40 to 41 takes 5
      // from 40 and adds 5 to 41. Off the grid, where the cell is negative, the last counted cell
      // keeps the weight.
      PathFinder::AddCellWeight(-weight, counted);
      walker->SetCountedCell(cell);
      PathFinder::AddCellWeight(weight, cell);
    }
  }
  return out;
}

// World coordinates have their origin in the middle of the map, while terrain cells count from a
// corner, so half the size is added. On a map 256 wide, x = -3.5 becomes 124.5 and then cell 124.
// Without terrain the normal points straight up.
Vector3 Map::GetTerrainNormal(Map* map, float x, float z) {
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  if (!terrain) return Vector3(0.0f, 1.0f, 0.0f);
  // Floor and not a bare cast, which would round -0.5 to cell 0 and make a point just outside look
  // inside.
  return terrain->GetNormal(static_cast<int32_t>(std::floor(map->m_vSize.x * 0.5f + x)),
                            static_cast<int32_t>(std::floor(map->m_vSize.y * 0.5f + z)));
}

// The area is the map less a margin on each side, edges included. A map narrower than two margins
// shrinks to its centre line instead of giving a negative width, and NaN coordinates count as
// outside.
bool Map::IsInPlayableArea(float x, float z) const {
  const float hx = std::max(m_vSize.x * 0.5f - PLAYABLE_MARGIN, 0.0f);
  const float hz = std::max(m_vSize.y * 0.5f - PLAYABLE_MARGIN, 0.0f);
  return x >= -hx && x <= hx && z >= -hz && z <= hz;
}

// Returns true when it had to correct the point; a point already inside is left untouched.
bool Map::ClampToPlayableArea(float& x, float& z) const {
  if (IsInPlayableArea(x, z)) return false;
  const float hx = std::max(m_vSize.x * 0.5f - PLAYABLE_MARGIN, 0.0f);
  const float hz = std::max(m_vSize.y * 0.5f - PLAYABLE_MARGIN, 0.0f);
  // NaN would pass through std::clamp, so it is sent to the centre.
  x = std::isnan(x) ? 0.0f : std::clamp(x, -hx, hx);
  z = std::isnan(z) ? 0.0f : std::clamp(z, -hz, hz);
  return true;
}

// A null value applies the stored switch again, which the camera setters and Update make use of.
void Map::SetEnabledFPCB(const Variant* value, uint32_t) {
  if (value) m_bEnabledFP = value->ToBool();
  // 207 is 255 without bits 4 and 5. The mask is a static of Camera, so it holds for all cameras
  // and not for this map's alone.
  Camera::PlaneMask = m_bEnabledFP ? 207 : 255;
}

// One body serves the six camera values, with the field fixed at compile time. The plane mask is
// refreshed even when the value is null.
template <float Map::*Field>
void Map::SetCameraSettingCB(const Variant* value, uint32_t) {
  if (value) this->*Field = value->ToFloat();
  SetEnabledFPCB(nullptr, 0);
}

bool Map::onLoad() {
  ClearBullets();
  // Leaves the plane mask to the next Update, as loading may happen on another thread and the mask
  // is shared.
  m_bLoadedFP.store(true);
  return GameActor::onLoad();
}

void Map::onUnload() {
  ClearBullets();
  GameActor::onUnload();
}

void Map::Init() {
  GameActor::Init();
  // Guarded so that a second Init keeps the existing terrain. Without a creator the map stays
  // without one, which is why its uses are tested for null.
  if (!m_pTerrain)
    if (IMapTerrainCreator* creator = GetMapTerrainCreator()) m_pTerrain = creator->CreateTerrain(this);
}

Map* Map::GetCurrent() { return CurrentMapSlot::Get(); }

// Makes this the current map and sets the level up around it: render host, defaults, terrain, sun,
// fog, roads, minimap and navigation. The steps lean on each other, so keep their order when
// adding one.
void Map::onAddToScene() {
  const std::string sceneName = CurrentSceneName();
  // Only the first map in a scene is current; another one leaves again.
  Map* current = GetCurrent();
  if (current && current != this) {
    // With the flag false, onRemoveFromScene will later leave the slot, terrain and minimap of the
    // real current map alone.
    m_bCurrent = false;
    // The current map's path grid stays as it is.
    Entity::onAddToScene();
    if (IEntitySceneHost* scenes = GetEntitySceneHost()) scenes->RequestRemove(this);
    return;
  }
  CurrentMapSlot::Set(this);
  m_bCurrent = true;
  if (IMapRenderHost* host = GetMapRenderHost()) host->AddMap(this);
  // Before the terrain loads, so that it already finds a material.
  AttachDefaults();
  if (m_Name != "Map") SetName("Map");
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  SetActive(true);
  SetBoundingBox(BoundingBox{Vector3(-1000.0f, -1000.0f, -1000.0f), Vector3(1000.0f, 1000.0f, 1000.0f)});
  if (m_pTerrain) m_pTerrain->GetLoadable()->Load();
  SetSceneGridTerrain(m_pTerrain);
  // Update turns block culling on again once this terrain is ready.
  m_bGridEnabled = false;
  ApplyColorCorrection();
  MakeSunAndSky();
  // The new sun takes the map's light.
  const Variant angle(m_vLightAngle), color(m_vLightColor);
  // The setters found no sun when the level's values were first read, so they run again with the
  // stored values now that there is one.
  SetLightAngleCB(&angle, 0);
  SetLightColorCB(&color, 0);
  const Variant fake(m_bEnabledFP);
  SetEnabledFPCB(&fake, 0);
  ApplyFog();
  const Variant ambient(m_vAmbient);
  SetAmbientCB(&ambient, 0);
  if (IMapObjectsDrawing* objects = GetMapObjectsDrawing()) {
    objects->ReleaseAllRoads();
    objects->OnMapSetUp();
  }
  Entity::onAddToScene();
  // The level's files are named after its scene; a name that would leave their folders is refused.
  std::string minimapFile;
  // An unnamed scene, or one whose name is refused, gets neither a minimap nor a navigation map.
  const bool named = !sceneName.empty() && LevelFileName("minimaps", sceneName, ".tga", minimapFile);
  if (named) MakeMinimapTexture(minimapFile);
  // Called even without a name, because the grid of the previous level has to be cleared.
  LoadNavigationMap(named ? sceneName : std::string());
}

// Fills empty slots with the stock material and water parts through the normal setters. A slot the
// level has set is kept, and a resource that cannot be found leaves its slot empty.
void Map::AttachDefaults() {
  if (!m_pMaterial)
    if (auto* materials = dynamic_cast<ResourceManager*>(GetPluginNodeByName("MaterialManager")))
      if (Resource* intro = materials->Find(DEFAULT_MATERIAL)) {
        const Variant value(static_cast<Scriptable*>(intro));
        SetMaterialCB(&value, 0);
      }
  if (!m_pWaterParts)
    if (UserDataManager* userData = UserDataManager::Get())
      if (Resource* parts = userData->Find(DEFAULT_WATER_PARTS)) {
        const Variant value(static_cast<Scriptable*>(parts));
        SetWaterPartsCB(&value, 0);
      }
}

// Builds the data name for a level's file and writes it to out only if it is accepted: "minimaps",
// "town" and ".tga" give "minimaps/town.tga".
bool Map::LevelFileName(const char* folder, const std::string& sceneName, const char* extension, std::string& out) {
  const std::string prefix = std::string(folder) + "/";
  // Used when the name itself is valid but the check below fails; CanonicalDataName can put its
  // own reason here.
  const char* reason = "it leaves the folder";
  std::string canonical;
  // The canonical form is tested, so a name with ".." in it cannot lead out of the folder. The
  // length check asks for something between folder and extension, which refuses "minimaps/.tga".
  if (CanonicalDataName(prefix + sceneName + extension, canonical, &reason) && canonical.rfind(prefix, 0) == 0 &&
      canonical.size() > prefix.size() + std::char_traits<char>::length(extension)) {
    out = canonical;
    return true;
  }
  CV_LOG(LOG_ERROR, "Corvane::Map::LevelFileName->ERROR: %s", "scene name \"%s\" refused for %s: %s",
         PrintableName(sceneName).c_str(), prefix.c_str(), reason);
  return false;
}

void Map::MakeMinimapTexture(const std::string& fileName) {
  auto* textures = dynamic_cast<ResourceManager*>(GetPluginNodeByName("TextureManager"));
  if (!textures) return;
  char name[48];
  // The text takes at most 16 characters plus 11 for the number and the end mark, 28 in all, so it
  // fits the buffer.
  std::snprintf(name, sizeof(name), "_brevin/minimap_%i", g_iNextMinimap.fetch_add(1));
  Resource* texture = textures->GetOrCreate(name, "Texture");
  if (!texture) return;
  SetProperty(Variant(fileName.c_str()), texture, "FileName");
  SetProperty(Variant(true), texture, "IgnoreQuality");
  SetProperty(Variant("true"), texture, "AllowCompression");
  texture->SetKeepLoaded(false);
  texture->SetSaveable(false);
  const Variant value(static_cast<Scriptable*>(texture));
  SetMinimapCB(&value, 0);
}

void Map::DeleteMinimapTexture() {
  if (!m_pMinimap) return;
  // The master is fetched before the slot is cleared, as the instance that leads to it may be gone
  // afterwards.
  Resource* texture = m_pMinimap->GetMaster();
  SetMinimapCB(nullptr, 0);
  if (texture) texture->Delete();
}

void Map::LoadNavigationMap(const std::string& sceneName) {
  PathFinder::ClearGrid();
  PathFinder::SetWorldTransform(1.0f, 1.0f);
  // The flag keeps Update from resetting path finding on a level that has no navigation map.
  m_bNavigationMap = !sceneName.empty() && PathFinder::LoadNavMap(sceneName);
}

void Map::onRemoveFromScene() {
  if (IMapObjectsDrawing* objects = GetMapObjectsDrawing()) objects->ReleaseAllRoads();
  if (m_bCurrent) {
    m_bCurrent = false;
    CurrentMapSlot::Clear(this);
    DeleteMinimapTexture();
    if (IMapRenderHost* host = GetMapRenderHost()) host->RemoveMap(this);
    if (m_pTerrain) m_pTerrain->GetLoadable()->Unload();
    // Another terrain may have taken the scene grid in the meantime; that one must stay.
    if (GetSceneGridTerrain() == m_pTerrain) SetSceneGridTerrain(nullptr);
  }
  Entity::onRemoveFromScene();
}

void Map::Update() {
  // Exchange reads and clears the flag in one step, so a request made by another thread at this
  // moment is not lost.
  if (m_bLoadedFP.exchange(false)) SetEnabledFPCB(nullptr, 0);
  if (m_bFogPending.exchange(false)) ApplyFog();
  if (m_bCurrent) {
    // Follows ApplyFog, so distances just sent in full are cut to the far plane in the same
    // update.
    EaseFarPlaneAndFog();
    if (m_bNavigationMap) PathFinder::ResetFrame();
    if (m_pTerrain) {
      m_pTerrain->Update();
      // The scene culls by block once the terrain has its blocks.
      if (!m_bGridEnabled && m_pTerrain->IsReady()) {
        m_bGridEnabled = true;
        if (SceneManager* scenes = SceneManager::Get())
          if (Scene* scene = scenes->GetMainScene())
            if (SceneTree* tree = scene->GetSceneTree()) tree->Enable();
      }
    }
  }
  Entity::Update();
}

// The terrain has a say as well: while it is busy, the map has to stay.
bool Map::CanUnload() { return Entity::CanUnload() && (!m_pTerrain || m_pTerrain->GetLoadable()->CanUnload()); }

bool Map::CanDelete() { return Entity::CanDelete() && (!m_pTerrain || m_pTerrain->GetLoadable()->CanDelete()); }

// Draws the parts named in the pass mask for the current map. Without colour writes just the bare
// terrain is drawn, since roads, ground meshes and water are skipped.
void Map::Render(uint32_t passMask, bool colorWrites) {
  if (!m_bCurrent) return;
  IMapObjectsDrawing* objects = GetMapObjectsDrawing();
  if (passMask & PASS_TERRAIN) {
    // Opaque roads go down before the terrain and the map roads on top of it, so the order of
    // these three calls matters.
    if (colorWrites && objects) objects->LayOpaqueRoads();
    if (m_pTerrain) m_pTerrain->Render();
    if (colorWrites && objects) objects->RenderMapRoads();
  }
  if (!colorWrites) return;
  if ((passMask & (PASS_GROUND | PASS_WATER)) && objects) {
    objects->RenderGroundMeshes();
    // Ground meshes are drawn in both the ground and the water pass and dropped after the latter,
    // so the water pass must be the last one to need them.
    if (passMask & PASS_WATER) objects->ClearGroundMeshes();
  }
  if ((passMask & PASS_WATER) && m_pTerrain) m_pTerrain->RenderWater();
}

void Map::CullBlocks(Camera* camera) {
  if (m_bCurrent && m_pTerrain) m_pTerrain->CullBlocks(camera);
}

void Map::SetSizeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const Vector2 size = value->ToVector2();
  // Compared before clamping. A request outside the limits therefore passes this test again each
  // time but ends at the same clamped size.
  if (size.x == m_vSize.x && size.y == m_vSize.y) return;
  m_vSize = Vector2(ClampSize(size.x), ClampSize(size.y));
}

void Map::SetBlockSizeCB(const Variant* value, uint32_t) {
  if (!value) return;
  // A block size out of range is pulled to the nearest limit and not refused.
  m_iBlockSize = std::clamp(value->ToInt(), MIN_BLOCK_SIZE, MAX_BLOCK_SIZE);
}

void Map::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, element, value);
  // The terrain is told after the new material is stored, so it can read it from the map.
  if (m_pTerrain) m_pTerrain->OnMaterialChanged();
}

void Map::SetGrassMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("GrassMaterial", &m_pGrassMaterial, element, value);
}

void Map::SetGrassMeshCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("GrassMesh", &m_pGrassMesh, element, value);
}

void Map::SetGrassDensityCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_iGrassDensity = value->ToInt();
  // The grass is planted again at once with the new density; without terrain the value simply
  // waits in the member.
  if (m_pTerrain) m_pTerrain->PlantGrass();
}

void Map::SetWaterMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("WaterMaterial", &m_pWaterMaterial, element, value);
}

// Goes through the property setter, so code and loaded levels obey the same limits.
void Map::SetSize(const Vector2& size) {
  const Variant value(size);
  SetSizeCB(&value, 0);
}

void Map::SetBlockSize(int32_t blockSize) {
  const Variant value(blockSize);
  SetBlockSizeCB(&value, 0);
}

void Map::SetGrassDensity(int32_t density) {
  const Variant value(density);
  SetGrassDensityCB(&value, 0);
}

}  // namespace Corvane
