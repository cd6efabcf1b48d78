// DDS files straight into texture images: DXT1, DXT5, the DX10 forms of
// RGBA, BGRA, BC1 and BC3, and 24-bit RGB; 2D, cube and volume; mip levels
// taken in the image's level-after-level layout, the largest dropped by the
// texture quality.
#pragma once
#include "engine/render/ImageLoader.h"

namespace Corvane {

class ImageLoaderDDS : public ImageLoader {
  CV_CLASS(ImageLoaderDDS, ImageLoader)
  CV_TYPE_NAME("ImageLoaderDDS")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "ImageLoaderDDSBase"; }
  const char* GetFileFilter() const override { return "DDS files(*.dds)|*.dds"; }
  bool CanLoad(const char* name) const override { return MatchesExtension(name, ".dds", ".DDS"); }
  // DDS files only load as textures.
  Image* Load(const uint8_t* data, size_t size) override { return nullptr; }
  TextureImage* LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) override;
  bool Save(const char* name, const Image* image) override;
};

}  // namespace Corvane
