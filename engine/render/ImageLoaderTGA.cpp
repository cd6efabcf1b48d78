/*
 * Turns TGA bytes into a picture with its top row first, and pictures back into TGA bytes. Load
 * reads the 18-byte header, refuses what it cannot convert, steps over the id and the colour map
 * to the pixel data, and checks the length before it allocates. Plain and run-length data share
 * one converter, which reorders B, G, R colours to R, G, B; bottom-up pictures are flipped last.
 * Save takes its bytes from Encode and writes them under a name that has passed the data folder
 * check. A failed Load deletes the picture it had begun and returns null.
 */
#include "engine/render/ImageLoaderTGA.h"

#include <cstring>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/render/Image.h"
#include "engine/resources/filesystem/DataPath.h"

namespace Corvane {

namespace {

// Low byte first, built from single bytes, so neither the byte order of the machine nor the
// alignment of p matters.
uint32_t Read16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

void Truncated() { CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Load(80)->ERROR: %s", "%s", "Truncated TGA file"); }

}  // namespace

Image* ImageLoaderTGA::Load(const uint8_t* data, size_t size) {
  if (!data || size < 18) {
    Truncated();
    return nullptr;
  }
  const uint32_t idLength = data[0], mapType = data[1], type = data[2];
  const uint32_t mapLength = Read16(data + 5), mapEntryBits = data[7];
  const uint32_t width = Read16(data + 12), height = Read16(data + 14), depth = data[16], descriptor = data[17];
  const bool mapped = type == 1 || type == 9, trueColour = type == 2 || type == 10, grey = type == 3 || type == 11;
  if (!mapped && !trueColour && !grey) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Load(90)->ERROR: %s", "unknown TGA image type %i", int(type));
    return nullptr;
  }
  // Depths this reader can turn into texels; anything else is refused.
  const bool depthOk = mapped ? depth == 8 && (mapEntryBits == 24 || mapEntryBits == 32) && mapLength > 0
                       : trueColour ? depth == 16 || depth == 24 || depth == 32
                                    : depth == 8 || depth == 16;
  if (!depthOk || width == 0 || height == 0 || width > Image::MAX_SIDE || height > Image::MAX_SIDE) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Load(95)->ERROR: %s", "Unsupported TGA image (%ux%u, %u bits)", width,
           height, depth);
    return nullptr;
  }
  // The pixel data follows the header, an id of 0 to 255 bytes and the colour map, if there is
  // one.
  size_t offset = 18 + idLength;
  const uint8_t* map = nullptr;
  const uint32_t mapEntryBytes = mapEntryBits / 8;
  // A map can also come with a true-colour or grey picture; its bytes are then stepped over and
  // not used.
  if (mapType != 0) {
    map = data + offset;
    offset += size_t(mapLength) * mapEntryBytes;
  }
  // This must come before the length check below: with offset past size, size - offset would wrap
  // to a huge number and let a short file through.
  if (offset > size) {
    Truncated();
    return nullptr;
  }
  const uint32_t texelIn = depth / 8;
  // Grey keeps its one or two bytes. Mapped (8 bits), 16-bit and 24-bit texels become 3 bytes, and
  // only 32-bit true colour becomes 4, so the fourth byte of a 32-bit map entry is dropped.
  const uint32_t texelOut = grey ? texelIn : depth < 25 ? 3 : 4;
  // The least the pixel data can take (a run-length packet holds at most 128
  // texels), checked before the picture is allocated.
  const size_t texels = size_t(width) * height;
  // For example, 300 run-length texels of 24 bits need at least (300 + 127) / 128 = 3 packets of 1
  // + 3 bytes, which is 12 bytes.
  const size_t least = type < 9 ? texels * texelIn : (texels + 127) / 128 * (1 + texelIn);
  if (size - offset < least) {
    Truncated();
    return nullptr;
  }
  Image* image = Image::New();
  if (!image->Allocate(width, height, texelOut)) {
    image->Delete();
    return nullptr;
  }
  uint8_t* out = image->GetData();
  const size_t count = size_t(width) * height;
  bool badIndex = false;
  // Writes one output texel from one file texel. A bad colour index cannot end Load from in here,
  // so it is only noted in badIndex and the picture is thrown away after the decode.
  auto convert = [&](const uint8_t* in, uint8_t* texel) {
    if (mapped) {
      if (!map || in[0] >= mapLength) {
        badIndex = true;
        return;
      }
      const uint8_t* entry = map + size_t(in[0]) * mapEntryBytes;
      texel[0] = entry[2], texel[1] = entry[1], texel[2] = entry[0];
    } else if (grey) {
      std::memcpy(texel, in, texelIn);
    } else if (depth == 16) {
      // Five bits for each colour, moved to the top of a byte: 0x7C00 gives red 0xF8 (248), green
      // 0 and blue 0. Full intensity is therefore 248, not 255, and bit 15 is ignored.
      const uint32_t v = Read16(in);
      texel[0] = uint8_t((v >> 7) & 0xF8), texel[1] = uint8_t((v >> 2) & 0xF8), texel[2] = uint8_t((v & 0x1F) << 3);
    } else {
      texel[0] = in[2], texel[1] = in[1], texel[2] = in[0];
      if (depth == 32) texel[3] = in[3];
    }
  };
  const uint8_t* in = data + offset;
  const uint8_t* end = data + size;
  size_t written = 0;
  if (type < 9) {
    if (size_t(end - in) / texelIn < count) {
      image->Delete();
      Truncated();
      return nullptr;
    }
    for (; written < count; ++written, in += texelIn) convert(in, out + written * texelOut);
  } else {
    while (written < count) {
      if (in >= end) break;
      const uint32_t header = *in++;
      // The low seven bits hold the length less one and the top bit marks a repeated texel: 0x82
      // is one texel used three times, 0x02 is three separate texels.
      size_t run = (header & 0x7F) + 1;
      // A last packet that runs past the picture is cut to the texels still missing, so nothing is
      // written behind the buffer.
      if (run > count - written) run = count - written;
      if (header & 0x80) {
        // The texel is converted once, and the converted bytes are then copied for the rest of the
        // run.
        if (size_t(end - in) < texelIn) break;
        convert(in, out + written * texelOut);
        for (size_t i = 1; i < run; ++i)
          std::memcpy(out + (written + i) * texelOut, out + written * texelOut, texelOut);
        in += texelIn;
        written += run;
      } else {
        if (size_t(end - in) / texelIn < run) break;
        for (size_t i = 0; i < run; ++i, in += texelIn) convert(in, out + (written + i) * texelOut);
        written += run;
      }
    }
    // Each break above leaves written short of count, so data that ends early is reported here.
    if (written < count) {
      image->Delete();
      Truncated();
      return nullptr;
    }
  }
  if (badIndex) {
    image->Delete();
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Load(100)->ERROR: %s", "%s", "Colour index outside the colour map");
    return nullptr;
  }
  // Bit 5 clear: the origin is at the bottom; the result is always top-down.
  if (!(descriptor & 0x20)) {
    const size_t row = size_t(width) * texelOut;
    // Swaps rows from the outside in; with 5 rows, 0 and 4 then 1 and 3 change places and the
    // middle row stays.
    for (uint32_t y = 0; y < height / 2; ++y) {
      uint8_t* a = out + y * row;
      uint8_t* b = out + (height - 1 - y) * row;
      for (size_t i = 0; i < row; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i], b[i] = t;
      }
    }
  }
  return image;
}

bool ImageLoaderTGA::Encode(const Image* image, std::string& out) {
  // Grey pictures of one or two channels are refused, though Load can return them; out is left as
  // it was.
  if (!image || !image->GetData() || image->GetChannels() < 3 || image->GetBitsPerChannel() != 8) return false;
  const uint32_t channels = image->GetChannels();
  out.assign(18, '\0');
  // Type 2 is plain true colour. The zero bytes left in the header mean no id and no colour map,
  // so the texels start right at byte 18.
  out[2] = 2;
  out[12] = char(image->GetWidth() & 0xFF), out[13] = char(image->GetWidth() >> 8);
  out[14] = char(image->GetHeight() & 0xFF), out[15] = char(image->GetHeight() >> 8);
  out[16] = char(channels * 8);
  // Bit 0x20 is set in both cases. It is the one Load tests, so a saved picture is read back
  // without a flip.
  out[17] = char(channels == 4 ? 0xA0 : 0x20);
  const size_t count = size_t(image->GetWidth()) * image->GetHeight();
  out.reserve(18 + count * channels);
  const uint8_t* texel = image->GetData();
  for (size_t i = 0; i < count; ++i, texel += channels) {
    out.push_back(char(texel[2]));
    out.push_back(char(texel[1]));
    out.push_back(char(texel[0]));
    if (channels == 4) out.push_back(char(texel[3]));
  }
  return true;
}

bool ImageLoaderTGA::Save(const char* name, const Image* image) {
  std::string bytes;
  if (!Encode(image, bytes)) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Save(112)->ERROR: %s", "%s", "Invalid image");
    return false;
  }
  IFileAccess* files = GetFileAccess();
  // Only names inside the data folder: the fixed files outside it are not pictures.
  std::string canonical;
  const char* reason = nullptr;
  // The order matters: CanonicalDataName has to fill canonical before WriteWholeFile uses it, and
  // a refused name stops the chain before anything is written.
  if (!files || !name || !CanonicalDataName(name, canonical, &reason) || !files->WriteWholeFile(canonical.c_str(), bytes)) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderTGA::Save(131)->ERROR: %s", "Cannot open file -> %s", name ? name : "");
    return false;
  }
  return true;
}

}  // namespace Corvane
