#include "engine/render/Material.h"

#include <atomic>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"

namespace Corvane {

namespace {
}

bool Material::onLoad() {
  SetIdleTime(0.0f);
  return Resource::onLoad();
}

void Material::onUnload() {
  SetIdleTime(0.0f);
  Resource::onUnload();
}

void Material::Render(MaterialInstance* instance, IRenderable* renderable, uint32_t subset) {
  if (renderable) renderable->DrawSubset(subset);
}

void MaterialInstance::RegisterProperties(const char* typeName) {
  ResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Alpha", CV_OFFSET(m_fAlpha), 1));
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

bool LoadMaterialShaders(ShaderInstance** vertexSlot, ILoadable* owner, const char* vertexName, const char* pixelName,
                         ShaderInstance** pixelSlot) {
  ShaderManager* shaders = GetPlugin<ShaderManager>();
  if (!shaders || !owner) return true;
  if (vertexSlot && !*vertexSlot)
    if (Resource* shader = shaders->Find(vertexName))
      ILoadable::SetInstance(owner, vertexSlot, 0, 0, shader);
  if (pixelSlot && !*pixelSlot)
    if (Resource* shader = shaders->Find(pixelName))
      ILoadable::SetInstance(owner, pixelSlot, 0, 0, shader);
  return true;
}

}  // namespace Corvane
