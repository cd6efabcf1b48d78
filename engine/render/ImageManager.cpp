/*
 * Finds a loader for a picture file and returns what it reads. The constructor puts the manager in
 * its service slot and gives the application a reader for its icon; onCreate registers the loaders
 * as children. Load and LoadTexture both walk those children through FirstResult, unless the
 * low-memory profile makes them return a placeholder at once. ReadPixels goes through the slot and
 * Load, then repacks the picture.
 */
#include "engine/render/ImageManager.h"

#include <atomic>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Image.h"
#include "engine/render/ImageLoaderDDS.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/ImageLoaderPNG.h"
#include "engine/render/ImageLoaderTGA.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

ImageManager::ImageManager() {
  ServiceSlot<ImageManager>::Set(this);
  Application::SetIconReader(&ImageManager::ReadPixels);
}

ImageManager::~ImageManager() {
  // The reader is withdrawn only if Clear returns true for this manager.
  if (ServiceSlot<ImageManager>::Clear(this)) Application::SetIconReader(nullptr);
}

ImageManager* ImageManager::Get() { return ServiceSlot<ImageManager>::Get(); }

void ImageManager::onCreate() {
  // Image and TextureImage go under the plugin root, or under this node when there is no root. The
  // loaders must be children of this node, because FirstResult searches only there.
  PluginNode* root = Plugins::Get() ? static_cast<PluginNode*>(Plugins::Get()) : this;
  RegisterPlugin<Image>(root);
  RegisterPlugin<ImageLoaderJPEG>(this);
  RegisterPlugin<ImageLoaderTGA>(this);
  RegisterPlugin<ImageLoaderPNG>(this);
  RegisterPlugin<ImageLoaderDDS>(this);
  RegisterPlugin<TextureImage>(root);
}

namespace {

// Asks the loaders that take the name, in the children's order, until one gives a result.
template <class Result, class Read>
Result* FirstResult(const ImageManager& manager, const char* name, const char* site, Read read) {
  for (const auto& [key, node] : manager.GetChildren()) {
    if (!node) {
      CV_LOG(LOG_FATAL_ERROR, site, "%s", "Invalid ImageLoader");
      continue;
    }
    // Children of other kinds are allowed and passed over.
    ImageLoader* loader = dynamic_cast<ImageLoader*>(node);
    if (!loader || !loader->IsImageLoader() || !loader->CanLoad(name)) continue;
    // A null result does not end the search: the next loader that takes the name gets its turn.
    if (Result* result = read(loader)) return result;
  }
  return nullptr;
}

}  // namespace

Image* ImageManager::Load(const char* name) {
  if (ImageLoader::IsLowMemory()) return ImageLoader::MakePlaceholderImage();
  return FirstResult<Image>(*this, name, "Corvane::ImageManager::Load(159)->FATAL ERROR: %s",
                            [name](ImageLoader* loader) { return loader->LoadFile(name); });
}

// The outputs are written only on success. The loaded picture belongs to this call, which deletes
// it whether or not its format can be used.
bool ImageManager::ReadPixels(const char* name, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels) {
  ImageManager* images = Get();
  Image* image = images && name ? images->Load(name) : nullptr;
  if (!image) return false;
  const uint32_t channels = image->GetChannels();
  const bool readable = image->GetData() && image->GetBitsPerChannel() == 8 && (channels == 3 || channels == 4) &&
                        image->GetWidth() > 0 && image->GetHeight() > 0;
  if (readable) {
    width = image->GetWidth();
    height = image->GetHeight();
    pixels.resize(size_t(width) * height);
    const uint8_t* texel = image->GetData();
    for (uint32_t& pixel : pixels) {
      const uint32_t alpha = channels == 4 ? texel[3] : 0xFF;
      // R 0x12, G 0x34, B 0x56 without alpha becomes 0xFF123456.
      pixel = alpha << 24 | uint32_t(texel[0]) << 16 | uint32_t(texel[1]) << 8 | texel[2];
      texel += channels;
    }
  }
  image->Delete();
  return readable;
}

TextureImage* ImageManager::LoadTexture(const char* name, bool ignoreQuality) {
  // The placeholder is returned before any loader is asked, so even an unknown name gets a texture
  // here.
  if (ImageLoader::IsLowMemory()) return ImageLoader::MakePlaceholderTexture();
  return FirstResult<TextureImage>(
      *this, name, "Corvane::ImageManager::LoadTexture(195)->FATAL ERROR: %s",
      [name, ignoreQuality](ImageLoader* loader) { return loader->LoadTextureFile(name, ignoreQuality); });
}

}  // namespace Corvane
