#include "engine/render/ImageLoaderPNG.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/render/Image.h"

namespace Corvane {

namespace {

// Everything the decode shares with libpng's callbacks; kept in memory (not
// registers) so it survives the jump back from an error.
struct PngDecode {
  const uint8_t* pData;
  size_t uSize;
  size_t uOffset;
  png_bytep* apRows;
  Image* pImage;
  int iError;  // 0 none, 1 library error, 113 16-bit, 192 unsupported type, 210 too short, 300 no memory
  char sMessage[128];
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_io_ptr(png));
  // Reading past the file fails the decode.
  if (length > decode->uSize - decode->uOffset) png_error(png, "Read past the end of the file");
  std::memcpy(out, decode->pData + decode->uOffset, length);
  decode->uOffset += length;
}

void OnError(png_structp png, png_const_charp message) {
  PngDecode* decode = static_cast<PngDecode*>(png_get_error_ptr(png));
  std::snprintf(decode->sMessage, sizeof(decode->sMessage), "%s", message ? message : "");
  decode->iError = 1;
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Plain C frame: the only frame between setjmp and libpng, holding nothing
// that needs a destructor.
void Decode(PngDecode* decode) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, decode, OnError, OnWarning);
  if (!png) return;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_user_limits(png, Image::MAX_SIDE, Image::MAX_SIDE);
  png_set_read_fn(png, decode, ReadFromMemory);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (bitDepth == 16) {
    decode->iError = 113;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  if (colorType != PNG_COLOR_TYPE_GRAY && colorType != PNG_COLOR_TYPE_PALETTE && colorType != PNG_COLOR_TYPE_RGB &&
      colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
    decode->iError = 192;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  double gamma = 0.0;
  if (png_get_gAMA(png, info, &gamma)) png_set_gamma(png, 2.2, gamma);
  if (colorType == PNG_COLOR_TYPE_GRAY) {
    // Grey levels spread over 0..255 (k x 255 / (2^depth - 1)), then as R, G, B.
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  } else if (colorType == PNG_COLOR_TYPE_PALETTE) {
    png_set_palette_to_rgb(png);
  }
  // Palette and grey transparency is not used.
  if (colorType != PNG_COLOR_TYPE_RGB_ALPHA && png_get_valid(png, info, PNG_INFO_tRNS)) png_set_strip_alpha(png);
  png_read_update_info(png, info);
  const uint32_t channels = png_get_channels(png, info);
  if ((channels != 3 && channels != 4) || png_get_rowbytes(png, info) != size_t(width) * channels) {
    decode->iError = 192;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  // Deflate packs at most about 1032 bytes into one: a file far too short for
  // its rows is refused before the picture is allocated.
  if (size_t(height) * png_get_rowbytes(png, info) / 1100 > decode->uSize) {
    decode->iError = 210;
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  decode->pImage = Image::New();
  decode->apRows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!decode->apRows || !decode->pImage->Allocate(width, height, channels)) {
    png_destroy_read_struct(&png, &info, nullptr);
    decode->iError = 300;
    return;
  }
  for (png_uint_32 y = 0; y < height; ++y) decode->apRows[y] = decode->pImage->GetData() + size_t(y) * width * channels;
  png_read_image(png, decode->apRows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
}

}  // namespace

Image* ImageLoaderPNG::Load(const uint8_t* data, size_t size) {
  if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
  PngDecode decode{};
  decode.pData = data;
  decode.uSize = size;
  decode.uOffset = 8;
  Decode(&decode);
  std::free(decode.apRows);
  if (decode.iError == 0 && decode.pImage) return decode.pImage;
  if (decode.pImage) decode.pImage->Delete();
  switch (decode.iError) {
    case 113:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Load(113)->ERROR: %s", "%s", "16-bit PNG not supported");
      break;
    case 192:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Load(192)->ERROR: %s", "%s", "16-bit PNG not supported");
      break;
    case 210:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Load(210)->ERROR: %s", "%s", "PNG file too short for its size");
      break;
    case 300:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Load(200)->ERROR: %s", "%s", "Out of memory");
      break;
    default:
      CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Load(220)->ERROR: %s", "Damaged PNG file: %s", decode.sMessage);
      break;
  }
  return nullptr;
}

bool ImageLoaderPNG::Save(const char* name, const Image* image) {
  CV_LOG(LOG_ERROR, "Corvane::ImageLoaderPNG::Save(295)->ERROR: %s", "%s", "Not implemented");
  return false;
}

}  // namespace Corvane
