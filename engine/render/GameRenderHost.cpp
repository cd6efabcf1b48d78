/*
 * Gives the engine's side of the questions that materials ask of the game's renderer. The default
 * methods answer from the current map, and a neutral host stands in while no game host is
 * installed. The shadow helpers share one path: the host names the depth range a map was drawn in,
 * a margin follows from that range, and both go into the read matrix or onto the two depth bounds.
 * Matrix and bounds must come from the same range and margin, or readers would compare depths on
 * different scales.
 */
#include "engine/render/GameRenderHost.h"

#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/DepthSlices.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Map.h"

namespace Corvane {

namespace {

// Without a Config node the answer is a default Variant, so callers test the type before
// converting.
Variant ConfigValue(const char* name) {
  PluginNode* config = GetPluginNodeByName("Config");
  return config ? GetProperty(config, name) : Variant();
}

class NeutralGameRenderHost : public IGameRenderHost {
 public:
  Camera* GetShadowmapCamera(uint32_t) override { return nullptr; }
  // The configuration's quality even without a game renderer.
  int32_t GetGfxQuality() override {
    const Variant value = ConfigValue("GfxQuality");
    return value.GetType() == PT_INT ? value.ToInt() : 0;
  }
};

}  // namespace

void IGameRenderHost::CullLevel(Camera* camera) {
  if (Map* map = Map::GetCurrent()) map->CullBlocks(camera);
}

bool IGameRenderHost::GetLevel(GameLevelValues& level) {
  const Map* map = Map::GetCurrent();
  // On false, level keeps whatever the caller had in it.
  if (!map) return false;
  level.SkyZenith = map->GetSkyZenith();
  level.SkyHorizon = map->GetSkyHorizon();
  level.HemiSphereSky = map->GetHemiSphereSky();
  level.HemiSphereGround = map->GetHemiSphereGround();
  level.RimColor = map->GetRimColor();
  level.Size = map->GetMapSize();
  level.WaterLevel = map->GetWaterLevel();
  // Null when the map's material is of another class.
  level.TerrainMaterial = dynamic_cast<HeightmapMaterialInstance*>(map->GetMaterial());
  return true;
}

IGameRenderHost& GetNeutralGameRenderHost() {
  static NeutralGameRenderHost host;
  return host;
}

void IGameRenderHost::ReadShadowState(ShadowReadState& state) { FillShadowReadState(*this, state); }

int32_t GetGameGfxQuality() { return GetGameRenderHost()->GetGfxQuality(); }

bool GetGameShadowSwitch() { return GetGameRenderHost()->ShadowsEnabled(); }

namespace {

// What the readers of a map drawn in minZ..maxZ take off the depth they
// compare (nothing over the whole range).
float ShadowmapReadMargin(float minZ, float maxZ) {
  // The exact comparison works because the default range is set from these same literals; 0..0.5
  // already counts as a slice and gets the margin.
  const bool whole = minZ == 0.0f && maxZ == 1.0f;
  return whole ? 0.0f : SLICE_READ_MARGIN;
}

// The depth range shadow map index was drawn in, and its readers' margin.
float ShadowmapReadRange(IGameRenderHost* host, uint32_t index, float& minZ, float& maxZ) {
  // Set before asking, so a null host means the whole range and margin 0.
  minZ = 0.0f, maxZ = 1.0f;
  if (host) host->GetShadowmapDepthRange(index, minZ, maxZ);
  return ShadowmapReadMargin(minZ, maxZ);
}

}  // namespace

Matrix ShadowmapReadMatrix(IGameRenderHost* host, uint32_t index, const Matrix& viewProjection) {
  float minZ, maxZ;
  const float margin = ShadowmapReadRange(host, index, minZ, maxZ);
  return MapDepthRange(viewProjection, minZ, maxZ, margin);
}

Matrix ShadowmapReadMatrix(const Matrix& viewProjection, float minZ, float maxZ) {
  return MapDepthRange(viewProjection, minZ, maxZ, ShadowmapReadMargin(minZ, maxZ));
}

void ShadowmapReadDepths(IGameRenderHost* host, uint32_t index, float& nearZ, float& farZ) {
  const float margin = ShadowmapReadRange(host, index, nearZ, farZ);
  nearZ -= margin;
  farZ -= margin;
}

RenderTexture* TouchGameRenderTarget(const char* name) {
  TextureManager* textures = TextureManager::Get();
  // A missing manager, a null name, an unknown name and a resource of another class all end as
  // null here.
  auto* target = dynamic_cast<RenderTexture*>(textures && name ? textures->Find(name) : nullptr);
  if (target) target->Touch();
  return target;
}

BaseTexture* FindGameColorTexture(const char* name) {
  TextureManager* textures = TextureManager::Get();
  auto* texture = dynamic_cast<BaseTexture*>(textures && name ? textures->Find(name) : nullptr);
  return texture && texture->IsCreated() ? texture : nullptr;
}

}  // namespace Corvane
