// Texture resources through the real managers on the Direct3D 9 renderer:
// loading on the loader threads, the picture pipeline, device textures and
// render targets made by notifies; on OpenGL a texture drawn into a render
// target reads back with ReadPixels.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "engine/foundation/LogCapture.h"
#include "platform/d3d9/D3D9.h"
#include "engine/render/ImageLoader.h"
#include "engine/render/ImageManager.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/ColorTextureDX.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/DynamicTextureDX.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/ImageFiles.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "host/Waits.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

// Rows are tightly packed with the channels of a texel side by side. The sum wraps at 256 through
// the cast: x = 40, y = 0, c = 0 gives 280, stored as 24. The first factor is widened to size_t so
// that the size is not computed in 32 bits.
std::vector<uint8_t> Gradient(uint32_t w, uint32_t h, uint32_t channels) {
  std::vector<uint8_t> rows(size_t(w) * h * channels);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (uint32_t c = 0; c < channels; ++c) rows[(size_t(y) * w + x) * channels + c] = uint8_t(x * 7 + y * 3 + c * 50);
  return rows;
}

// Runs the real managers over files held in memory. Loads end on loader threads, but device
// objects are made by notifies, which the tests run themselves with ExecuteNotifies or Frame; a
// test that skips that step sees a loaded texture that is not yet created.
class Textures : public DX9Tree {
 protected:
  void SetUp() override {
    // Installed before the base set-up so that the managers and the loader start with the
    // in-memory files in place.
    SetFileAccess(&m_Files);
    DX9Tree::SetUp();
    if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetStopPause(10);
  }
  void TearDown() override {
    // The base tear-down runs while m_Files is still installed. The pointer must then be cleared,
    // because m_Files is a member and goes with the fixture. The quality is set through a static
    // function and outlives the fixture: a test that left it at 0 would shrink the pictures of the
    // tests after it, so it goes back to 2.
    DX9Tree::TearDown();
    SetFileAccess(nullptr);
    ImageLoader::SetTextureQuality(2);
  }
  void RegisterExtra() override {
    RegisterPlugin<ResourceLoader>(m_pRoot);
    RegisterPlugin<ImageManager>(m_pRoot);
    RegisterPlugin<TextureManager>(m_pRoot);
  }
  TextureManager* Manager() const { return TextureManager::Get(); }

  // The cast gives null when the manager hands back an object of another class, so a null check on
  // the result also checks the class. Loops pass a different name in each round so that each round
  // works on a texture of its own.
  template <class T>
  T* Make(const char* name, const char* type) {
    return dynamic_cast<T*>(Manager()->GetOrCreate(name, type));
  }
  // Loads and runs frames until the load ended (loaded or failed) and the notifies ran.
  bool LoadAndWait(BaseTexture* texture) {
    // Serves a first load. It does not call ResourceLoader::Update, so a reload, whose unload half
    // needs that call on the main thread, has to be waited for with a loop of its own.
    texture->Load();
    CorvaneTest::WaitLimit wait;
    while (wait.Waiting("a texture's load")) {
      const int32_t state = texture->GetLoadingState();
      // LS_NONE by itself does not mean the load ended, since a texture that is not loaded is in
      // that state too; the failure flag tells the two apart.
      if (state == LS_LOADED || (state == LS_NONE && texture->HasLoadFailed())) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Device objects are made here, on the main thread. This also runs after a failed load or when
    // the wait ran out, and the return value then tells the caller.
    m_pRenderer->ExecuteNotifies(true);
    return texture->IsLoaded();
  }

  MemoryFiles m_Files;
};

// The type strings are the general names, yet the objects must be the Direct3D 9 classes; a base
// class object would fail the cast in Make and come back as null.
TEST_F(Textures, TheRendererFilesItsTextureClassesUnderTheManager) {
  EXPECT_NE(nullptr, Make<TextureDX>("a", "Texture"));
  EXPECT_NE(nullptr, Make<ColorTextureDX>("b", "ColorTexture"));
  EXPECT_NE(nullptr, Make<DynamicTextureDX>("c", "DynamicTexture"));
  EXPECT_NE(nullptr, Make<RenderTextureDX>("d", "RenderTexture"));
}

// Takes one picture per row through reading, compression, mip building and upload, and compares
// the level count of the picture with that of the device texture made from it.
TEST_F(Textures, PicturePipelineTable) {
  struct Case {
    const char* name;
    uint32_t side, channels;
    const char* compression;
    // levels is what the texture reports for its picture, deviceLevels what the Direct3D texture
    // holds; they differ for the compressed formats.
    uint32_t format, levels, deviceLevels;
  };
  // A full chain from 256 has 9 levels (256, 128, down to 1). Compressed device textures stop at 4
  // x 4, the size of one block: 256 to 4 is 7 levels, 64 to 4 is 5, 32 to 4 is 4. The uncompressed
  // picture keeps its 9 levels on the device.
  const Case cases[] = {
      {"rgb compressed", 256, 3, "true", TF_DXT1, 9, 7},
      {"rgba compressed", 64, 4, "true", TF_DXT5, 7, 5},
      {"normal map", 32, 3, "Normal", TF_DXT5_NORMAL, 6, 4},
      {"uncompressed", 256, 4, "false", TF_BGRA, 9, 9},
  };
  for (const Case& c : cases) {
    const std::string file = std::string("t/") + c.name + ".png";
    m_Files.Put(file, MakePng(c.side, c.side, c.channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGBA, 8,
                              Gradient(c.side, c.side, c.channels)));
    TextureDX* texture = Make<TextureDX>(c.name, "Texture");
    ASSERT_NE(nullptr, texture);
    // Both properties are set before the load starts, because the loader thread builds the picture
    // from them.
    SetProperty(Variant(c.compression), texture, "AllowCompression");
    SetProperty(Variant(file.c_str()), texture, "FileName");
    ASSERT_TRUE(LoadAndWait(texture)) << c.name;
    EXPECT_EQ(c.format, texture->GetFormat()) << c.name;
    EXPECT_EQ(c.levels, texture->GetMipCount()) << c.name;
    ASSERT_TRUE(texture->IsCreated()) << c.name;
    EXPECT_EQ(nullptr, texture->GetTextureData()) << "the picture goes once uploaded";
    EXPECT_EQ(c.deviceLevels, texture->GetDevice().data.pTexture->GetLevelCount()) << c.name;
  }
}

// Covers the manager's quality, the size setting of a single texture, and settings given out of
// range.
TEST_F(Textures, SizeAndQualitySettings) {
  m_Files.Put("t/512.png", MakePng(512, 512, PNG_COLOR_TYPE_RGB, 8, Gradient(512, 512, 3)));
  m_Files.Put("t/2.png", MakePng(2, 2, PNG_COLOR_TYPE_RGB, 8, Gradient(2, 2, 3)));
  m_Files.Put("t/6.png", MakePng(6, 6, PNG_COLOR_TYPE_RGB, 8, Gradient(6, 6, 3)));
  // Out of range on purpose: 7 is held to 2, the highest quality.
  SetProperty(Variant(int32_t(7)), Manager(), "Quality");
  EXPECT_EQ(2, Manager()->GetQuality());
  // Quality 0 keeps a quarter of each side, so the 512 picture loads at 128.
  SetProperty(Variant(int32_t(0)), Manager(), "Quality");
  TextureDX* big = Make<TextureDX>("big", "Texture");
  SetProperty(Variant("t/512.png"), big, "FileName");
  ASSERT_TRUE(LoadAndWait(big));
  EXPECT_EQ(128u, big->GetWidth());
  // Back to full quality, so that the sizes below come from InGameTextureSize and not from both
  // reductions together.
  SetProperty(Variant(int32_t(2)), Manager(), "Quality");
  // "50%": 6 becomes 4; 2 stays 2 (a small side is never made larger).
  for (const auto& [file, side] : {std::pair<const char*, uint32_t>{"t/6.png", 4}, {"t/2.png", 2}}) {
    TextureDX* texture = Make<TextureDX>(file, "Texture");
    SetProperty(Variant("50%"), texture, "InGameTextureSize");
    SetProperty(Variant(file), texture, "FileName");
    ASSERT_TRUE(LoadAndWait(texture)) << file;
    EXPECT_EQ(side, texture->GetWidth()) << file;
  }
  TextureDX* filtered = Make<TextureDX>("f", "Texture");
  SetProperty(Variant("Anisotropic"), filtered, "Filtering");
  EXPECT_EQ(4u, filtered->GetFilterLevel());
  // 9 is held to 3, the same value that the name ClampWarp gives in the dynamic texture test.
  SetProperty(Variant(int32_t(9)), filtered, "Addressing");
  EXPECT_EQ(3u, filtered->GetAddressing());
}

// The main thread sets a texture's settings while the loader threads build
// its picture again and again; once the loads settle, a load made with the
// last settings gives their picture.
TEST_F(Textures, SettingsSetWhileLoadsRunLeaveTheLastSettingsPicture) {
  m_Files.Put("t/64.png", MakePng(64, 64, PNG_COLOR_TYPE_RGB, 8, Gradient(64, 64, 3)));
  TextureDX* texture = Make<TextureDX>("busy", "Texture");
  ASSERT_NE(nullptr, texture);
  SetProperty(Variant("t/64.png"), texture, "FileName");
  texture->Load();
  // The conditions repeat after 60 passes (the least common multiple of 2, 3, 4 and 5), and within
  // those 60 passes each of the 16 combinations of the four settings comes up. 400 passes go
  // through them more than six times, at changing points of a running load.
  for (int i = 0; i < 400; ++i) {
    SetProperty(Variant(i % 2 ? "50%" : "100%"), texture, "InGameTextureSize");
    SetProperty(Variant(i % 3 == 0), texture, "IgnoreQuality");
    SetProperty(Variant(i % 4 < 2 ? "true" : "false"), texture, "AllowCompression");
    SetProperty(Variant(i % 5 < 2), texture, "DisableMipmaps");
    // A load is started by hand only when the texture is at rest. While a reload is requested, the
    // loader brings the texture back itself.
    if (texture->GetLoadingState() == LS_NONE && !texture->IsReloadRequested()) texture->Load();
    ResourceLoader::Get()->Update();  // the unload half of a reload runs on the main thread
    m_pRenderer->ExecuteNotifies(true);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Waits until the texture rests in the wanted state. The state alone is not enough: a texture
  // can read as loaded while a requested reload is about to replace its picture. Update and
  // ExecuteNotifies both run in the loop because the reload cannot go on without the main thread's
  // part.
  auto settle = [&](int32_t wanted, const char* state) {
    CorvaneTest::WaitLimit wait;
    while (wait.Waiting(state)) {
      ResourceLoader::Get()->Update();
      m_pRenderer->ExecuteNotifies(true);
      if (texture->GetLoadingState() == wanted && !texture->IsReloadRequested()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Reached when the wait runs out. The three values show where the texture got stuck, and the
    // false result stops the test at the caller's ASSERT_TRUE.
    ADD_FAILURE() << "state " << texture->GetLoadingState() << ", reload requested " << texture->IsReloadRequested()
                  << ", failed " << texture->HasLoadFailed();
    return false;
  };
  ASSERT_TRUE(settle(LS_LOADED, "the loads to settle"));
  // Unloading first makes the last load start from rest, so the picture checked below is built
  // from the four settings that follow and from no earlier ones.
  texture->Unload();
  ASSERT_TRUE(settle(LS_NONE, "the unload"));
  SetProperty(Variant("25%"), texture, "InGameTextureSize");
  SetProperty(Variant("false"), texture, "AllowCompression");
  SetProperty(Variant(true), texture, "DisableMipmaps");
  SetProperty(Variant(true), texture, "IgnoreQuality");
  ASSERT_TRUE(LoadAndWait(texture));
  // 25% of 64 is 16; without compression the format is BGRA, and without mipmaps one level is
  // left.
  EXPECT_EQ(16u, texture->GetWidth());
  EXPECT_EQ(TF_BGRA, texture->GetFormat());
  EXPECT_EQ(1u, texture->GetMipCount());
  EXPECT_TRUE(texture->GetIgnoreQuality());
}

// A menu picture is reloaded while the menus draw it (LoadGUITexture): the
// loader threads describe the picture again while the main thread reads the
// description; every read is the picture's.
TEST_F(Textures, TheSizeReadWhileThePictureReloadsIsThePictures) {
  // The sides differ, so a swapped width and height would be noticed too.
  m_Files.Put("t/gui.png", MakePng(64, 32, PNG_COLOR_TYPE_RGBA, 8, Gradient(64, 32, 4)));
  TextureDX* texture = Make<TextureDX>("gui", "Texture");
  ASSERT_NE(nullptr, texture);
  SetProperty(Variant("t/gui.png"), texture, "FileName");
  SetProperty(Variant(true), texture, "DisableMipmaps");
  ASSERT_TRUE(LoadAndWait(texture));
  int reloads = 0, reads = 0, wrong = 0;
  CorvaneTest::WaitLimit wait;
  // Counts the reloads asked for, not those finished: the 40th can still be running when this loop
  // ends, which is why a second wait follows.
  while (reloads < 40 && wait.Waiting("the reloads")) {
    if (texture->GetLoadingState() == LS_LOADED && !texture->IsReloadRequested()) {
      texture->Reload();
      ++reloads;
    }
    // Many reads between two turns of the main thread's work raise the chance that some of them
    // fall into the moment when a loader thread writes the description.
    for (int k = 0; k < 50; ++k, ++reads) {
      const uint32_t width = texture->GetWidth(), height = texture->GetHeight();
      // Either the full size or no size at all is accepted. A half-written pair such as 64 x 0
      // counts as wrong.
      if (!(width == 64 && height == 32) && !(width == 0 && height == 0)) ++wrong;
      // The level count has no such exception: it must read 1 even when the size reads 0 x 0.
      if (texture->GetMipCount() != 1) ++wrong;
    }
    ResourceLoader::Get()->Update();
    m_pRenderer->ExecuteNotifies(true);
  }
  EXPECT_EQ(0, wrong) << "of " << reads << " reads";
  // A new limit, so that time used up by the 40 reloads does not shorten the wait for the last
  // one.
  CorvaneTest::WaitLimit settle;
  while (!(texture->GetLoadingState() == LS_LOADED && !texture->IsReloadRequested()) &&
         settle.Waiting("the last reload")) {
    ResourceLoader::Get()->Update();
    m_pRenderer->ExecuteNotifies(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(64u, texture->GetWidth());
  EXPECT_EQ(32u, texture->GetHeight());
}

// Sets the quality when the named file is read: the main thread's change
// arriving while a loading thread builds the picture.
class QualityChangingFiles : public Corvane::Test::MemoryFileAccess {
 public:
  std::string m_sName;
  int32_t m_iQuality = 0;
  // Runs on the thread that reads the file, which during a load is a loader thread, and changes
  // the quality before the bytes are handed back. The picture is therefore built after the change.
  // The null check comes first because a std::string must not be compared with a null pointer.
  bool ReadWholeFile(const char* name, std::string& out) override {
    if (name && m_sName == name) ImageLoader::SetTextureQuality(m_iQuality);
    return MemoryFileAccess::ReadWholeFile(name, out);
  }
};

// The quality is changed in the middle of a build, by the file read itself, so the order is the
// same on each run and does not depend on thread timing.
TEST_F(Textures, ABuildKeepsTheQualityItStartedWithWhateverIsSetMeanwhile) {
  struct Case {
    int32_t atStart, meanwhile;
    uint32_t width;
  };
  // A 64-texel picture: full at quality 2, a quarter at quality 0.
  for (const Case c : {Case{2, 0, 64u}, Case{0, 2, 16u}}) {
    SCOPED_TRACE(testing::Message() << c.atStart << " then " << c.meanwhile);
    // Lives for one round of the loop, while the file access keeps a plain pointer to it, so it
    // has to be taken out again before the round ends.
    QualityChangingFiles files;
    files.m_sName = "t/q.png";
    files.m_iQuality = c.meanwhile;
    files.Put("t/q.png", MakePng(64, 64, PNG_COLOR_TYPE_RGB, 8, Gradient(64, 64, 3)));
    SetFileAccess(&files);
    ImageLoader::SetTextureQuality(c.atStart);
    // The start value picks the name: 2 gives quality_full, 0 gives quality_low. The second round
    // thus gets a texture that was not loaded before.
    TextureDX* texture = Make<TextureDX>(c.atStart ? "quality_full" : "quality_low", "Texture");
    SetProperty(Variant("t/q.png"), texture, "FileName");
    const bool loaded = LoadAndWait(texture);
    // Stands before the ASSERT_TRUE on purpose. A failed assertion returns from the test, and the
    // file access would be left pointing at the destroyed local.
    SetFileAccess(&m_Files);
    ASSERT_TRUE(loaded);
    // Without this check the width could be right simply because the file was never read and the
    // quality never changed.
    EXPECT_EQ(ImageLoader::GetTextureQuality(), c.meanwhile) << "the change was made during the build";
    EXPECT_EQ(texture->GetWidth(), c.width);
  }
}

// The reader of uncompressed DDS files applies the quality itself, and the later picture steps
// must not apply it again.
TEST_F(Textures, UncompressedDdsIsReducedOnlyByItsLoader) {
  ImageLoader::SetTextureQuality(0);
  SetProperty(Variant(int32_t(0)), Manager(), "Quality");
  // Data for the full chain of 9 levels, 256 down to 1, so that the reader can drop large levels
  // instead of having to build small ones.
  std::vector<uint8_t> data(GetDataSize(256, 256, 1, TF_RGBA, TK_2D, 9), 0x40);
  m_Files.Put("t/big.dds", MakeDds(256, 256, 1, 9, "DX10", 28, 0, data));
  TextureDX* texture = Make<TextureDX>("dds", "Texture");
  SetProperty(Variant("t/big.dds"), texture, "FileName");
  ASSERT_TRUE(LoadAndWait(texture));
  // One reduction gives 256 / 4 = 64; a second would give 16. Dropping the two largest of 9 levels
  // leaves 7.
  EXPECT_EQ(64u, texture->GetWidth()) << "not reduced a second time";
  EXPECT_EQ(7u, texture->GetMipCount());
}

// The cache file holds a 4 x 4 picture and the PNG file beside it an 8 x 8 one, so the width alone
// tells which of the two was used.
TEST_F(Textures, CacheFilesWinWhileCurrent) {
  m_Files.Put("t/c.png", MakePng(8, 8, PNG_COLOR_TYPE_RGB, 8, Gradient(8, 8, 3)));
  std::vector<uint8_t> cache(25, 0);
  cache[16] = 4, cache[18] = 4, cache[20] = 1, cache[22] = TK_2D, cache[23] = TF_BGRA, cache[24] = 1;
  // A 25-byte header followed by the one level's texels: 4 x 4 x 4 bytes = 64.
  cache.resize(25 + 64, 0x77);
  m_Files.Put("t/c.png.ctx", cache);
  TextureDX* texture = Make<TextureDX>("cached", "Texture");
  SetProperty(Variant("t/c.png"), texture, "FileName");
  ASSERT_TRUE(LoadAndWait(texture));
  EXPECT_EQ(4u, texture->GetWidth());

  // A cache file too short for its levels is reported and the picture is used.
  Corvane::Test::ScopedLogCapture log;
  // Cuts the file to 40 bytes: the header is whole, but 15 of the 64 texel bytes remain.
  cache.resize(40);
  m_Files.Put("t/c.png.ctx", cache);
  texture->Reload();
  // The size is read once the reload ended: the loader thread writes it.
  auto reloaded = [texture] { return texture->GetLoadingState() == LS_LOADED && !texture->IsReloadRequested(); };
  for (CorvaneTest::WaitLimit wait; !reloaded() && wait.Waiting("the texture reloaded from its image");) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ResourceLoader::Get()->Update();  // the unload half of the reload runs on the main thread
    Frame();
  }
  EXPECT_EQ(8u, texture->GetWidth());
  EXPECT_EQ(1u, log.CountContaining("_LoadCachedImage(494)->ERROR: Error loading t/c.png.ctx"));
}

// Both files end in a failed load with nothing made on the device. LoadAndWait leaves its loop
// here through the LS_NONE branch with the failure flag set.
TEST_F(Textures, AMissingOrDamagedFileIsAFailedLoad) {
  // A valid PNG signature and the start of an IHDR chunk that announces 13 bytes, of which one
  // follows. The file is recognised as PNG and then found to be cut off.
  m_Files.Put("t/bad.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 1});
  Corvane::Test::ScopedLogCapture log;
  for (const char* file : {"t/none.png", "t/bad.png"}) {
    TextureDX* texture = Make<TextureDX>(file, "Texture");
    SetProperty(Variant(file), texture, "FileName");
    EXPECT_FALSE(LoadAndWait(texture)) << file;
    EXPECT_TRUE(texture->HasLoadFailed()) << file;
    EXPECT_FALSE(texture->IsCreated());
    // With no picture there is nothing to upload, so the failed load must not leave a notify
    // waiting.
    EXPECT_FALSE(texture->IsNotifyQueued());
  }
  // Both files are reported as not found by the load; the cut-off one is also reported once by the
  // PNG reader.
  EXPECT_EQ(2u, log.CountContaining("onLoad(117)->ERROR: Image not found"));
  EXPECT_EQ(1u, log.CountContaining("Damaged PNG file"));
}

// A cube whose faces are not square is no texture: both readers refuse it
// with a logged error, and the upload refuses any picture that does not fit.
TEST_F(Textures, CubesThatAreNotSquareAreFailedLoads) {
  // As many bytes as an 8 x 4 cube needs, so that the refusal can come from the shape and not from
  // missing data.
  const std::vector<uint8_t> faces(GetDataSize(8, 4, 1, TF_DXT1, TK_CUBE, 1), 0x5A);
  m_Files.Put("t/cube.dds", MakeDds(8, 4, 1, 1, "DXT1", 0, 0xFE00, faces));
  m_Files.Put("t/sky.png", MakePng(8, 8, PNG_COLOR_TYPE_RGB, 8, Gradient(8, 8, 3)));
  std::vector<uint8_t> cache(25, 0);
  cache[16] = 8, cache[18] = 4, cache[20] = 1, cache[22] = TK_CUBE, cache[23] = TF_BGRA, cache[24] = 1;
  // The header says 8 x 4 while the data is sized for 8 x 8 faces. The file is therefore not too
  // short, and the shape is what makes the reader refuse it.
  cache.resize(25 + GetDataSize(8, 8, 1, TF_BGRA, TK_CUBE, 1), 0x33);
  m_Files.Put("t/sky.png.ctx", cache);
  Corvane::Test::ScopedLogCapture log;
  TextureDX* cube = Make<TextureDX>("cube", "Texture");
  SetProperty(Variant("t/cube.dds"), cube, "FileName");
  EXPECT_FALSE(LoadAndWait(cube));
  EXPECT_TRUE(cube->HasLoadFailed());
  EXPECT_FALSE(cube->IsCreated());
  EXPECT_EQ(1u, log.CountContaining("LoadTexture(257)->ERROR: Invalid dds file"));
  // The cache file is reported and the picture beside it used.
  TextureDX* sky = Make<TextureDX>("sky", "Texture");
  SetProperty(Variant("t/sky.png"), sky, "FileName");
  ASSERT_TRUE(LoadAndWait(sky));
  EXPECT_EQ(1u, log.CountContaining("_LoadCachedImage(494)->ERROR: Error loading t/sky.png.ctx"));
  // The cache file described a cube, so a 2D kind shows that the picture came from the PNG file.
  EXPECT_EQ(uint32_t(TK_2D), sky->GetKind());
  EXPECT_TRUE(sky->IsCreated());

  struct Case {
    const char* name;
    uint32_t width, height, format, imageKind, kind;
  };
  const Case cases[] = {
      {"cube 8 x 4", 8, 4, TF_BGRA, TK_CUBE, TK_CUBE},
      {"cube 4 x 8", 4, 8, TF_DXT5, TK_CUBE, TK_CUBE},
      {"texels not native", 8, 8, TF_RGBA, TK_2D, TK_2D},
  };
  // Hands pictures straight to the upload, past the readers that would have refused them earlier,
  // to show that the upload has its own check of shape and format.
  for (const Case& c : cases) {
    TextureImage image;
    image.Create(c.width, c.height, 1, c.format, c.imageKind, 1);
    DeviceTextureDX device;
    EXPECT_FALSE(device.CreateFrom(m_pRenderer->GetDevice(), image, c.kind)) << c.name;
    // A refused picture must leave no half-made device object behind.
    EXPECT_FALSE(device.HasObjects()) << c.name;
    device.Release();
  }
  // The accepted counterpart: a square cube in a native format with its full chain of 8, 4, 2 and
  // 1. It shows that cubes as such are not refused.
  TextureImage square;
  square.Create(8, 8, 1, TF_BGRA, TK_CUBE, 4);
  DeviceTextureDX device;
  ASSERT_TRUE(device.CreateFrom(m_pRenderer->GetDevice(), square, TK_CUBE));
  EXPECT_EQ(4u, device.data.pTexture->GetLevelCount());
  device.Release();
}

// First the conversion from colour to texel by itself, then a texture made from a colour and
// reloaded when the colour is set.
TEST_F(Textures, ColourTextureTexel) {
  uint8_t texel[4];
  ColorTextureDX::TexelOf(Vector4(1.0f, 0.5f, 0.0f, 1.0f), texel);
  // The bytes are in BGRA order, so the red of the vector lands in texel[2]. The conversion cuts
  // off the fraction: 0.5 x 255 = 127.5 becomes 127.
  EXPECT_EQ(0, texel[0]);
  EXPECT_EQ(127, texel[1]);
  EXPECT_EQ(255, texel[2]);
  EXPECT_EQ(255, texel[3]);
  ColorTextureDX* colour = Make<ColorTextureDX>("white", "ColorTexture");
  ASSERT_TRUE(LoadAndWait(colour));
  EXPECT_TRUE(colour->IsCreated());
  EXPECT_EQ(TF_BGRA, colour->GetFormat());
  // The same colour again still rebuilds the texel: the texture reloads.
  SetProperty(Variant(Vector4(1.0f, 1.0f, 1.0f, 1.0f)), colour, "Color");
  EXPECT_TRUE(colour->IsReloadRequested());
  CorvaneTest::WaitLimit wait;
  while (!(colour->IsLoaded() && colour->IsCreated()) && wait.Waiting("the colour texture reloaded")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ResourceLoader::Get()->Update();
    m_pRenderer->ExecuteNotifies(true);
  }
  EXPECT_TRUE(colour->IsCreated());
}

// The texture loads without any picture. Its size, working image and device texture come with the
// first UpdateImage and the notify after it.
TEST_F(Textures, DynamicTextureTakesItsFirstPictureAndSurvivesAReset) {
  DynamicTextureDX* dynamic = Make<DynamicTextureDX>("dyn", "DynamicTexture");
  ASSERT_TRUE(LoadAndWait(dynamic));
  struct Listener : IDynamicTextureListener {
    // Counts the calls, so that the check at the end notices a missing call as well as a doubled
    // one.
    void OnTextureReset(DynamicTexture*) override { ++m_iCalls; }
    int m_iCalls = 0;
  } listener;
  dynamic->SetListener(&listener);
  TextureImage picture;
  picture.Create(64, 32, 1, TF_RGBA, TK_2D, 1);
  dynamic->UpdateImage(&picture);
  EXPECT_EQ(64u, dynamic->GetWidth());
  EXPECT_EQ(32u, dynamic->GetHeight());
  ASSERT_NE(nullptr, dynamic->GetWorkingImage());
  // The given picture is RGBA; the working image is a converted copy in BGRA, the format the
  // upload takes.
  EXPECT_EQ(TF_BGRA, dynamic->GetWorkingImage()->GetFormat());
  m_pRenderer->ExecuteNotifies(true);
  ASSERT_TRUE(dynamic->IsCreated());
  SetProperty(Variant("ClampWarp"), dynamic, "Addressing");
  EXPECT_EQ(3u, dynamic->GetAddressing());
  m_pRenderer->RequestDeviceReset();
  // The reset is only requested above and is carried out while frames run.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_TRUE(dynamic->IsCreated()) << "re-made after the reset";
  EXPECT_EQ(1, listener.m_iCalls);
  // The listener is a local of this test while the texture belongs to the manager and lives on, so
  // it has to be taken off before the test returns.
  dynamic->SetListener(nullptr);
}

// The upload copies rows of width x 4 bytes: a working picture of another
// format or size than its device texture is refused with a logged error.
TEST_F(Textures, DynamicTexturePicturesThatDoNotFitAreRefused) {
  Corvane::Test::ScopedLogCapture log;
  DynamicTextureDX* compressed = Make<DynamicTextureDX>("dynDxt", "DynamicTexture");
  ASSERT_TRUE(LoadAndWait(compressed));
  TextureImage blocks;
  blocks.Create(8, 8, 1, TF_DXT1, TK_2D, 1);
  compressed->UpdateImage(&blocks);  // kept as it is: blocks do not convert
  ASSERT_EQ(uint32_t(TF_DXT1), compressed->GetWorkingImage()->GetFormat());
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(1u, log.CountContaining("The picture of dynDxt (8x8x1, format 3) does not fit its device texture", LOG_ERROR));

  DynamicTextureDX* resized = Make<DynamicTextureDX>("dynSize", "DynamicTexture");
  ASSERT_TRUE(LoadAndWait(resized));
  TextureImage picture;
  picture.Create(64, 32, 1, TF_RGBA, TK_2D, 1);
  resized->UpdateImage(&picture);
  m_pRenderer->ExecuteNotifies(true);
  ASSERT_TRUE(resized->IsCreated());
  // The first upload must pass without a message, so that the one error counted below belongs to
  // the resize.
  EXPECT_EQ(0u, log.CountContaining("dynSize"));
  // Changes the size of the working image while the device texture stays 64 x 32. The next upload
  // would bring rows of 32 x 4 = 128 bytes to a texture whose rows hold 256, and is refused.
  resized->SetDescription(32, 16, 1);
  resized->UpdateImage(&picture);  // scaled into the new size
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(1u, log.CountContaining("The picture of dynSize (32x16x1, format 2) does not fit its device texture"));
}

// Pictures of changing sizes given on another thread while the main thread
// makes the device texture again and again: the texture is made from the
// picture's shape as read under the lock (a picture freed meanwhile is never
// read), and once the painting stops it is made at the picture's size.
TEST_F(Textures, DynamicTextureIsMadeFromThePictureUnderItsLock) {
  DynamicTextureDX* dynamic = Make<DynamicTextureDX>("dynRace", "DynamicTexture");
  ASSERT_TRUE(LoadAndWait(dynamic));
  TextureImage small, large;
  small.Create(16, 16, 1, TF_BGRA, TK_2D, 1);
  large.Create(32, 32, 1, TF_BGRA, TK_2D, 1);
  dynamic->UpdateImage(&small);
  m_pRenderer->ExecuteNotifies(true);
  Corvane::Test::ScopedLogCapture log;  // a picture resized after the texture was made is refused
  std::atomic<bool> stop{false};
  // The thread uses this test's locals by reference, so it must be joined before they go. No
  // ASSERT may stand between here and the join: it would return from the test and destroy a thread
  // that is still joinable, which ends the program.
  std::thread painter([&] {
    for (uint32_t i = 0; !stop.load(); ++i) {
      const TextureImage& picture = i % 2 ? large : small;
      // Size first, then the picture, as two separate calls. The main thread can make the device
      // texture between them, which is one of the orders the test is after.
      dynamic->SetDescription(picture.GetWidth(), picture.GetHeight(), 1);
      dynamic->UpdateImage(&picture);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    // Dropping the device texture and calling Notify directly makes it again on each pass, with no
    // wait for a queued notify or a real device loss.
    dynamic->OnDeviceLost();
    dynamic->Notify(0);
  }
  stop.store(true);
  painter.join();
  // With the painter gone, the notifies it queued are run first. The texture is then dropped and
  // made once more from the last picture, so its size can be compared with the working image.
  m_pRenderer->ExecuteNotifies(true);
  dynamic->OnDeviceLost();
  dynamic->Notify(0);
  ASSERT_TRUE(dynamic->IsCreated());
  D3DSURFACE_DESC desc{};
  // The cast is valid because the picture is of kind 2D; pTexture is declared with a type that
  // does not offer GetLevelDesc.
  ASSERT_EQ(D3D_OK, static_cast<IDirect3DTexture9*>(dynamic->GetDevice().data.pTexture)->GetLevelDesc(0, &desc));
  EXPECT_EQ(dynamic->GetWorkingImage()->GetWidth(), desc.Width);
  EXPECT_EQ(dynamic->GetWorkingImage()->GetHeight(), desc.Height);
  EXPECT_EQ(0u, log.CountContaining("Cannot create the device texture"));
}

// The loader may look for a picture before the first one arrives: a picture
// given while the load runs is still uploaded (it waited for the next change).
// The loading state as the loader thread sets it.
struct LoadingStatePeek : DynamicTextureDX {
  // Naming the member through a derived class gives the test access to it. The pointer still has
  // the type of the class that declares the member, so it works on any DynamicTextureDX and no
  // object of this struct is needed.
  static constexpr auto kState = &LoadingStatePeek::m_loadingState;
};

TEST_F(Textures, APictureGivenWhileItsLoadRunsIsUploaded) {
  // Load is not called. The state is set by hand instead, which holds the texture at the exact
  // moment of interest without depending on thread timing.
  DynamicTextureDX* dynamic = Make<DynamicTextureDX>("dynLoading", "DynamicTexture");
  using Peek = LoadingStatePeek;
  (dynamic->*Peek::kState).store(LS_LOADING);  // as the loader thread, past its look for a picture
  TextureImage picture;
  picture.Create(16, 8, 1, TF_RGBA, TK_2D, 1);
  dynamic->UpdateImage(&picture);
  // A texture that is still loading must queue the upload as well; the load has already looked for
  // a picture and will not look again.
  EXPECT_TRUE(dynamic->IsNotifyQueued());
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_TRUE(dynamic->IsCreated());
  (dynamic->*Peek::kState).store(LS_LOADED);  // as the loader when it ends
}

// Texels written in place on the main thread while a loader thread runs the
// texture's load (a video's first picture): whichever comes first, the
// picture reaches the device texture once the load and its notifies are done.
TEST_F(Textures, TexelsWrittenWhileTheLoadRunsReachTheDevice) {
  constexpr uint32_t kWidth = 16, kHeight = 8;
  constexpr size_t kBytes = size_t(kWidth) * kHeight * 4;
  // The order of the two threads differs from run to run, so the race is repeated. Each round uses
  // a new texture and its own byte value, from 0x40 up to 0x57, so texels of another round would
  // not pass.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "dynWritten" + std::to_string(round);
    DynamicTextureDX* dynamic = Make<DynamicTextureDX>(name.c_str(), "DynamicTexture");
    ASSERT_NE(nullptr, dynamic);
    // The load starts first and is not waited for, so that the size and the texels below are set
    // while it may be running.
    dynamic->Load();
    dynamic->SetDescription(kWidth, kHeight, 1);
    const uint8_t value = uint8_t(0x40 + round);
    ASSERT_TRUE(dynamic->WritePixels(kBytes, [value](uint8_t* texels) {
      std::memset(texels, value, kBytes);
      return true;
    }));
    CorvaneTest::WaitLimit wait;
    // Both conditions are needed: a loaded texture can still have its upload queued, and the
    // device would not hold the texels yet.
    while (wait.Waiting("the load and its upload") && (!dynamic->IsLoaded() || dynamic->IsNotifyQueued())) {
      m_pRenderer->ExecuteNotifies(true);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(dynamic->IsCreated());
    EXPECT_FALSE(dynamic->IsChanged()) << "the device holds the picture";
    D3DLOCKED_RECT rect{};
    auto* texture = static_cast<IDirect3DTexture9*>(dynamic->GetDevice().data.pTexture);
    ASSERT_EQ(D3D_OK, texture->LockRect(0, &rect, nullptr, D3DLOCK_READONLY));
    size_t wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y) {
      // Rows are Pitch bytes apart, which can be more than the 16 x 4 = 64 bytes of texels. Only
      // the texel bytes are compared, as the padding has no defined content.
      const uint8_t* row = static_cast<const uint8_t*>(rect.pBits) + size_t(y) * rect.Pitch;
      wrong += size_t(std::count_if(row, row + kWidth * 4, [value](uint8_t b) { return b != value; }));
    }
    texture->UnlockRect(0);
    EXPECT_EQ(0u, wrong);
  }
}

// A picture given before the texture loads (a glyph atlas's) goes up once
// with the device texture; a later change goes up again at the next update.
TEST_F(Textures, APictureGivenBeforeTheLoadIsUploadedOnce) {
  DynamicTextureDX* dynamic = Make<DynamicTextureDX>("dynEarly", "DynamicTexture");
  TextureImage picture;
  picture.Create(16, 8, 1, TF_RGBA, TK_2D, 1);
  dynamic->UpdateImage(&picture);
  EXPECT_FALSE(dynamic->IsNotifyQueued()) << "nothing to upload into before the load";
  ASSERT_TRUE(LoadAndWait(dynamic));
  ASSERT_TRUE(dynamic->IsCreated());
  EXPECT_FALSE(dynamic->IsChanged()) << "the device holds the picture";
  // An update without a change in between must not queue a second upload.
  dynamic->Update();
  EXPECT_FALSE(dynamic->IsNotifyQueued()) << "the same picture is not uploaded twice";
  // Changing a part of the picture marks the texture as changed; the upload is queued by the
  // Update that follows.
  dynamic->UpdateRect(&picture, 0, 0);
  EXPECT_TRUE(dynamic->IsChanged());
  dynamic->Update();
  EXPECT_TRUE(dynamic->IsNotifyQueued()) << "a changed picture goes up at the next update";
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_FALSE(dynamic->IsNotifyQueued());
  EXPECT_FALSE(dynamic->IsChanged());
}

// A deleted dynamic texture that something still references (a glyph atlas,
// a heightmap's maps at shut-down) holds no working image any more.
TEST_F(Textures, ADeletedDynamicTextureLetsGoOfItsWorkingImage) {
  DynamicTextureDX* dynamic = Make<DynamicTextureDX>("dynDeleted", "DynamicTexture");
  TextureImage picture;
  picture.Create(16, 8, 1, TF_RGBA, TK_2D, 1);
  dynamic->UpdateImage(&picture);
  m_pRenderer->ExecuteNotifies(true);
  ASSERT_NE(nullptr, dynamic->GetWorkingImage());
  // The extra reference stands for the user that still holds the texture. It keeps the object
  // alive through onDelete, so that the working image can be asked for afterwards, and is given
  // back at the end.
  dynamic->AddRef();
  dynamic->onDelete();
  EXPECT_EQ(nullptr, dynamic->GetWorkingImage());
  dynamic->Release();
}

// A shadow map's depth surface has no stencil: clearing depth and stencil
// with it bound clears its depth and asks nothing the device refuses.
TEST_F(Textures, ClearingStencilWithAShadowMapBoundClearsItsDepthAlone) {
  RenderTextureDX* shadow = Make<RenderTextureDX>("clearShadow", "RenderTexture");
  // With size type 0 the width and height are plain pixel counts; the default takes them as
  // factors of the back buffer.
  SetProperty(Variant(int32_t(0)), shadow, "SizeType");
  SetProperty(Variant(256.0f), shadow, "Width");
  SetProperty(Variant(256.0f), shadow, "Height");
  SetProperty(Variant("ShadowMap"), shadow, "Format");
  ASSERT_TRUE(LoadAndWait(shadow));
  ASSERT_TRUE(shadow->IsCreated());
  uint32_t clears = 0;
  // The trace counts the Clear calls that reach the device. It keeps a pointer to a local, so it
  // is taken off below before the test ends; the checks in between are EXPECTs, which do not
  // return early.
  Platform::D3D9::SetCallTrace(
      [](Platform::D3D9::D3D9Call call, uint32_t, void* user) {
        if (call == Platform::D3D9::D3D9Call::Clear) ++*static_cast<uint32_t*>(user);
      },
      &clears);
  Corvane::Test::ScopedLogCapture log;
  m_pRenderer->SetDepthTarget(shadow, 0);
  m_pRenderer->ClearDepthStencil(true, true);
  EXPECT_EQ(clears, 1u) << "the depth is cleared";
  // The count stays at 1: a request for stencil alone is dropped before it reaches the device.
  m_pRenderer->ClearDepthStencil(false, true);
  EXPECT_EQ(clears, 1u) << "no stencil, nothing to clear";
  Platform::D3D9::SetCallTrace(nullptr, nullptr);
  EXPECT_FALSE(log.Contains("stencil cleared", LOG_ERROR)) << "the device refused a clear";
}

// A render target's storage has a serial no other storage had: none before
// it is made or after it is lost, a new one each time it is made again (a
// device reset, a resize), so that its contents are known to be new.
TEST_F(Textures, ARenderTargetsStorageHasANewSerialEachTimeItIsMade) {
  // Two targets, because a serial must differ from those of other targets as well as from the same
  // target's earlier ones.
  RenderTextureDX* first = Make<RenderTextureDX>("serialFirst", "RenderTexture");
  RenderTextureDX* second = Make<RenderTextureDX>("serialSecond", "RenderTexture");
  for (RenderTextureDX* target : {first, second}) {
    SetProperty(Variant(int32_t(0)), target, "SizeType");
    SetProperty(Variant(64.0f), target, "Width");
    SetProperty(Variant(64.0f), target, "Height");
    SetProperty(Variant("ShadowMap"), target, "Format");
    EXPECT_EQ(target->GetStorageSerial(), 0u) << "no storage yet";
    ASSERT_TRUE(LoadAndWait(target));
    ASSERT_TRUE(target->IsCreated());
  }
  const uint64_t before = first->GetStorageSerial();
  EXPECT_NE(before, 0u);
  EXPECT_NE(before, second->GetStorageSerial());
  // Called on this one target directly, without a device reset, so the second target keeps its
  // storage and its serial for the comparison at the end.
  first->OnDeviceLost();
  EXPECT_EQ(first->GetStorageSerial(), 0u) << "lost with the device";
  first->OnDeviceReset();
  // The storage is made again while frames run, not in OnDeviceReset itself; the loop stops as
  // soon as it is there.
  for (int i = 0; i < 4 && !first->IsCreated(); ++i) Frame();
  ASSERT_TRUE(first->IsCreated());
  EXPECT_NE(first->GetStorageSerial(), 0u);
  EXPECT_NE(first->GetStorageSerial(), before) << "made again: a new serial";
  EXPECT_NE(first->GetStorageSerial(), second->GetStorageSerial());
}

// Relative targets follow the back buffer, fixed ones keep their pixel count, and shadow maps are
// brought to a square power of two. Limits on antialiasing and on reading back are checked on the
// same targets.
TEST_F(Textures, RenderTargetSizesFollowTheBackBuffer) {
  m_pApp->ApplyWindowMode(1280, 720);
  m_pRenderer->RequestResolutionCheck();
  for (int i = 0; i < 4; ++i) Frame();
  RenderTextureDX* half = Make<RenderTextureDX>("half", "RenderTexture");
  // The size type is left at its default, so 0.5 is a factor: 1280 x 720 gives 640 x 360, and
  // after the change 1920 x 1080 gives 960 x 540 without a new load.
  SetProperty(Variant(0.5f), half, "Width");
  SetProperty(Variant(0.5f), half, "Height");
  ASSERT_TRUE(LoadAndWait(half));
  EXPECT_EQ(640u, half->GetWidth());
  EXPECT_EQ(360u, half->GetHeight());
  ASSERT_TRUE(half->IsCreated());
  m_pApp->ApplyWindowMode(1920, 1080);
  m_pRenderer->RequestResolutionCheck();
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_EQ(960u, half->GetWidth());
  EXPECT_EQ(540u, half->GetHeight());
  EXPECT_TRUE(half->IsCreated());

  RenderTextureDX* big = Make<RenderTextureDX>("big", "RenderTexture");
  SetProperty(Variant(int32_t(0)), big, "SizeType");
  SetProperty(Variant(3000.0f), big, "Width");
  SetProperty(Variant(3000.0f), big, "Height");
  ASSERT_TRUE(LoadAndWait(big));
  EXPECT_EQ(3000u, big->GetWidth());
  EXPECT_EQ(3000u, big->GetHeight()) << "the height is held to the device limit, not to 2048";

  RenderTextureDX* shadow = Make<RenderTextureDX>("shadow", "RenderTexture");
  SetProperty(Variant(int32_t(0)), shadow, "SizeType");
  SetProperty(Variant(1000.0f), shadow, "Width");
  SetProperty(Variant(600.0f), shadow, "Height");
  SetProperty(Variant("ShadowMap"), shadow, "Format");
  // Choosing the ShadowMap format sets this flag at once, before the load.
  EXPECT_TRUE(shadow->GetFlag(0));
  ASSERT_TRUE(LoadAndWait(shadow));
  // The size is checked only if the device made the shadow map.
  if (shadow->IsCreated()) {
    // 512 is the largest power of two that fits into both 1000 and 600.
    EXPECT_EQ(512u, shadow->GetWidth());
    EXPECT_EQ(512u, shadow->GetHeight());
  }
  // Rounded down to a power of two and held to 16 at most: 6 becomes 4 and 40 becomes 16.
  SetProperty(Variant(int32_t(6)), shadow, "AntiAliasing");
  EXPECT_EQ(4, shadow->GetAntiAliasing());
  SetProperty(Variant(int32_t(40)), shadow, "AntiAliasing");
  EXPECT_EQ(16, shadow->GetAntiAliasing());

  Corvane::Test::ScopedLogCapture log;
  std::vector<uint32_t> pixels(8);
  // The target is 960 wide by now, and 958 + 4 = 962 reaches past its right edge. The whole read
  // is refused rather than cut to fit.
  EXPECT_EQ(RenderTexture::READ_FAILED, half->ReadPixels(958, 0, 4, 2, pixels.data()));
  EXPECT_EQ(1u, log.CountContaining("ReadPixels(434)->ERROR: Read out of bounds"));
  SetProperty(Variant("HDR_64"), big, "Format");
  // The rectangle is within the target here; the read fails because of the HDR_64 format.
  EXPECT_EQ(RenderTexture::READ_FAILED, big->ReadPixels(0, 0, 1, 1, pixels.data()));
}

// The back buffer and the default depth surface are targets of the texture
// manager that are loaded while they live, the whole back buffer in size and
// multisampled as the application asks, also after a reset.
TEST_F(Textures, TheDefaultTargetsAreLoadedWithTheApplicationsAntialiasing) {
  SetProperty(Variant(int32_t(3)), m_pApp, "AntiAliasing");
  // The new antialiasing value reaches the default targets when they are made again, hence the
  // reset and the frames after it.
  m_pRenderer->RequestDeviceReset();
  for (int i = 0; i < 4; ++i) Frame();
  for (RenderTexture* target : {m_pRenderer->GetBackBufferTarget(), m_pRenderer->GetDepthBufferTarget()}) {
    ASSERT_NE(nullptr, target);
    EXPECT_TRUE(target->IsLoaded());
    EXPECT_EQ(Manager(), target->GetManager());
    EXPECT_EQ(int32_t(RenderTexture::SIZE_RELATIVE), target->GetSizeType());
    EXPECT_EQ(1.0f, target->GetWidthFactor());
    EXPECT_EQ(1.0f, target->GetHeightFactor());
    EXPECT_EQ(2, target->GetAntiAliasing()) << "3 rounded down to a power of two";
    EXPECT_EQ(2u, target->GetMultisample());
    target->Unload();
    EXPECT_TRUE(target->IsLoaded()) << "the renderer owns what it wraps";
  }
}

// Sizes from the float properties that are no pixel count make no device
// object and are reported, whatever the size type.
TEST_F(Textures, RenderTargetSizesThatAreNoPixelCountAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int32_t sizeType;
    float width, height;
  };
  // Size type 0 takes the values as pixels, size type 1 as factors of the back buffer. NaN has
  // rows of its own because each ordered comparison with it is false, so a test for too small or
  // too large lets it through.
  const Case cases[] = {
      {"nan", 0, nan, 64.0f},          {"negative", 0, 64.0f, -5.0f}, {"huge", 0, 1e30f, 64.0f},
      {"infinite", 0, 64.0f, INFINITY}, {"huge factor", 1, 1e30f, 1.0f}, {"nan factor", 1, 0.5f, nan},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the count of one belongs to this target alone.
    Corvane::Test::ScopedLogCapture log;
    RenderTextureDX* target = Make<RenderTextureDX>(c.name, "RenderTexture");
    SetProperty(Variant(c.sizeType), target, "SizeType");
    SetProperty(Variant(c.width), target, "Width");
    SetProperty(Variant(c.height), target, "Height");
    // The load itself succeeds; the size is refused later, in the notify that would make the
    // device object.
    ASSERT_TRUE(LoadAndWait(target)) << c.name;
    EXPECT_FALSE(target->IsCreated()) << c.name;
    // Nothing may stay pending, or the creation would be tried and reported again.
    EXPECT_FALSE(target->IsCreationPending()) << c.name;
    EXPECT_EQ(1u, log.CountContaining("RenderTextureDX::Notify(190)->ERROR: Invalid size", LOG_ERROR)) << c.name;
  }
}

// ---------------------------------------------------------------- OpenGL

class GLTextures : public Textures {
 protected:
  void SetUp() override {
    UseMesaTestSettings();
    // Made only to find out whether an OpenGL device is possible here, and released at once; the
    // fixture's set-up makes its own.
    IDirect3D9* probe = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
    // Skipping returns before the base set-up has run.
    if (!probe) GTEST_SKIP() << "no EGL display for an OpenGL device";
    probe->Release();
    Textures::SetUp();
  }
  void TearDown() override {
    // TearDown is called for a skipped test too. Without a root there is nothing to take down, and
    // the base would work on a tree that was not built.
    if (m_pRoot) Textures::TearDown();
  }
  RendererDX::BackendChoice Backend() const override { return RendererDX::BACKEND_OPENGL; }
  int AntiAliasing() const override { return 1; }
};

// A picture loaded from a PNG file, sampled onto a quad drawn into a render
// target, reads back through ReadPixels texel for texel.
TEST_F(GLTextures, ATexturedQuadDrawnIntoATargetReadsBackTheTexture) {
  const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u};
  std::vector<uint8_t> rows(4 * 4 * 3);
  for (uint32_t i = 0; i < 16; ++i) {
    // The colour index is (x + y) % 4, so each row is shifted by one against the row above: texel
    // (1, 2) has index 3. A picture that comes back mirrored in x or y does not match.
    const uint32_t c = colours[(i % 4 + i / 4) % 4];
    // The colours are written as 0xAARRGGBB, while the PNG rows want the bytes in the order red,
    // green, blue.
    rows[i * 3] = uint8_t(c >> 16), rows[i * 3 + 1] = uint8_t(c >> 8), rows[i * 3 + 2] = uint8_t(c);
  }
  m_Files.Put("t/quad.png", MakePng(4, 4, PNG_COLOR_TYPE_RGB, 8, rows));
  TextureDX* texture = Make<TextureDX>("quad", "Texture");
  // Block compression and smaller levels would change the colours, and the comparison below is
  // exact.
  SetProperty(Variant("false"), texture, "AllowCompression");
  SetProperty(Variant(true), texture, "DisableMipmaps");
  SetProperty(Variant("t/quad.png"), texture, "FileName");
  ASSERT_TRUE(LoadAndWait(texture));
  ASSERT_TRUE(texture->IsCreated());
  RenderTextureDX* target = Make<RenderTextureDX>("target", "RenderTexture");
  SetProperty(Variant(int32_t(0)), target, "SizeType");
  // 16 pixels for 4 texels: each texel covers a cell of 4 x 4 pixels.
  SetProperty(Variant(16.0f), target, "Width");
  SetProperty(Variant(16.0f), target, "Height");
  ASSERT_TRUE(LoadAndWait(target));
  ASSERT_TRUE(target->IsCreated());

  std::vector<uint32_t> vsCode = CompileHLSL(R"(
void main(float2 p : POSITION, float2 uv : TEXCOORD0, out float4 oPos : POSITION, out float2 oUV : TEXCOORD0) {
  oPos = float4(p, 0.5, 1.0);
  oUV = uv;
})", "vs_3_0");
  std::vector<uint32_t> psCode = CompileHLSL(R"(
sampler2D picture : register(s0);
float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(picture, uv); })", "ps_3_0");
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(D3D_OK, Device()->CreateVertexShader(reinterpret_cast<const DWORD*>(vsCode.data()),
                                                 UINT(vsCode.size() * 4), &vs));
  ASSERT_EQ(D3D_OK, Device()->CreatePixelShader(reinterpret_cast<const DWORD*>(psCode.data()), UINT(psCode.size() * 4), &ps));
  // A vertex is 16 bytes: two floats of position at offset 0 and two of texture coordinates at
  // offset 8. The stride given to SetStreamSource has to match.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 8, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(D3D_OK, Device()->CreateVertexDeclaration(elements, &decl));
  // Strip order: top left, top right, bottom left, bottom right, as x, y, u, v. Clip space has y =
  // 1 at the top and the texture has v = 0 there, so the picture stands upright.
  const float quad[] = {-1, 1, 0, 0, 1, 1, 1, 0, -1, -1, 0, 1, 1, -1, 1, 1};
  IDirect3DVertexBuffer9* vertices = nullptr;
  ASSERT_EQ(D3D_OK, Device()->CreateVertexBuffer(sizeof(quad), 0, 0, D3DPOOL_MANAGED, &vertices, nullptr));
  void* mapped = nullptr;
  vertices->Lock(0, 0, &mapped, 0);
  std::memcpy(mapped, quad, sizeof(quad));
  vertices->Unlock();

  const auto* data = static_cast<const TextureDataDX*>(target->GetDeviceData());
  IDirect3DSurface9* previous = nullptr;
  // Adds a reference to the surface, which is given back after the old target has been set again.
  Device()->GetRenderTarget(0, &previous);
  Device()->BeginScene();
  Device()->SetRenderTarget(0, data->GetColorSurface(0));
  // Set after the render target, because SetRenderTarget resets the viewport to the size of the
  // new target.
  D3DVIEWPORT9 viewport{0, 0, 16, 16, 0.0f, 1.0f};
  Device()->SetViewport(&viewport);
  // Without culling the winding of the strip does not matter, and without the depth test the bound
  // depth surface cannot reject the quad.
  Device()->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  Device()->SetRenderState(D3DRS_ZENABLE, FALSE);
  Device()->SetVertexShader(vs);
  Device()->SetPixelShader(ps);
  Device()->SetVertexDeclaration(decl);
  Device()->SetStreamSource(0, vertices, 0, 16);
  Device()->SetTexture(0, static_cast<const TextureDataDX*>(texture->GetDeviceData())->pTexture);
  // Point sampling takes one texel for each pixel; linear filtering would blend neighbouring
  // colours within a cell.
  Device()->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  Device()->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  Device()->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  Device()->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  Device()->SetTexture(0, nullptr);
  Device()->SetRenderTarget(0, previous);
  Device()->EndScene();
  if (previous) previous->Release();

  std::vector<uint32_t> pixels(16 * 16);
  int32_t result = RenderTexture::READ_FAILED;
  // The pixels may not be ready at the first call, so the read is repeated until it gives READ_OK
  // or the limit runs out.
  for (CorvaneTest::WaitLimit wait; result != RenderTexture::READ_OK && wait.Waiting("the target's pixels read back");)
    result = target->ReadPixels(0, 0, 16, 16, pixels.data());
  ASSERT_EQ(RenderTexture::READ_OK, result);
  // Pixels inside each texel's 4 x 4 cell (away from the cell edges) carry that texel.
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      // Keeps the inner 2 x 2 pixels of each cell. Direct3D 9 places pixel centres half a pixel
      // away from texel edges and the quad does not correct for it, so pixels at a cell edge can
      // fall to either neighbour.
      if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3) continue;
      const uint32_t texel = (x / 4 + y / 4) % 4;
      // Alpha is forced to full on both sides, so the colours alone are compared.
      EXPECT_EQ(colours[texel] | 0xFF000000u, pixels[y * 16 + x] | 0xFF000000u) << x << "," << y;
    }
  std::vector<uint32_t> part(8);
  // A part read is packed by its own width of 4: part[0] is pixel (10, 13), and part[7], the
  // second row's fourth pixel, is (13, 14).
  ASSERT_EQ(RenderTexture::READ_OK, target->ReadPixels(10, 13, 4, 2, part.data()));
  EXPECT_EQ(pixels[13 * 16 + 10], part[0]);
  EXPECT_EQ(pixels[14 * 16 + 13], part[7]);
  vertices->Release();
  decl->Release();
  vs->Release();
  ps->Release();
  // The test set shaders, streams and states directly on the device, past the renderer, so the
  // renderer is told to set its states anew.
  m_pRenderer->ResetStates(true);
}

}  // namespace
}  // namespace CorvaneTest
