/*
 * Turns JPEG bytes into three-channel images and back with libjpeg. Load and the member Encode
 * each fill a plain struct and hand it to a C-style function that runs the library; the outcome,
 * the image or output buffer and the error text come back through that struct. Library errors
 * leave by longjmp, which runs no destructors, so objects that need one stay with the caller,
 * outside the jumped frame. Save checks the image, encodes it in memory and only then writes the
 * file.
 */
#include "engine/render/ImageLoaderJPEG.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/render/Image.h"
#include "engine/resources/filesystem/DataPath.h"

namespace Corvane {

namespace {

// The library's error manager extended with the jump back into our decode.
struct JpegError {
  // Must stay the first member: the library hands back a pointer to mgr, and OnErrorExit casts it
  // to the whole struct to reach jump and sMessage.
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char sMessage[JMSG_LENGTH_MAX];
};

// The library cannot go on after a fatal error, so this must not return to it. The text is
// formatted before the jump because the landing code destroys info.
void OnErrorExit(j_common_ptr info) {
  JpegError* error = reinterpret_cast<JpegError*>(info->err);
  info->err->format_message(info, error->sMessage);
  std::longjmp(error->jump, 1);
}

void OnMessage(j_common_ptr, int) {}

// Warnings that the picture's data is cut or damaged: the library would go on
// and fill the missing texels with grey, so the decode ends as a failure.
void OnDecodeMessage(j_common_ptr info, int level) {
  // Warnings come with level -1, trace messages with 0 or more. Warnings other than those listed
  // let the decode go on.
  if (level >= 0) return;
  switch (info->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_ARITH_BAD_CODE:
      OnErrorExit(info);
      break;
    default:
      break;
  }
}

struct JpegDecode {
  const uint8_t* pData;
  size_t uSize;
  Image* pImage;
  int iResult;  // 0 failed, 1 done, 2 no header, 3 too large
  JpegError error;
};

// Plain C frame between setjmp and the library: nothing here needs a destructor.
void Decode(JpegDecode* decode) {
  jpeg_decompress_struct info;
  info.err = jpeg_std_error(&decode->error.mgr);
  decode->error.mgr.error_exit = OnErrorExit;
  decode->error.mgr.emit_message = OnDecodeMessage;
  // setjmp gives 0 when called directly and 1 when OnErrorExit jumps back, so a fatal error in the
  // library calls below ends up here. An image already made stays in decode->pImage for Load to
  // delete.
  if (setjmp(decode->error.jump)) {
    jpeg_destroy_decompress(&info);
    decode->iResult = 0;
    return;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, decode->pData, static_cast<unsigned long>(decode->uSize));
  jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&info, JPEG_APP0 + m, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    decode->iResult = 2;
    return;
  }
  // Every 8 x 8 block takes some bits: a file far too short for its size
  // (which would decode as grey past its end) is refused before allocating.
  if (info.image_width == 0 || info.image_height == 0 || info.image_width > Image::MAX_SIDE ||
      info.image_height > Image::MAX_SIDE || size_t(info.image_width) * info.image_height / 4096 > decode->uSize) {
    // By this test 8192 x 8192 texels need at least 16384 bytes of file, while pictures under 4096
    // texels pass its size rule, as the division gives 0.
    jpeg_destroy_decompress(&info);
    decode->iResult = 3;
    return;
  }
  // Grey and colour files alike come out as R, G, B.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  decode->pImage = Image::New();
  if (info.output_components != 3 || !decode->pImage->Allocate(info.output_width, info.output_height, 3)) {
    jpeg_destroy_decompress(&info);
    decode->iResult = 0;
    return;
  }
  const size_t stride = size_t(info.output_width) * 3;
  while (info.output_scanline < info.output_height) {
    // The library advances output_scanline with each read, so it both places the row and ends the
    // loop.
    JSAMPROW row = decode->pImage->GetData() + size_t(info.output_scanline) * stride;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  decode->iResult = 1;
}

struct JpegEncode {
  const Image* pImage;
  int iQuality;
  unsigned char* pOut;
  unsigned long uOutSize;
  bool bDone;
  JpegError error;
};

void Encode(JpegEncode* encode) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&encode->error.mgr);
  encode->error.mgr.error_exit = OnErrorExit;
  encode->error.mgr.emit_message = OnMessage;
  if (setjmp(encode->error.jump)) {
    jpeg_destroy_compress(&info);
    return;
  }
  jpeg_create_compress(&info);
  // pOut starts null and uOutSize 0, which makes the library allocate and grow the buffer itself.
  jpeg_mem_dest(&info, &encode->pOut, &encode->uOutSize);
  info.image_width = encode->pImage->GetWidth();
  info.image_height = encode->pImage->GetHeight();
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, encode->iQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t stride = size_t(info.image_width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(encode->pImage->GetData() + size_t(info.next_scanline) * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out the remaining data and sets the final size, so bDone must come after it.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  encode->bDone = true;
}

}  // namespace

Image* ImageLoaderJPEG::Load(const uint8_t* data, size_t size) {
  if (!data || size == 0) return nullptr;
  JpegDecode decode{};
  decode.pData = data;
  decode.uSize = size;
  Decode(&decode);
  if (decode.iResult == 1) return decode.pImage;
  if (decode.pImage) decode.pImage->Delete();
  // For result 0, an empty message means that the library raised no error and the failure came
  // from the component or allocation check.
  if (decode.iResult == 3)
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderJPEG::Load(90)->ERROR: %s", "%s", "JPEG image too large for its file");
  else if (decode.iResult == 0)
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderJPEG::Load(95)->ERROR: %s", "Damaged JPEG file: %s",
           decode.error.sMessage[0] ? decode.error.sMessage : "unsupported colours");
  return nullptr;
}

bool ImageLoaderJPEG::Encode(const Image* image, int quality, std::string& out) {
  if (!image || !image->GetData() || image->GetChannels() != 3 || image->GetBitsPerChannel() != 8) return false;
  JpegEncode encode{};
  encode.pImage = image;
  encode.iQuality = quality;
  // Qualified because the bare name would find this member function instead of the one above.
  Corvane::Encode(&encode);
  if (encode.bDone && encode.pOut) out.assign(reinterpret_cast<const char*>(encode.pOut), encode.uOutSize);
  std::free(encode.pOut);
  return encode.bDone;
}

bool ImageLoaderJPEG::Save(const char* name, const Image* image) {
  if (!image || !image->GetData()) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderJPEG::Save(134)->ERROR: %s", "%s", "Invalid image");
    return false;
  }
  std::string bytes;
  if (image->GetChannels() != 3 || image->GetBitsPerChannel() != 8 || !Encode(image, 75, bytes)) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderJPEG::Save(140)->ERROR: %s", "%s", "Invalid image");
    return false;
  }
  IFileAccess* files = GetFileAccess();
  // Only names inside the data folder: the fixed files outside it are not pictures.
  std::string canonical;
  const char* reason = nullptr;
  // The order matters: CanonicalDataName fills canonical, which the write then uses in place of
  // the caller's name.
  if (!files || !name || !CanonicalDataName(name, canonical, &reason) || !files->WriteWholeFile(canonical.c_str(), bytes)) {
    CV_LOG(LOG_ERROR, "Corvane::ImageLoaderJPEG::Save(159)->ERROR: %s", "Cannot open %s file for writting",
           name ? name : "");
    return false;
  }
  return true;
}

}  // namespace Corvane
