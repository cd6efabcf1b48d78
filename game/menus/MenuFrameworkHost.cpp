#include "game/menus/MenuFrameworkHost.h"

#include <string>

#include "engine/foundation/Log.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/ResourceLoader.h"
#include "game/app/TalvorApp.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/HudBatch.h"
#include "game/menus/MenuFonts.h"
#include "menuframework/MenuHost.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"

using namespace Corvane;

namespace {

class Host : public FennickFramework::IMenuHost {
 public:
  bool LoadImage(const char* name, int32_t& textureId, uint16_t& width, uint16_t& height) override {
    TextureManager* textures = TextureManager::Get();
    if (!textures || !name) return false;
    BaseTexture* texture = ptr_cast<BaseTexture>(textures->Find(name));
    if (!texture) {
      Texture* gui = LoadGUITexture((std::string(name) + ".png").c_str());
      if (gui) {
        gui->Load();
        // The caller waits for the picture: it is read here unless a loading thread already has it.
        if (ResourceLoader* loader = ResourceLoader::Get()) loader->LoadHere(gui);
        Resource::WaitForLoad(gui, 1);
      }
      texture = gui;
    }
    if (!texture || texture->GetLoadingState() != LS_LOADED) return false;
    textureId = texture->GetSerial();
    width = uint16_t(texture->GetWidth());
    height = uint16_t(texture->GetHeight());
    return true;
  }
  Font* GetMenuFont(int32_t size, int32_t style) override { return ::GetMenuFont(float(size), style); }
  std::string GetMenuText(const char* key) override { return ::GetMenuText(key); }
};

Host g_Host;
TalvorApp* g_pAtExitOf = nullptr;

class BatchAtExit : public TalvorApp::IAtExit {
 public:
  void Run() override {
    FennickFramework::SpriteBatch::DestroyInstance();
    Corvane::HudBatch::Release();
    g_pAtExitOf = nullptr;
  }
};

}  // namespace

namespace MenuFrameworkHost {

void Install() {
  // A new run of the engine: the images of an earlier one name its textures.
  FennickFramework::SpriteBatch::DestroyInstance();
  Corvane::HudBatch::Release();
  FennickFramework::ClearRegistries();
  FennickFramework::SetMenuHost(&g_Host);
}

void Uninstall() {
  // The batch's buffers belong to the renderer, which goes after the menus.
  FennickFramework::SpriteBatch::DestroyInstance();
  Corvane::HudBatch::Release();
  FennickFramework::ClearMenuHost(&g_Host);
}

void ReleaseBatchAtExit() {
  TalvorApp* app = TalvorApp::Get();
  if (!app || app == g_pAtExitOf) return;
  g_pAtExitOf = app;
  app->AddAtExit(new BatchAtExit);
}

}  // namespace MenuFrameworkHost
