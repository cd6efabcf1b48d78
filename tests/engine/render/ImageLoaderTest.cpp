// The image loaders and the image manager: every format and origin checked
// texel by texel, hostile files ending in a logged error and no picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

extern "C" {
#include <jpeglib.h>
}

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Image.h"
#include "engine/render/ImageLoaderDDS.h"
#include "engine/render/ImageLoaderJPEG.h"
#include "engine/render/ImageLoaderPNG.h"
#include "engine/render/ImageLoaderTGA.h"
#include "engine/render/ImageManager.h"
#include "engine/render/TextureImage.h"
#include "engine/render/ImageFiles.h"
#include "engine/render/NodeTest.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using Corvane::Test::ScopedLogCapture;

// Checks the PNG, TGA, JPEG and DDS loaders on files built in memory, then the image manager that
// picks a loader by file name. Accepted files are compared with the packed bytes they must decode
// to; refused ones must give a null image, and the log capture counts the errors they leave. A
// loaded image belongs to the test, which frees it with Delete. The loaders are used directly on
// bytes, while the manager needs a plugin tree and reads through a map of names to bytes set as
// the global file access.
class ImageLoaderPNGTest : public NodeTest {};
class ImageLoaderTGATest : public NodeTest {};
class ImageLoaderJPEGTest : public NodeTest {};
class ImageLoaderDDSTest : public NodeTest {};

// A null image gives an empty vector, so a comparison fails instead of reading through null.
std::vector<uint8_t> Texels(const Image* image) {
  return image ? std::vector<uint8_t>(image->GetData(), image->GetData() + image->GetDataSize()) : std::vector<uint8_t>();
}

TEST_F(ImageLoaderPNGTest, FormatsTable) {
  struct Case {
    const char* name;
    int colorType, depth;
    uint32_t width;
    std::vector<uint8_t> rows;
    std::vector<png_color> palette;
    uint32_t channels;
    std::vector<uint8_t> expected;
  };
  // Each picture is two rows high, and grey and palette files widen to three channels. In "grey2"
  // the byte 0xD0 starts with the bits 11 01, the values 3 and 1 of 3, which scale to 255 and 85;
  // 0x40 starts with 01 00, giving 85 and 0. In "palette4" the high half of the byte is the left
  // texel, so 0x10 is entry 1, then entry 0.
  const Case cases[] = {
      {"rgb", PNG_COLOR_TYPE_RGB, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, {}, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"rgba", PNG_COLOR_TYPE_RGBA, 8, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, 1, {0, 200}, {}, 3, {0, 0, 0, 200, 200, 200}},
      // 2-bit grey: 0b11 then 0b01 in each row's first byte.
      {"grey2", PNG_COLOR_TYPE_GRAY, 2, 2, {0xD0, 0x40}, {}, 3, {255, 255, 255, 85, 85, 85, 85, 85, 85, 0, 0, 0}},
      {"palette8", PNG_COLOR_TYPE_PALETTE, 8, 1, {1, 0}, {{10, 20, 30}, {40, 50, 60}}, 3, {40, 50, 60, 10, 20, 30}},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, 2, {0x10, 0x01}, {{10, 20, 30}, {40, 50, 60}}, 3,
       {40, 50, 60, 10, 20, 30, 10, 20, 30, 40, 50, 60}},
  };
  ImageLoaderPNG loader;
  for (const Case& c : cases) {
    const std::vector<uint8_t> file = MakePng(c.width, 2, c.colorType, c.depth, c.rows, c.palette);
    // MakePng returns nothing when libpng refuses the header or rows, which would otherwise look
    // like a fault of the loader.
    ASSERT_FALSE(file.empty()) << c.name;
    Image* image = loader.Load(file.data(), file.size());
    ASSERT_NE(nullptr, image) << c.name;
    EXPECT_EQ(c.channels, image->GetChannels()) << c.name;
    EXPECT_EQ(c.expected, Texels(image)) << c.name;
    image->Delete();
  }
}

TEST_F(ImageLoaderPNGTest, RefusedFilesTable) {
  ImageLoaderPNG loader;
  const std::vector<uint8_t> good = MakePng(4, 4, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(48, 7));
  std::vector<uint8_t> badCrc = good;
  // Byte 40 is the last letter of the first IDAT chunk's type: 8 bytes of signature, 25 of IHDR
  // and 4 of length put the type at bytes 37 to 40. Flipping it spoils the chunk's name and, with
  // it, the CRC that covers the name.
  badCrc[40] ^= 0xFF;
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;  // null: refused without a message
  };
  const Case cases[] = {
      {"16-bit", MakePng(1, 1, PNG_COLOR_TYPE_RGB, 16, std::vector<uint8_t>(6, 1)), "Load(113)->ERROR: 16-bit PNG not supported"},
      {"grey alpha", MakePng(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, {1, 2}), "Load(192)->ERROR"},
      {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2), "Damaged PNG file"},
      {"damaged", badCrc, "Damaged PNG file"},
      {"not a png", {1, 2, 3, 4, 5, 6, 7, 8, 9}, nullptr},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the counts below belong to one file.
    ScopedLogCapture log;
    EXPECT_EQ(nullptr, loader.Load(c.file.data(), c.file.size())) << c.name;
    if (c.message)
      EXPECT_EQ(1u, log.CountContaining(c.message, LOG_ERROR)) << c.name;
    else
      EXPECT_EQ(0u, log.Count()) << c.name;
  }
}

// TGA stores blue, green, red, and the loader returns red, green, blue with the top row first. In
// "bottom origin" the file's first row is two blue texels and the second two red ones: the result
// starts with red, 255, 0, 0. The 16-bit texel 0x7FFF has 31 in each 5-bit channel, which becomes
// 31 * 8 = 0xF8.
TEST_F(ImageLoaderTGATest, FormatsAndOriginsTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t channels;
    // Texels after unpacking. A packet byte with its high bit set repeats one texel, low bits + 1
    // times: 0x83 gives four, 0x82 three. Without the high bit that many texels follow as they
    // are, so 0x01 is followed by two.
    std::vector<uint8_t> expected;
  };
  // Bottom origin: the file's first row is the picture's last.
  const Case cases[] = {
      {"bottom origin", MakeTga(2, 2, 2, 24, 0, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}), 3,
       {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255}},
      {"top origin 32", MakeTga(2, 1, 2, 32, 0x28, {1, 2, 3, 4, 5, 6, 7, 8}), 4, {3, 2, 1, 4, 7, 6, 5, 8}},
      {"16-bit", MakeTga(2, 1, 1, 16, 0x20, {0xFF, 0x7F}), 3, {0xF8, 0xF8, 0xF8}},
      {"rle run", MakeTga(10, 4, 1, 24, 0x20, {0x83, 1, 2, 3}), 3, {3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1}},
      {"rle raw", MakeTga(10, 2, 1, 24, 0x20, {0x01, 1, 2, 3, 4, 5, 6}), 3, {3, 2, 1, 6, 5, 4}},
      {"mapped", MakeTga(1, 2, 1, 8, 0x20, {1, 0}, {10, 20, 30, 40, 50, 60}), 3, {60, 50, 40, 30, 20, 10}},
      {"mapped rle", MakeTga(9, 3, 1, 8, 0x20, {0x82, 1}, {10, 20, 30, 40, 50, 60}), 3,
       {60, 50, 40, 60, 50, 40, 60, 50, 40}},
      {"grey", MakeTga(3, 2, 1, 8, 0x20, {9, 200}), 1, {9, 200}},
      {"grey rle", MakeTga(11, 3, 1, 8, 0x20, {0x82, 77}), 1, {77, 77, 77}},
  };
  ImageLoaderTGA loader;
  for (const Case& c : cases) {
    Image* image = loader.Load(c.file.data(), c.file.size());
    ASSERT_NE(nullptr, image) << c.name;
    EXPECT_EQ(c.channels, image->GetChannels()) << c.name;
    EXPECT_EQ(c.expected, Texels(image)) << c.name;
    image->Delete();
  }
}

TEST_F(ImageLoaderTGATest, HostileFilesTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  // The map's entry count becomes 65535: at 3 bytes each that is 196605 bytes, in a file of 18 + 3
  // + 1 = 22.
  std::vector<uint8_t> hugeMap = MakeTga(1, 1, 1, 8, 0x20, {0}, {1, 2, 3});
  hugeMap[5] = 0xFF, hugeMap[6] = 0xFF;  // a colour map far longer than the file
  // The short files lack pixels, not header: 4 x 4 texels of 24 bits need 48 bytes where "short
  // pixels" has 3, and the single packet of "short rle" fills 4 of 16 texels. "index past map" is
  // complete but asks for entry 5 of a map with one entry.
  const Case cases[] = {
      {"header only", {0, 0, 2}, "Truncated TGA file"},
      {"short pixels", MakeTga(2, 4, 4, 24, 0x20, {1, 2, 3}), "Truncated TGA file"},
      {"short rle", MakeTga(10, 4, 4, 24, 0x20, {0x83, 1, 2, 3}), "Truncated TGA file"},
      {"long map", hugeMap, "Truncated TGA file"},
      {"index past map", MakeTga(1, 1, 1, 8, 0x20, {5}, {1, 2, 3}), "Colour index outside the colour map"},
      {"unknown type", MakeTga(7, 1, 1, 24, 0x20, {1, 2, 3}), "unknown TGA image type 7"},
      {"odd depth", MakeTga(2, 1, 1, 20, 0x20, {1, 2, 3}), "Unsupported TGA image"},
      {"zero size", MakeTga(2, 0, 1, 24, 0x20, {}), "Unsupported TGA image"},
  };
  ImageLoaderTGA loader;
  for (const Case& c : cases) {
    ScopedLogCapture log;
    EXPECT_EQ(nullptr, loader.Load(c.file.data(), c.file.size())) << c.name;
    EXPECT_EQ(1u, log.CountContaining(c.message, LOG_ERROR)) << c.name;
  }
}

TEST_F(ImageLoaderTGATest, SaveWritesThroughTheFileSystemAndReadsBack) {
  MemoryFiles files;
  // The file access is global and points at a local object, so it is set back to null before the
  // test ends.
  SetFileAccess(&files);
  Image image;
  image.Allocate(3, 2, 4);
  // The 24 bytes run from 0 to 253 without a repeat, so a swapped channel or row would show in the
  // comparison.
  for (size_t i = 0; i < image.GetDataSize(); ++i) image.GetData()[i] = uint8_t(i * 11);
  ImageLoaderTGA loader;
  EXPECT_TRUE(loader.Save("shots/a.tga", &image));
  Image* back = loader.LoadFile("shots/a.tga");
  ASSERT_NE(nullptr, back);
  EXPECT_EQ(Texels(&image), Texels(back));
  back->Delete();
  // Started after the good round trip; the later checks tell their messages apart by path and text
  // within this one capture.
  ScopedLogCapture log;
  // Names outside the data folder are refused, also the fixed ones the file system allows its own callers.
  for (const char* outside : {"../outside.tga", "../config.xml", "/tmp/x.tga"}) {
    EXPECT_FALSE(loader.Save(outside, &image)) << outside;
    EXPECT_EQ(1u, log.CountContaining(std::string("Save(131)->ERROR: Cannot open file -> ") + outside)) << outside;
  }
  EXPECT_TRUE(loader.Save("Shots/B.tga", &image));
  EXPECT_EQ(1u, files.m_Files.count("shots/b.tga")) << "written under its canonical name";
  // An image without an Allocate call has no texels to write, and is refused with a different
  // message from that of a bad path.
  Image empty;
  EXPECT_FALSE(loader.Save("x.tga", &empty));
  EXPECT_EQ(1u, log.CountContaining("Save(112)->ERROR: Invalid image"));
  SetFileAccess(nullptr);
}

TEST_F(ImageLoaderJPEGTest, RoundTripAndDamagedFiles) {
  // Quadrants of flat colour; texels next to an edge blur with chroma subsampling and are not compared.
  Image image;
  image.Allocate(32, 32, 3);
  for (uint32_t i = 0; i < 1024; ++i) {
    uint8_t* t = image.GetData() + i * 3;
    // Red changes between the left and right half, blue between the upper and lower, green stays
    // flat: a mirrored or transposed picture would miss the expected colours.
    t[0] = (i % 32) < 16 ? 200 : 40, t[1] = 100, t[2] = (i / 32) < 16 ? 30 : 220;
  }
  std::string bytes;
  ASSERT_TRUE(ImageLoaderJPEG::Encode(&image, 95, bytes));
  ImageLoaderJPEG loader;
  Image* back = loader.Load(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  ASSERT_NE(nullptr, back);
  ASSERT_EQ(3u, back->GetChannels());
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t x = i % 32 % 16, y = i / 32 % 16;
    // x and y count within a 16 x 16 quadrant; 3 to 12 are kept, a block of 10 x 10 away from the
    // edges.
    if (x < 3 || x > 12 || y < 3 || y > 12) continue;
    // JPEG is lossy even on flat colour, so a channel may be off by up to 8.
    for (uint32_t k = 0; k < 3; ++k) EXPECT_NEAR(image.GetData()[i * 3 + k], back->GetData()[i * 3 + k], 8) << i;
  }
  back->Delete();

  ScopedLogCapture log;
  std::string damaged = bytes;
  // The first two bytes, the start marker, stay: the data is still taken for a JPEG and fails in
  // the headers that follow.
  for (size_t i = 2; i < 40 && i < damaged.size(); ++i) damaged[i] = char(0xFF);
  EXPECT_EQ(nullptr, loader.Load(reinterpret_cast<const uint8_t*>(damaged.data()), damaged.size()));
  // Two bytes are the start marker alone, with no frame or scan.
  EXPECT_EQ(nullptr, loader.Load(reinterpret_cast<const uint8_t*>(bytes.data()), 2));
  EXPECT_GE(log.CountContaining("Damaged JPEG file", LOG_ERROR), 1u);
  Image rgba;
  // The encoder's input above has three channels; a fourth is refused before anything is written.
  rgba.Allocate(2, 2, 4);
  EXPECT_FALSE(loader.Save("a.jpg", &rgba));
  EXPECT_EQ(1u, log.CountContaining("Save(140)->ERROR: Invalid image"));
}

// A baseline JPEG of noisy texels written by libjpeg itself (not the engine's encoder).
std::vector<uint8_t> WriteJpeg(uint32_t width, uint32_t height) {
  jpeg_compress_struct info;
  jpeg_error_mgr error;
  // The error handler has to be in place before jpeg_create_compress, which can already report
  // errors through it.
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates one itself and grows it as needed. out and size hold the
  // final values once jpeg_finish_compress has run.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so the input's description comes first and the quality
  // after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 90, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<uint8_t> row(size_t(width) * 3);
  uint32_t seed = 12345;
  while (info.next_scanline < height) {
    // A fixed seed gives the same noise on every run, and unsigned overflow simply wraps. Noise
    // compresses badly, which keeps the scan long compared with the headers.
    for (uint8_t& b : row) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> bytes(out, out + size);
  // libjpeg took the buffer from malloc and leaves it to the caller; the bytes are copied out
  // first.
  std::free(out);
  return bytes;
}

// Offset of the first marker code (the byte after 0xFF), or 0.
size_t FindMarker(const std::vector<uint8_t>& bytes, uint8_t code) {
  // Starts behind the two bytes of the start marker, so a found offset is at least 3 and 0 can
  // stand for none.
  for (size_t i = 2; i + 1 < bytes.size(); ++i)
    if (bytes[i] == 0xFF && bytes[i + 1] == code) return i + 1;
  return 0;
}

TEST_F(ImageLoaderJPEGTest, FilesWhoseScanEndsEarlyAreDamaged) {
  const std::vector<uint8_t> whole = WriteJpeg(70, 46);
  ImageLoaderJPEG loader;
  Image* image = loader.Load(whole.data(), whole.size());
  ASSERT_NE(nullptr, image) << "the written file itself is sound";
  EXPECT_EQ(70u, image->GetWidth());
  image->Delete();

  // 0xDA begins the scan and 0xC0 the baseline frame header, whose sizes are changed below.
  const size_t scan = FindMarker(whole, 0xDA), frame = FindMarker(whole, 0xC0);
  ASSERT_NE(0u, scan);
  ASSERT_NE(0u, frame);
  // Ends halfway between the scan's marker and the end of the file: headers whole, texels
  // incomplete.
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + (scan + whole.size()) / 2);
  // The frame header says 1024 x 1024 over the scan of 70 x 46 texels.
  std::vector<uint8_t> bigger = whole;
  // Behind the marker code come two bytes of length and one of precision, then height and width,
  // high byte first: 4, 0 is 4 * 256 = 1024.
  bigger[frame + 4] = 4, bigger[frame + 5] = 0;  // height
  bigger[frame + 6] = 4, bigger[frame + 7] = 0;  // width
  // 1024 * 1024 / 4096 is 256 bytes. A file above that must get as far as its scan, so the error
  // tested is the one about missing data.
  ASSERT_GT(bigger.size(), size_t(1024 * 1024 / 4096)) << "not refused for its size alone";
  struct Case {
    const char* name;
    // References to whole vectors, so cut and bigger must outlive the table.
    const std::vector<uint8_t>& file;
    const char* message;
  };
  const Case cases[] = {
      {"cut in its scan", cut, "Damaged JPEG file: Premature end of JPEG file"},
      {"frame larger than its scan", bigger, "Damaged JPEG file: Corrupt JPEG data: premature end of data segment"},
  };
  for (const Case& c : cases) {
    ScopedLogCapture log;
    Image* damaged = loader.Load(c.file.data(), c.file.size());
    EXPECT_EQ(nullptr, damaged) << c.name;
    // Frees the image when the expectation above has failed, so the failure does not leak as well.
    if (damaged) damaged->Delete();
    EXPECT_EQ(1u, log.CountContaining(c.message, LOG_ERROR)) << c.name;
  }
}

class DdsQuality : public NodeTest {
 protected:
  // The quality is a static setting that outlives the loaders and would carry over into later
  // tests. At 2 the table below drops no level.
  void TearDown() override { ImageLoader::SetTextureQuality(2); }
};

// A DDS file as outside tools write it: each face (or the one picture) with
// all its levels, largest first. Every byte tells its face, level and place.
struct DdsParts {
  std::vector<uint8_t> data;
  // The last term breaks the repeat of i * 13 after 256 bytes: byte 0 of a level and byte 256
  // would otherwise be equal, and a shift by 256 would pass unnoticed.
  uint8_t Byte(uint32_t part, uint32_t level, size_t i) const { return uint8_t(part * 71 + level * 29 + i * 13 + i / 251); }
  DdsParts(uint32_t side, uint32_t mips, uint32_t format, uint32_t parts) {
    for (uint32_t part = 0; part < parts; ++part)
      for (uint32_t level = 0; level < mips; ++level) {
        // Sides halve per level and stop at 1, so a chain may go on after a side has reached one
        // texel.
        const size_t bytes = GetLevelSize(std::max(1u, side >> level), std::max(1u, side >> level), format);
        for (size_t i = 0; i < bytes; ++i) data.push_back(Byte(part, level, i));
      }
  }
};

TEST_F(DdsQuality, LevelsDroppedByQualityTable) {
  struct Case {
    uint32_t side, mips, kind, quality;
    bool ignore;
    uint32_t width, levels;
  };
  // Quality 0 drops two levels and quality 1 one, but these pictures do not go below 8 texels a
  // side: 256 becomes 64, 32 becomes 8, 16 stops at 8 after one level, and 8 keeps its four. The
  // ignore flag keeps the full 256 even at quality 0.
  const Case cases[] = {
      {256, 9, TK_CUBE, 0, false, 64, 7},  {256, 9, TK_CUBE, 1, false, 128, 8}, {256, 9, TK_CUBE, 2, false, 256, 9},
      {8, 4, TK_2D, 0, false, 8, 4},       {256, 9, TK_2D, 0, true, 256, 9},    {32, 6, TK_2D, 0, false, 8, 4},
      {16, 5, TK_2D, 0, false, 8, 4},      {16, 5, TK_CUBE, 2, false, 16, 5},
  };
  for (const Case& c : cases) {
    ImageLoader::SetTextureQuality(int32_t(c.quality));
    // A cube's file holds six faces in a row, each with its whole chain.
    const uint32_t parts = c.kind == TK_CUBE ? 6 : 1;
    const DdsParts file(c.side, c.mips, TF_DXT5, parts);
    const std::vector<uint8_t> dds =
        MakeDds(c.side, c.side, 1, c.mips, "DXT5", 0, c.kind == TK_CUBE ? 0xFE00 : 0, file.data);
    ImageLoaderDDS loader;
    TextureImage* image = loader.LoadTexture(dds.data(), dds.size(), c.ignore);
    ASSERT_NE(nullptr, image) << c.side << " q" << c.quality;
    EXPECT_EQ(c.width, image->GetWidth()) << c.side << " q" << c.quality;
    EXPECT_EQ(c.levels, image->GetMipCount()) << c.side << " q" << c.quality;
    EXPECT_EQ(c.kind, image->GetKind());
    // Level n of the image is level n + dropped of the file, for every face.
    const uint32_t dropped = c.mips - image->GetMipCount();
    for (uint32_t part = 0; part < parts; ++part)
      for (uint32_t level = 0; level < image->GetMipCount(); ++level) {
        // For the cube of 256 at quality 0, 9 - 7 = 2 levels are dropped, so level 0 here must be
        // the file's level 2, 64 texels wide. Checking each face shows that the dropped levels are
        // skipped in front of every one, not just the first.
        const uint8_t* texels = image->GetLevelData(part, level);
        const size_t bytes = GetLevelSize(std::max(1u, c.width >> level), std::max(1u, c.width >> level), TF_DXT5);
        // Mismatches are counted, so a wrong level gives one failure instead of one per byte.
        size_t wrong = 0;
        for (size_t i = 0; i < bytes; ++i) wrong += texels[i] != file.Byte(part, level + dropped, i);
        EXPECT_EQ(0u, wrong) << c.side << " q" << c.quality << " face " << part << " level " << level;
      }
    image->Delete();
  }
}

TEST_F(ImageLoaderDDSTest, FormatsTable) {
  struct Case {
    const char* fourCC;
    uint32_t dxgi, format, depth, caps2;
  };
  // The DX10 cases take their format from the number in the extension; the others from the four
  // characters, or from the channel masks where these are empty. The last case is a volume of four
  // slices.
  const Case cases[] = {
      {"DXT1", 0, TF_DXT1, 1, 0},         {"DXT5", 0, TF_DXT5, 1, 0},   {"DX10", 87, TF_BGRA, 1, 0},
      {"DX10", 28, TF_RGBA, 1, 0},        {"DX10", 71, TF_DXT1, 1, 0},  {"DX10", 77, TF_DXT5, 1, 0},
      {"", 0, TF_RGB, 1, 0},              {"DX10", 28, TF_RGBA, 4, 0x200000},
  };
  for (const Case& c : cases) {
    // The kind decides how GetDataSize counts the slices, so it has to match the depth written to
    // the header.
    const uint32_t kind = c.depth > 1 ? TK_VOLUME : TK_2D;
    std::vector<uint8_t> data(GetDataSize(8, 8, c.depth, c.format, kind, 1));
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    const std::vector<uint8_t> file = MakeDds(8, 8, c.depth, 1, c.fourCC, c.dxgi, c.caps2, data);
    ImageLoaderDDS loader;
    TextureImage* image = loader.LoadTexture(file.data(), file.size(), false);
    ASSERT_NE(nullptr, image) << c.fourCC << c.dxgi;
    EXPECT_EQ(c.format, image->GetFormat()) << c.fourCC << c.dxgi;
    EXPECT_EQ(c.depth, image->GetDepth());
    // The masks of a 24-bit file put blue in its first byte: the image holds R, G, B.
    std::vector<uint8_t> expected = data;
    // Bytes 0, 1, 2 of a texel are expected as 2, 1, 0. The BGRA case is not swapped: its format
    // says the order.
    if (c.format == TF_RGB)
      for (size_t i = 0; i < expected.size(); i += 3) std::swap(expected[i], expected[i + 2]);
    EXPECT_EQ(0, std::memcmp(image->GetData(), expected.data(), expected.size())) << c.fourCC << c.dxgi;
    image->Delete();
  }
}

TEST_F(ImageLoaderDDSTest, HostileFilesTable) {
  std::vector<uint8_t> data(GetDataSize(16, 16, 1, TF_DXT1, TK_2D, 5));
  // Five levels are the full chain of a 16-texel side: 16, 8, 4, 2, 1. The variants below each
  // change one header field of this sound file.
  const std::vector<uint8_t> good = MakeDds(16, 16, 1, 5, "DXT1", 0, 0, data);
  std::vector<uint8_t> badMagic = good, badSize = good, huge = good, zero = good, lyingMips = good;
  badMagic[0] = 'X';
  // Put32 takes byte offsets in the file: 4 is the header's size, 12 the height, 16 the width and
  // 28 the mip count.
  Put32(badSize, 4, 100);
  Put32(huge, 16, 0x7FFFFFFF);
  Put32(zero, 12, 0);
  Put32(lyingMips, 28, 200);
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  };
  // Both cubes carry the data of all six faces, for 8 x 4 in DXT1 two blocks of 8 bytes each, so
  // they are refused for not being square rather than for missing bytes. "huge width" claims
  // 0x7FFFFFFF texels a row over the data of 16.
  const Case cases[] = {
      {"short by one", std::vector<uint8_t>(good.begin(), good.end() - 1), "LoadTexture(257)->ERROR: Invalid dds file"},
      {"magic", badMagic, "LoadTexture(121)->ERROR: Invalid dds file"},
      {"header size", badSize, "LoadTexture(128)->ERROR: Invalid dds file"},
      {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 60), "LoadTexture(128)->ERROR: Invalid dds file"},
      {"huge width", huge, "LoadTexture(257)->ERROR: Invalid dds file"},
      {"zero height", zero, "LoadTexture(257)->ERROR: Invalid dds file"},
      {"dxgi 98", MakeDds(4, 4, 1, 1, "DX10", 98, 0, std::vector<uint8_t>(16)), "LoadTexture(198)->ERROR: Invalid dds format"},
      {"dx10 cut", std::vector<uint8_t>(good.begin(), good.begin() + 128), "LoadTexture(257)->ERROR"},
      {"cube 1 x 16384", MakeDds(1, 16384, 1, 1, "DX10", 87, 0xFE00, std::vector<uint8_t>(6 * 16384 * 4)),
       "LoadTexture(257)->ERROR: Invalid dds file"},
      {"cube 8 x 4", MakeDds(8, 4, 1, 1, "DXT1", 0, 0xFE00, std::vector<uint8_t>(6 * 16)),
       "LoadTexture(257)->ERROR: Invalid dds file"},
  };
  ImageLoaderDDS loader;
  for (const Case& c : cases) {
    ScopedLogCapture log;
    std::vector<uint8_t> file = c.file;
    // The cut file still says DXT1 at this point. Renamed, it promises an extension, but its 128
    // bytes end right where that would start.
    if (std::strcmp(c.name, "dx10 cut") == 0) std::memcpy(file.data() + 84, "DX10", 4);
    // The ignore flag keeps the texture quality out of these checks.
    EXPECT_EQ(nullptr, loader.LoadTexture(file.data(), file.size(), true)) << c.name;
    EXPECT_EQ(1u, log.CountContaining(c.message, LOG_ERROR)) << c.name;
  }
  // A mip count past the full chain keeps the chain the sides allow.
  TextureImage* image = loader.LoadTexture(lyingMips.data(), lyingMips.size(), true);
  ASSERT_NE(nullptr, image);
  // The header says 200 levels; a side of 16 allows 5.
  EXPECT_EQ(5u, image->GetMipCount());
  image->Delete();
}

class ImageManagerTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file access comes first, so it is in place before any plugin starts.
    SetFileAccess(&m_Files);
    // Clears the types left by earlier tests before this tree registers its own.
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pManager = RegisterPlugin<ImageManager>(m_pRoot);
    // The type matrix is built once the plugins' types are registered, and before the tree is
    // collected and started.
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
  }
  void TearDown() override {
    // The reverse of SetUp: the plugins stop while their files can still be reached, the root is
    // deleted, and the file access is reset before the fixture's map goes away.
    m_pRoot->Uninit();
    m_pRoot->Delete();
    SetFileAccess(nullptr);
  }
  MemoryFiles m_Files;
  Plugins* m_pRoot = nullptr;
  Application* m_pApp = nullptr;
  ImageManager* m_pManager = nullptr;
};

TEST_F(ImageManagerTree, PicksLoadersByName) {
  ASSERT_EQ(m_pManager, ImageManager::Get());
  EXPECT_TRUE(ImageLoader::MatchesExtension("a/b.PNG", ".png", ".PNG"));
  // Two spellings match, all lower and all upper case; a mixed one does not. The name with a
  // doubled extension is refused too, although a plain suffix test would accept it.
  EXPECT_FALSE(ImageLoader::MatchesExtension("a/b.Png", ".png", ".PNG"));
  EXPECT_FALSE(ImageLoader::MatchesExtension("x.png.png", ".png", ".PNG"));
  EXPECT_FALSE(ImageLoader::MatchesExtension("x.jpeg", ".jpg", ".JPG"));
  m_Files.Put("t/a.png", MakePng(2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(12, 5)));
  m_Files.Put("t/b.dds", MakeDds(4, 4, 1, 1, "DXT1", 0, 0, std::vector<uint8_t>(8, 1)));
  Image* png = m_pManager->Load("t/a.png");
  ASSERT_NE(nullptr, png);
  EXPECT_EQ(2u, png->GetWidth());
  png->Delete();
  // Images and textures have separate loaders: a PNG is not found through LoadTexture nor a DDS
  // through Load, even though both files exist.
  EXPECT_EQ(nullptr, m_pManager->LoadTexture("t/a.png", false));
  EXPECT_EQ(nullptr, m_pManager->Load("t/b.dds"));
  TextureImage* dds = m_pManager->LoadTexture("t/b.dds", false);
  ASSERT_NE(nullptr, dds);
  EXPECT_EQ(TF_DXT1, dds->GetFormat());
  dds->Delete();
  ScopedLogCapture log;
  EXPECT_EQ(nullptr, m_pManager->Load("t/a.bmp"));
  // A name that no loader matches gives null without a message.
  EXPECT_EQ(0u, log.Count());
}

TEST_F(ImageManagerTree, LowMemoryPlaceholdersReadNoFile) {
  m_pApp->SetLowMemoryProfile(true);
  m_Files.Put("t/a.png", MakePng(2, 2, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(12, 5)));
  Image* image = m_pManager->Load("t/a.png");
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(1u, image->GetWidth());
  EXPECT_EQ(4u, image->GetChannels());
  EXPECT_EQ(255, image->GetData()[3]);
  image->Delete();
  // No such file was put in the map: in the low memory profile the texture has to come from a
  // placeholder.
  TextureImage* texture = m_pManager->LoadTexture("t/b.dds", false);
  ASSERT_NE(nullptr, texture);
  EXPECT_EQ(TF_RGBA, texture->GetFormat());
  // The bitwise and is 0xFF only if all four channels are, an opaque white texel.
  EXPECT_EQ(0xFFu, texture->GetData()[0] & texture->GetData()[1] & texture->GetData()[2] & texture->GetData()[3]);
  texture->Delete();
  // The file access records the names it is asked for; none means that even the existing PNG was
  // left alone.
  EXPECT_TRUE(m_Files.m_aAsked.empty());
  m_pApp->SetLowMemoryProfile(false);
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// Headers that promise far more texels than their files could hold are
// refused before any picture is allocated.
TEST_F(ImageLoaderTGATest, LyingSizesAreRefusedBeforeAllocating) {
  ScopedLogCapture log;
  ImageLoaderTGA tga;
  // The file has 18 + 4 = 22 bytes, but 8192 x 8192 texels of 4 bytes need 256 MiB. The temporary
  // vector lives until the whole statement ends, so its data stays valid during the call.
  EXPECT_EQ(nullptr, tga.Load(MakeTga(2, 8192, 8192, 32, 0x20, {1, 2, 3, 4}).data(), 22));
  // Run-length coding can shrink a picture, so the limit is lower here, but a packet of 5 bytes
  // yields at most 128 texels: 524288 packets, about 2.6 MB, would be needed against the 5 bytes
  // present.
  EXPECT_EQ(nullptr, tga.Load(MakeTga(10, 8192, 8192, 32, 0x20, {0xFF, 1, 2, 3, 4}).data(), 23));
  EXPECT_EQ(2u, log.CountContaining("Truncated TGA file", LOG_ERROR));
  std::vector<uint8_t> png = MakePng(64, 64, PNG_COLOR_TYPE_RGB, 8, std::vector<uint8_t>(64 * 64 * 3, 1));
  // IHDR width and height (bytes 16..23) raised to 8192 x 8192; the CRC is fixed up.
  const uint8_t big[8] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
  std::memcpy(png.data() + 16, big, 8);
  // The CRC covers the chunk's type and its 13 bytes of data, 17 bytes from offset 12, and is
  // stored high byte first at 29. With the old value libpng would report a damaged file before the
  // size could be checked.
  const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), png.data() + 12, 17));
  png[29] = uint8_t(crc >> 24), png[30] = uint8_t(crc >> 16), png[31] = uint8_t(crc >> 8), png[32] = uint8_t(crc);
  ImageLoaderPNG loader;
  EXPECT_EQ(nullptr, loader.Load(png.data(), png.size()));
  EXPECT_EQ(1u, log.CountContaining("PNG file too short for its size", LOG_ERROR));
}

}  // namespace
}  // namespace CorvaneTest
