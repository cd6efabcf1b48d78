#include "engine/render/GameRenderHost.h"

#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/TextureManager.h"

namespace Corvane {

namespace {
Variant ConfigValue(const char* name) {
  PluginNode* config = GetPluginNodeByName("Config");
  return config ? GetProperty(config, name) : Variant();
}
}  // namespace

int32_t GetGameGfxQuality() {
  const Variant value = ConfigValue("GfxQuality");
  return value.GetType() == PT_INT ? value.ToInt() : 0;
}

bool GetGameShadowSwitch() {
  const Variant value = ConfigValue("EnableShadowmaps");
  return value.GetType() == PT_BOOL && value.ToBool();
}

RenderTexture* TouchGameRenderTarget(const char* name) {
  TextureManager* textures = TextureManager::Get();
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
