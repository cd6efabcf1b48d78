/*
 * Picks one parent node and registers the four texture classes on it, so that parent must exist by
 * the time of the call.
 */
#include "engine/render/dx9/TextureClassesDX.h"

#include "engine/foundation/Registration.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/ColorTextureDX.h"
#include "engine/render/dx9/DynamicTextureDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"

namespace Corvane::DX9 {

void RegisterTextureClassesDX(PluginNode* fallback) {
  PluginNode* parent = TextureManager::Get() ? static_cast<PluginNode*>(TextureManager::Get()) : fallback;
  // With neither a manager nor a fallback, nothing is registered.
  if (!parent) return;
  RegisterPlugin<TextureDX>(parent);
  RegisterPlugin<ColorTextureDX>(parent);
  RegisterPlugin<DynamicTextureDX>(parent);
  RegisterPlugin<RenderTextureDX>(parent);
}

}  // namespace Corvane::DX9
