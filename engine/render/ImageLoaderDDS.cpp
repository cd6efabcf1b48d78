#include "engine/render/ImageLoaderDDS.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/foundation/Log.h"
#include "engine/render/TextureImage.h"

namespace Corvane {

namespace {

constexpr size_t HEADER = 128;
constexpr size_t DX10_HEADER = 20;
// Sides past these are no picture a device can take: the file is refused
// before any size is computed from them.
constexpr uint32_t MAX_SIDE = 16384;
constexpr uint32_t MAX_DEPTH = 2048;

uint32_t Read32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

void InvalidFile(int line) {
  switch (line) {
    case 121:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderDDS::LoadTexture(121)->ERROR: %s", "%s", "Invalid dds file");
      break;
    case 128:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderDDS::LoadTexture(128)->ERROR: %s", "%s", "Invalid dds file");
      break;
    default:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderDDS::LoadTexture(257)->ERROR: %s", "%s", "Invalid dds file");
      break;
  }
}

}  // namespace

TextureImage* ImageLoaderDDS::LoadTexture(const uint8_t* data, size_t size, bool ignoreQuality) {
  if (!data || size < 8 || std::memcmp(data, "DDS ", 4) != 0) {
    InvalidFile(121);
    return nullptr;
  }
  if (Read32(data + 4) != 124 || size < HEADER) {
    InvalidFile(128);
    return nullptr;
  }
  const uint32_t flags = Read32(data + 8);
  uint32_t height = Read32(data + 12), width = Read32(data + 16);
  uint32_t depth = (flags & 0x800000) ? Read32(data + 24) : 1;
  uint32_t mipCount = (flags & 0x20000) ? Read32(data + 28) : 1;
  const uint32_t pfFlags = Read32(data + 80);
  const uint32_t caps2 = Read32(data + 112);
  size_t offset = HEADER;
  int32_t format = -1;
  if (pfFlags & 4) {
    if (std::memcmp(data + 84, "DX10", 4) == 0) {
      if (size < HEADER + DX10_HEADER) {
        InvalidFile(257);
        return nullptr;
      }
      offset += DX10_HEADER;
      switch (Read32(data + HEADER)) {
        case 28: format = TF_RGBA; break;
        case 71: format = TF_DXT1; break;
        case 77: format = TF_DXT5; break;
        case 87: format = TF_BGRA; break;
        default: break;
      }
    } else if (std::memcmp(data + 84, "DXT1", 4) == 0) {
      format = TF_DXT1;
    } else if (std::memcmp(data + 84, "DXT5", 4) == 0) {
      format = TF_DXT5;
    }
  } else if ((pfFlags & 0x40) && Read32(data + 88) == 24 && Read32(data + 92) == 0x00FF0000 &&
             Read32(data + 96) == 0x0000FF00 && Read32(data + 100) == 0x000000FF) {
    format = TF_RGB;
  }
  if (format < 0) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderDDS::LoadTexture(198)->ERROR: %s", "%s", "Invalid dds format");
    return nullptr;
  }
  const uint32_t kind = (caps2 & 0x200000) ? TK_VOLUME : (caps2 & 0x200) ? TK_CUBE : TK_2D;
  if (kind != TK_VOLUME) depth = 1;
  // Cube faces are square: any other shape is no cube a device can make.
  if (width == 0 || height == 0 || depth == 0 || width > MAX_SIDE || height > MAX_SIDE || depth > MAX_DEPTH ||
      mipCount == 0 || (kind == TK_CUBE && width != height)) {
    InvalidFile(257);
    return nullptr;
  }
  // Levels past a full chain are not the image's: the image keeps only what its layout has.
  const uint32_t maxLevels = GetMaxMipCount(width, height, depth, kind);
  if (mipCount > maxLevels) mipCount = maxLevels;
  // A cube file holds each face with all its levels; the image holds each
  // level with its six faces. The quality rule drops levels of every face.
  const uint32_t fileKind = kind == TK_CUBE ? uint32_t(TK_2D) : kind;
  const uint32_t parts = kind == TK_CUBE ? 6 : 1;
  const size_t partBytes = GetDataSize(width, height, depth, uint32_t(format), fileKind, mipCount);
  if (offset > size || partBytes > (size - offset) / parts) {
    InvalidFile(257);
    return nullptr;
  }
  const size_t skipped =
      ignoreQuality ? 0 : SkipLevelsForQuality(width, height, depth, uint32_t(format), fileKind, mipCount);
  TextureImage* image = TextureImage::New();
  image->Create(width, height, depth, uint32_t(format), kind, mipCount);
  if (!image->GetData() || image->GetDataSize() != GetDataSize(width, height, depth, uint32_t(format), kind, mipCount)) {
    image->Delete();
    return nullptr;
  }
  for (uint32_t part = 0; part < parts; ++part) {
    const uint8_t* source = data + offset + part * partBytes + skipped;
    if (kind != TK_CUBE) {
      std::memcpy(image->GetData(), source, image->GetDataSize());
      break;
    }
    for (uint32_t level = 0; level < mipCount; ++level) {
      const size_t bytes = GetLevelSize(std::max(1u, width >> level), std::max(1u, height >> level), uint32_t(format));
      std::memcpy(const_cast<uint8_t*>(image->GetLevelData(part, level)), source, bytes);
      source += bytes;
    }
  }
  // 24-bit texels are stored B, G, R; the image holds R, G, B.
  if (format == TF_RGB)
    for (size_t i = 0; i + 2 < image->GetDataSize(); i += 3) std::swap(image->GetData()[i], image->GetData()[i + 2]);
  return image;
}

bool ImageLoaderDDS::Save(const char* name, const Image* image) {
  CV_LOG(LOG_ERROR, "Corvane::ImageLoaderDDS::Save(273)->ERROR: %s", "%s", "Not implemented");
  return false;
}

}  // namespace Corvane
