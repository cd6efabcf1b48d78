#include "game/menus/GUIHelpers.h"

#include <cstdio>

#include "engine/foundation/Reflection.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/ScreenDraw.h"

using namespace Corvane;

Texture* LoadGUITexture(const char* fileName) {
  TextureManager* textures = TextureManager::Get();
  if (!textures || !fileName) return nullptr;
  const std::string name = std::string("_gui/") + fileName;
  Resource* found = textures->Find(name.c_str());
  if (!found) found = textures->GetOrCreate(name.c_str(), "Texture");
  Texture* texture = ptr_cast<Texture>(found);
  if (!texture) return nullptr;
  texture->SetKeepLoaded(false);
  SetProperty(Variant(fileName), texture, "FileName");
  texture->SetSaveable(true);
  SetProperty(Variant(true), texture, "IgnoreQuality");
  SetProperty(Variant::Enum(0), texture, "InGameTextureSize");
  SetProperty(Variant::Enum(1), texture, "AllowCompression");
  SetProperty(Variant::Enum(1), texture, "Filtering");
  SetProperty(Variant(true), texture, "DisableMipmaps");
  SetProperty(Variant::Enum(1), texture, "Addressing");
  const int32_t state = texture->GetLoadingState();
  if (state == LS_LOADED || state == LS_QUEUED || state == LS_LOADING)
    texture->Reload();
  else
    texture->Load();
  if (texture->GetLoadingState() == LS_NONE) texture->Load();
  texture->SetIdleTime(0.0f);
  texture->SetKeepLoaded(true);
  return texture;
}

namespace {

std::string MapText(int32_t index, int32_t entry) {
  ScriptManager* scripts = ScriptManager::Get();
  if (!scripts || index < 0) return std::string();
  char expression[48];
  std::snprintf(expression, sizeof(expression), "MapTexts[%i]", 3 * index + entry);
  Variant value;
  if (!scripts->Evaluate(value, expression, nullptr)) return std::string();
  const int32_t type = value.GetType();
  return type == PT_VOID || type == PT_NONE ? std::string() : value.ToStdString();
}

}  // namespace

std::string GetMapDescription(int32_t index) { return MapText(index, 2); }
std::string GetMapLoadingText(int32_t index) { return MapText(index, 3); }

void DrawScreenQuad(float x, float y, float w, float h) { DrawScreenQuadUV(0.0f, 0.0f, 1.0f, 1.0f, x, y, w, h); }

void DrawScreenQuadUV(float left, float top, float right, float bottom, float x, float y, float w, float h) {
  IScreenDraw* draw = GetScreenDraw();
  draw->Begin(IScreenDraw::TRIANGLE_STRIP);
  draw->Vertex(x, y, 0.5f, left, top);
  draw->Vertex(x + w, y, 0.5f, right, top);
  draw->Vertex(x, y + h, 0.5f, left, bottom);
  draw->Vertex(x + w, y + h, 0.5f, right, bottom);
  draw->End();
}
