#include "engine/render/ImageManager.h"

#include <atomic>

#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Image.h"
#include "engine/render/ImageLoaderDDS.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/ImageLoaderPNG.h"
#include "engine/render/ImageLoaderTGA.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

namespace {
std::atomic<ImageManager*> s_pImageManager{nullptr};
}

ImageManager::ImageManager() { s_pImageManager.store(this); }

ImageManager::~ImageManager() {
  ImageManager* self = this;
  s_pImageManager.compare_exchange_strong(self, nullptr);
}

ImageManager* ImageManager::Get() { return s_pImageManager.load(); }

void ImageManager::onCreate() {
  PluginNode* root = Plugins::Get() ? static_cast<PluginNode*>(Plugins::Get()) : this;
  RegisterPlugin<Image>(root);
  RegisterPlugin<ImageLoaderJPEG>(this);
  RegisterPlugin<ImageLoaderTGA>(this);
  RegisterPlugin<ImageLoaderPNG>(this);
  RegisterPlugin<ImageLoaderDDS>(this);
  RegisterPlugin<TextureImage>(root);
}

Image* ImageManager::Load(const char* name) {
  if (ImageLoader::IsLowMemory()) return ImageLoader::MakePlaceholderImage();
  for (const auto& [key, node] : GetChildren()) {
    if (!node) {
      CV_LOG(LOG_FATAL_ERROR, "Corvane::ImageManager::Load(159)->FATAL ERROR: %s", "%s", "Invalid ImageLoader");
      continue;
    }
    ImageLoader* loader = dynamic_cast<ImageLoader*>(node);
    if (!loader || !loader->IsImageLoader() || !loader->CanLoad(name)) continue;
    if (Image* image = loader->LoadFile(name)) return image;
  }
  return nullptr;
}

TextureImage* ImageManager::LoadTexture(const char* name, bool ignoreQuality) {
  if (ImageLoader::IsLowMemory()) return ImageLoader::MakePlaceholderTexture();
  for (const auto& [key, node] : GetChildren()) {
    if (!node) {
      CV_LOG(LOG_FATAL_ERROR, "Corvane::ImageManager::LoadTexture(195)->FATAL ERROR: %s", "%s", "Invalid ImageLoader");
      continue;
    }
    ImageLoader* loader = dynamic_cast<ImageLoader*>(node);
    if (!loader || !loader->IsImageLoader() || !loader->CanLoad(name)) continue;
    if (TextureImage* image = loader->LoadTextureFile(name, ignoreQuality)) return image;
  }
  return nullptr;
}

}  // namespace Corvane
