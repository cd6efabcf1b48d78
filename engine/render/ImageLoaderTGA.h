// TGA files into pictures (colour-mapped, true-colour and grey, plain and
// run-length, either origin) and pictures into true-colour TGA files.
#pragma once
#include <string>

#include "engine/render/ImageLoader.h"

namespace Corvane {

class ImageLoaderTGA : public ImageLoader {
  CV_CLASS(ImageLoaderTGA, ImageLoader)
  CV_TYPE_NAME("ImageLoaderTGA")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "ImageLoaderTGABase"; }
  const char* GetFileFilter() const override { return "TGA files(*.tga)|*.tga"; }
  bool CanLoad(const char* name) const override { return MatchesExtension(name, ".tga", ".TGA"); }
  Image* Load(const uint8_t* data, size_t size) override;
  TextureImage* LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) override { return nullptr; }
  // Writes through the file system, so the name stays inside the data folder.
  bool Save(const char* name, const Image* image) override;

  // The bytes Save writes: an 18-byte header and the texels B, G, R (A), top row first.
  static bool Encode(const Image* image, std::string& out);
};

}  // namespace Corvane
