/*
 * Draws the terrain and its grass by turning material properties, the current map and the game's
 * shadow maps into textures, shader constants and permutation keys. For terrain, Apply resets the
 * file-wide keys, uploads what a whole pass shares and sets the opaque states; Render copies those
 * keys, adds the bits for one block's layers, lights and shadow run, then binds and draws. A draw
 * inside terrain blocks relies on an earlier Apply, while a draw outside them calls Apply itself.
 * The permutation functions list keys ahead of time, so they have to follow the bits that Apply
 * and Render set. Grass builds its keys afresh in its own Render.
 */
#include "engine/render/HeightmapMaterial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/RenderLights.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderFixedFunction.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/Texture.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Light.h"
#include "engine/resources/Map.h"

namespace Corvane {

namespace {

constexpr const char* TERRAIN_VS = "Fired/HeightmapVS";
constexpr const char* TERRAIN_PS = "Fired/HeightmapPS";
constexpr const char* GRASS_VS = "Fired/Grass/VS";
constexpr const char* GRASS_PS = "Fired/Grass/PS";
constexpr int32_t VS = 0, PS = 1;

// The 64-bit one matters: the keys are 64 bits wide, and shifting a plain int would be undefined
// from bit 31 or 32 on.
constexpr uint64_t Bit(uint32_t n) { return uint64_t(1) << n; }

int32_t ShaderQuality() {
  ShaderManager* shaders = ShaderManager::Get();
  // Without a shader manager the quality is 0, which moves the terrain's rim to the vertices and
  // leaves its normal maps out.
  return shaders ? shaders->GetQuality() : 0;
}

// The texture of a resource the terrain hands out, when it is on the device.
BaseTexture* DeviceTexture(Resource* resource) {
  BaseTexture* texture = dynamic_cast<BaseTexture*>(resource);
  return texture && texture->IsCreated() ? texture : nullptr;
}

// Sends the matrix that reads shadow map index; answers its camera's view x projection.
Matrix PutShadowMatrix(Renderer* renderer, int32_t stage, int32_t first, IGameRenderHost* host, uint32_t index,
                       const Camera* camera) {
  // Two matrices come from this product. The shader gets the one remapped to the map's depth
  // range, while the caller gets the plain view x projection, whose clip space ShadowTaps needs
  // for its box test.
  const Matrix m = MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
  const Matrix read = ShadowmapReadMatrix(host, index, m);
  renderer->SetShaderConstants(stage, first, read.Data(), 4);
  return m;
}

// The first sort key of CompareLights, lower first. When a block has more lights than the point
// array holds, spots therefore win over points, and other kinds come last.
int32_t LightRank(int32_t kind) {
  switch (kind) {
    case LIGHT_DIRECTIONAL: return 0;
    case LIGHT_SPOT: return 1;
    case LIGHT_POINT: return 2;
    default: return 3;
  }
}

// Sends the point-light count: i0 where the device has integer constants, else c158 (terrain) as a float.
void SendLightCount(Renderer* renderer, uint32_t count, int32_t floatRegister) {
  const RendererCaps* caps = renderer->GetCaps();
  // A negative register means the caller has no float fallback, so the count goes to i0 whatever
  // the caps say; grass passes -1. With a register given, null caps count as a device without
  // integer constants.
  if (floatRegister < 0 || (caps && caps->IntegerConstants)) {
    const int32_t value[4] = {int32_t(count), 0, 0, 0};
    renderer->SetShaderConstantsInt(VS, 0, value, 1);
  } else {
    const float value[4] = {float(count), 0.0f, 0.0f, 0.0f};
    renderer->SetShaderConstants(VS, floatRegister, value, 1);
  }
}

// The state Apply leaves for the draws after it. It belongs to the file and not to one material,
// so applying a second terrain material replaces it, and a block drawn afterwards starts from the
// newer keys.
ShaderKey s_VertexKey, s_PixelKey;

// The game's shadow map 0 (near split, high shadows only) or 1 while its shadows are on and the map is on the device.
BaseTexture* ReadyShadowmap(IGameRenderHost* host, uint32_t index) {
  if (!host || !host->ShadowsEnabled() || (index == 0 && !host->HighShadowsEnabled())) return nullptr;
  BaseTexture* map = host->GetShadowmap(index);
  return map && map->IsCreated() ? map : nullptr;
}

// No alpha test, no blending, depth tested (less or equal) and written, back faces culled.
void ApplyOpaqueStates(Renderer* renderer) {
  renderer->SetAlphaTest(8);
  renderer->SetBlendMode(0);
  renderer->SetDepthFunc(4);
  renderer->SetDepthWrite(true);
  renderer->SetCullMode(2);
}

}  // namespace

// The position of a name has to match its VS_ bit number, and the null ends the list. The same
// holds for the pixel table, where each layer's three names stand together as plain, N and NC,
// because the code reaches them as PS_LAYER0 + 3 * k plus 0, 1 or 2.
const char* const HeightmapMaterial::s_aVertexDefines[] = {"LIGHT0_DIRECTIONAL", "NO_LIGHTING", "SHADOWMAP",
                                                           "VERTEX_RIM", "WIREFRAME", nullptr};
const char* const HeightmapMaterial::s_aPixelDefines[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "LAYER0", "LAYER0N", "LAYER0NC", "LAYER1", "LAYER1N", "LAYER1NC",
    "LAYER2", "LAYER2N", "LAYER2NC", "LAYER3", "LAYER3N", "LAYER3NC", "FOG", "VERTICAL_FOG", "SHADOWMAP",
    "SHADOW_SPLITS", "PIXEL_RIM", "WIREFRAME", "DRAFT", "WALKABLE_SLOPES", "RIM_BY_LAYER", "LIT_PER_PIXEL",
    "FULL_WEIGHT", "NEAR_SHADOW", "DARKER_SHADOW", nullptr};

const ShaderKey& HeightmapMaterial::GetAppliedVertexKey() { return s_VertexKey; }
const ShaderKey& HeightmapMaterial::GetAppliedPixelKey() { return s_PixelKey; }

namespace {
bool s_bRimByLayer = true;
// This and the other draw counters below count up by one per draw and are not reset here, so a
// reader interested in one frame has to take the difference of two readings.
uint64_t s_uRimByLayerBlocks = 0;
bool s_bLitPerPixel = false;
uint64_t s_uVertexLitBlocks = 0;
HeightmapMaterial::SplitRule s_eSplitRule = HeightmapMaterial::SplitRule::PerRun;
// The near shadow camera's view x projection when the last Apply gave the pixels both maps.
bool s_bSplitsApplied = false;
// Meaningful only while s_bSplitsApplied is true: Apply clears the flag but leaves the old matrix
// standing.
Matrix s_NearClip;
uint64_t s_uNearTapDraws = 0, s_uFarTapDraws = 0;
// How far (in clip units; the near map's 1024 texels span 2) a box keeps from
// the near box's faces to count as inside or outside: the pixels' interpolated
// coordinates may stray from the corners' by a rounding.
constexpr float COVER_MARGIN = 1e-3f;
}  // namespace

void HeightmapMaterial::SetSplitRule(SplitRule rule) { s_eSplitRule = rule; }
uint64_t HeightmapMaterial::GetNearTapDraws() { return s_uNearTapDraws; }
uint64_t HeightmapMaterial::GetFarTapDraws() { return s_uFarTapDraws; }

// Tells the caller whether it is worth sorting blocks into near and far runs, and gives it the
// matrix to pass to ShadowTaps. On false, clip is left as it was. The answer describes the last
// Apply, so ask after Apply and before the next one.
bool HeightmapMaterial::SplitsChosenByRun(Matrix& clip) {
  if (!s_bSplitsApplied || s_eSplitRule != SplitRule::PerRun) return false;
  clip = s_NearClip;
  return true;
}

// Answers which single shadow map is enough for a box: the near flag when the box lies inside the
// near camera's clip box, the far flag when it lies outside, and 0 when it crosses a face, so that
// the pixels must choose. One texel of the near map is 2 / 1024, about 0.002 clip units, so the
// margin of 0.001 is about half a texel.
uint32_t HeightmapMaterial::ShadowTaps(const Matrix& clip, const Vector3& lo, const Vector3& hi) {
  const auto& m = clip.m;
  // Orthographic: w is 1 (but for the view matrix's rounding, far inside the margin).
  constexpr float W_ROUNDING = 1e-5f;
  // Written as a negated "within limits" test so that a NaN in the matrix also ends in 0, the
  // answer that leaves the choice to the pixels. A perspective matrix fails here too, because its
  // w changes with position.
  if (!(std::fabs(m[0][3]) <= W_ROUNDING && std::fabs(m[1][3]) <= W_ROUNDING && std::fabs(m[2][3]) <= W_ROUNDING &&
        std::fabs(m[3][3] - 1.0f) <= W_ROUNDING))
    return 0;
  Vector3 corners[8];
  ScreenRegion::BoxCorners(lo, hi, corners);
  switch (BoxClipSide(corners, clip, COVER_MARGIN)) {
    case ClipSide::Inside:
      return NEAR_SHADOW_SUBSET;
    case ClipSide::Outside:
      return FAR_SHADOW_SUBSET;
    default:
      return 0;
  }
}

// Clearing the lowest set bit leaves 0 only for a power of two: 4 & 3 is 0, so layer 2 alone
// passes, while 6 & 5 is 4, so layers 1 and 2 together fail. The last test keeps out 16 and above,
// which are not layer bits.
bool HeightmapMaterial::IsSingleLayer(uint32_t layers) { return layers != 0 && (layers & (layers - 1)) == 0 && layers < 16; }

void HeightmapMaterial::SetRimByLayer(bool on) { s_bRimByLayer = on; }
bool HeightmapMaterial::IsRimByLayer() { return s_bRimByLayer; }
uint64_t HeightmapMaterial::GetRimByLayerBlocks() { return s_uRimByLayerBlocks; }
void HeightmapMaterial::SetLitPerPixel(bool on) { s_bLitPerPixel = on; }

// True when no normal map needs light worked out per pixel. For layer 1 the loop looks at
// PS_LAYER0 + 4 and + 5, its N and NC bits; the plain bit at + 3 does not matter, since an albedo
// map alone can use the vertices' light.
bool HeightmapMaterial::IsLitFromVertices(uint64_t pixelDefines) {
  if (pixelDefines & (Bit(PS_NO_LIGHTING) | Bit(PS_LIT_PER_PIXEL))) return false;
  for (uint32_t k = 0; k < LAYERS; ++k)
    if (pixelDefines & (Bit(PS_LAYER0 + 3 * k + 1) | Bit(PS_LAYER0 + 3 * k + 2))) return false;
  return true;
}
uint64_t HeightmapMaterial::GetVertexLitBlocks() { return s_uVertexLitBlocks; }

void HeightmapMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                 PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  add(PT_BOOL, "Fog", CV_OFFSET(m_bFog));
  add(PT_VECTOR4, "Diffuse", CV_OFFSET(m_vDiffuse));
  add(PT_VECTOR4, "Specular", CV_OFFSET(m_vSpecular));
  add(PT_VECTOR3, "Ambient", CV_OFFSET(m_vAmbient));
  add(PT_FLOAT, "Smoothness", CV_OFFSET(m_fSmoothness));
  add(PT_VECTOR3, "Emissive", CV_OFFSET(m_vEmissive));
  add(PT_FLOAT, "HemiSphereFactor", CV_OFFSET(m_fHemiSphereFactor));
  add(PT_VECTOR2, "UVOffset", CV_OFFSET(m_vUVOffset));
  add(PT_VECTOR2, "UVScale", CV_OFFSET(m_vUVScale));
  static const char* const names[LAYERS][8] = {
      {"Material 1", "Albedo0", "NormalMap0", "BumpFactor0", "GrassColor0", "RimColor0", "RimPower0", "RimOffset0"},
      {"Material 2", "Albedo1", "NormalMap1", "BumpFactor1", "GrassColor1", "RimColor1", "RimPower1", "RimOffset1"},
      {"Material 3", "Albedo2", "NormalMap2", "BumpFactor2", "GrassColor2", "RimColor2", "RimPower2", "RimOffset2"},
      {"Material 4", "Albedo3", "NormalMap3", "BumpFactor3", "GrassColor3", "RimColor3", "RimPower3", "RimOffset3"}};
  // One setter instance per layer, because a setter is handed just a value and an element index
  // and could not tell which layer's slot it is meant for.
  static const PropertySetter albedo[LAYERS] = {
      MakeSetter(&HeightmapMaterial::SetAlbedoCB<0>), MakeSetter(&HeightmapMaterial::SetAlbedoCB<1>),
      MakeSetter(&HeightmapMaterial::SetAlbedoCB<2>), MakeSetter(&HeightmapMaterial::SetAlbedoCB<3>)};
  static const PropertySetter normal[LAYERS] = {
      MakeSetter(&HeightmapMaterial::SetNormalMapCB<0>), MakeSetter(&HeightmapMaterial::SetNormalMapCB<1>),
      MakeSetter(&HeightmapMaterial::SetNormalMapCB<2>), MakeSetter(&HeightmapMaterial::SetNormalMapCB<3>)};
  for (uint32_t k = 0; k < LAYERS; ++k) {
    // Taking the fields through this reference makes the offsets below differ from layer to layer.
    Layer& layer = m_aLayers[k];
    RegisterProperty(typeName, PropertyInfo::Group(names[k][0]));
    add(PT_OBJECT, names[k][1], CV_OFFSET(layer.pAlbedo), 1, albedo[k]);
    add(PT_OBJECT, names[k][2], CV_OFFSET(layer.pNormalMap), 1, normal[k]);
    add(PT_FLOAT, names[k][3], CV_OFFSET(layer.fBumpFactor));
    add(PT_VECTOR4, names[k][4], CV_OFFSET(layer.vGrassColor));
    add(PT_VECTOR4, names[k][5], CV_OFFSET(layer.vRimColor));
    add(PT_FLOAT, names[k][6], CV_OFFSET(layer.fRimPower));
    add(PT_FLOAT, names[k][7], CV_OFFSET(layer.fRimOffset));
  }
  RegisterProperty(typeName, PropertyInfo::Group("Material Fixed"));
  add(PT_OBJECT, "AlbedoBase", CV_OFFSET(m_pAlbedoBase), 1, MakeSetter(&HeightmapMaterial::SetAlbedoBaseCB));
  // Registered as an array of LAYERS elements, so its setter receives the element index and has to
  // check it.
  add(PT_VECTOR4, "FixedColors", CV_OFFSET(m_aFixedColors), LAYERS, MakeSetter(&HeightmapMaterial::SetFixedColorsCB));
}

// K picks the layer at compile time. The element index is ignored and 0 passed on, because each
// layer's slot holds a single texture.
template <uint32_t K>
void HeightmapMaterial::SetAlbedoCB(const Variant* value, uint32_t) {
  static const char* const names[LAYERS] = {"Albedo0", "Albedo1", "Albedo2", "Albedo3"};
  SetInstanceProperty(names[K], &m_aLayers[K].pAlbedo, 0, value);
}

template <uint32_t K>
void HeightmapMaterial::SetNormalMapCB(const Variant* value, uint32_t) {
  static const char* const names[LAYERS] = {"NormalMap0", "NormalMap1", "NormalMap2", "NormalMap3"};
  SetInstanceProperty(names[K], &m_aLayers[K].pNormalMap, 0, value);
}

void HeightmapMaterial::SetAlbedoBaseCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("AlbedoBase", &m_pAlbedoBase, element, value);
}

void HeightmapMaterial::SetFixedColorsCB(const Variant* value, uint32_t element) {
  // A null value or an index past the last layer changes nothing.
  if (!value || element >= LAYERS) return;
  value->ToVector4(m_aFixedColors[element]);
  Map* map = Map::GetCurrent();
  ResourceInstance* used = map ? map->GetMaterial() : nullptr;
  // The terrain is told only if its material is an instance of this one; an edit to some other
  // terrain material does not concern it. The colour is stored before the call, so a terrain that
  // reads it back finds the new value.
  if (used && used->GetMaster() == this && map->GetTerrain()) map->GetTerrain()->OnMaterialChanged();
}

// Starts from one base key and widens the set step by step, so the order of the steps counts. The
// base key has to agree with Apply: at quality 0 ApplyShaderConstants puts the rim in the
// vertices, so a colour pass starts from VS_VERTEX_RIM there, and from no bits at higher
// qualities.
ShaderPermutationSet HeightmapMaterial::VertexPermutations(uint16_t passFlags, uint8_t, uint8_t quality) const {
  const uint64_t all = ~uint64_t(0);
  const bool colour = passFlags == 0;
  ShaderPermutationSet set{colour ? (quality == 0 ? Bit(VS_VERTEX_RIM) : 0) : Bit(VS_NO_LIGHTING)};
  if (colour) {
    AddShaderPermutations(set, Bit(VS_NO_LIGHTING), all, 0);
    AddShaderPermutations(set, Bit(VS_LIGHT0_DIRECTIONAL), all, Bit(VS_NO_LIGHTING));
    AddShaderPermutations(set, Bit(VS_SHADOWMAP), Bit(VS_LIGHT0_DIRECTIONAL), 0);
    set.insert(Bit(VS_WIREFRAME));
  }
  return set;
}

// The pixel side of the same scheme. Its base key carries PS_PIXEL_RIM where the quality is above
// 0, the case in which ApplyShaderConstants hands the rim to the pixels. Keys for layers come from
// the texture slots this material has filled, so the set depends on its properties.
ShaderPermutationSet HeightmapMaterial::PixelPermutations(uint16_t passFlags, uint8_t shaderModel,
                                                          uint8_t quality) const {
  const uint64_t all = ~uint64_t(0);
  const bool colour = passFlags == 0;
  ShaderPermutationSet set{colour ? (quality > 0 ? Bit(PS_PIXEL_RIM) : 0) : Bit(PS_NO_LIGHTING)};
  std::vector<uint64_t> full;
  if (colour) {
    for (uint32_t k = 0; k < LAYERS; ++k) {
      const uint32_t layer = PS_LAYER0 + 3 * k;
      if (quality > 0 && m_aLayers[k].pNormalMap) {
        const Texture* map = dynamic_cast<Texture*>(SlotTexture(m_aLayers[k].pNormalMap));
        // Adds 2 for the NC define or 1 for N. Here the choice comes from the texture's
        // compression setting, while Render makes it from the format of the ready texture, so the
        // two have to agree for the listed key to be the one that is drawn.
        const bool compressed = map && map->GetAllowCompression() == Texture::COMPRESS_NORMAL;
        AddShaderPermutations(set, Bit(layer + (compressed ? 2 : 1)), all, 0);
      } else if (m_aLayers[k].pAlbedo) {
        AddShaderPermutations(set, Bit(layer), all, 0);
      }
    }
    AddShaderPermutations(set, Bit(PS_FOG) | Bit(PS_VERTICAL_FOG), all, 0);
    AddShaderPermutations(set, Bit(PS_LIGHT0_DIRECTIONAL), all, 0);
    AddShaderPermutations(set, Bit(PS_SHADOWMAP), Bit(PS_LIGHT0_DIRECTIONAL), 0);
    // Splits are listed for model 3 because ApplyShaderConstants reads the near map from model 3
    // upwards; lower models get the far map alone.
    if (shaderModel == 3) {
      AddShaderPermutations(set, Bit(PS_SHADOW_SPLITS), Bit(PS_SHADOWMAP), 0);
      // Runs wholly inside the near map's box: the near tap alone.
      AddShaderPermutations(set, Bit(PS_NEAR_SHADOW), Bit(PS_SHADOW_SPLITS), 0);
    }
    set.insert(Bit(PS_WIREFRAME));
    // Blocks of one layer with a map: its rim alone.
    if (quality > 0) {
      // New keys are gathered here and inserted after the loop, so that the loop does not walk a
      // set that is changing under it.
      std::vector<uint64_t> single;
      for (uint64_t key : set) {
        uint32_t mapped = 0;
        // The mask reads a layer's three bits at once. With LAYER2N set, the shift by PS_LAYER0 +
        // 6 leaves 2, which is not zero, so bit 2 of mapped is set and mapped becomes 4.
        for (uint32_t k = 0; k < LAYERS; ++k)
          if ((key >> (PS_LAYER0 + 3 * k)) & 7u) mapped |= 1u << k;
        if ((key & Bit(PS_PIXEL_RIM)) && IsSingleLayer(mapped)) single.push_back(key | Bit(PS_RIM_BY_LAYER));
      }
      set.insert(single.begin(), single.end());
    }
    // Tiles of one layer at full weight: that layer alone, its weights a constant.
    for (uint64_t key : set) {
      uint32_t layers = 0;
      for (uint32_t k = 0; k < LAYERS; ++k)
        if ((key >> (PS_LAYER0 + 3 * k)) & 7u) ++layers;
      // A key with no layer map qualifies as well, since a full-weight tile may belong to a layer
      // without textures.
      if (layers <= 1 && !(key & Bit(PS_WIREFRAME))) full.push_back(key | Bit(PS_FULL_WEIGHT));
    }
  }
  // The full-weight keys wait in their own list until this step is done; inserted earlier, they
  // would be offered to it and could gain unlit copies that no draw asks for.
  AddShaderPermutations(set, Bit(PS_NO_LIGHTING), all, Bit(PS_LIGHT0_DIRECTIONAL));
  set.insert(full.begin(), full.end());
  return set;
}

uint32_t HeightmapMaterial::CreateShaders() {
  MaterialShaderSets sets;
  sets.vertexName = TERRAIN_VS;
  sets.pixelName = TERRAIN_PS;
  sets.vertexDefines = s_aVertexDefines;
  sets.pixelDefines = s_aPixelDefines;
  sets.formats = {8, VertexFormats::RegisterFormat(FiredMaterial::TERRAIN_ELEMENTS)};
  // Both functions capture this, so they may be called only while the material is alive.
  sets.vertexSet = [this](uint16_t passFlags, uint8_t model, uint8_t quality) {
    return VertexPermutations(passFlags, model, quality);
  };
  sets.pixelSet = [this](uint16_t passFlags, uint8_t model, uint8_t quality) {
    return PixelPermutations(passFlags, model, quality);
  };
  return CreateMaterialShaders(&m_pVertexShader, &m_pPixelShader, this, sets);
}

bool HeightmapMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, TERRAIN_VS, TERRAIN_PS, &m_pPixelShader);
  return Material::onLoad();
}

bool HeightmapMaterial::isReady() {
  if (!IsLoaded()) return false;
  // Apply and Render both ask this before using the shaders, so a material whose shaders are
  // absent is skipped and not drawn half set up.
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::HeightmapMaterial::isReady(128)->ERROR: %s")) return false;
  return true;
}

// Turns the light's direction round and makes it unit length, so the pixels get the vector towards
// the sun. For (0, -2, 0) the length is 2, the scale -0.5 and the result (0, 1, 0). A zero
// direction gets scale 0 and stays zero, with no division. The caller's out must hold eight
// floats: direction, 0, colour, 0.
void HeightmapMaterial::SunPixelConstants(const float* direction, const float* colour, float* out) {
  const float length =
      std::sqrt(direction[0] * direction[0] + direction[1] * direction[1] + direction[2] * direction[2]);
  const float scale = length > 0.0f ? -1.0f / length : 0.0f;
  for (int i = 0; i < 3; ++i) {
    out[i] = direction[i] * scale;
    out[4 + i] = colour[i];
  }
  out[3] = out[7] = 0.0f;
}

// Orders by kind, then by squared distance to reference, which sorts like the distance itself
// without a square root. The distance also decides between two directional lights, of which
// SendLights keeps the first. Equal lights answer false both ways, as std::sort requires.
bool HeightmapMaterial::CompareLights(const LightRecord* a, const LightRecord* b, const Vector3& reference) {
  const int32_t ra = LightRank(a->iType), rb = LightRank(b->iType);
  if (ra != rb) return ra < rb;
  auto distance = [&reference](const LightRecord* light) {
    const float dx = light->vPos[0] - reference.x, dy = light->vPos[1] - reference.y, dz = light->vPos[2] - reference.z;
    return dx * dx + dy * dy + dz * dz;
  };
  return distance(a) < distance(b);
}

bool HeightmapMaterial::Apply(MaterialInstance*) {
  Renderer* renderer = Renderer::Get();
  const Map* map = Map::GetCurrent();
  if (!renderer || !map || !isReady()) return false;
  const uint8_t model = ActiveShaderModel();
  IMapTerrain* terrain = map->GetTerrain();
  // The shaders blend the layers by the weight texture on stage 0. Model 0 has no such blend and
  // takes the terrain's ready-made colour texture on stage 1, where ApplyFixedFunction expects it.
  if (model > 0) {
    if (BaseTexture* weights = terrain ? DeviceTexture(terrain->GetWeightTexture()) : nullptr)
      renderer->SetTexture(0, weights);
  } else {
    if (BaseTexture* colours = terrain ? DeviceTexture(terrain->GetColorTexture()) : nullptr)
      renderer->SetTexture(1, colours);
  }
  // The steps below only switch bits on, so without this reset the fog or shadow bits of an
  // earlier Apply would stay in the keys.
  s_VertexKey = ShaderKey();
  s_PixelKey = ShaderKey();
  s_bSplitsApplied = false;
  const bool colourPass = IsColourPass(renderer);
  // A pass without colour comes this way on shader devices too: it needs the stages and fog
  // switched off and none of the lighting constants. Render then adds the no-lighting bits to the
  // empty keys.
  if (!colourPass || model < 2)
    ApplyFixedFunction(renderer, colourPass, map);
  else
    ApplyShaderConstants(renderer, map);
  ApplyOpaqueStates(renderer);
  return true;
}

void HeightmapMaterial::ApplyFixedFunction(Renderer* renderer, bool colourPass, const Map* map) {
  RendererFixedFunction* ff = renderer->GetFixedFunction();
  if (!ff) return;
  // These are the slots of stage 0. Adding a multiple of STAGE_STRIDE reaches the same slot of a
  // later stage, and the two slots after an operation hold its arguments.
  const int32_t colour = RendererFixedFunction::SLOT_COLOR_OP, alpha = RendererFixedFunction::SLOT_ALPHA_OP;
  const int32_t stage1 = RendererFixedFunction::STAGE_STRIDE;
  if (!colourPass) {
    ff->SetStageValue(colour, 0);
    ff->SetStageValue(alpha, 0);
    // The flag is raised only when the value differs, so the comparison has to come before the
    // assignment below.
    if (ff->m_iFogEnabled != 0) ff->m_bFogSwitchChanged = 1;
    ff->m_iFogEnabled = 0;
    return;
  }
  BaseTexture* base = ReadyTexture(m_pAlbedoBase);
  if (base) renderer->SetTexture(0, base);
  // Stage 0: diffuse by the base texture; stage 1: by the fixed-colour texture.
  ff->SetStageValue(colour + 1, 0);
  ff->SetStageValue(colour + 2, 2);
  ff->SetStageValue(colour, base ? 2 : 1);
  ff->SetStageValue(alpha + 1, 0);
  ff->SetStageValue(alpha + 2, 2);
  ff->SetStageValue(alpha, 1);
  ff->SetStageValue(stage1 + colour + 1, 1);
  ff->SetStageValue(stage1 + colour + 2, 2);
  ff->SetStageValue(stage1 + colour, 2);
  ff->SetStageValue(stage1 + alpha + 1, 1);
  ff->SetStageValue(stage1 + alpha + 2, 2);
  ff->SetStageValue(stage1 + alpha, 1);
  ff->SetStageValue(2 * stage1 + colour, 0);
  ff->SetStageValue(2 * stage1 + alpha, 0);
  SetFixedMaterial(*ff, m_vAmbient, m_vDiffuse, Vector4(0.0f, 0.0f, 0.0f, 1.0f));
  const int32_t fog = renderer->IsFogEnabled() && m_bFog ? 1 : 0;
  if (ff->m_iFogEnabled != fog) ff->m_bFogSwitchChanged = 1;
  ff->m_iFogEnabled = fog;
  const Vector2& size = map->GetMapSize();
  if (m_vUVOffset.x == 0.0f && m_vUVOffset.y == 0.0f && m_vUVScale.x == 1.0f && m_vUVScale.y == 1.0f) {
    renderer->SetTextureMatrix(0, nullptr);
  } else {
    Matrix m;
    m.m[0][0] = m_vUVScale.x * size.x;
    m.m[1][1] = m_vUVScale.y * size.y;
    m.m[3][0] = m_vUVOffset.x * m_vUVScale.x;
    m.m[3][1] = m_vUVOffset.y * m_vUVScale.y;
    renderer->SetTextureMatrix(0, &m);
  }
  Matrix colours;
  // A map size of 0 gives an offset of 0 in place of a division by zero. A width of 256 shifts the
  // colour texture by 1 / 256.
  colours.m[3][0] = size.x != 0.0f ? 1.0f / size.x : 0.0f;
  colours.m[3][1] = size.y != 0.0f ? 1.0f / size.y : 0.0f;
  renderer->SetTextureMatrix(1, &colours);
}

void HeightmapMaterial::ApplyShaderConstants(Renderer* renderer, const Map* map) {
  renderer->SetShaderConstants(VS, 20, &m_vSpecular.x, 1);
  LightManager* lights = LightManager::Get();
  const Vector3 ambient = lights ? lights->GetAmbient() : Vector3(0.0f, 0.0f, 0.0f);
  float bumps[4];
  for (uint32_t k = 0; k < LAYERS; ++k) bumps[k] = m_aLayers[k].fBumpFactor;
  // Fills pixel registers c6 to c9: diffuse, specular, the light that does not depend on any lamp,
  // and the four bump factors. With emissive 0.1, scene ambient 0.4 and material ambient 0.5 the
  // third one holds 0.1 + 0.4 * 0.5 = 0.3. The sun follows at c10, so this block cannot grow
  // without moving it.
  const float pixel[16] = {m_vDiffuse.x, m_vDiffuse.y, m_vDiffuse.z, m_vDiffuse.w,
                           m_vSpecular.x, m_vSpecular.y, m_vSpecular.z, m_vSpecular.w,
                           m_vEmissive.x + ambient.x * m_vAmbient.x, m_vEmissive.y + ambient.y * m_vAmbient.y,
                           m_vEmissive.z + ambient.z * m_vAmbient.z, 1.0f,
                           bumps[0], bumps[1], bumps[2], bumps[3]};
  renderer->SetShaderConstants(PS, 6, pixel, 4);
  const Vector3& sky = map->GetHemiSphereSky();
  const Vector3& ground = map->GetHemiSphereGround();
  const float hemisphere[8] = {sky.x, sky.y, sky.z, m_fHemiSphereFactor, ground.x, ground.y, ground.z, 0.0f};
  renderer->SetShaderConstants(VS, 42, hemisphere, 2);
  // Rim: offsets, then colour (times the level's rim colour) and power per layer.
  const Vector3& rim = map->GetRimColor();
  // Five registers: one with the four offsets, then one per layer, so layer 2 starts at float 4 +
  // 4 * 2 = 12. For the vertices they fill c37 to c41, between the texture coordinates' c35 and
  // c36 and the hemisphere's c42 and c43. For the pixels they fill c12 to c16, just below the
  // full-weight register c17.
  float rimBlock[20];
  for (uint32_t k = 0; k < LAYERS; ++k) {
    const Layer& layer = m_aLayers[k];
    rimBlock[k] = layer.fRimOffset;
    float* row = rimBlock + 4 + 4 * k;
    row[0] = layer.vRimColor.x * rim.x;
    row[1] = layer.vRimColor.y * rim.y;
    row[2] = layer.vRimColor.z * rim.z;
    row[3] = layer.fRimPower;
  }
  // The vertices work out each layer's rim for the pixels as well.
  renderer->SetShaderConstants(VS, 37, rimBlock, 5);
  // The same limit picks the base key in VertexPermutations and PixelPermutations; changing it in
  // one place would leave the listed keys behind the drawn ones.
  if (ShaderQuality() < 1) {
    SetShaderKeyBit(s_VertexKey, VS_VERTEX_RIM, true);
  } else {
    renderer->SetShaderConstants(PS, 12, rimBlock, 5);
    SetShaderKeyBit(s_PixelKey, PS_PIXEL_RIM, true);
  }
  const Vector2& size = map->GetMapSize();
  const float uv[8] = {m_vUVOffset.x, m_vUVOffset.y, m_vUVScale.x, m_vUVScale.y, map->GetWaterLevel(), size.x, size.y,
                       0.0f};
  renderer->SetShaderConstants(VS, 35, uv, 2);
  // The material's own switch can turn fog off for the terrain, but it cannot turn on a fog that
  // the renderer has off.
  if (m_bFog) {
    if (renderer->IsFogEnabled()) SetShaderKeyBit(s_PixelKey, PS_FOG, true);
    if (renderer->IsVerticalFogEnabled()) SetShaderKeyBit(s_PixelKey, PS_VERTICAL_FOG, true);
  }
  IGameRenderHost* host = GetGameRenderHost();
  if (!host) return;
  Camera* nearCamera = host->GetShadowmapCamera(0);
  BaseTexture* nearMap = ActiveShaderModel() >= 3 ? ReadyShadowmap(host, 0) : nullptr;
  if (nearMap && nearCamera) {
    // Kept for SplitsChosenByRun. The splits flag is set further down in this same branch, so the
    // flag and the matrix belong to the same Apply.
    s_NearClip = PutShadowMatrix(renderer, VS, 24, host, 0, nearCamera);
    // The pixels test their near-map depth against the box's own bounds: in a
    // slice of the map's depth range a depth beyond the box may still lie in 0..1.
    float box[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    // For a map drawn in 0..0.5 the bounds become 0 and 0.5, both less the read margin; over the
    // whole range they stay 0 and 1.
    ShadowmapReadDepths(host, 0, box[0], box[1]);
    renderer->SetShaderConstants(PS, 18, box, 1);
    SetShaderKeyBit(s_VertexKey, VS_SHADOWMAP, true);
    SetShaderKeyBit(s_PixelKey, PS_SHADOWMAP, true);
    SetShaderKeyBit(s_PixelKey, PS_SHADOW_SPLITS, true);
    renderer->SetTexture(12, nearMap);
    s_bSplitsApplied = true;
  }
  Camera* farCamera = host->GetShadowmapCamera(1);
  if (BaseTexture* farMap = ReadyShadowmap(host, 1); farMap && farCamera) {
    // Works with or without the near map, since it has its own registers, c28 to c31, and its own
    // stage. With the far map alone the splits bit stays off and the pixels read a single map.
    PutShadowMatrix(renderer, VS, 28, host, 1, farCamera);
    SetShaderKeyBit(s_VertexKey, VS_SHADOWMAP, true);
    SetShaderKeyBit(s_PixelKey, PS_SHADOWMAP, true);
    renderer->SetTexture(13, farMap);
  }
}

void HeightmapMaterial::SendLights(Renderer* renderer, IRenderable* renderable, ShaderKey& vertexKey,
                                   ShaderKey& pixelKey) {
  LightManager* lights = LightManager::Get();
  const std::vector<LightRecord*>* collected = lights ? &lights->GetCollected() : nullptr;
  const size_t n = collected ? collected->size() : 0;
  // Every draw sends its count, so no draw reads the lights of an earlier one.
  if (n == 0) {
    // The light bits stay off in the keys on this path, so the light constants of an earlier draw
    // may remain on the device without being read.
    SendLightCount(renderer, 0, 158);
    return;
  }
  // Static to keep its memory from draw to draw. All calls share it, so two threads must not be in
  // SendLights at once.
  static std::vector<const LightRecord*> sorted;
  // The limit is applied in the order of collection, before the sort, so it bounds the cost of
  // sorting; the nearest lights are then picked from among these.
  sorted.assign(collected->begin(), collected->begin() + std::min<size_t>(n, MAX_SORTED_LIGHTS));
  const Vector3* corners = renderable->GetBoundingCorners();
  Vector3 lo = corners[0], hi = corners[0];
  for (int i = 1; i < 8; ++i) {
    lo = Vector3(std::min(lo.x, corners[i].x), std::min(lo.y, corners[i].y), std::min(lo.z, corners[i].z));
    hi = Vector3(std::max(hi.x, corners[i].x), std::max(hi.y, corners[i].y), std::max(hi.z, corners[i].z));
  }
  // The middle of the box around the corners: from (0, 0, 0) to (16, 4, 16) it is (8, 2, 8).
  // Lights are ranked by their distance to this point, so each block gets its own choice.
  const Vector3 reference((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
  std::sort(sorted.begin(), sorted.end(),
            [&reference](const LightRecord* a, const LightRecord* b) { return CompareLights(a, b, reference); });
  // Three rows of four floats: direction, colour for the vertices, and the colour again as input
  // for SunPixelConstants. Only the first two rows are sent as they are.
  float directional[12] = {};
  float points[MAX_POINT_LIGHTS * 12];
  uint32_t count = 0;
  bool haveDirectional = false;
  for (const LightRecord* light : sorted) {
    if (light->iType == LIGHT_DIRECTIONAL) {
      if (haveDirectional) continue;
      haveDirectional = true;
      std::memcpy(directional, light->vDir, 4 * sizeof(float));
      std::memcpy(directional + 4, light->vColor, 3 * sizeof(float));
      std::memcpy(directional + 8, light->vColor, 3 * sizeof(float));
      continue;
    }
    // Copies the first 12 floats of the record, three registers, just as they lie in memory. The
    // order of the fields at the start of LightRecord is therefore part of what the shader reads
    // and cannot be changed on its own. Spots come through here as well as points, and lights
    // beyond the array's size are dropped.
    if (count < MAX_POINT_LIGHTS) std::memcpy(points + 12 * count++, light, 12 * sizeof(float));
  }
  if (haveDirectional) {
    SetShaderKeyBit(vertexKey, VS_LIGHT0_DIRECTIONAL, true);
    SetShaderKeyBit(pixelKey, PS_LIGHT0_DIRECTIONAL, true);
  }
  directional[7] = directional[11] = 0.0f;
  float sun[8];
  SunPixelConstants(directional, directional + 8, sun);
  // Without a directional light the rows are zero, and SunPixelConstants accepts a zero direction,
  // so zeros go out and the key leaves the light out.
  renderer->SetShaderConstants(VS, 21, directional, 2);
  renderer->SetShaderConstants(PS, 10, sun, 2);
  SendLightCount(renderer, count, 158);
  // Three registers per light from c159, just after the count in c158: two lights fill c159 to
  // c164. The rest of the array is uninitialized and is not sent.
  if (count > 0) renderer->SetShaderConstants(VS, 159, points, 3 * count);
}

// Draws one subset. Within terrain blocks the subset value carries the block's layers in its low
// four bits together with the full-weight and near or far shadow flags; it is also handed
// unchanged to DrawSubset.
void HeightmapMaterial::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  const Map* map = Map::GetCurrent();
  if (!renderer || !renderable || !map || !isReady()) return;
  IMapTerrain* terrain = map->GetTerrain();
  uint32_t layers = subset;
  const bool inBlocks = terrain && terrain->GetCurrentBlock() >= 0;
  if (!inBlocks) {
    // Has to run before the keys are copied below, since it rebuilds them. Outside the blocks
    // nothing says which layers are in use, so all of them are taken.
    Apply(instance);
    layers = 0xFF;
  }
  const bool colourPass = IsColourPass(renderer);
  CollectLightsFor(renderable);
  // Copies, so that the bits of one block do not leak into the next block drawn from the same
  // Apply.
  ShaderKey vertexKey = s_VertexKey, pixelKey = s_PixelKey;
  if (ActiveShaderModel() < 2) {
    if (RendererFixedFunction* ff = renderer->GetFixedFunction()) {
      const uint8_t lighting = colourPass ? 1 : 0;
      if (ff->m_bLighting != lighting) ff->m_bLightingChanged = 1;
      ff->m_bLighting = lighting;
      LightManager* lights = LightManager::Get();
      // A pass without colour uses no lights, and a colour pass uses no more than the device state
      // has slots for.
      const size_t n = colourPass && lights ? std::min<size_t>(lights->GetCollected().size(), RendererFixedFunction::LIGHTS) : 0;
      for (size_t i = 0; i < n; ++i) {
        const LightRecord& r = *lights->GetCollected()[i];
        SetFixedLight(uint32_t(i), r.iType, *ff, Vector3(r.vDir[0], r.vDir[1], r.vDir[2]),
                      Vector3(r.vPos[0], r.vPos[1], r.vPos[2]), Vector3(r.vColor[0], r.vColor[1], r.vColor[2]),
                      r.fRange, r.fSpotCos);
      }
      // Slots past the last light are switched off in a colour pass, or the lights of the previous
      // draw would go on shining. Only a slot that was on is marked as changed.
      for (size_t i = n; colourPass && i < size_t(RendererFixedFunction::LIGHTS); ++i) {
        if (ff->m_aLightSet[i]) ff->m_aLightChanged[i] = 1;
        ff->m_aLightSet[i] = 0;
      }
    }
    renderable->DrawSubset(subset);
    return;
  }
  Shader* vertex = m_pVertexShader ? m_pVertexShader->GetShader() : nullptr;
  Shader* pixel = m_pPixelShader ? m_pPixelShader->GetShader() : nullptr;
  if (!vertex || !pixel) return;
  if (colourPass) {
    // The block's layers that draw from a map.
    uint32_t mapped = 0;
    for (uint32_t k = 0; k < LAYERS; ++k) {
      if (!(layers & (1u << k))) continue;
      // Stage 0 holds the weights, so albedo maps take stages 1 to 4 and normal maps 5 to 8. A map
      // that is not ready leaves its bit off, and the layer is drawn without it.
      if (BaseTexture* albedo = ReadyTexture(m_aLayers[k].pAlbedo)) {
        mapped |= 1u << k;
        renderer->SetTexture(1 + k, albedo);
        SetShaderKeyBit(pixelKey, PS_LAYER0 + 3 * k, true);
      }
    }
    if (ShaderQuality() > 0) {
      for (uint32_t k = 0; k < LAYERS; ++k) {
        if (!(layers & (1u << k))) continue;
        BaseTexture* map = ReadyTexture(m_aLayers[k].pNormalMap);
        if (!map) continue;
        renderer->SetTexture(5 + k, map);
        mapped |= 1u << k;
        // The normal-map define takes the place of the plain one, as in PixelPermutations, so a
        // layer has one of its three bits at most. The albedo map bound above stays bound.
        SetShaderKeyBit(pixelKey, PS_LAYER0 + 3 * k, false);
        SetShaderKeyBit(pixelKey, PS_LAYER0 + 3 * k + (map->GetFormat() == TF_DXT5_NORMAL ? 2 : 1), true);
      }
    }
    SendLights(renderer, renderable, vertexKey, pixelKey);
    // Layers outside the block weigh 0 in it, so their rim adds nothing there:
    // a block of one layer with a map draws that layer's rim alone.
    if (s_bRimByLayer && IsShaderKeyBitSet(pixelKey, PS_PIXEL_RIM) && IsSingleLayer(mapped) &&
        (layers & 0xFu) == mapped) {
      // The comparison with mapped matters when a layer has no map. A block of layers 0 and 1 with
      // a map on layer 0 alone has mapped 1 but layer bits 3, so it keeps the full rim, because
      // layer 1 still has weight there.
      SetShaderKeyBit(pixelKey, PS_RIM_BY_LAYER, true);
      ++s_uRimByLayerBlocks;
    }
    if (s_bLitPerPixel) SetShaderKeyBit(pixelKey, PS_LIT_PER_PIXEL, true);
    // For layer 2 the constant is (0, 0, 1, 0). Outside the blocks layers is 0xFF, whose low four
    // bits are more than one layer, so the per-pixel weights stay in use whatever the flags say.
    if ((subset & FULL_WEIGHT_SUBSET) && IsSingleLayer(layers & 0xFu)) {
      float weights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t k = 0; k < LAYERS; ++k)
        if (layers & (1u << k)) weights[k] = 1.0f;
      renderer->SetShaderConstants(PS, 17, weights, 1);
      SetShaderKeyBit(pixelKey, PS_FULL_WEIGHT, true);
    }
    if (IsShaderKeyBitSet(pixelKey, PS_SHADOW_SPLITS)) {
      const bool byRun = inBlocks && s_eSplitRule == SplitRule::PerRun;
      if (s_eSplitRule == SplitRule::Darker) {
        SetShaderKeyBit(pixelKey, PS_DARKER_SHADOW, true);
      } else if (byRun && (subset & (NEAR_SHADOW_SUBSET | FAR_SHADOW_SUBSET))) {
        // Inside the near map's box its tap alone; outside it, the far map's alone.
        const bool inside = (subset & NEAR_SHADOW_SUBSET) != 0;
        ShaderKey oneTap = pixelKey;
        // One call for two opposite edits: inside, it sets PS_NEAR_SHADOW and leaves the splits
        // bit; outside, it clears PS_SHADOW_SPLITS, which leaves the plain far-map lookup.
        SetShaderKeyBit(oneTap, inside ? PS_NEAR_SHADOW : PS_SHADOW_SPLITS, inside);
        // The run's tap follows the eye: until the one-tap permutation is
        // compiled the run draws choosing per pixel, and that permutation is
        // kept for the runs across the box, so the ground never waits for a
        // compile as the eye moves.
        ShaderKey perPixel = pixelKey, single = oneTap;
        // The readiness test and the requests get the element mask of the current vertex format in
        // their keys. The key that goes on to Bind is left without it.
        perPixel.vertexElements = single.vertexElements =
            static_cast<uint16_t>(VertexFormats::GetElementMask(renderer->GetVertexFormat()) & 0xFFFF);
        if (pixel->IsVariantReady(single, nullptr)) {
          pixel->RequestVariant(perPixel, s_aPixelDefines, nullptr);
          pixelKey = oneTap;
          // Counts draws that really used one tap; a run still waiting for its permutation shows
          // up in neither counter.
          ++(inside ? s_uNearTapDraws : s_uFarTapDraws);
        } else {
          pixel->RequestVariant(single, s_aPixelDefines, nullptr);
        }
      }
    }
    if (IsLitFromVertices(pixelKey.defines)) ++s_uVertexLitBlocks;
  } else {
    SetShaderKeyBit(vertexKey, VS_NO_LIGHTING, true);
    SetShaderKeyBit(pixelKey, PS_NO_LIGHTING, true);
  }
  // Both are bound before the results are looked at, so a vertex shader that fails to bind does
  // not keep the pixel shader from being tried. The draw needs both.
  const bool vertexBound = vertex->Bind(vertexKey, s_aVertexDefines);
  const bool pixelBound = pixel->Bind(pixelKey, s_aPixelDefines);
  if (vertexBound && pixelBound) renderable->DrawSubset(subset);
}

// ---- grass ----

const char* const GrassMaterial::s_aVertexDefines[] = {"SHADOWMAP", "ENABLE_FAKE_PERSPECTIVE", nullptr};
// As with the terrain's tables, a name's position has to match its bit, here the PS_ numbers of
// GrassMaterial and not those of the terrain.
const char* const GrassMaterial::s_aPixelDefines[] = {"ALBEDO_MAP", "FOG", "VERTICAL_FOG", "SHADOWMAP", nullptr};

void GrassMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Albedo", CV_OFFSET(m_pAlbedo), 1,
                                          MakeSetter(&GrassMaterial::SetAlbedoCB)));
}

void GrassMaterial::SetAlbedoCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Albedo", &m_pAlbedo, element, value);
}

bool GrassMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, GRASS_VS, GRASS_PS, &m_pPixelShader);
  return Material::onLoad();
}

bool GrassMaterial::isReady() {
  if (!IsLoaded()) return false;
  // Each of the two shaders has its own message here, while the terrain passes a single one.
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::GrassMaterial::isReady(61)->ERROR: %s",
                  "Corvane::GrassMaterial::isReady(62)->ERROR: %s"))
    return false;
  return true;
}

bool GrassMaterial::Apply(MaterialInstance*) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !isReady()) return false;
  renderer->ClearTextures(1, 0);
  if (BaseTexture* albedo = ReadyTexture(m_pAlbedo)) renderer->SetTexture(1, albedo);
  if (IGameRenderHost* host = GetGameRenderHost()) {
    Camera* camera = host->GetShadowmapCamera(1);
    if (BaseTexture* shadows = ReadyShadowmap(host, 1); shadows && camera) {
      // Grass reads the far map alone. Its matrix fills c52 to c55, clear of the point lights that
      // Render sends from c60 on, and the map goes to the same stage as for the terrain.
      PutShadowMatrix(renderer, VS, 52, host, 1, camera);
      renderer->SetTexture(13, shadows);
    }
  }
  ApplyOpaqueStates(renderer);
  return true;
}

// Relies on an earlier Apply for the textures, the shadow matrix and the opaque states, and adds
// what may differ from draw to draw: the keys and the lights.
void GrassMaterial::Render(MaterialInstance*, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !renderable || !IsLoaded() || !m_pVertexShader || !m_pPixelShader) return;
  Shader* vertex = m_pVertexShader->GetShader();
  Shader* pixel = m_pPixelShader->GetShader();
  if (!vertex || !pixel) return;
  // Starts empty at each draw and does not touch the terrain's shared keys, so grass may be drawn
  // between terrain blocks without disturbing them.
  ShaderKey vertexKey, pixelKey;
  if (renderer->IsFogEnabled()) SetShaderKeyBit(pixelKey, PS_FOG, true);
  // Vertical fog on grass needs a quality above 0, unlike on the terrain, where the quality is not
  // asked.
  if (renderer->IsVerticalFogEnabled() && ShaderQuality() > 0) SetShaderKeyBit(pixelKey, PS_VERTICAL_FOG, true);
  if (ReadyTexture(m_pAlbedo)) SetShaderKeyBit(pixelKey, PS_ALBEDO_MAP, true);
  // The shadow define follows the map that Apply bound (the far one).
  if (IGameRenderHost* host = GetGameRenderHost(); ReadyShadowmap(host, 1) && host->GetShadowmapCamera(1)) {
    SetShaderKeyBit(vertexKey, VS_SHADOWMAP, true);
    SetShaderKeyBit(pixelKey, PS_SHADOWMAP, true);
  }
  float points[MAX_POINT_LIGHTS * 12];
  uint32_t count = 0;
  LightManager* lights = LightManager::Get();
  if (lights && CollectLightsFor(renderable)) {
    const std::vector<LightRecord*>& collected = lights->GetCollected();
    // The limit on i also limits count, so points cannot overflow. The lights are taken in the
    // order of collection, without the terrain's sorting, and directional ones are passed over.
    for (size_t i = 0; i < collected.size() && i < MAX_POINT_LIGHTS; ++i)
      if (collected[i]->iType != LIGHT_DIRECTIONAL) std::memcpy(points + 12 * count++, collected[i], 12 * sizeof(float));
  }
  // The count goes out with every draw, 0 included.
  SendLightCount(renderer, count, -1);
  // Three registers per light, so three lights fill c60 to c68. With no light nothing is sent, and
  // the count of 0 keeps the shader from reading what an earlier draw left there.
  if (count > 0) renderer->SetShaderConstants(VS, 60, points, 3 * count);
  const bool vertexBound = vertex->Bind(vertexKey, s_aVertexDefines);
  const bool pixelBound = pixel->Bind(pixelKey, s_aPixelDefines);
  if (vertexBound && pixelBound) renderable->DrawSubset(subset);
}

}  // namespace Corvane
