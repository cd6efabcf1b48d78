// Files the Direct3D 9 texture classes under the texture manager, over the
// engine classes' type names ("Texture", "ColorTexture", "DynamicTexture",
// "RenderTexture"), so every texture made by name is a device texture.
#pragma once

namespace Corvane {
class PluginNode;
}

namespace Corvane::DX9 {

// Under the texture manager when there is one, else under fallback.
void RegisterTextureClassesDX(PluginNode* fallback);

}  // namespace Corvane::DX9
