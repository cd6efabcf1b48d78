/*
 * Draws particles with a lit or unlit shader pair, or through fixed-function stages below shader
 * model 2. Render first calls Apply, which sets constants, textures and raster states and records
 * in m_bRefractionBound and m_bSceneDepthBound which scene targets it bound. Render then builds
 * the shader keys from those flags, the lights and the decal, binds both stages and draws.
 * CreateShaders lists define masks to compile ahead of need, so a new define concerns the name
 * tables, the key building and the permutation sets alike.
 */
#include "engine/render/ParticleMaterial.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/RenderLights.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderFixedFunction.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Light.h"

namespace Corvane {

// Bind and RequestVariant get this table together with a key's define mask, so its order has to
// agree with the VS_ bits set in the key. No length goes with it; the trailing null marks the end.
const char* const ParticleMaterial::s_aVertexDefines[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "NORMAL_MAP", "REFRACTION_MAP", "SHADOWMAP", "DECAL", nullptr};
const char* const ParticleMaterial::s_aPixelDefines[] = {
    "LIGHT0_DIRECTIONAL", "NO_LIGHTING", "ALBEDO_MAP", "NORMAL_MAP", "FOG", "VERTICAL_FOG", "REFRACTION_MAP",
    "SHADOWMAP", "ALBEDO_3D", "SOFT_PARTICLES", "DECAL", "DECAL_MODEL", "ADDITIVE", "BLEND", nullptr};

namespace {

// The operand is widened before the shift, so n may go up to 63; shifting a plain int that far
// would be undefined. Bit(3) is 8.
constexpr uint64_t Bit(uint32_t n) { return uint64_t(1) << n; }

int32_t KindRank(int32_t kind) {
  switch (kind) {
    case LIGHT_DIRECTIONAL:
      return 0;
    case LIGHT_SPOT:
      return 1;
    case LIGHT_POINT:
      return 2;
    default:
      return 3;
  }
}

// The matrix that reads the far shadow map (camera's view x projection, its
// depth mapped to the map's range) into four registers, as a float4x4.
void SendShadowMatrix(Renderer* renderer, int32_t firstRegister, IGameRenderHost* host, const Camera* camera) {
  const Matrix product =
      ShadowmapReadMatrix(host, 1, MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix()));
  renderer->SetShaderConstants(0, firstRegister, &product.m[0][0], 4);
}

}  // namespace

// ---------------------------------------------------------------------------

void ParticleMaterial::onCreate() {
  Material::onCreate();
  RegisterPlugin<ParticleMaterialInstance>(this);
}

void ParticleMaterial::RegisterProperties(const char* typeName) {
  Material::RegisterProperties(typeName);
  // Registers a single-element property at a member's offset. Only the two texture slots pass a
  // setter, which routes a write through SetInstanceProperty with the slot's address.
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Properties"));
  add(PT_BOOL, "Lighting", CV_OFFSET(m_bLighting));
  add(PT_BOOL, "Shadows", CV_OFFSET(m_bShadows));
  add(PT_BOOL, "Fog", CV_OFFSET(m_bFog));
  add(PT_BOOL, "SoftParticles", CV_OFFSET(m_bSoftParticles));
  RegisterProperty(typeName, PropertyInfo::Group("Fixed Colors"));
  add(PT_VECTOR4, "FixedDiffuse", CV_OFFSET(m_vFixedDiffuse));
  add(PT_VECTOR3, "FixedAmbient", CV_OFFSET(m_vFixedAmbient));
  RegisterProperty(typeName, PropertyInfo::Group("Colors"));
  add(PT_VECTOR3, "Diffuse", CV_OFFSET(m_vDiffuse));
  add(PT_VECTOR3, "Ambient", CV_OFFSET(m_vAmbient));
  add(PT_FLOAT, "Alpha", CV_OFFSET(m_fAlpha));
  RegisterProperty(typeName, PropertyInfo::Group("Misc"));
  add(PT_FLOAT, "BumpFactor", CV_OFFSET(m_fBumpFactor));
  add(PT_FLOAT, "ParallaxFactor", CV_OFFSET(m_fParallaxFactor));
  add(PT_FLOAT, "RefractionFactor", CV_OFFSET(m_fRefractionFactor));
  add(PT_FLOAT, "HemiSphereFactor", CV_OFFSET(m_fHemiSphereFactor));
  RegisterProperty(typeName, PropertyInfo::Group("Textures"));
  add(PT_OBJECT, "Albedo", CV_OFFSET(m_pAlbedo), MakeSetter(&ParticleMaterial::SetAlbedoCB));
  add(PT_OBJECT, "NormalMap", CV_OFFSET(m_pNormalMap), MakeSetter(&ParticleMaterial::SetNormalMapCB));
  RegisterProperty(typeName, PropertyInfo::Group("Raster"));
  add(PT_ENUM, "BlendMode", CV_OFFSET(m_iBlendMode));
  add(PT_BOOL, "DepthWrite", CV_OFFSET(m_bDepthWrite));
  add(PT_BOOL, "DepthTest", CV_OFFSET(m_bDepthTest));
  RegisterProperty(typeName, PropertyInfo::Group("Rendering"));
  add(PT_INT, "Priority", CV_OFFSET(m_iPriority));
}

void ParticleMaterial::SetAlbedoCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Albedo", &m_pAlbedo, element, value);
}

void ParticleMaterial::SetNormalMapCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("NormalMap", &m_pNormalMap, element, value);
}

// The slots are filled before the base load runs. The helper's result is not tested because it is
// true even when a name was not found; an empty slot shows up later in isReady.
bool ParticleMaterial::onLoad() {
  LoadMaterialShaders(&m_pVertexShader, this, VERTEX_SHADER, PIXEL_SHADER, &m_pPixelShader);
  return Material::onLoad();
}

// Apply asks this at every draw, which is why a missing shader goes through HasShaders and its
// once-per-load report. The load test comes first, so a material that is not loaded yet logs
// nothing.
bool ParticleMaterial::isReady() {
  if (!IsLoaded()) return false;
  if (!HasShaders(m_pVertexShader, m_pPixelShader, "Corvane::ParticleMaterial::isReady(119)->ERROR: %s")) return false;
  return true;
}

// Orders by kind first (directional, spot, point, then others) and by shorter range within a kind.
// A spot light of range 50 comes before a point light of range 5, while of two point lights with
// ranges 5 and 20 the one with 5 leads. Both pointers are dereferenced, so null entries must be
// gone before sorting.
bool ParticleMaterial::CompareLights(const LightRecord* a, const LightRecord* b) {
  const int32_t rankA = KindRank(a->iType), rankB = KindRank(b->iType);
  if (rankA != rankB) return rankA < rankB;
  return a->fRange < b->fRange;
}

// The count has two possible homes: integer register 0 where the caps offer integer constants,
// otherwise float register c39, just below the light data that Render sends from c40.
void ParticleMaterial::SendLightCount(uint32_t count) {
  Renderer* renderer = Renderer::Get();
  const RendererCaps* caps = renderer ? renderer->GetCaps() : nullptr;
  if (!renderer) return;
  if (caps && caps->IntegerConstants) {
    const int32_t value[4] = {int32_t(count), 0, 0, 0};
    renderer->SetShaderConstantsInt(0, 0, value, 1);
  } else {
    const float value[4] = {float(count), 0.0f, 0.0f, 0.0f};
    renderer->SetShaderConstants(0, 39, value, 1);
  }
}

// Reads the two bound flags, so Apply must have run for this draw first. The caller passes whether
// the albedo slot is set, not whether its texture is ready: Apply binds white meanwhile, and the
// define stays the same.
uint64_t ParticleMaterial::ColourPassPixelDefines(bool albedoSet) const {
  Renderer* renderer = Renderer::Get();
  uint64_t p = 0;
  if (albedoSet) {
    p |= Bit(PS_ALBEDO_MAP);
    if (BaseTexture* albedo = SlotTexture(m_pAlbedo))
      if (albedo->GetKind() == BaseTexture::KIND_VOLUME) p |= Bit(PS_ALBEDO_3D);
  }
  if (m_bFog && renderer) {
    if (renderer->IsFogEnabled()) p |= Bit(PS_FOG);
    if (renderer->IsVerticalFogEnabled()) p |= Bit(PS_VERTICAL_FOG);
  }
  // Soft edges and refraction only with their target bound: without it the shader would read an empty unit.
  if (m_bSceneDepthBound) p |= Bit(PS_SOFT_PARTICLES);
  // Mode 3 belongs to both tests: 1 gives BLEND, 2 gives ADDITIVE, 3 gives both, and another value
  // gives neither. CreateShaders repeats this mapping, so the two have to change together.
  if (m_iBlendMode == 2 || m_iBlendMode == 3) p |= Bit(PS_ADDITIVE);
  if (m_iBlendMode == 1 || m_iBlendMode == 3) p |= Bit(PS_BLEND);
  if (m_bRefractionBound) p |= Bit(PS_REFRACTION_MAP);
  return p;
}

// Sets the shadow bits only after the map and its camera have proved usable, so the keys ask for
// shadow reading just when the matrix in c28 to c31 and the texture on unit 13 are sent too. On an
// early return the keys stay as they were and the draw goes on without shadows.
void ParticleMaterial::ApplyShadows(ShaderKey& vertexKey, ShaderKey& pixelKey) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !m_bLighting || !m_bShadows || !IsColourPass(renderer) || !GetGameShadowSwitch()) return;
  IGameRenderHost* host = GetGameRenderHost();
  BaseTexture* shadowMap = host ? host->GetShadowmap(1) : nullptr;
  const Camera* camera = GetShadowmapCamera(true);
  if (!shadowMap || !shadowMap->IsLoaded() || !shadowMap->IsCreated() || !camera) return;
  SendShadowMatrix(renderer, 28, host, camera);
  SetShaderKeyBit(vertexKey, VS_SHADOWMAP, true);
  SetShaderKeyBit(pixelKey, PS_SHADOWMAP, true);
  renderer->SetTexture(13, shadowMap);
}

// Apply uses the same answer to decide whether to bind the depth target, so what Reads reports for
// this material agrees with what a draw wants. The comparison is strict: a quality equal to
// SOFT_PARTICLE_QUALITY gets no soft edges.
bool ParticleMaterial::ReadsSceneDepth() const {
  return m_bSoftParticles && GetGameGfxQuality() > SOFT_PARTICLE_QUALITY;
}

// Sets everything for a draw except, when an instance is given, the shader variants: those depend
// on the renderable's lights and the instance's decal, so Render binds them. False means that
// nothing may be drawn.
bool ParticleMaterial::Apply(MaterialInstance* instance) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !isReady()) return false;
  // A particle that writes no depth has nothing to leave in a pass that keeps depth as colour
  // (its blend would mix its own depth into the scene's, which soft particles read back).
  if (WritesDepthAsColour(renderer) && !m_bDepthWrite) return false;
  const bool colourPass = IsColourPass(renderer);
  const uint8_t model = ActiveShaderModel();
  // Cleared at the start because the members outlive the draw: a flag left from an earlier colour
  // pass would put a define into the key with no texture bound for it.
  m_bRefractionBound = m_bSceneDepthBound = false;
  if (model < 2) {
    if (RendererFixedFunction* ff = renderer->GetFixedFunction()) {
      if (colourPass) {
        BaseTexture* albedo = ReadyTexture(m_pAlbedo);
        if (m_pAlbedo) renderer->SetTexture(0, albedo ? albedo : FindGameColorTexture("_colorTex/white"));
        ff->SetDiffuseTextureStages(albedo != nullptr);
      } else {
        ff->DisableStages();
      }
      ff->SetFogSwitch(colourPass && renderer->IsFogEnabled() && m_bFog);
      if (colourPass) renderer->SetTextureMatrix(0, nullptr);
    }
  } else {
    // c20 to c23, pixel c6 to c8; no level: no hemisphere colours.
    const float alpha = m_fAlpha * (instance ? instance->GetAlpha() : 1.0f);
    GameLevelValues level;
    IGameRenderHost* host = GetGameRenderHost();
    // A fresh value replaces the struct when there is no host or no level, so nothing GetLevel may
    // have written before answering false reaches the constants.
    if (!host || !host->GetLevel(level)) level = GameLevelValues();
    const Vector3& ground = level.HemiSphereGround;
    const Vector3& sky = level.HemiSphereSky;
    // Each row fills the fourth component with an unrelated scalar. Material and instance alpha
    // multiply, so 0.5 and 0.5 give 0.25. The vertex stage gets all four rows; the pixel stage
    // gets row 0 in c6 and rows 2 and 3 in c7 and c8, so the ambient and alpha row goes to the
    // vertex stage alone.
    const float registers[4][4] = {{m_vDiffuse.x, m_vDiffuse.y, m_vDiffuse.z, m_fParallaxFactor},
                                   {m_vAmbient.x, m_vAmbient.y, m_vAmbient.z, alpha},
                                   {ground.x, ground.y, ground.z, m_fRefractionFactor},
                                   {sky.x, sky.y, sky.z, m_fHemiSphereFactor}};
    renderer->SetShaderConstants(0, 20, registers[0], 4);
    renderer->SetShaderConstants(1, 6, registers[0], 1);
    renderer->SetShaderConstants(1, 7, registers[2], 2);
    renderer->ClearTextures(0, 0);
    if (colourPass) {
      if (m_pAlbedo) {
        BaseTexture* albedo = ReadyTexture(m_pAlbedo);
        renderer->SetTexture(0, albedo ? albedo : FindGameColorTexture("_colorTex/white"));
      }
      if (m_pNormalMap) {
        BaseTexture* normal = ReadyTexture(m_pNormalMap);
        renderer->SetTexture(1, normal ? normal : FindGameColorTexture("_colorTex/normal"));
      }
      // The flag is set only once the target was found and bound. A factor of 0 skips the lookup
      // altogether, and CreateShaders tests the same factor for its refraction masks.
      if (m_fRefractionFactor != 0.0f)
        if (RenderTexture* target = TouchGameRenderTarget("RT/Refraction")) {
          renderer->SetTexture(2, target);
          m_bRefractionBound = true;
        }
      if (ReadsSceneDepth())
        if (RenderTexture* target = TouchGameRenderTarget("PP/ColorDepth")) {
          renderer->SetTexture(3, target);
          m_bSceneDepthBound = true;
        }
    }
    if (!instance) {
      // Without an instance Apply binds the permutation itself.
      Shader* vertex = m_pVertexShader->GetShader();
      Shader* pixel = m_pPixelShader->GetShader();
      if (!vertex || !pixel) return false;
      ShaderKey vertexKey, pixelKey;
      if (colourPass) {
        pixelKey.defines = ColourPassPixelDefines(m_pAlbedo != nullptr);
        if (m_bRefractionBound) SetShaderKeyBit(vertexKey, VS_REFRACTION_MAP, true);
        if (m_bLighting) {
          LightManager* lights = LightManager::Get();
          const Vector3 ambient = lights ? lights->GetAmbient() : Vector3(0.0f, 0.0f, 0.0f);
          float block[2][4] = {{ambient.x, ambient.y, ambient.z, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
          float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
          if (lights && CollectLightsFor(nullptr)) {
            // The last directional light of the list wins.
            for (const LightRecord* light : lights->GetCollected()) {
              if (!light || light->iType != LIGHT_DIRECTIONAL) continue;
              SetShaderKeyBit(vertexKey, VS_LIGHT0_DIRECTIONAL, true);
              SetShaderKeyBit(pixelKey, PS_LIGHT0_DIRECTIONAL, true);
              std::copy(light->vDir, light->vDir + 3, block[1]);
              block[1][3] = light->fSpotCos;
              std::copy(light->vColor, light->vColor + 3, colour);
            }
          }
          renderer->SetShaderConstants(0, 24, block[0], 2);
          renderer->SetShaderConstants(1, 9, colour, 1);
          // This path sends no point or spot lights, and the explicit 0 replaces the count that an
          // earlier draw left in the register.
          SendLightCount(0);
          ApplyShadows(vertexKey, pixelKey);
        } else {
          SetShaderKeyBit(vertexKey, VS_NO_LIGHTING, true);
          SetShaderKeyBit(pixelKey, PS_NO_LIGHTING, true);
        }
      } else {
        SetShaderKeyBit(vertexKey, VS_NO_LIGHTING, true);
        SetShaderKeyBit(pixelKey, PS_NO_LIGHTING, true);
      }
      m_LastVertexKey = vertexKey;
      m_LastPixelKey = pixelKey;
      // Both calls finish before either result is tested, so a vertex variant that fails to bind
      // does not keep the pixel stage from being asked for.
      const bool vertexBound = vertex->Bind(vertexKey, s_aVertexDefines);
      const bool pixelBound = pixel->Bind(pixelKey, s_aPixelDefines);
      if (!vertexBound || !pixelBound) return false;
    }
  }
  renderer->SetAlphaTest(8);
  // Mode 0 overrides the material's own blend mode in a pass that keeps depth as colour. Only
  // materials that write depth get this far in such a pass, because the others returned at the
  // top.
  renderer->SetBlendMode(WritesDepthAsColour(renderer) ? 0 : m_iBlendMode);
  renderer->SetDepthFunc(m_bDepthTest ? 4 : 8);
  renderer->SetDepthWrite(m_bDepthWrite);
  renderer->SetCullMode(2);
  return true;
}

// Apply has to come first: it fills the bound flags that the keys are built from, and its refusal
// ends the draw. Below shader model 2 the key building is skipped and the subset is drawn with the
// fixed-function state Apply left.
void ParticleMaterial::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !renderable || !Apply(instance)) return;
  const bool colourPass = IsColourPass(renderer);
  LightManager* lights = LightManager::Get();
  size_t n = 0;
  // n stays 0 outside the colour pass, without a light manager or when collecting fails. The n > 0
  // test further down therefore also guarantees that lights is not null.
  if (colourPass && lights && CollectLightsFor(renderable)) n = lights->GetCollected().size();
  if (ActiveShaderModel() >= 2) {
    Shader* vertex = m_pVertexShader ? m_pVertexShader->GetShader() : nullptr;
    Shader* pixel = m_pPixelShader ? m_pPixelShader->GetShader() : nullptr;
    if (!vertex || !pixel) return;
    ShaderKey vertexKey, pixelKey;
    if (colourPass) {
      pixelKey.defines = ColourPassPixelDefines(m_pAlbedo != nullptr);
      if (m_pNormalMap) {
        SetShaderKeyBit(pixelKey, PS_NORMAL_MAP, true);
        SetShaderKeyBit(vertexKey, VS_NORMAL_MAP, true);
      }
      if (m_bRefractionBound) SetShaderKeyBit(vertexKey, VS_REFRACTION_MAP, true);
      if (m_bLighting) {
        const Vector3 ambient = lights ? lights->GetAmbient() : Vector3(0.0f, 0.0f, 0.0f);
        float block[2][4] = {{ambient.x, ambient.y, ambient.z, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}};
        float colour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        float points[MAX_POINT_LIGHTS][12];
        uint32_t m = 0;
        if (n > 0) {
          // Works on a copy, so the manager's list keeps its order. The cut to MAX_SORTED_LIGHTS
          // comes before the sort and follows the collected order: a light beyond it is left out
          // whatever its kind or range.
          std::vector<const LightRecord*> sorted(lights->GetCollected().begin(),
                                                 lights->GetCollected().begin() + std::min<size_t>(n, MAX_SORTED_LIGHTS));
          // Must precede the sort, since CompareLights reads through both pointers.
          sorted.erase(std::remove(sorted.begin(), sorted.end(), nullptr), sorted.end());
          std::stable_sort(sorted.begin(), sorted.end(), &ParticleMaterial::CompareLights);
          bool directional = false;
          for (const LightRecord* light : sorted) {
            if (light->iType == LIGHT_DIRECTIONAL) {
              if (directional) continue;  // the first one after sorting
              directional = true;
              SetShaderKeyBit(vertexKey, VS_LIGHT0_DIRECTIONAL, true);
              SetShaderKeyBit(pixelKey, PS_LIGHT0_DIRECTIONAL, true);
              std::copy(light->vDir, light->vDir + 3, block[1]);
              block[1][3] = light->fSpotCos;
              std::copy(light->vColor, light->vColor + 3, colour);
            } else if (m < MAX_POINT_LIGHTS) {
              // Copies the first 12 floats of the record as they lie in memory, which makes three
              // registers per light. The leading fields of LightRecord are thus part of the
              // shader's input, and reordering them changes what it reads. Every kind except
              // directional lands here, up to MAX_POINT_LIGHTS; as the list is sorted, spot lights
              // take the places before point lights.
              std::copy(reinterpret_cast<const float*>(light), reinterpret_cast<const float*>(light) + 12, points[m++]);
            }
          }
        }
        renderer->SetShaderConstants(0, 24, block[0], 2);
        renderer->SetShaderConstants(1, 9, colour, 1);
        // The count goes with every lit draw, 0 included: the shader never sees an earlier draw's lights.
        SendLightCount(m);
        // Two lights take six registers, c40 to c45. With none there is nothing to send, and the
        // count of 0 has already gone out.
        if (m > 0) renderer->SetShaderConstants(0, 40, points[0], 3 * m);
      }
      // A decal is on only while w is above 0. One register is sent from the address of x, so all
      // four components go, w included: to vertex c26, between the light block in c24 and c25 and
      // the shadow matrix from c28, and to pixel c10.
      if (auto* particle = dynamic_cast<ParticleMaterialInstance*>(instance); particle && particle->m_vDecal.w > 0.0f) {
        renderer->SetShaderConstants(0, 26, &particle->m_vDecal.x, 1);
        renderer->SetShaderConstants(1, 10, &particle->m_vDecal.x, 1);
        SetShaderKeyBit(vertexKey, VS_DECAL, true);
        SetShaderKeyBit(pixelKey, PS_DECAL, true);
        if (particle->m_uModelDecal) SetShaderKeyBit(pixelKey, PS_DECAL_MODEL, true);
      }
    }
    // An unlit material and a pass other than the colour pass share this bit. In the latter it is
    // the whole vertex mask, the same one CreateShaders lists for pass flags 2 and 4.
    if (!(colourPass && m_bLighting)) {
      SetShaderKeyBit(vertexKey, VS_NO_LIGHTING, true);
      SetShaderKeyBit(pixelKey, PS_NO_LIGHTING, true);
    }
    ApplyShadows(vertexKey, pixelKey);
    m_LastVertexKey = vertexKey;
    m_LastPixelKey = pixelKey;
    const bool vertexBound = vertex->Bind(vertexKey, s_aVertexDefines);
    const bool pixelBound = pixel->Bind(pixelKey, s_aPixelDefines);
    if (!vertexBound || !pixelBound) return;
  }
  renderable->DrawSubset(subset);
}

// The builders capture locals and members by reference, which holds because CreateMaterialShaders
// runs them before it returns. The masks follow the material's settings at the time of the call; a
// property changed afterwards can lead to keys that were not requested here.
uint32_t ParticleMaterial::CreateShaders() {
  const uint64_t all = ~uint64_t(0);
  MaterialShaderSets sets;
  sets.vertexName = VERTEX_SHADER;
  sets.pixelName = PIXEL_SHADER;
  sets.vertexDefines = s_aVertexDefines;
  sets.pixelDefines = s_aPixelDefines;
  sets.formats = {4, 5, 8, 9, VertexFormats::RegisterFormat(0x69)};
  sets.model2Qualities = 2;
  // For pass flags 2 and 4 the set holds the single mask NO_LIGHTING. Over two pass values, five
  // model and quality rounds and five formats that makes 50 vertex requests, before the colour
  // pass adds its lighting, shadow and decal masks.
  sets.vertexSet = [&](uint16_t passFlags, uint8_t, uint8_t) {
    const bool colour = passFlags == 0;
    ShaderPermutationSet set;
    uint64_t base = m_bLighting && colour ? 0 : Bit(VS_NO_LIGHTING);
    if (colour && m_pNormalMap) base |= Bit(VS_NORMAL_MAP);
    if (colour && m_fRefractionFactor != 0.0f) base |= Bit(VS_REFRACTION_MAP);
    set.insert(base);
    if (colour) {
      if (m_bLighting) {
        AddShaderPermutations(set, Bit(VS_LIGHT0_DIRECTIONAL), all, Bit(VS_LIGHT0_DIRECTIONAL));
        if (m_bShadows) AddShaderPermutations(set, Bit(VS_SHADOWMAP), Bit(VS_LIGHT0_DIRECTIONAL), 0);
      }
      AddShaderPermutations(set, Bit(VS_DECAL), all, 0);
    }
    return set;
  };
  sets.pixelSet = [&](uint16_t passFlags, uint8_t, uint8_t quality) {
    const bool colour = passFlags == 0;
    uint64_t base = 0;
    if (colour) {
      if (BaseTexture* albedo = SlotTexture(m_pAlbedo)) {
        base |= Bit(PS_ALBEDO_MAP);
        if (albedo->GetKind() == BaseTexture::KIND_VOLUME) base |= Bit(PS_ALBEDO_3D);
      }
      if (m_pNormalMap) base |= Bit(PS_NORMAL_MAP);
      if (m_fRefractionFactor != 0.0f) base |= Bit(PS_REFRACTION_MAP);
      if (m_iBlendMode == 2 || m_iBlendMode == 3) base |= Bit(PS_ADDITIVE);
      if (m_iBlendMode == 1 || m_iBlendMode == 3) base |= Bit(PS_BLEND);
    }
    ShaderPermutationSet set{base};
    // Only quality 2 passes this test, and it comes up at shader model 3 alone, since
    // model2Qualities limits model 2 to qualities 0 and 1.
    if (m_bSoftParticles && quality > 1 && colour) AddShaderPermutations(set, Bit(PS_SOFT_PARTICLES), all, 0);
    AddShaderPermutations(set, Bit(PS_NO_LIGHTING), all, 0);
    if (colour) {
      if (m_bFog) AddShaderPermutations(set, Bit(PS_FOG) | Bit(PS_VERTICAL_FOG), all, 0);
      if (m_bLighting) {
        AddShaderPermutations(set, Bit(PS_LIGHT0_DIRECTIONAL), all, Bit(PS_NO_LIGHTING));
        if (m_bShadows) AddShaderPermutations(set, Bit(PS_SHADOWMAP), Bit(PS_LIGHT0_DIRECTIONAL), 0);
      }
      AddShaderPermutations(set, Bit(PS_DECAL), all, 0);
      AddShaderPermutations(set, Bit(PS_DECAL_MODEL), Bit(PS_DECAL), 0);
    }
    return set;
  };
  return CreateMaterialShaders(&m_pVertexShader, &m_pPixelShader, this, sets);
}

}  // namespace Corvane
