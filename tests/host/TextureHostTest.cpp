// Hostile pictures and target sizes through the program's texture manager,
// loader threads and device notifies on the null device: each is a logged
// failed texture and the program runs on.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Variant.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/TextureDX.h"
#include "engine/render/ImageFiles.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using Corvane::DX9::RenderTextureDX;
using Corvane::DX9::TextureDX;

// Runs the whole program on a scratch copy of the host's data with two written pictures added, and
// steers it from the frame callback. Frame 1 creates the three textures, sets their properties and
// starts their loads; later frames poll until the cube has failed, the red picture is created and
// the target has settled. The callback leaves its findings in locals captured by reference, and
// these are judged after RunHost returns, together with the exit status and the captured log.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(TextureHost, HostilePicturesAndTargetSizesAreFailedTexturesAndTheProgramRunsOn) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time out of each other's
  // directories.
  const fs::path data = fs::temp_directory_path() / ("corvane-hostile-textures-" + std::to_string(::getpid()));
  fs::remove_all(data);
  fs::copy(HOST_DATA_DIR, data, fs::copy_options::recursive);
  // A cube of 1 x 16384 texels a face, and a 24-bit picture of one red texel (stored B, G, R).
  WriteFile(data / "textures/hostile/cube.dds",
            MakeDds(1, 16384, 1, 1, "DX10", 87, 0xFE00, std::vector<uint8_t>(6 * 16384 * 4, 0x7F)));
  WriteFile(data / "textures/hostile/red.dds", MakeDds(1, 1, 1, 1, "", 0, 0, {0x00, 0x00, 0xFF}));

  Corvane::Test::ScopedLogCapture log;
  TextureDX* cube = nullptr;
  TextureDX* red = nullptr;
  RenderTextureDX* target = nullptr;
  // targetCreated starts true, so the final EXPECT_FALSE can pass only if the callback has really
  // read the target's state.
  bool settled = false, targetCreated = true;
  std::vector<uint8_t> redTexel;
  HostOptions options;
  options.dataDir = data.string();
  options.openGL = false;
  options.frames = kUntilTheTestEnds;
  // The 90 s count from the first call of Waiting, not from here. On a loaded machine they stretch
  // by up to 3 to 270 s; with a sanitizer's slowdown kMostStretched may cap them.
  WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&](uint64_t frame) {
    TextureManager* textures = TextureManager::Get();
    if (!textures) return false;
    if (frame == 1) {
      cube = dynamic_cast<TextureDX*>(textures->GetOrCreate("Hostile/Cube", "Texture"));
      red = dynamic_cast<TextureDX*>(textures->GetOrCreate("Hostile/Red", "Texture"));
      target = dynamic_cast<RenderTextureDX*>(textures->GetOrCreate("Hostile/Target", "RenderTexture"));
      if (!cube || !red || !target) return false;
      SetProperty(Variant("textures/hostile/cube.dds"), cube, "FileName");
      SetProperty(Variant("textures/hostile/red.dds"), red, "FileName");
      // Asked for before Load, because the texel is read back through GetTextureData once the
      // picture is created.
      red->SetKeepImage(true);
      // A NaN compares false with every bound, so a plain test such as width <= 0 would let it
      // pass.
      SetProperty(Variant(std::numeric_limits<float>::quiet_NaN()), target, "Width");
      for (BaseTexture* texture : {static_cast<BaseTexture*>(cube), static_cast<BaseTexture*>(red),
                                   static_cast<BaseTexture*>(target)})
        texture->Load();
      return true;
    }
    // The target must have no creation pending: before that, IsCreated answering false could just
    // mean not yet.
    settled = cube->HasLoadFailed() && red->IsCreated() && target->IsLoaded() && !target->IsCreationPending();
    if (!settled) return limit.Waiting("the textures loaded or failed and the target settled");
    targetCreated = target->IsCreated();
    // Without a kept image redTexel stays empty and the last comparison fails, instead of a null
    // pointer being read.
    if (const TextureImage* image = red->GetTextureData())
      redTexel.assign(image->GetData(), image->GetData() + 4);
    return false;
  };
  const HostResult result = RunHost(options);
  // Removed before the checks, since a failing ASSERT returns at once and would leave the
  // directory behind.
  fs::remove_all(data);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.error.empty()) << result.error;
  ASSERT_TRUE(settled) << "after " << result.framesRun << " frames";
  // One error exactly: a load tried again would log a second. The number in brackets is part of
  // the text matched.
  EXPECT_EQ(1u, log.CountContaining("LoadTexture(257)->ERROR: Invalid dds file", LOG_ERROR));
  EXPECT_EQ(1u, log.CountContaining("RenderTextureDX::Notify(190)->ERROR: Invalid size", LOG_ERROR));
  EXPECT_FALSE(targetCreated);
  // Uploaded as the device's B, G, R, A: the texel is red.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF}), redTexel);
}

}  // namespace
}  // namespace CorvaneTest
