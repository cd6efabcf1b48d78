/*
 * Keeps a 2D picture, cube or volume in one block of bytes and builds, converts, scales, edits and
 * samples it on the CPU. The block runs level by level, with the faces or slices of a level next
 * to each other, and GetLevelData turns a part and a level into an address in it. The loaders size
 * the block through Create, copy the source rows into level 0, then run Reformat and
 * GenerateMipmaps. Steps that need a new size or format build a temporary image and move its block
 * over with TakeBuffer, so a failed allocation leaves the old pixels. Block-compressed data is an
 * end state: resizing, mip building, pasting and filling refuse it.
 */
#include "engine/render/TextureImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Image.h"

namespace Corvane {

namespace {

// Halves a side once per level and stops at 1: 20 at level 2 gives 5, 4 at level 5 gives 1. The
// test on level keeps the shift below 32, where its result would be undefined.
uint32_t Side(uint32_t side, uint32_t level) { return level >= 31 ? 1u : std::max(1u, side >> level); }

// Clearing the lowest set bit leaves 0 just for a power of two; 0 itself is ruled out first.
bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Bytes per texel of an uncompressed format. A block-compressed format would also get 4 here, so
// callers test IsCompressedFormat first.
uint32_t TexelSize(uint32_t format) { return format == TF_RGB ? 3u : 4u; }

uint8_t ClampByte(float component) {
  const float v = component * 255.0f;
  // The negated test also sends NaN to 0, which a plain v <= 0 would let through to the cast.
  if (!(v > 0.0f)) return 0;
  // The cast cuts the fraction off: 0.5 becomes 127.5 and is stored as 127.
  return v >= 255.0f ? 255 : uint8_t(v);
}

// Cube fills: a product outside 0..255 is stored as 255.
uint8_t CubeByte(float component) {
  // NaN fails both comparisons and so gives 255 too. A component of -0.1 is stored as 255 here but
  // as 0 by ClampByte.
  const float v = component * 255.0f;
  return (v >= 0.0f && v <= 255.0f) ? uint8_t(v) : 255;
}

// The caller picks the rounding rule through convert. Texels of TF_BGRA are stored blue first, and
// TF_RGB has no fourth byte, so writing alpha there would hit the next texel.
void StoreTexel(uint8_t* texel, uint32_t format, const Vector4& c, uint8_t (*convert)(float)) {
  const uint8_t r = convert(c.x), g = convert(c.y), b = convert(c.z), a = convert(c.w);
  if (format == TF_BGRA) {
    texel[0] = b, texel[1] = g, texel[2] = r, texel[3] = a;
  } else {
    texel[0] = r, texel[1] = g, texel[2] = b;
    if (format != TF_RGB) texel[3] = a;
  }
}

}  // namespace

// ---------------------------------------------------------------- helpers

size_t GetDataSize(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t kind, uint32_t levels) {
  // Sums the levels from the largest down; 0 levels count as 1. A volume also loses slices per
  // level: 8 x 8 x 4 with 3 levels is 4 slices of 8 x 8, 2 of 4 x 4 and 1 of 2 x 2. Levels past
  // the end of the chain still add a part with sides of 1.
  size_t size = 0;
  levels = std::max(1u, levels);
  for (uint32_t level = 0; level < levels; ++level) {
    const uint32_t parts = kind == TK_VOLUME ? Side(depth, level) : kind == TK_CUBE ? 6 : 1;
    size += GetLevelSize(Side(width, level), Side(height, level), format) * parts;
  }
  return size;
}

uint32_t GetMaxMipCount(uint32_t width, uint32_t height, uint32_t depth, uint32_t kind) {
  // Other sides get a single level. This also turns a side of 0 away before the loop, which would
  // not end for it.
  if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return 1;
  const bool volume = kind == TK_VOLUME;
  uint32_t count = 1;
  // The chain ends when the shorter side reaches 1, not the longer one: 8 x 2 gives 8 x 2 and 4 x
  // 1, so 2 levels, while 16 x 16 gives 5. A volume goes on until its depth is 1 as well: 4 x 4 x
  // 16 gives 5 levels.
  while (!(std::min(width, height) == 1 && (!volume || depth <= 1))) {
    if (width > 1) width >>= 1;
    if (height > 1) height >>= 1;
    if (volume && depth > 1) depth >>= 1;
    ++count;
  }
  return count;
}

// Scales by picking the nearest lower source texel, without filtering: going from 4 to 2 wide
// takes columns 0 and 2, going from 2 to 4 takes 0, 0, 1, 1. All sides must be above 0, and target
// must have room for tw x th texels.
bool ResizeBuffer(uint32_t format, uint32_t sw, uint32_t sh, uint32_t tw, uint32_t th, const uint8_t* source,
                  uint8_t* target) {
  if (IsCompressedFormat(format)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::ResizeBuffer(896)->ERROR: %s", "%s",
           "Only works on RGB, RGBA & BGRA textures");
    return false;
  }
  const uint32_t ts = TexelSize(format);
  if (sw == tw && sh == th) {
    std::memcpy(target, source, size_t(sw) * sh * ts);
    return true;
  }
  for (uint32_t y = 0; y < th; ++y) {
    // The upper bound keeps a float product that rounds up from reading past the last row.
    const uint32_t sy = std::min(sh - 1, uint32_t(float(y) * float(sh) / float(th)));
    for (uint32_t x = 0; x < tw; ++x) {
      const uint32_t sx = std::min(sw - 1, uint32_t(float(x) * float(sw) / float(tw)));
      std::memcpy(target + (size_t(y) * tw + x) * ts, source + (size_t(sy) * sw + sx) * ts, ts);
    }
  }
  return true;
}

// Mixes other into target in place at nearly equal weights: 200 in other and 100 in target give
// (25400 + 12800) >> 8 = 149. Both buffers must have the same sides and format.
bool BlendBuffer(uint32_t format, uint32_t width, uint32_t height, const uint8_t* other, uint8_t* target) {
  if (IsCompressedFormat(format)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::BlendBuffer(991)->ERROR: %s", "%s",
           "Only works on RGB, RGBA & BGRA textures");
    return false;
  }
  const size_t bytes = size_t(width) * height * TexelSize(format);
  for (size_t i = 0; i < bytes; ++i) target[i] = uint8_t((other[i] * 127 + target[i] * 128) >> 8);
  return true;
}

// Writes the next smaller level, each texel being the mean of a 2 x 2 block per channel; adding 2
// before the shift rounds to nearest, so 10, 20, 30 and 41 give 103 >> 2 = 25. Note that height
// comes before width in the parameters.
void MipmapBuffer(const uint8_t* source, uint32_t height, uint32_t format, uint32_t width, uint8_t* target) {
  const uint32_t ts = TexelSize(format);
  const uint32_t tw = std::max(1u, width / 2), th = std::max(1u, height / 2);
  for (uint32_t y = 0; y < th; ++y) {
    // The clamp matters when a side is 1: both rows are then row 0, and the mean runs over the
    // columns alone.
    const uint32_t y0 = std::min(2 * y, height - 1), y1 = std::min(2 * y + 1, height - 1);
    for (uint32_t x = 0; x < tw; ++x) {
      const uint32_t x0 = std::min(2 * x, width - 1), x1 = std::min(2 * x + 1, width - 1);
      const uint8_t* a = source + (size_t(y0) * width + x0) * ts;
      const uint8_t* b = source + (size_t(y0) * width + x1) * ts;
      const uint8_t* c = source + (size_t(y1) * width + x0) * ts;
      const uint8_t* d = source + (size_t(y1) * width + x1) * ts;
      uint8_t* out = target + (size_t(y) * tw + x) * ts;
      for (uint32_t k = 0; k < ts; ++k) out[k] = uint8_t((a[k] + b[k] + c[k] + d[k] + 2) >> 2);
    }
  }
}

// ---------------------------------------------------------------- TextureImage

TextureImage::~TextureImage() { FreeBuffer(); }

// Uses the registered plugin when the type is known there and yields an object, else a plain new.
// Since the origin differs, GetSubImageEx gives such an image back through Delete().
TextureImage* TextureImage::New() {
  if (FindRegisteredNode(TYPE_NAME))
    if (TextureImage* image = GetPlugin<TextureImage>()) return image;
  return new TextureImage();
}

// Drops the pixels but leaves sides, format and level count as they were, so code here tests
// m_pData before it touches texels. Setting it to null keeps the destructor from freeing the block
// twice.
void TextureImage::FreeBuffer() {
  delete[] m_pData;
  m_pData = nullptr;
}

// Moves the block and its description out of other, which keeps its sides but no pixels. Must not
// be called with the image itself, as the first step would free the block that is to be moved.
void TextureImage::TakeBuffer(TextureImage& other) {
  FreeBuffer();
  m_pData = other.m_pData;
  // Without this both images would own the block and free it twice.
  other.m_pData = nullptr;
  m_uWidth = other.m_uWidth;
  m_uHeight = other.m_uHeight;
  m_uDepth = other.m_uDepth;
  m_uKind = other.m_uKind;
  m_uFormat = other.m_uFormat;
  m_uMipCount = other.m_uMipCount;
}

// Swaps the pixels and hands the old block to the caller. The description stays, so the new block
// must be laid out like the old one and hold at least GetDataSize() bytes. A null argument changes
// nothing and comes back as null.
std::unique_ptr<uint8_t[]> TextureImage::ExchangeData(std::unique_ptr<uint8_t[]> data) {
  if (!data) return data;
  std::unique_ptr<uint8_t[]> old(m_pData);
  m_pData = data.release();
  return old;
}

size_t TextureImage::GetDataSize() const {
  // The namespace must be spelled out, since the member of the same name hides the free function.
  return Corvane::GetDataSize(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, m_uMipCount);
}

// The number of valid indices shrinks with the level for a volume: a depth of 8 has 2 slices at
// level 2. A cube keeps its 6 faces.
uint32_t TextureImage::PartsOfLevel(uint32_t level) const {
  return m_uKind == TK_VOLUME ? Side(m_uDepth, level) : m_uKind == TK_CUBE ? 6 : 1;
}

// Finds one face or slice by skipping the larger levels and then the parts before it. Face 2 at
// level 1 of a 4 x 4 cube lies after six 4 x 4 faces and two 2 x 2 faces. Gives null without
// pixels or when index or level is out of range.
const uint8_t* TextureImage::GetLevelData(uint32_t index, uint32_t level) const {
  if (!m_pData || level >= std::max<uint32_t>(1, m_uMipCount) || index >= PartsOfLevel(level)) return nullptr;
  // Level 0 needs its own case because GetDataSize counts 0 levels as 1.
  const size_t above = level ? Corvane::GetDataSize(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, level) : 0;
  return m_pData + above + index * GetLevelSize(Side(m_uWidth, level), Side(m_uHeight, level), m_uFormat);
}

// Replaces the block with a new one whose bytes are all 0xFF. The description is set before the
// arguments are checked, so after bad arguments or a failed allocation the image has sides but a
// null m_pData, and that is what callers test.
void TextureImage::Create(uint32_t width, uint32_t height, uint32_t depth, uint32_t format, uint32_t kind,
                          uint32_t mipCount) {
  FreeBuffer();
  if (kind != TK_VOLUME) depth = 1;
  m_uWidth = uint16_t(std::min(width, 0xFFFFu));
  m_uHeight = uint16_t(std::min(height, 0xFFFFu));
  m_uDepth = uint16_t(std::min(depth, 0xFFFFu));
  m_uKind = uint8_t(kind);
  m_uFormat = uint8_t(format);
  // A count of 0 asks for the whole chain; 255 is the largest count the 8-bit field holds.
  const uint32_t requested = mipCount == 0 ? 255 : std::min(mipCount, 255u);
  m_uMipCount = uint8_t(std::min(GetMaxMipCount(m_uWidth, m_uHeight, m_uDepth, kind), requested));
  if (m_uWidth == 0 || m_uHeight == 0 || m_uDepth == 0 || format > TF_DXT5_NORMAL || kind > TK_CUBE) return;
  // An explicit count sizes the block even where the chain is shorter: 8 x 8 with 10 levels
  // records 4 but reserves 10. The block can therefore be larger than GetDataSize() says, never
  // smaller.
  const size_t size = Corvane::GetDataSize(m_uWidth, m_uHeight, m_uDepth, format, kind,
                                           mipCount == 0 ? m_uMipCount : requested);
  m_pData = new (std::nothrow) uint8_t[size];
  if (m_pData) std::memset(m_pData, 0xFF, size);
}

void TextureImage::Load2D(const Image* source, uint32_t format, uint32_t mipCount) {
  // Returning before Create keeps the present picture when the source is unusable.
  if (!source || !source->IsValidSource()) return;
  const uint32_t natural = source->GetChannels() == 3 ? TF_RGB : TF_RGBA;
  Create(source->GetWidth(), source->GetHeight(), 1, natural, TK_2D, mipCount);
  if (!m_pData) return;
  std::memcpy(m_pData, source->GetData(), source->GetDataSize());
  // Create has set up the levels, but so far just level 0 holds source pixels; the rest is filled
  // in here.
  ConvertLoaded(natural, format, mipCount, IsPowerOfTwo(m_uWidth) && IsPowerOfTwo(m_uHeight));
}

// Expects the six faces side by side in one strip, so a 64 high source must be 384 wide. Any other
// shape leaves the image as it was.
void TextureImage::LoadCUBE(const Image* source, uint32_t format, uint32_t mipCount) {
  if (!source || !source->IsValidSource()) return;
  const uint32_t side = source->GetHeight();
  if (source->GetWidth() != side * 6 || !IsPowerOfTwo(side)) return;
  const uint32_t natural = source->GetChannels() == 3 ? TF_RGB : TF_RGBA;
  Create(side, side, 1, natural, TK_CUBE, mipCount);
  if (!m_pData) return;
  const uint32_t ts = source->GetChannels();
  const size_t row = size_t(side) * ts;
  for (uint32_t face = 0; face < 6; ++face) {
    uint8_t* target = const_cast<uint8_t*>(GetLevelData(face, 0));
    // Rows of one face are not adjacent in the strip, so they are copied one at a time; face 2 of
    // a 64 high strip starts at texel 128 of each row.
    for (uint32_t r = 0; r < side; ++r)
      std::memcpy(target + r * row, source->GetData() + size_t(r) * source->GetWidth() * ts + face * row, row);
  }
  ConvertLoaded(natural, format, mipCount, true);
}

void TextureImage::ConvertLoaded(uint32_t natural, uint32_t format, uint32_t mipCount, bool mipsAllowed) {
  // Mip levels are always computed before block compression.
  const bool wantsMips = mipCount != 1;
  if (format != natural && format != TF_KEEP) {
    // GenerateMipmaps refuses compressed data, while Reformat compresses each level that exists,
    // so the chain has to be filled first.
    if (IsCompressedFormat(format) && mipsAllowed) {
      if (wantsMips) GenerateMipmaps(mipCount);
      Reformat(format);
    } else {
      // Reformat to an uncompressed format converts level 0 alone, so averaging the levels
      // beforehand would be wasted work.
      Reformat(format);
      if (wantsMips && mipsAllowed) GenerateMipmaps(mipCount);
    }
  } else if (wantsMips) {
    GenerateMipmaps(mipCount);
  }
}

// Cuts the source into a grid of tiles, read left to right and then down, and makes each tile a
// slice. Pixels left over when the sides do not divide evenly are ignored.
void TextureImage::Load3D(const Image* source, uint32_t tilesAcross, uint32_t tilesDown, uint32_t format,
                          uint32_t mipCount) {
  if (!source || !source->IsValidSource() || tilesAcross == 0 || tilesDown == 0) return;
  const uint32_t tw = source->GetWidth() / tilesAcross, th = source->GetHeight() / tilesDown;
  // One power-of-two side is enough to load, but GetMaxMipCount then allows a single level.
  if (tw == 0 || th == 0 || (!IsPowerOfTwo(tw) && !IsPowerOfTwo(th))) return;
  const uint32_t natural = source->GetChannels() == 3 ? TF_RGB : TF_RGBA;
  // Mip levels are built just when format names the source's own layout; a conversion or TF_KEEP
  // yields one level, and the GenerateMipmaps call at the end then returns at once.
  const uint32_t levels = format == natural ? mipCount : 1;
  Create(tw, th, tilesAcross * tilesDown, natural, TK_VOLUME, levels);
  if (!m_pData) return;
  const uint32_t ts = source->GetChannels();
  const size_t row = size_t(tw) * ts;
  for (uint32_t slice = 0; slice < m_uDepth; ++slice) {
    // With 4 tiles across, slice 5 is column 1 of tile row 1.
    const uint32_t column = slice % tilesAcross, tileRow = slice / tilesAcross;
    uint8_t* target = const_cast<uint8_t*>(GetLevelData(slice, 0));
    for (uint32_t r = 0; r < th; ++r) {
      const size_t sourceRow = size_t(tileRow) * th + r;
      std::memcpy(target + r * row, source->GetData() + (sourceRow * source->GetWidth() + size_t(column) * tw) * ts,
                  row);
    }
  }
  if (format != TF_KEEP) Reformat(format);
  GenerateMipmaps(levels);
}

// Copies the last byte of each texel in other into the alpha here: its alpha with four channels,
// its blue for TF_RGB. Both must be uncompressed 2D images of equal sides. Just level 0 is
// written, so smaller levels keep their alpha until GenerateMipmaps runs again.
void TextureImage::LoadAsAlpha(const TextureImage* other) {
  if (!other || m_uKind != TK_2D || other->m_uKind != TK_2D) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::LoadAsAlpha(230)->ERROR: %s", "%s", "Invalid type");
    return;
  }
  if (m_uWidth != other->m_uWidth || m_uHeight != other->m_uHeight) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::LoadAsAlpha(235)->ERROR: %s", "%s", "Invalid dimensions");
    return;
  }
  if (IsCompressedFormat(m_uFormat) || IsCompressedFormat(other->m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::LoadAsAlpha(240)->ERROR: %s", "%s", "Invalid Format");
    return;
  }
  if (m_uFormat == TF_RGB) Reformat(TF_RGBA);
  // The format is tested again because Reformat reports no failure; writing a fourth byte into
  // three-byte texels would run past the block.
  if (m_uFormat == TF_RGB || !m_pData || !other->m_pData) return;
  const uint32_t otherSize = TexelSize(other->m_uFormat);
  const size_t count = size_t(m_uWidth) * m_uHeight;
  for (size_t i = 0; i < count; ++i) m_pData[i * 4 + 3] = other->m_pData[i * otherSize + otherSize - 1];
}

// Scales level 0 of each part into a temporary image and rebuilds the smaller levels from it. Zero
// or oversized sides and a failed allocation leave the image alone.
void TextureImage::Resize(uint32_t width, uint32_t height, uint32_t depth) {
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Resize(267)->ERROR: %s", "%s", "Invalid Format");
    return;
  }
  if (!m_pData || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return;
  // A depth of 0 keeps the slices of a volume; the other kinds have a depth of 1.
  if (m_uKind != TK_VOLUME || depth == 0) depth = m_uKind == TK_VOLUME ? m_uDepth : 1;
  const uint32_t levels = m_uMipCount;
  TextureImage resized;
  resized.Create(width, height, depth, m_uFormat, m_uKind, levels);
  if (!resized.m_pData) return;
  const uint32_t parts = m_uKind == TK_CUBE ? 6 : m_uKind == TK_VOLUME ? depth : 1;
  // Shrinking a volume skips slices instead of mixing them: 8 slices to 4 gives a ratio of 2 and
  // takes slices 0, 2, 4 and 6.
  const uint32_t ratio = m_uKind == TK_VOLUME ? m_uDepth / depth : 1;
  for (uint32_t part = 0; part < parts; ++part)
    ResizeBuffer(m_uFormat, m_uWidth, m_uHeight, width, height, GetLevelData(part * ratio, 0),
                 const_cast<uint8_t*>(resized.GetLevelData(part, 0)));
  TakeBuffer(resized);
  // Has to follow TakeBuffer, as it works on this image's new sides. The old level count is a wish
  // that the new sides may cut down.
  GenerateMipmaps(levels);
}

// Converts into a temporary image and takes it over once all parts have succeeded. Compressed data
// cannot be a source.
void TextureImage::Reformat(uint32_t format) {
  if (format == m_uFormat) return;
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Reformat(308)->ERROR: %s", "%s", "Invalid Format");
    return;
  }
  if (!m_pData || format > TF_DXT5_NORMAL) return;
  TextureImage converted;
  converted.Create(m_uWidth, m_uHeight, m_uDepth, format, m_uKind, m_uMipCount);
  if (!converted.m_pData) return;
  const bool compressed = IsCompressedFormat(format);
  // A compressed target needs each level converted now, since none can be computed later.
  // Otherwise level 0 is enough and the rest is averaged from it, which loses any edits made to
  // smaller levels.
  const uint32_t levels = compressed ? m_uMipCount : 1;
  bool ok = true;
  for (uint32_t level = 0; level < levels && ok; ++level)
    for (uint32_t part = 0; part < PartsOfLevel(level) && ok; ++part)
      ok = ReformatBuffer(m_uFormat, format, Side(m_uWidth, level), Side(m_uHeight, level), GetLevelData(part, level),
                          const_cast<uint8_t*>(converted.GetLevelData(part, level)));
  // A failed conversion keeps the image as it was.
  if (!ok) return;
  TakeBuffer(converted);
  if (!compressed) GenerateMipmaps(m_uMipCount);
}

// Fills the levels below level 0, each from the one above it. A count of 0 means the full chain
// and 1 does nothing; larger counts are cut to what the sides allow. Run it again after changing
// level 0, since pasting and filling do not touch the smaller levels.
void TextureImage::GenerateMipmaps(uint32_t mipCount) {
  if (mipCount == 1) return;
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GenerateMipmaps(377)->ERROR: %s", "%s", "Invalid Format");
    return;
  }
  if (!m_pData) return;
  const uint32_t count = std::min(mipCount == 0 ? 255u : mipCount, GetMaxMipCount(m_uWidth, m_uHeight, m_uDepth, m_uKind));
  const size_t oldSize = GetDataSize();
  const size_t newSize = Corvane::GetDataSize(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, count);
  TextureImage grown;
  TextureImage* target = this;
  // An equal size means the level count is unchanged, so the levels can be overwritten in place.
  if (newSize != oldSize) {
    grown.Create(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, count);
    if (!grown.m_pData) {
      // The old block still starts with a valid level 0, so the image lives on with that one
      // level.
      m_uMipCount = 1;
      return;
    }
    // Just level 0 is carried over; the loop below computes the others.
    std::memcpy(grown.m_pData, m_pData, Corvane::GetDataSize(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, 1));
    target = &grown;
  }
  target->m_uMipCount = uint8_t(count);
  uint8_t* scratch = nullptr;
  for (uint32_t level = 0; level + 1 < count; ++level) {
    const uint32_t w = Side(m_uWidth, level), h = Side(m_uHeight, level);
    if (m_uKind != TK_VOLUME) {
      for (uint32_t part = 0; part < target->PartsOfLevel(level); ++part)
        MipmapBuffer(target->GetLevelData(part, level), h, m_uFormat, w,
                     const_cast<uint8_t*>(target->GetLevelData(part, level + 1)));
      continue;
    }
    // Slices of the next level. Each comes from two slices here: at a depth of 8, slice 3 comes
    // from slices 6 and 7.
    const uint32_t slices = Side(m_uDepth, level + 1);
    for (uint32_t slice = 0; slice < slices; ++slice) {
      uint8_t* out = const_cast<uint8_t*>(target->GetLevelData(slice, level + 1));
      MipmapBuffer(target->GetLevelData(slice * 2, level), h, m_uFormat, w, out);
      // With at least 2 slices below, this level has twice as many or more, so slice * 2 + 1
      // exists. A depth already at 1 has no second slice to mix in.
      if (slices > 1) {
        // Allocated on first need and sized for level 0 at 4 bytes a texel, so it fits each
        // smaller level too.
        if (!scratch) scratch = new (std::nothrow) uint8_t[size_t(m_uWidth) * m_uHeight * 4];
        // Without the scratch block the slice keeps the mean of its first source slice alone.
        if (!scratch) continue;
        MipmapBuffer(target->GetLevelData(slice * 2 + 1, level), h, m_uFormat, w, scratch);
        BlendBuffer(m_uFormat, Side(m_uWidth, level + 1), Side(m_uHeight, level + 1), scratch, out);
      }
    }
  }
  delete[] scratch;
  if (target != this) TakeBuffer(grown);
}

// A wrong kind is logged, whereas a missing level or an image without pixels just gives null.
const uint8_t* TextureImage::GetImage(uint32_t level) const {
  if (m_uKind != TK_2D) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetImage(457)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return GetLevelData(0, level);
}

// The writable twin; the cast is sound because the image itself is not const here. Edits to a
// level do not reach the smaller ones.
uint8_t* TextureImage::GetImage(uint32_t level) {
  if (m_uKind != TK_2D) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetImage(475)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return const_cast<uint8_t*>(GetLevelData(0, level));
}

// face must be 0 to 5, else the result is null.
const uint8_t* TextureImage::GetCubeFace(uint32_t face, uint32_t level) const {
  if (m_uKind != TK_CUBE) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetCubeFace(493)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return GetLevelData(face, level);
}

uint8_t* TextureImage::GetCubeFace(uint32_t face, uint32_t level) {
  if (m_uKind != TK_CUBE) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetCubeFace(514)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return const_cast<uint8_t*>(GetLevelData(face, level));
}

// The limit on slice depends on level: a depth of 8 has slices 0 to 7 at level 0 but just 0 and 1
// at level 2.
const uint8_t* TextureImage::GetSlice(uint32_t slice, uint32_t level) const {
  if (m_uKind != TK_VOLUME) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetSlice(535)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return GetLevelData(slice, level);
}

uint8_t* TextureImage::GetSlice(uint32_t slice, uint32_t level) {
  if (m_uKind != TK_VOLUME) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetSlice(556)->ERROR: %s", "%s", "Invalid type");
    return nullptr;
  }
  return const_cast<uint8_t*>(GetLevelData(slice, level));
}

// Pastes at the source's own size, which spares the scaling; a null source is ignored.
void TextureImage::LoadSubImage(int32_t x, int32_t y, const TextureImage* source) {
  if (source) LoadSubImageEx(x, y, source->m_uWidth, source->m_uHeight, source);
}

// Pastes level 0 of source, scaled to width x height, at x, y. Parts outside the target are
// clipped, so x and y may be negative. In a cube or volume it reads and writes the first face or
// slice, as no part offset is added.
void TextureImage::LoadSubImageEx(int32_t x, int32_t y, uint32_t width, uint32_t height, const TextureImage* source) {
  if (IsCompressedFormat(m_uFormat) || (source && IsCompressedFormat(source->m_uFormat))) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::LoadSubImageEx(582)->ERROR: %s", "%s",
           "This method doesn't work on compressed images");
    return;
  }
  if (!source || !source->m_pData || !m_pData || width == 0 || height == 0) return;
  const uint32_t ts = TexelSize(m_uFormat), ss = TexelSize(source->m_uFormat);
  // A three-channel source leaves the target's alpha as it is; a four-channel one loses its alpha
  // in a TF_RGB target.
  const uint32_t channels = std::min(ts, ss);
  // Red and blue trade places just when one side alone is TF_BGRA.
  const bool swap = (m_uFormat == TF_BGRA) != (source->m_uFormat == TF_BGRA);
  const bool sameSize = width == source->m_uWidth && height == source->m_uHeight;
  for (uint32_t j = 0; j < height; ++j) {
    // The sum is made in 64 bits because j is unsigned: y = -3 with j = 5 must give 2, and a
    // negative sum must stay negative for the clip test.
    const int64_t ty = int64_t(y) + j;
    if (ty < 0 || ty >= m_uHeight) continue;
    // Nearest lower source row: a source 4 high pasted 8 high reads row 2 for j = 5. Equal sizes
    // skip the float arithmetic.
    const uint32_t sy = sameSize ? j : std::min<uint32_t>(source->m_uHeight - 1, uint32_t(float(j) * source->m_uHeight / height));
    for (uint32_t i = 0; i < width; ++i) {
      const int64_t tx = int64_t(x) + i;
      if (tx < 0 || tx >= m_uWidth) continue;
      const uint32_t sx = sameSize ? i : std::min<uint32_t>(source->m_uWidth - 1, uint32_t(float(i) * source->m_uWidth / width));
      const uint8_t* in = source->m_pData + (size_t(sy) * source->m_uWidth + sx) * ss;
      uint8_t* out = m_pData + (size_t(ty) * m_uWidth + size_t(tx)) * ts;
      for (uint32_t k = 0; k < channels; ++k) out[k] = in[swap && k < 3 ? 2 - k : k];
    }
  }
}

// Passes index 0, so a cube or volume gives from its first face or slice.
void TextureImage::GetSubImage(uint32_t x, uint32_t y, uint32_t width, uint32_t height, TextureImage** out) const {
  GetSubImageEx(x, y, 0, width, height, out);
}

// Copies a rectangle of level 0 into a new single-level 2D image that the caller then owns. *out
// is written on success alone, so the caller should set it to null beforehand to notice a failure.
void TextureImage::GetSubImageEx(uint32_t x, uint32_t y, uint32_t index, uint32_t width, uint32_t height,
                                 TextureImage** out) const {
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetSubImageEx(642)->ERROR: %s", "%s",
           "This method doesn't work on compressed images");
    return;
  }
  if (!out) return;
  const uint8_t* level = GetLevelData(m_uKind == TK_2D ? 0 : index, 0);
  // The 64-bit sums keep a huge x plus width from wrapping round to a small number and passing the
  // test. A null level also covers a face or slice that does not exist.
  if (!level || width == 0 || height == 0 || uint64_t(x) + width > m_uWidth || uint64_t(y) + height > m_uHeight ||
      (m_uKind == TK_2D && index != 0)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::GetSubImageEx(650)->ERROR: %s", "%s", "Rectangle outside the image");
    return;
  }
  TextureImage* image = New();
  image->Create(width, height, 1, m_uFormat, TK_2D, 1);
  if (!image->m_pData) {
    image->Delete();
    return;
  }
  const uint32_t ts = TexelSize(m_uFormat);
  for (uint32_t r = 0; r < height; ++r)
    std::memcpy(image->m_pData + size_t(r) * width * ts, level + (size_t(y + r) * m_uWidth + x) * ts, size_t(width) * ts);
  *out = image;
}

// Copies all levels into an image the caller owns. It is returned even when its allocation failed,
// so the copy may lack pixels; a source without pixels but with valid sides gives a copy filled
// with 0xFF.
TextureImage* TextureImage::Clone() const {
  TextureImage* image = New();
  image->Create(m_uWidth, m_uHeight, m_uDepth, m_uFormat, m_uKind, m_uMipCount);
  if (image->m_pData && m_pData) std::memcpy(image->m_pData, m_pData, GetDataSize());
  return image;
}

// Asks callback for the colour of each texel of level 0. The callback may fill the given vector or
// return another; null leaves the texel unchanged.
void TextureImage::Fill2D(FillCallback callback) {
  if (m_uKind != TK_2D) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Fill2D(690)->ERROR: %s", "%s", "Invalid texture type");
    return;
  }
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Fill2D(692)->ERROR: %s", "%s", "Doesn't works for compressed textures");
    return;
  }
  if (!m_pData || !callback) return;
  const uint32_t ts = TexelSize(m_uFormat);
  for (uint32_t y = 0; y < m_uHeight; ++y)
    for (uint32_t x = 0; x < m_uWidth; ++x) {
      // Coordinates mark the texel's corner and never reach 1: a width of 4 gives 0, 0.25, 0.5 and
      // 0.75.
      const float coordinates[3] = {float(x) / m_uWidth, float(y) / m_uHeight, 0.0f};
      Vector4 result;
      if (const Vector4* c = callback(&result, coordinates))
        StoreTexel(m_pData + (size_t(y) * m_uWidth + x) * ts, m_uFormat, *c, ClampByte);
    }
}

// Works like Fill2D with a third coordinate, slice over depth, so 4 slices give 0 to 0.75. Smaller
// levels are left as they were.
void TextureImage::Fill3D(FillCallback callback) {
  if (m_uKind != TK_VOLUME) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Fill3D(736)->ERROR: %s", "%s", "Invalid texture type");
    return;
  }
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::Fill3D(738)->ERROR: %s", "%s", "Doesn't works for compressed textures");
    return;
  }
  if (!m_pData || !callback) return;
  const uint32_t ts = TexelSize(m_uFormat);
  for (uint32_t z = 0; z < m_uDepth; ++z) {
    uint8_t* slice = const_cast<uint8_t*>(GetLevelData(z, 0));
    for (uint32_t y = 0; y < m_uHeight; ++y)
      for (uint32_t x = 0; x < m_uWidth; ++x) {
        const float coordinates[3] = {float(x) / m_uWidth, float(y) / m_uHeight, float(z) / m_uDepth};
        Vector4 result;
        if (const Vector4* c = callback(&result, coordinates))
          StoreTexel(slice + (size_t(y) * m_uWidth + x) * ts, m_uFormat, *c, ClampByte);
      }
  }
}

// Gives callback a direction for each texel of level 0 instead of a position in the picture. Faces
// 0 and 1 point along x, 2 and 3 along y, 4 and 5 along z, the odd one of each pair to the
// negative side.
void TextureImage::FillCUBE(FillCallback callback) {
  if (m_uKind != TK_CUBE) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::FillCUBE(806)->ERROR: %s", "%s", "Invalid texture type");
    return;
  }
  if (IsCompressedFormat(m_uFormat)) {
    CV_LOG(LOG_ERROR, "Corvane::TextureImage::FillCUBE(808)->ERROR: %s", "%s",
           "Doesn't works for compressed textures");
    return;
  }
  if (!m_pData || !callback) return;
  const uint32_t ts = TexelSize(m_uFormat);
  for (uint32_t face = 0; face < 6; ++face) {
    uint8_t* data = const_cast<uint8_t*>(GetLevelData(face, 0));
    const float s = (face & 1) ? -1.0f : 1.0f;
    for (uint32_t y = 0; y < m_uHeight; ++y)
      for (uint32_t x = 0; x < m_uWidth; ++x) {
        const float u = 2.0f * x / m_uWidth - 1.0f, v = 2.0f * y / m_uHeight - 1.0f;
        // The main component falls from 1 at the middle to 0 at distance 1 and below 0 in the
        // corners: u = v = -1 gives about -0.41 on an even face. The middle of face 1 gives (-1,
        // 0, 0). The vector is not normalized, so a callback that needs unit length must do that
        // itself.
        const float n = s * (1.0f - std::sqrt(u * u + v * v));
        float coordinates[3];
        if (face < 2) {
          coordinates[0] = n, coordinates[1] = v, coordinates[2] = u;
        } else if (face < 4) {
          coordinates[0] = v, coordinates[1] = n, coordinates[2] = u;
        } else {
          coordinates[0] = u, coordinates[1] = v, coordinates[2] = n;
        }
        Vector4 result;
        if (const Vector4* c = callback(&result, coordinates))
          StoreTexel(data + (size_t(y) * m_uWidth + x) * ts, m_uFormat, *c, CubeByte);
      }
  }
}

}  // namespace Corvane
