// JPEG files into RGB pictures and RGB pictures into JPEG files (quality 75),
// with libjpeg. Every decode and encode has its own codec object; a library
// error ends that call with no result.
#pragma once
#include <string>

#include "engine/render/ImageLoader.h"

namespace Corvane {

class ImageLoaderJPEG : public ImageLoader {
  CV_CLASS(ImageLoaderJPEG, ImageLoader)
  CV_TYPE_NAME("ImageLoaderJPEG")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "ImageLoaderJPEGBase"; }
  const char* GetFileFilter() const override { return "JPEG files(*.jpg)|*.jpg"; }
  bool CanLoad(const char* name) const override { return MatchesExtension(name, ".jpg", ".JPG"); }
  Image* Load(const uint8_t* data, size_t size) override;
  TextureImage* LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) override { return nullptr; }
  // Writes through the file system, so the name stays inside the data folder.
  bool Save(const char* name, const Image* image) override;

  // The bytes Save writes; false when the library refuses the picture.
  static bool Encode(const Image* image, int quality, std::string& out);
};

}  // namespace Corvane
