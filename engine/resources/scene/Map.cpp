#include "engine/resources/Map.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/resources/Camera.h"
#include "engine/resources/EntitySceneHost.h"
#include "engine/resources/ResourceInstance.h"

namespace Corvane {

namespace {

struct CurrentMapTag;
using CurrentMapSlot = ServiceSlot<Map, CurrentMapTag>;

float ClampSize(float value) {
  if (!std::isfinite(value)) return Map::DEFAULT_SIZE;
  return std::clamp(value, Map::MIN_SIZE, Map::MAX_SIZE);
}

}  // namespace

Map::Map() = default;

Map::~Map() {
  if (m_bCurrent) CurrentMapSlot::Clear(this);
  if (m_pTerrain) m_pTerrain->GetLoadable()->Delete();
  m_pTerrain = nullptr;
}

void Map::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Fake Perspective"));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "EnabledFP", CV_OFFSET(m_bEnabledFP), 1, MakeSetter(&Map::SetEnabledFPCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PositionFP", CV_OFFSET(m_fPositionFP), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "HeightFP", CV_OFFSET(m_fHeightFP), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Game Camera"));
  const struct {
    const char* name;
    uint32_t offset;
  } cameraSettings[] = {
      {"CameraHeight", CV_OFFSET(m_fCameraHeight)},         {"CameraOffset", CV_OFFSET(m_fCameraOffset)},
      {"CameraFov", CV_OFFSET(m_fCameraFov)},               {"OrigCameraHeight", CV_OFFSET(m_fOrigCameraHeight)},
      {"OrigCameraOffset", CV_OFFSET(m_fOrigCameraOffset)}, {"OrigCameraFov", CV_OFFSET(m_fOrigCameraFov)},
  };
  for (const auto& setting : cameraSettings)
    RegisterProperty(typeName, PropertyInfo(PT_FLOAT, setting.name, setting.offset, 1));
  RegisterProperty(typeName, PropertyInfo::Group("Pathfinding"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "CharGridWeight", CV_OFFSET(m_iCharGridWeight), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Visual"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "SkyZenith", CV_OFFSET(m_vSkyZenith), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "SkyHorizon", CV_OFFSET(m_vSkyHorizon), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "HemiSphereSky", CV_OFFSET(m_vHemiSphereSky), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "HemiSphereGround", CV_OFFSET(m_vHemiSphereGround), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "RimColor", CV_OFFSET(m_vRimColor), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Terrain"));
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
  RegisterFunction(typeName, FunctionInfo("()", "IsTerrainReady", "BOOL", 0, MakeHandler(&Map::IsTerrainReadyFN)));
}

Variant* Map::IsTerrainReadyFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(m_pTerrain != nullptr && m_pTerrain->IsReady());
  return result;
}

void Map::SetEnabledFPCB(const Variant* value, uint32_t) {
  if (value) m_bEnabledFP = value->ToBool();
  Camera::PlaneMask = m_bEnabledFP ? 207 : 255;
}

void Map::Init() {
  GameActor::Init();
  if (!m_pTerrain)
    if (IMapTerrainCreator* creator = GetMapTerrainCreator()) m_pTerrain = creator->CreateTerrain(this);
}

Map* Map::GetCurrent() { return CurrentMapSlot::Get(); }

void Map::onAddToScene() {
  // Only the first map in a scene is current; another one leaves again.
  Map* current = GetCurrent();
  if (current && current != this) {
    m_bCurrent = false;
    GameActor::onAddToScene();
    if (IEntitySceneHost* scenes = GetEntitySceneHost()) scenes->RequestRemove(this);
    return;
  }
  CurrentMapSlot::Set(this);
  m_bCurrent = true;
  if (IMapRenderHost* host = GetMapRenderHost()) host->AddMap(this);
  if (m_Name != "Map") SetName("Map");
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  SetActive(true);
  SetBoundingBox(BoundingBox{Vector3(-1000.0f, -1000.0f, -1000.0f), Vector3(1000.0f, 1000.0f, 1000.0f)});
  if (m_pTerrain) m_pTerrain->GetLoadable()->Load();
  GameActor::onAddToScene();
}

void Map::onRemoveFromScene() {
  if (m_bCurrent) {
    m_bCurrent = false;
    CurrentMapSlot::Clear(this);
    if (IMapRenderHost* host = GetMapRenderHost()) host->RemoveMap(this);
    if (m_pTerrain) m_pTerrain->GetLoadable()->Unload();
  }
  GameActor::onRemoveFromScene();
}

void Map::Update() {
  if (m_bCurrent && m_pTerrain) m_pTerrain->Update();
  Entity::Update();
}

bool Map::CanUnload() { return Entity::CanUnload() && (!m_pTerrain || m_pTerrain->GetLoadable()->CanUnload()); }

bool Map::CanDelete() { return Entity::CanDelete() && (!m_pTerrain || m_pTerrain->GetLoadable()->CanDelete()); }

void Map::Render(uint32_t passMask, bool colorWrites) {
  if (!m_bCurrent || !m_pTerrain) return;
  if (passMask & PASS_TERRAIN) m_pTerrain->Render();
  if (!colorWrites) return;
  if (passMask & PASS_WATER) m_pTerrain->RenderWater();
}

void Map::CullBlocks(Camera* camera) {
  if (m_bCurrent && m_pTerrain) m_pTerrain->CullBlocks(camera);
}

void Map::SetSizeCB(const Variant* value, uint32_t) {
  if (!value) return;
  const Vector2 size = value->ToVector2();
  if (size.x == m_vSize.x && size.y == m_vSize.y) return;
  m_vSize = Vector2(ClampSize(size.x), ClampSize(size.y));
}

void Map::SetBlockSizeCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_iBlockSize = std::clamp(value->ToInt(), MIN_BLOCK_SIZE, MAX_BLOCK_SIZE);
}

void Map::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, element, value);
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
  if (m_pTerrain) m_pTerrain->PlantGrass();
}

void Map::SetWaterMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("WaterMaterial", &m_pWaterMaterial, element, value);
}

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
