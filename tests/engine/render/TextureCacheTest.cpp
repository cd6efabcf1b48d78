// Texture cache files: their layout, hostile sizes, and the rule that a cache
// file older than its picture is not used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/NodeTest.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureImage.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace {

using namespace Corvane;

// Builds a file in memory: a header of 25 bytes, the first 16 left zero, then the three sizes with
// the low byte first and one byte each for kind, format and levels. The data counts up and wraps
// at 256, so data read from a shifted offset would not compare equal.
std::vector<uint8_t> CacheFile(uint16_t w, uint16_t h, uint16_t d, uint8_t kind, uint8_t format, uint8_t mips,
                               size_t dataBytes) {
  std::vector<uint8_t> bytes(25, 0);
  bytes[16] = uint8_t(w), bytes[17] = uint8_t(w >> 8), bytes[18] = uint8_t(h), bytes[19] = uint8_t(h >> 8);
  bytes[20] = uint8_t(d), bytes[21] = uint8_t(d >> 8), bytes[22] = kind, bytes[23] = format, bytes[24] = mips;
  for (size_t i = 0; i < dataBytes; ++i) bytes.push_back(uint8_t(i));
  return bytes;
}

class TextureCacheTest : public CorvaneTest::NodeTest {};

TEST_F(TextureCacheTest, ReadsTheLayoutAndRefusesHostileSizes) {
  const size_t cube = GetDataSize(8, 8, 1, TF_DXT1, TK_CUBE, 4);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool loads;
  };
  // Only the first row may load. 65535 x 65535 texels of 4 bytes come to about 17 GB, more than 32
  // bits can count, with 64 bytes present. The 8 x 4 cube carries the data of an 8 x 8 one, so its
  // unequal sides must be the reason for refusal, not a lack of bytes.
  const Case cases[] = {
      {"cube dxt1", CacheFile(8, 8, 1, TK_CUBE, TF_DXT1, 4, cube), true},
      {"one byte short", CacheFile(8, 8, 1, TK_CUBE, TF_DXT1, 4, cube - 1), false},
      {"header cut", std::vector<uint8_t>(20, 1), false},
      {"huge sides", CacheFile(65535, 65535, 1, TK_2D, TF_RGBA, 1, 64), false},
      {"bad format", CacheFile(4, 4, 1, TK_2D, 9, 1, 64), false},
      {"bad kind", CacheFile(4, 4, 1, 7, TF_RGBA, 1, 64), false},
      {"zero side", CacheFile(0, 4, 1, TK_2D, TF_RGBA, 1, 64), false},
      {"cube 8 x 4", CacheFile(8, 4, 1, TK_CUBE, TF_BGRA, 1, GetDataSize(8, 8, 1, TF_BGRA, TK_CUBE, 1)), false},
      {"cube 1 x 16384", CacheFile(1, 16384, 1, TK_CUBE, TF_BGRA, 1, 6 * 16384 * 4), false},
  };
  for (const Case& c : cases) {
    TextureImage* image = Texture::ReadCacheFile(c.bytes.data(), c.bytes.size(), true);
    EXPECT_EQ(c.loads, image != nullptr) << c.name;
    // Refused files give null and leave nothing to delete. The fixed expectations below fit
    // because the cube is the only row that loads.
    if (!image) continue;
    EXPECT_EQ(TK_CUBE, image->GetKind());
    EXPECT_EQ(4u, image->GetMipCount());
    EXPECT_EQ(0, std::memcmp(image->GetData(), c.bytes.data() + 25, cube));
    image->Delete();
  }
}

TEST_F(TextureCacheTest, AnOlderCacheFileIsNotUsed) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "corvane-texture-cache-test";
  fs::create_directories(dir / "t");
  // The unnamed streams close at the end of their statements, so no later write disturbs the times
  // set below.
  std::ofstream(dir / "t/a.png") << "picture";
  std::ofstream(dir / "t/a.png.ctx") << "cache";
  // The override is set before the FileSystem is made and cleared after it is deleted, while dir
  // still holds the path.
  FileSystem::SetRootOverride(dir.c_str());
  FileSystem* files = new FileSystem();
  // Times are set five seconds apart instead of waiting, so the outcome does not hang on the clock
  // or on how finely the disk stores times.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(dir / "t/a.png", now);
  fs::last_write_time(dir / "t/a.png.ctx", now + std::chrono::seconds(5));
  EXPECT_TRUE(Texture::IsCacheCurrent("t/a.png", "t/a.png.ctx"));
  fs::last_write_time(dir / "t/a.png.ctx", now - std::chrono::seconds(5));
  EXPECT_FALSE(Texture::IsCacheCurrent("t/a.png", "t/a.png.ctx"));
  // The cache file keeps its old time here, so only the missing picture can turn the answer back
  // to true.
  fs::remove(dir / "t/a.png");
  EXPECT_TRUE(Texture::IsCacheCurrent("t/a.png", "t/a.png.ctx")) << "without the picture the cache stands";
  files->Delete();
  FileSystem::SetRootOverride(nullptr);
  fs::remove_all(dir);
}

}  // namespace
