// Image loaders: child nodes of the image manager, each reading one kind of
// file into a picture (Image) or straight into a texture image. They keep no
// state, so several loader threads may decode at once; every file is read
// whole through the file system, and every reader checks its sizes against
// the bytes it was given before it allocates or copies.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Image;
class TextureImage;

class ImageLoader : public PluginNode {
  CV_CLASS(ImageLoader, PluginNode)

 public:
  ImageLoader() = default;

  virtual const char* GetFileFilter() const = 0;
  virtual bool CanLoad(const char* name) const = 0;
  // A new picture from the file's bytes, or null.
  virtual Image* Load(const uint8_t* data, size_t size) = 0;
  // Reads the file through the file system and runs Load; a picture without
  // pixels is released. The low-memory profile reads nothing.
  virtual Image* LoadFile(const char* name);
  virtual TextureImage* LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) = 0;
  virtual TextureImage* LoadTextureFile(const char* name, bool ignoreQuality);
  virtual bool Save(const char* name, const Image* image) = 0;

  // The node flag the image manager tests when it walks its children.
  bool IsImageLoader() const { return true; }

  // True when the first occurrence of the lower-case extension (or, without
  // one, of the upper-case one) ends the name.
  static bool MatchesExtension(const char* name, const char* lower, const char* upper);
  // The low-memory placeholders: a 1 x 1 opaque picture of a random colour,
  // a 1 x 1 white texture image (three rand calls each, keeping the sequence in step).
  static Image* MakePlaceholderImage();
  static TextureImage* MakePlaceholderTexture();
  static bool IsLowMemory();

  // The texture manager's Quality (0..2), which DDS and cached textures follow.
  // Inside a QualitySnapshot, the value the snapshot read.
  static int32_t GetTextureQuality();
  static void SetTextureQuality(int32_t quality);
  // One texture build reads one quality: from construction to destruction
  // this thread's GetTextureQuality answers the value read at the start,
  // whatever the main thread sets meanwhile (the next build follows that).
  class QualitySnapshot {
   public:
    QualitySnapshot();
    ~QualitySnapshot();
    QualitySnapshot(const QualitySnapshot&) = delete;
    QualitySnapshot& operator=(const QualitySnapshot&) = delete;

   private:
    int32_t m_iOuter;
  };
  // The largest levels a quality setting drops from a file whose levels are
  // stored whole: adjusts the description and returns the bytes skipped.
  static size_t SkipLevelsForQuality(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t format,
                                     uint32_t kind, uint32_t& mipCount);
};

}  // namespace Corvane
