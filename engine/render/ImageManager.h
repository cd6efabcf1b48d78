// The image manager: owns the image loaders as child nodes and picks one by
// file name. Load gives a picture, LoadTexture a texture image for files that
// load straight into textures (DDS). In the low-memory profile no file is read.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Image;
class TextureImage;

class ImageManager : public PluginNode {
  CV_CLASS(ImageManager, PluginNode)
  CV_TYPE_NAME("ImageManager")
  CV_SINGLETON()

 public:
  ImageManager();
  ~ImageManager() override;

  // The process-wide image manager (null before one is made).
  static ImageManager* Get();

  const char* GetClassName() const override { return "ImageManagerBase"; }
  // Files the "Image" and "TextureImage" masters and the four loaders.
  void onCreate() override;

  virtual Image* Load(const char* name);
  // A picture file of 8-bit RGB or RGBA as packed 0xAARRGGBB pixels, rows from
  // the top (opaque without alpha); false for a missing or unreadable file.
  // The application's window icon is read through it.
  static bool ReadPixels(const char* name, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels);
  virtual TextureImage* LoadTexture(const char* name, bool ignoreQuality);
};

}  // namespace Corvane
