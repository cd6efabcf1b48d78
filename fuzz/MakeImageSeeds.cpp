// Seeds of the image fuzz targets, made with the loader tests' file makers
// and the engine's own encoders: small valid files of every kind each reader takes.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/render/Image.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/ImageLoaderTGA.h"
#include "engine/render/TextureImage.h"
#include "engine/render/ImageFiles.h"

namespace {

// Makes small image files in memory and saves them in one folder for each reader under the corpus
// root. Two byte ramps supply the pixels of several of them, and one picture filled from the first
// ramp goes through both the TGA and the JPEG encoder. The texture cache files are put together by
// hand, a head written by index and then filler data.
void Save(const std::filesystem::path& dir, const std::string& name, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace Corvane;
  using namespace CorvaneTest;
  if (argc != 2) return 2;
  const std::filesystem::path root = argv[1];
  std::vector<uint8_t> rgb(8 * 8 * 3), rgba(8 * 8 * 4);
  // The cast wraps at 256, so index 52 gives 260 - 256 = 4 and the ramp starts again.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 5);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = uint8_t(i * 3);

  const std::filesystem::path png = root / "image_png";
  Save(png, "rgb", MakePng(8, 8, PNG_COLOR_TYPE_RGB, 8, rgb));
  Save(png, "rgba", MakePng(8, 8, PNG_COLOR_TYPE_RGBA, 8, rgba));
  // Eight pixels of 2 bits take 2 bytes a row, so two rows need 4 bytes. 0x6C is 01 10 11 00 in
  // bits, which puts all four grey levels in the picture.
  Save(png, "grey2", MakePng(8, 2, PNG_COLOR_TYPE_GRAY, 2, std::vector<uint8_t>(4, 0x6C)));
  Save(png, "palette", MakePng(2, 2, PNG_COLOR_TYPE_PALETTE, 8, {0, 1, 1, 0}, {{1, 2, 3}, {4, 5, 6}}));
  // Six faces side by side: the picture of a "Cubemap" texture.
  Save(png, "cube", MakePng(24, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(24 * 4 * 3, 0x41)));

  const std::filesystem::path tga = root / "image_tga";
  Save(tga, "rgb", MakeTga(2, 8, 8, 24, 0, rgb));
  // 0x83 has the top bit set for a run, and its low bits give 3 + 1 = 4 pixels of the colour that
  // follows, the whole 4 by 1 picture.
  Save(tga, "rle", MakeTga(10, 4, 1, 24, 0x20, {0x83, 1, 2, 3}));
  // A run of 2 + 1 = 3 pixels with index 1, which picks the second colour of the map, 40, 50, 60.
  Save(tga, "mapped", MakeTga(9, 3, 1, 8, 0x20, {0x82, 1}, {10, 20, 30, 40, 50, 60}));
  Save(tga, "grey", MakeTga(3, 2, 1, 8, 0x20, {9, 200}));
  Image picture;
  picture.Allocate(8, 8, 3);
  std::copy(rgb.begin(), rgb.end(), picture.GetData());
  std::string encoded;
  if (ImageLoaderTGA::Encode(&picture, encoded)) Save(tga, "saved", Bytes(encoded));

  const std::filesystem::path jpeg = root / "image_jpeg";
  if (ImageLoaderJPEG::Encode(&picture, 75, encoded)) Save(jpeg, "rgb", Bytes(encoded));

  const std::filesystem::path dds = root / "image_dds";
  Save(dds, "dxt1", MakeDds(8, 8, 1, 4, "DXT1", 0, 0, std::vector<uint8_t>(GetDataSize(8, 8, 1, TF_DXT1, TK_2D, 4), 7)));
  Save(dds, "cube", MakeDds(4, 4, 1, 3, "DXT5", 0, 0xFE00, std::vector<uint8_t>(GetDataSize(4, 4, 1, TF_DXT5, TK_CUBE, 3), 9)));
  Save(dds, "dx10", MakeDds(4, 4, 1, 1, "DX10", 87, 0, std::vector<uint8_t>(64, 1)));
  // 4 * 4 * 4 texels of 4 bytes make the 256 bytes.
  Save(dds, "volume", MakeDds(4, 4, 4, 1, "DX10", 28, 0x200000, std::vector<uint8_t>(256, 2)));
  Save(dds, "rgb", MakeDds(4, 4, 1, 1, "", 0, 0, std::vector<uint8_t>(48, 3)));

  const std::filesystem::path ctx = root / "texture_cache";
  std::vector<uint8_t> cache(25, 0);
  // The head is 25 bytes: width at 16, height at 18, depth at 20, then kind, format and level
  // count in one byte each. They must agree with the arguments of GetDataSize below, which sizes
  // the data after the head.
  cache[16] = 8, cache[18] = 8, cache[20] = 1, cache[22] = TK_2D, cache[23] = TF_DXT1, cache[24] = 4;
  cache.resize(25 + GetDataSize(8, 8, 1, TF_DXT1, TK_2D, 4), 5);
  Save(ctx, "dxt1", cache);
  // assign also cuts the vector back to the head, so no data of the previous texture is left for
  // the resize below to keep.
  cache.assign(25, 0);
  cache[16] = 4, cache[18] = 4, cache[20] = 2, cache[22] = TK_VOLUME, cache[23] = TF_RGBA, cache[24] = 1;
  cache.resize(25 + 128, 6);
  Save(ctx, "volume", cache);
  return 0;
}
