/*
 * Carries what loaders of separate formats share: reading a file whole and passing its bytes to
 * the format's own Load or LoadTexture, placeholders for low memory, extension matching and the
 * dropping of large mip levels. The quality that governs the dropping is one atomic shared between
 * threads, overridden on a thread while a QualitySnapshot lives there.
 */
#include "engine/render/ImageLoader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/foundation/Application.h"
#include "engine/foundation/FileAccess.h"
#include "engine/render/Image.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

namespace {
std::atomic<int32_t> s_iTextureQuality{2};
// The quality of the build under way on this thread; -1 outside one.
thread_local int32_t t_iHeldQuality = -1;
}  // namespace

int32_t ImageLoader::GetTextureQuality() { return t_iHeldQuality >= 0 ? t_iHeldQuality : s_iTextureQuality.load(); }
void ImageLoader::SetTextureQuality(int32_t quality) { s_iTextureQuality.store(quality); }

// A nested snapshot reads the value the outer one holds and its destructor puts that back, so
// snapshots must end in reverse order of their start. A negative quality is raised to 0, as -1
// means that none is held.
ImageLoader::QualitySnapshot::QualitySnapshot() : m_iOuter(t_iHeldQuality) {
  t_iHeldQuality = std::max(0, GetTextureQuality());
}

ImageLoader::QualitySnapshot::~QualitySnapshot() { t_iHeldQuality = m_iOuter; }

bool ImageLoader::MatchesExtension(const char* name, const char* lower, const char* upper) {
  if (!name) return false;
  const char* found = std::strstr(name, lower);
  if (!found) found = std::strstr(name, upper);
  // Only the first occurrence counts: "a.dds.dds" fails because a dot follows it. The length of
  // lower serves both spellings, so they must be equally long.
  return found && found[std::strlen(lower)] == '\0';
}

bool ImageLoader::IsLowMemory() {
  const Application* app = Application::Get();
  return app && app->IsLowMemoryProfile();
}

Image* ImageLoader::MakePlaceholderImage() {
  const int first = std::rand(), second = std::rand(), third = std::rand();
  Image* image = Image::New();
  if (!image->Allocate(1, 1, 4)) return image;
  uint8_t* texel = image->GetData();
  texel[0] = uint8_t(third), texel[1] = uint8_t(second), texel[2] = uint8_t(first), texel[3] = 255;
  return image;
}

TextureImage* ImageLoader::MakePlaceholderTexture() {
  for (int i = 0; i < 3; ++i) std::rand();
  TextureImage* image = TextureImage::New();
  image->Create(1, 1, 1, TF_RGBA, TK_2D, 1);
  return image;
}

size_t ImageLoader::SkipLevelsForQuality(uint32_t& width, uint32_t& height, uint32_t& depth, uint32_t format,
                                          uint32_t kind, uint32_t& mipCount) {
  // At most two levels are dropped, so three must be there for one to remain.
  if (mipCount <= 2) return 0;
  int32_t q = GetTextureQuality();
  const bool checkDepth = depth != 1;
  // Small sides weaken the setting: under 32 at most one level goes, under 16 none.
  if (width < 32 || height < 32 || (checkDepth && depth < 32)) q = q < 1 ? 1 : q;
  if (width < 16 || height < 16 || (checkDepth && depth < 16)) q = 2;
  if (q >= 2) return 0;
  const uint32_t dropped = q == 0 ? 2 : 1;
  // Measured before the sides shrink, because the skipped bytes belong to the old, largest levels.
  // At quality 0, a 64 x 64 image with 7 levels becomes 16 x 16 with 5.
  const size_t skipped = GetDataSize(width, height, depth, format, kind, dropped);
  if (dropped == 2) {
    if (width > 16) width /= 4;
    if (height > 16) height /= 4;
    if (depth > 16) depth /= 4;
  } else {
    width /= 2;
    height /= 2;
    if (depth > 1) depth /= 2;
  }
  mipCount -= dropped;
  return skipped;
}

Image* ImageLoader::LoadFile(const char* name) {
  if (IsLowMemory()) return MakePlaceholderImage();
  IFileAccess* files = GetFileAccess();
  std::string bytes;
  if (!files || !name || !files->ReadWholeFile(name, bytes) || bytes.empty()) return nullptr;
  Image* image = Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (image && !image->GetData()) {
    image->Delete();
    image = nullptr;
  }
  return image;
}

TextureImage* ImageLoader::LoadTextureFile(const char* name, bool ignoreQuality) {
  if (IsLowMemory()) return MakePlaceholderTexture();
  IFileAccess* files = GetFileAccess();
  std::string bytes;
  if (!files || !name || !files->ReadWholeFile(name, bytes) || bytes.empty()) return nullptr;
  TextureImage* image = LoadTexture(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ignoreQuality);
  if (image && !image->GetData()) {
    image->Delete();
    image = nullptr;
  }
  return image;
}

}  // namespace Corvane
