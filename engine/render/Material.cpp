/*
 * Holds the base behaviour of materials and two shared helpers that find and pre-build a shader
 * pair. A draw enters at MaterialInstance::Render, passes to the master's Render together with the
 * instance, and ends in the renderable's DrawSubset. LoadMaterialShaders fills empty shader slots
 * under one process-wide lock; CreateMaterialShaders calls it first, then requests the variants
 * its builders list.
 */
#include "engine/render/Material.h"

#include <atomic>
#include <mutex>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/VertexFormats.h"

namespace Corvane {

namespace {
}

bool Material::onLoad() {
  SetIdleTime(0.0f);
  m_bShaderErrorReported.store(false);
  return Resource::onLoad();
}

// The atomic exchange lets one caller log even when several threads find the shader missing at
// once. The flag stays set until onLoad clears it, so a reload may report again. With a vertex
// shader, no pixel shader and a pixelSite, the error goes under pixelSite; with no pixelSite it
// goes under site.
bool Material::HasShaders(const void* vertexShader, const void* pixelShader, const char* site,
                          const char* pixelSite) {
  if (vertexShader && pixelShader) return true;
  if (!m_bShaderErrorReported.exchange(true)) {
    const char* at = !vertexShader || !pixelSite ? site : pixelSite;
    CV_LOG(LOG_ERROR, at, "%s", vertexShader ? "Pixel Shader is NULL" : "Vertex Shader is NULL");
  }
  return false;
}

void Material::onUnload() {
  SetIdleTime(0.0f);
  Resource::onUnload();
}

// Neither the instance nor Apply is used here: an override that needs state must call Apply itself
// before the draw, as ParticleMaterial::Render does.
void Material::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  if (renderable) renderable->DrawSubset(subset);
}

void MaterialInstance::RegisterProperties(const char* typeName) {
  ResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Alpha", CV_OFFSET(m_fAlpha), 1));
}

bool Reads(PluginNode* materialOrInstance, SceneRead read) {
  auto* material = dynamic_cast<Material*>(materialOrInstance);
  auto* instance = dynamic_cast<MaterialInstance*>(materialOrInstance);
  // An instance drawn over another draws nothing over itself: one step down.
  MaterialInstance* over = instance ? instance->GetDrawnOver() : nullptr;
  // The test against the instance itself prevents endless recursion. The nested call gets a
  // Material, finds no instance in it and so goes no deeper.
  if (over && over != instance && Reads(over->GetMaterial(), read)) return true;
  if (instance) material = instance->GetMaterial();
  if (!material) return false;
  return read == SceneRead::Refraction ? material->ReadsRefraction() : material->ReadsSceneDepth();
}

void MaterialInstance::Render(IRenderable* renderable, uint32_t subset) {
  if (Material* master = m_MaterialOf(GetMaster())) master->Render(this, renderable, subset);
}

MaterialManager::MaterialManager() { ServiceSlot<MaterialManager>::Set(this); }

MaterialManager::~MaterialManager() {
  ServiceSlot<MaterialManager>::Clear(this);
}

MaterialManager* MaterialManager::Get() { return ServiceSlot<MaterialManager>::Get(); }

void MaterialManager::onCreate() { RegisterPlugin<MaterialInstance>(this); }

namespace {
// A material's load (on a loader thread) and its shader pre-build (on the main
// thread) both fill its shader slots.
std::mutex& ShaderSlotLock() {
  static std::mutex s_Lock;
  return s_Lock;
}
}  // namespace

bool LoadMaterialShaders(ShaderInstance** vertexSlot, ILoadable* owner, const char* vertexName, const char* pixelName,
                         ShaderInstance** pixelSlot) {
  ShaderManager* shaders = GetPlugin<ShaderManager>();
  if (!shaders || !owner) return true;
  // Held from the test of a slot to its filling: of two threads that want the same empty slot, the
  // second finds it filled and leaves it alone.
  std::lock_guard<std::mutex> hold(ShaderSlotLock());
  if (vertexSlot && !*vertexSlot)
    if (Resource* shader = shaders->Find(vertexName))
      ILoadable::SetInstance(owner, vertexSlot, 0, 0, shader);
  if (pixelSlot && !*pixelSlot)
    if (Resource* shader = shaders->Find(pixelName))
      ILoadable::SetInstance(owner, pixelSlot, 0, 0, shader);
  return true;
}

uint32_t CreateMaterialShaders(ShaderInstance** vertexSlot, ShaderInstance** pixelSlot, ILoadable* owner,
                               const MaterialShaderSets& sets) {
  // Must stay ahead of the locked block below: it takes the same mutex, which is not recursive, so
  // calling it from inside that block would deadlock.
  LoadMaterialShaders(vertexSlot, owner, sets.vertexName, sets.pixelName, pixelSlot);
  Shader* vertex = nullptr;
  Shader* pixel = nullptr;
  {
    std::lock_guard<std::mutex> hold(ShaderSlotLock());
    vertex = *vertexSlot ? (*vertexSlot)->GetShader() : nullptr;
    pixel = *pixelSlot ? (*pixelSlot)->GetShader() : nullptr;
  }
  if (!vertex || !pixel) return 0;
  uint32_t started = 0;
  for (Shader* shader : {vertex, pixel}) {
    const bool isVertex = shader == vertex;
    const MaterialShaderSets::Builder& build = isVertex ? sets.vertexSet : sets.pixelSet;
    const char* const* names = isVertex ? sets.vertexDefines : sets.pixelDefines;
    for (uint16_t passFlags : {0, 2, 4}) {
      for (uint8_t model : {2, 3}) {
        // With model2Qualities at 2, model 2 runs qualities 0 and 1 and model 3 runs 0 to 2: five
        // rounds per pass-flag value, fifteen per stage.
        const uint8_t qualities = model == 2 ? sets.model2Qualities : 3;
        for (uint8_t quality = 0; quality < qualities; ++quality) {
          const ShaderVariantSlot slot{model, quality};
          for (uint64_t mask : build(passFlags, model, quality))
            for (uint32_t format : sets.formats) {
              if (isVertex && sets.vertexFormatFits && !sets.vertexFormatFits(mask, format)) continue;
              ShaderKey key;
              key.vertexElements = static_cast<uint16_t>(VertexFormats::GetElementMask(format));
              key.passFlags = passFlags;
              key.defines = mask;
              started += shader->RequestVariant(key, names, &slot) ? 1 : 0;
            }
        }
      }
    }
  }
  return started;
}

}  // namespace Corvane
