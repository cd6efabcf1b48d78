// PNG files into pictures with libpng: 8-bit grey, palette, RGB and RGBA;
// grey and palette pictures come out as RGB. Every decode has its own libpng
// reader, and a libpng error ends that decode with a null picture.
#pragma once
#include "engine/render/ImageLoader.h"

namespace Corvane {

class ImageLoaderPNG : public ImageLoader {
  CV_CLASS(ImageLoaderPNG, ImageLoader)
  CV_TYPE_NAME("ImageLoaderPNG")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "ImageLoaderPNGBase"; }
  const char* GetFileFilter() const override { return "PNG files(*.png)|*.png"; }
  bool CanLoad(const char* name) const override { return MatchesExtension(name, ".png", ".PNG"); }
  Image* Load(const uint8_t* data, size_t size) override;
  TextureImage* LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) override { return nullptr; }
  bool Save(const char* name, const Image* image) override;
};

}  // namespace Corvane
