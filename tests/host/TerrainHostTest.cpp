// The terrain demo through the program's lists: the level map loads its
// terrain from the demo height file, the physics boxes come to rest on it, and
// the terrain is drawn; the water demo's surface covers the ground below its level.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/models/MeshResource.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/TextureImage.h"
#include "engine/models/TerrainPhysics.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/RendererTalvor.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "host/HostRuns.h"
#include "platform/d3d9/GLBackend.h"
#include "tools/makedemo/DemoTerrain.h"

namespace CorvaneTest {
namespace {

// Distance of two colours' chromaticities (brightness left out).
float HueDistance(uint32_t a, uint32_t b) {
  float ca[3], cb[3], sa = 0.0f, sb = 0.0f;
  for (int c = 0; c < 3; ++c) {
    ca[c] = float((a >> (16 - 8 * c)) & 0xFF) + 1.0f;
    cb[c] = float((b >> (16 - 8 * c)) & 0xFF) + 1.0f;
    sa += ca[c];
    sb += cb[c];
  }
  float d = 0.0f;
  for (int c = 0; c < 3; ++c) d += (ca[c] / sa - cb[c] / sb) * (ca[c] / sa - cb[c] / sb);
  return d;
}

Corvane::FiredHeightmap* CurrentTerrain() {
  Corvane::Map* map = Corvane::Map::GetCurrent();
  return map ? dynamic_cast<Corvane::FiredHeightmap*>(map->GetTerrain()) : nullptr;
}

struct TerrainRun {
  HostResult result;
  bool loaded = false;
  bool physicsReady = false;
  float heightAtCorner = NAN, heightInside = NAN;
  Corvane::Vector2 size;
  uint32_t visibleBlocks = 0;
  std::vector<float> boxGaps;  // box centre above the terrain under it
  uint32_t boxWithoutGroundFrames = 0;  // frames with a box in the physics world and not the ground
  uint32_t grassBlocks = 0, grassPerBlock = 0, grassVisibleTufts = 0, grassDrawn = 0;
  bool grassInsideBlocks = true;
  uint32_t grassOffGround = 0;
};

// The demo seen from its camera "eye", or with eye given from there.
TerrainRun RunTerrainDemo(bool openGL, const char* png, const Corvane::Vector3* eye = nullptr) {
  TerrainRun run;
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = openGL;
  options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1); gScriptManager.Run('terrain')";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / png).string();
  options.onFrame = [&run, eye, readyFrame = uint64_t(0), busyFrame = uint64_t(0),
                     limit = WaitLimit(std::chrono::seconds(90))](uint64_t frame) mutable {
    Corvane::FiredHeightmap* terrain = CurrentTerrain();
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    const bool ready = terrain && terrain->IsLoaded() && terrain->IsPhysicsReady() && scene &&
                       scene->GetActiveCamera() && scene->Find("box05");
    if (ready && !readyFrame) {
      readyFrame = frame;
      if (eye) scene->GetActiveCamera()->SetPos(*eye);
    }
    if (EngineBusy()) busyFrame = frame;
    // A box in the physics world before the terrain's ground falls through where the ground comes.
    Corvane::ITerrainPhysics* physics = Corvane::GetTerrainPhysics();
    Corvane::PluginNode* ground = terrain ? terrain->GetPhysicsBody() : nullptr;
    if (scene && !(ground && physics && physics->IsTerrainBodyInWorld(ground)))
      for (const char* name : {"box01", "box02", "box03", "box04", "box05"})
        if (auto* body = AttachedTo<Corvane::PhysicBodyBulletInstance>(name); body && body->GetRigidBody()) {
          ++run.boxWithoutGroundFrames;
          break;
        }
    // Three seconds of play at the fixed step let the boxes settle.
    if (readyFrame && frame >= readyFrame + 180 && frame >= busyFrame + 5) {
      run.loaded = true;
      run.physicsReady = terrain->IsPhysicsReady();
      run.heightAtCorner = terrain->GetHeight(-32.0f, -32.0f);
      run.heightInside = terrain->GetHeight(-32.0f + 10.0f, -32.0f + 20.0f);
      run.size = Corvane::Map::GetCurrent()->GetMapSize();
      run.visibleBlocks = terrain->GetVisibleBlockCount();
      // Grass: planted in every block (density -2, 16-cell blocks: 8 x 8 tufts), drawn where in view.
      for (uint32_t block = 0; block < terrain->GetBlockCount(); ++block) {
        const uint32_t count = terrain->GetGrassCount(block);
        if (count) ++run.grassBlocks;
        run.grassPerBlock = std::max(run.grassPerBlock, count);
        if (terrain->IsGrassVisible(block)) run.grassVisibleTufts += count;
        // Inside the block apart from the random offset (less than 1).
        const float x0 = -32.0f + 16.0f * float(block % 4), z0 = -32.0f + 16.0f * float(block / 4);
        for (const auto& tuft : terrain->GetPlantedGrass(block)) {
          if (tuft.x < x0 - 1.0f || tuft.x > x0 + 17.0f || tuft.z < z0 - 1.0f || tuft.z > z0 + 17.0f)
            run.grassInsideBlocks = false;
          // On the ground: none beyond the grid's edge (there they would float at height 0).
          if (tuft.x < -32.0f || tuft.x >= 32.0f || tuft.z < -32.0f || tuft.z >= 32.0f ||
              std::fabs(tuft.y - terrain->GetHeight(tuft.x, tuft.z)) > 1e-4f)
            ++run.grassOffGround;
        }
      }
      run.grassDrawn = terrain->GetGrassDrawn();
      for (const char* name : {"box01", "box02", "box03", "box04", "box05"}) {
        Corvane::Entity* box = scene->Find(name);
        if (!box) continue;
        const Corvane::Vector3 at = box->GetPos();
        run.boxGaps.push_back(at.y - terrain->GetHeight(at.x, at.z));
      }
      return false;
    }
    return limit.Waiting("the terrain, its physics and the boxes loaded and the engine quiet");
  };
  run.result = RunHost(options);
  return run;
}

TEST(TerrainHost, TheDemoTerrainLoadsCarriesTheBoxesAndIsDrawn) {
  const bool openGL = OpenGLAvailable();
  const TerrainRun run = RunTerrainDemo(openGL, "corvane-host-terrain.png");
  EXPECT_EQ(run.result.exitStatus, 0);
  ASSERT_TRUE(run.result.error.empty()) << run.result.error;
  ASSERT_TRUE(run.loaded) << "the terrain did not load with its physics";
  EXPECT_FLOAT_EQ(run.size.x, 64.0f);
  EXPECT_FLOAT_EQ(run.size.y, 64.0f);
  EXPECT_NEAR(run.heightAtCorner, DemoTerrainHeight(0, 0), 1e-5f);
  EXPECT_NEAR(run.heightInside, DemoTerrainHeight(10, 20), 1e-5f);
  EXPECT_GT(run.visibleBlocks, 0u);
  EXPECT_EQ(run.boxWithoutGroundFrames, 0u) << "frames with a box in the physics world before the terrain's ground";
  ASSERT_EQ(run.boxGaps.size(), 5u);
  // A unit box at rest has its centre between 0.5 (flat) and 0.71 (on an edge) above the ground.
  for (float gap : run.boxGaps) {
    EXPECT_GT(gap, 0.3f);
    EXPECT_LT(gap, 0.9f);
  }
  EXPECT_EQ(run.grassBlocks, 16u);
  EXPECT_EQ(run.grassPerBlock, 64u);
  EXPECT_TRUE(run.grassInsideBlocks);
  EXPECT_EQ(run.grassOffGround, 0u);
  if (!openGL) return;
  EXPECT_EQ(run.grassDrawn, run.grassVisibleTufts);
  EXPECT_GT(run.grassDrawn, 0u);
  // Above the horizon the frame is one flat clear colour (the level's fog colour), not terrain.
  const uint32_t sky = run.result.Pixel(run.result.width / 2, 2);
  EXPECT_LE(ColourDistance(run.result.Pixel(2, 2), sky), 2);
  EXPECT_LE(ColourDistance(run.result.Pixel(run.result.width - 3, 2), sky), 2);
  // Each quarter of the terrain shows its layer: among the ground pixels of a
  // patch inside the quarter, the layer's hue is the commonest of the four.
  struct Patch {
    uint32_t layer;
    float x, y;  // fractions of the picture
  };
  const Patch patches[] = {{0, 0.25f, 0.8f}, {1, 0.75f, 0.8f}, {2, 0.35f, 0.4f}, {3, 0.65f, 0.4f}};
  for (const Patch& patch : patches) {
    uint32_t votes[4] = {0, 0, 0, 0};
    const uint32_t cx = uint32_t(patch.x * run.result.width), cy = uint32_t(patch.y * run.result.height);
    for (uint32_t y = cy - 12; y <= cy + 12; y += 2)
      for (uint32_t x = cx - 20; x <= cx + 20; x += 2) {
        const uint32_t pixel = run.result.Pixel(x, y);
        float best = 1e9f;
        uint32_t bestLayer = 0;
        for (uint32_t layer = 0; layer < 4; ++layer) {
          const float d = HueDistance(pixel, DemoTerrainLayerColor(layer));
          if (d < best) best = d, bestLayer = layer;
        }
        ++votes[bestLayer];
      }
    const uint32_t* most = std::max_element(votes, votes + 4);
    EXPECT_EQ(uint32_t(most - votes), patch.layer)
        << "votes " << votes[0] << " " << votes[1] << " " << votes[2] << " " << votes[3] << " (" << run.result.error
        << ")";
  }
}

// The share of pixels of two pictures of one size whose colours differ by more
// than tolerance in a channel; 1 when the sizes differ.
float ChangedShare(const HostResult& a, const HostResult& b, int tolerance) {
  if (a.width != b.width || a.height != b.height) return 1.0f;
  return ChangedPixelShare(a.pixels, b.pixels, tolerance);
}

// The demo terrain drawn with a saving switched on and then off (on again
// after): a counter of the saving went up with it on only, and no more than
// maxShare of the pixels differ by more than tolerance in a channel.
void ExpectSavingLooksTheSame(const std::function<void(bool)>& saving, const std::function<uint64_t()>& counter,
                              const char* onPng, const char* offPng, int tolerance, float maxShare,
                              const Corvane::Vector3* eye = nullptr) {
  TerrainRun runs[2];
  uint64_t counts[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    saving(i == 0);
    const uint64_t before = counter();
    runs[i] = RunTerrainDemo(true, i == 0 ? onPng : offPng, eye);
    counts[i] = counter() - before;
  }
  saving(true);
  for (const TerrainRun& run : runs) {
    ASSERT_TRUE(run.result.error.empty()) << run.result.error;
    ASSERT_TRUE(run.loaded);
  }
  EXPECT_GT(counts[0], 0u) << "the saving was never taken";
  EXPECT_EQ(counts[1], 0u);
  EXPECT_LE(ChangedShare(runs[0].result, runs[1].result, tolerance), maxShare)
      << "see " << onPng << " and " << offPng << " in the temporary folder";
}

// The demo terrain's blocks each hold one layer: drawn with that layer's rim
// alone, they look as with all four layers' rims summed (the others weigh 0
// there), and the rim is still drawn (the map's white rim colour lights it).
TEST(TerrainHost, ABlockOfOneLayerDrawsItsOwnRimAloneAndLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  ExpectSavingLooksTheSame(Corvane::HeightmapMaterial::SetRimByLayer, Corvane::HeightmapMaterial::GetRimByLayerBlocks,
                           "corvane-host-terrain-rim-by-layer.png", "corvane-host-terrain-rim-all.png", 3, 0.01f);
}

// Inside each quarter of the demo terrain every weight texel holds one layer
// at full weight: those tiles draw that layer with constant weights, without
// reading the weight texture, and the picture stays as when every pixel reads
// it. The terrain's pixels are the same to the bit; the moving objects on it
// may stand a few pixels apart between two runs (weights 2 % off in the tiles
// change some 3 % of the pixels).
TEST(TerrainHost, TilesAtFullWeightOfOneLayerLookAsWhenTheWeightsAreRead) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  ExpectSavingLooksTheSame(Corvane::FiredHeightmap::SetFullWeightRuns, Corvane::FiredHeightmap::GetFullWeightDraws,
                           "corvane-host-terrain-full-weight.png", "corvane-host-terrain-weights-read.png", 0, 0.002f);
}

// Savings that leave out what the view cannot see, from nearer (where the
// view meets blocks of which it sees only some tiles and some grass): the
// terrain's tiles out of view at the ends of their runs, and the grass of
// blocks whose tufts all lie out of view (the grass bits test each block's box
// widened by a block on each side). The picture stays as when all is drawn.
struct UnseenSaving {
  const char* name;
  void (*saving)(bool);
  uint64_t (*counter)();
  const char* onPng;
  const char* offPng;
};

class TerrainUnseenHost : public ::testing::TestWithParam<UnseenSaving> {};

TEST_P(TerrainUnseenHost, LeftOutAndTheFrameLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  const UnseenSaving& c = GetParam();
  const Corvane::Vector3 nearer(-22.0f, 10.0f, -10.0f);
  ExpectSavingLooksTheSame(c.saving, c.counter, c.onPng, c.offPng, 0, 0.002f, &nearer);
}

INSTANTIATE_TEST_SUITE_P(
    Savings, TerrainUnseenHost,
    ::testing::Values(UnseenSaving{"Tiles", Corvane::FiredHeightmap::SetTileRunsCulled,
                                   Corvane::FiredHeightmap::GetCulledTiles, "corvane-host-terrain-runs-culled.png",
                                   "corvane-host-terrain-runs-drawn.png"},
                      UnseenSaving{"Grass", Corvane::FiredHeightmap::SetGrassBoxesCulled,
                                   Corvane::FiredHeightmap::GetCulledGrassDraws,
                                   "corvane-host-terrain-grass-culled.png", "corvane-host-terrain-grass-drawn.png"}),
    [](const ::testing::TestParamInfo<UnseenSaving>& info) { return std::string(info.param.name); });

// On the software rasteriser the compressed textures (the terrain's layers
// among them) are stored decoded, so that no fetch decodes a block: the demo
// terrain looks as with the textures kept as blocks.
TEST(TerrainHost, CompressedTexturesStoredDecodedLookAsTheirBlocks) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  using Storage = Platform::D3D9::GLBackend::CompressedStorage;
  struct Case {
    Storage storage;
    const char* png;
    TerrainRun run;
    uint64_t decoded = 0;
  };
  Case cases[] = {{Storage::Blocks, "corvane-host-terrain-blocks.png", {}},
                  {Storage::Automatic, "corvane-host-terrain-decoded.png", {}}};
  for (Case& c : cases) {
    Platform::D3D9::GLBackend::SetCompressedStorage(c.storage);
    const uint64_t before = Platform::D3D9::GLBackend::GetDecodedUploads();
    c.run = RunTerrainDemo(true, c.png);
    c.decoded = Platform::D3D9::GLBackend::GetDecodedUploads() - before;
    Platform::D3D9::GLBackend::SetCompressedStorage(Storage::Automatic);
    ASSERT_TRUE(c.run.result.error.empty()) << c.run.result.error;
    ASSERT_TRUE(c.run.loaded);
  }
  EXPECT_EQ(cases[0].decoded, 0u);
  EXPECT_GT(cases[1].decoded, 0u) << "no compressed level was stored decoded";
  EXPECT_LE(ChangedShare(cases[0].run.result, cases[1].run.result, 2), 0.01f)
      << "see " << cases[0].png << " and " << cases[1].png << " in the temporary folder";
}

// Water-blue: blue well above red and above green (the pale ice layer is not).
bool IsWaterColour(uint32_t pixel) {
  const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return b > r + 70 && b > g + 10;
}

// The share of water-blue pixels in a band of the picture (fractions of its size).
float WaterShare(const HostResult& result, float x0, float x1, float y0, float y1) {
  uint32_t water = 0, all = 0;
  for (uint32_t y = uint32_t(y0 * result.height); y < uint32_t(y1 * result.height); y += 2)
    for (uint32_t x = uint32_t(x0 * result.width); x < uint32_t(x1 * result.width); x += 2) {
      ++all;
      if (IsWaterColour(result.Pixel(x, y))) ++water;
    }
  return all ? float(water) / float(all) : 0.0f;
}

// The water demo drawn at a graphics quality, with the place of its shore in
// the picture (fractions of its size) and its terrain's counts.
struct WaterPicture {
  HostResult result;
  uint32_t waterBlocks = 0, blocksBelow = 0;
  float level = NAN, shoreX = NAN, shoreY = NAN;
};

// Once the water is ready, then (when given) asks every frame until it answers true.
WaterPicture DrawWaterDemo(int quality, const char* png, std::function<bool()> then = nullptr) {
  WaterPicture run;
  HostOptions options;
  // Where the shore lies: at grid column 26 (x = -6) the ground is
  // 0.1 (row - 32) + 0.5 sin(7.8), -1 at row 17.01 (z = -14.99).
  const Corvane::Vector3 shore(-6.0f, -1.0f, -14.99f);
  run.result = RunUntilDrawn(
      options,
      "gConfig.GfxQuality = " + std::to_string(quality) +
          "; gRenderer.VerticalFogColor = Vector4(0, 0, 0, 1); gScriptManager.Run('water')",
      {}, {"Demo/Water"}, png, {"Demo/WaterNormal"}, [&]() {
        Corvane::FiredHeightmap* terrain = CurrentTerrain();
        if (!terrain || !terrain->IsReady()) return false;
        run.level = Corvane::Map::GetCurrent()->GetWaterLevel();
        run.waterBlocks = terrain->GetWaterBlockCount();
        run.blocksBelow = 0;
        for (uint32_t block = 0; block < terrain->GetBlockCount(); ++block)
          if (terrain->IsBlockVisible(block) && terrain->GetBlockBounds(block).x < run.level) ++run.blocksBelow;
        auto* camera = dynamic_cast<Corvane::Camera*>(Corvane::SceneManager::Get()->GetCurrentScene()->GetActiveCamera());
        if (!camera) return false;
        const Corvane::Matrix& m = camera->GetViewProjectionMatrix();
        float clip[4];
        for (int j = 0; j < 4; ++j) clip[j] = shore.x * m.m[0][j] + shore.y * m.m[1][j] + shore.z * m.m[2][j] + m.m[3][j];
        run.shoreX = 0.5f + 0.5f * clip[0] / clip[3];
        run.shoreY = 0.5f - 0.5f * clip[1] / clip[3];
        return run.waterBlocks > 0 && (!then || then());
      });
  return run;
}

// The water demo: the demo slope (heights -3.2 near to 3.2 far) under a water
// level of -1 seen from above the near edge. The near, low part of the ground
// (the picture's lower band) lies under water, the far, high part (the upper
// band) stands above it.
TEST(TerrainHost, WaterCoversTheGroundBelowItsLevelOnly) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  const WaterPicture run = DrawWaterDemo(5, "corvane-host-water.png");
  const HostResult& result = run.result;
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  EXPECT_FLOAT_EQ(run.level, -1.0f);
  // Block rows 0 and 1 reach below -1 (rows 2 and 3 lie above it).
  EXPECT_EQ(run.blocksBelow, 8u);
  EXPECT_EQ(run.waterBlocks, run.blocksBelow);
  // Ground 2 to 3 under the surface: water-blue nearly everywhere.
  EXPECT_GT(WaterShare(result, 0.3f, 0.7f, 0.75f, 0.9f), 0.9f);
  // Ground 1 to 3 above the level: no water at all, the terrain's own layers.
  EXPECT_LT(WaterShare(result, 0.3f, 0.7f, 0.36f, 0.5f), 0.01f);
  // The surface lies flat at the level: water just below the shore, dry ground just above it.
  const float shoreX = run.shoreX, shoreY = run.shoreY;
  ASSERT_TRUE(shoreY > 0.3f && shoreY < 0.9f && shoreX > 0.1f && shoreX < 0.9f) << shoreX << ", " << shoreY;
  const float dy = 10.0f / float(result.height);
  EXPECT_GT(WaterShare(result, shoreX - 0.01f, shoreX + 0.01f, shoreY + dy, shoreY + 2 * dy), 0.8f) << shoreY;
  EXPECT_LT(WaterShare(result, shoreX - 0.01f, shoreX + 0.01f, shoreY - 2 * dy, shoreY - dy), 0.2f) << shoreY;
}

// The mean of one colour channel (shift 0 blue, 8 green, 16 red) over a band of the picture.
float MeanChannel(const HostResult& result, int shift, float x0, float x1, float y0, float y1) {
  double sum = 0.0;
  uint32_t n = 0;
  for (uint32_t y = uint32_t(y0 * result.height); y < uint32_t(y1 * result.height); ++y)
    for (uint32_t x = uint32_t(x0 * result.width); x < uint32_t(x1 * result.width); ++x, ++n)
      sum += (result.Pixel(x, y) >> shift) & 0xFF;
  return n ? float(sum / n) : 0.0f;
}

// The water demo's frame drawn two ways once the engine is quiet and the
// clock all but stops (the waves hold still): set(0), the frame, set(1), the
// frame. Each side's picture, refraction copies and copies of one storage.
struct StillWaterSides {
  WaterPicture run;
  HostResult pictures[2];
  uint64_t copies[2] = {}, opaqueCopies[2] = {};
  size_t drawn = 0;
};

StillWaterSides DrawStillWaterBothWays(const char* png, const std::function<void(int)>& set) {
  StillWaterSides sides;
  uint64_t calls = 0, copiesBefore = 0, opaqueBefore = 0;
  bool still = false, counting = false;
  BusyWatch busy;
  sides.run = DrawWaterDemo(4, png, [&]() {
    ++calls;
    if (!still) {
      if (!busy.QuietFor(calls, 5)) return false;
      Corvane::Application::SetFixedFrameStep(1);
      set(0);
      still = true;
      return false;
    }
    // The frame just drawn is the side set after the one before.
    const uint64_t copies = ::RendererTalvor::GetRefractionCopies();
    const uint64_t opaque = Platform::D3D9::GLBackend::GetOpaqueCopies();
    if (counting && sides.drawn < 2) {
      const size_t side = sides.drawn++;
      sides.copies[side] = copies - copiesBefore;
      sides.opaqueCopies[side] = opaque - opaqueBefore;
      HostResult& picture = sides.pictures[side];
      picture.pixels = ReadBackBufferPixels(::RendererTalvor::Get()->GetDevice(), picture.width, picture.height);
      if (sides.drawn < 2) set(1);
    }
    copiesBefore = copies;
    opaqueBefore = opaque;
    counting = true;
    return sides.drawn == 2;
  });
  Corvane::Application::SetFixedFrameStep(16667);
  for (int side = 0; side < 2 && !sides.pictures[side].pixels.empty(); ++side)
    WritePNG((std::filesystem::temp_directory_path() / (std::string(png) + "-side" + std::to_string(side) + ".png"))
                 .string(),
             sides.pictures[side].width, sides.pictures[side].height, sides.pictures[side].pixels);
  return sides;
}

// The water binds the scene copied after the opaque pass but its shader never
// samples it, and nothing else drawn after that pass reads it: neither copy
// is made, and the picture is the one with both.
TEST(TerrainHost, TheRefractionIsCopiedOnlyForDrawsThatReadItAndLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  const StillWaterSides sides = DrawStillWaterBothWays(
      "corvane-host-water-copies", [](int side) { ::RendererTalvor::SetCopyRefractionAlways(side == 0); });
  ::RendererTalvor::SetCopyRefractionAlways(false);
  ASSERT_TRUE(sides.run.result.error.empty()) << sides.run.result.error;
  ASSERT_EQ(sides.drawn, 2u) << "the frames were not drawn both ways";
  EXPECT_EQ(sides.copies[0], 2u) << "every copy made";
  EXPECT_EQ(sides.copies[1], 0u) << "no draw reads the copy";
  EXPECT_GT(WaterShare(sides.pictures[1], 0.3f, 0.7f, 0.75f, 0.9f), 0.9f) << "deep water";
  EXPECT_LE(ChangedShare(sides.pictures[0], sides.pictures[1], 2), 0.002f)
      << "see corvane-host-water-copies-side0.png and -side1.png in the temporary folder";
}

// A water block whose cells under the level all lie out of view draws
// nothing that can be seen (the ground hides the rest of its surface): left
// out, the picture is the same. The eye moved nearer and turned to the right
// sees the shore's blocks but not all of their cells under water.
TEST(TerrainHost, WaterBlocksOutOfSightAreLeftOutAndTheWaterLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  uint32_t blocks[2] = {};
  const StillWaterSides sides = DrawStillWaterBothWays("corvane-host-water-unseen", [&](int side) {
    auto* eye = dynamic_cast<Corvane::Camera*>(Corvane::SceneManager::Get()->GetCurrentScene()->GetActiveCamera());
    ASSERT_NE(eye, nullptr);
    // Pitched down 30 degrees, turned 25 degrees about the vertical.
    const float pitch = 15.0f * 3.14159265f / 180.0f, yaw = 12.5f * 3.14159265f / 180.0f;
    const Corvane::Quaternion turn(std::cos(yaw) * std::sin(pitch), std::sin(yaw) * std::cos(pitch),
                                   -std::sin(yaw) * std::sin(pitch), std::cos(yaw) * std::cos(pitch));
    Corvane::SetProperty(Corvane::Variant(Corvane::Vector3(-10.0f, 30.0f, -24.0f)), eye, "Pos");
    Corvane::SetProperty(Corvane::Variant(turn), eye, "Rot");
    if (side == 1) blocks[0] = CurrentTerrain()->GetWaterBlockCount();
    Corvane::FiredHeightmap::SetUnseenWaterDrawn(side == 0);
  });
  Corvane::FiredHeightmap::SetUnseenWaterDrawn(false);
  blocks[1] = sides.run.waterBlocks;
  ASSERT_TRUE(sides.run.result.error.empty()) << sides.run.result.error;
  ASSERT_EQ(sides.drawn, 2u) << "the frames were not drawn both ways";
  EXPECT_EQ(blocks[0], sides.run.blocksBelow) << "every block in view reaching below the level";
  EXPECT_GT(blocks[1], 0u);
  EXPECT_LT(blocks[1], blocks[0]) << "the blocks whose water cannot be seen left out";
  EXPECT_GT(WaterShare(sides.pictures[1], 0.0f, 1.0f, 0.0f, 1.0f), 0.05f) << "water in the picture";
  // Every pixel within two levels: the waves' texture still creeps on between the frames.
  EXPECT_LE(ChangedShare(sides.pictures[0], sides.pictures[1], 2), 0.0f)
      << "see corvane-host-water-unseen-side0.png and -side1.png in the temporary folder";
}

// The back buffer has no alpha, so the refraction texture filled from it holds
// alpha 1 throughout and is stored without alpha: the copy is one of a single
// storage instead of a converting pass, and the water looks the same.
TEST(TerrainHost, TheRefractionCopiedWithoutAlphaLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  using Platform::D3D9::GLBackend;
  // Nothing in the demo reads the copy: both are made all the same.
  const StillWaterSides sides = DrawStillWaterBothWays("corvane-host-water-opaque-copy", [](int side) {
    ::RendererTalvor::SetCopyRefractionAlways(true);
    GLBackend::SetOpaqueCopiesAllowed(side == 1);
  });
  GLBackend::SetOpaqueCopiesAllowed(true);
  ::RendererTalvor::SetCopyRefractionAlways(false);
  ASSERT_TRUE(sides.run.result.error.empty()) << sides.run.result.error;
  ASSERT_EQ(sides.drawn, 2u) << "the frames were not drawn both ways";
  EXPECT_EQ(sides.copies[0], 2u);
  EXPECT_EQ(sides.opaqueCopies[0], 0u) << "copied through the converting pass";
  EXPECT_EQ(sides.opaqueCopies[1], sides.copies[1]) << "every copy of one storage";
  EXPECT_GT(WaterShare(sides.pictures[1], 0.3f, 0.7f, 0.75f, 0.9f), 0.9f) << "deep water";
  EXPECT_LE(ChangedShare(sides.pictures[0], sides.pictures[1], 0), 0.002f)
      << "see corvane-host-water-opaque-copy-side0.png and -side1.png in the temporary folder";
}

// The terrain's blocks the depth pre-pass and the opaque pass drew in the
// last frame (the game renderer's step observer reads them after each step).
struct TerrainBlocksByStep {
  uint32_t prepass = 0, opaque = 0;
  static void Observe(const char* step, void* user) {
    auto* blocks = static_cast<TerrainBlocksByStep*>(user);
    const Corvane::FiredHeightmap* terrain = CurrentTerrain();
    const uint32_t drawn = terrain ? terrain->GetBlocksDrawn() : 0;
    if (std::string(step) == "depth") blocks->prepass = drawn;
    if (std::string(step) == "opaque") blocks->opaque = drawn;
  }
};

// The water alone reads the pre-pass's depth of the ground: the pre-pass
// draws only what lies under it (the dry slope above is left to the scene),
// and the water is as dark and the picture the same as with the whole scene.
TEST(TerrainHost, ThePrepassDrawsOnlyUnderTheWaterAndLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  TerrainBlocksByStep last, sideBlocks[2];
  ::RendererTalvor::SetStepObserver(&TerrainBlocksByStep::Observe, &last);
  int sideSet = -1;
  const StillWaterSides sides = DrawStillWaterBothWays("corvane-host-water-prepass", [&](int side) {
    if (sideSet >= 0) sideBlocks[sideSet] = last;
    ::RendererTalvor::SetPrepassEverywhere(side == 0);
    sideSet = side;
  });
  sideBlocks[1] = last;
  ::RendererTalvor::SetStepObserver(nullptr, nullptr);
  ::RendererTalvor::SetPrepassEverywhere(false);
  ASSERT_TRUE(sides.run.result.error.empty()) << sides.run.result.error;
  ASSERT_EQ(sides.drawn, 2u) << "the frames were not drawn both ways";
  EXPECT_EQ(sideBlocks[0].prepass, sideBlocks[0].opaque) << "every terrain block in view in the pre-pass";
  EXPECT_GT(sideBlocks[1].prepass, 0u) << "the blocks under the water";
  EXPECT_LT(sideBlocks[1].prepass, sideBlocks[1].opaque) << "the dry ground left to the scene";
  EXPECT_EQ(sideBlocks[0].opaque, sideBlocks[1].opaque);
  EXPECT_GT(WaterShare(sides.pictures[1], 0.3f, 0.7f, 0.75f, 0.9f), 0.9f) << "deep water";
  EXPECT_NEAR(MeanChannel(sides.pictures[1], 0, 0.3f, 0.7f, 0.75f, 0.9f),
              MeanChannel(sides.pictures[0], 0, 0.3f, 0.7f, 0.75f, 0.9f), 0.5f)
      << "the deep water's blue, darkened by the depth behind it";
  EXPECT_LE(ChangedShare(sides.pictures[0], sides.pictures[1], 0), 0.002f)
      << "see corvane-host-water-prepass-side0.png and -side1.png in the temporary folder";
}

// The water reads the scene's depth from the colour-and-depth target the
// depth pre-pass fills (graphics quality 4): the deep water, 2 to 3 units
// down, is darker than without the pre-pass (quality 3), while the dry
// ground above the level is the same at both qualities.
TEST(TerrainHost, DeepWaterIsDarkerByTheScenesDepth) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  const WaterPicture depth = DrawWaterDemo(4, "corvane-host-water-depth.png");
  const WaterPicture flat = DrawWaterDemo(3, "corvane-host-water-nodepth.png");
  for (const WaterPicture* run : {&depth, &flat}) {
    ASSERT_TRUE(run->result.error.empty()) << run->result.error;
    EXPECT_GT(WaterShare(run->result, 0.3f, 0.7f, 0.75f, 0.9f), 0.9f) << "deep water";
  }
  const float deep = MeanChannel(depth.result, 0, 0.3f, 0.7f, 0.75f, 0.9f);
  const float deepFlat = MeanChannel(flat.result, 0, 0.3f, 0.7f, 0.75f, 0.9f);
  EXPECT_LT(deep, deepFlat * 0.9f) << "the deep water's blue with the scene's depth and without";
  for (int shift : {0, 8, 16}) {
    const float dry = MeanChannel(depth.result, shift, 0.3f, 0.7f, 0.36f, 0.5f);
    const float dryFlat = MeanChannel(flat.result, shift, 0.3f, 0.7f, 0.36f, 0.5f);
    EXPECT_NEAR(dry, dryFlat, 0.05f * dryFlat + 2.0f) << "channel " << shift << " of the dry ground";
  }
}

// Runs the water demo; step is asked every frame once the terrain is ready
// (false stops the run, as does the clock: the steps wait for loads and compiles).
HostResult RunWaterDemo(const std::function<bool(uint64_t, Corvane::FiredHeightmap*)>& step) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gScriptManager.Run('water')";
  options.frames = kUntilTheTestEnds;
  options.onFrame = [&step, limit = WaitLimit(std::chrono::seconds(90))](uint64_t frame) mutable {
    Corvane::FiredHeightmap* terrain = CurrentTerrain();
    if (!limit.Waiting("the water demo's terrain and steps")) return false;
    return !terrain || !terrain->IsReady() || step(frame, terrain);
  };
  return RunHost(options);
}

// A draw after the opaque pass, in view, through a material that reads the
// copy gets it: the water's material made a refraction reader (then no longer
// drawn as water) over the water's cells gets the first copy every frame; the
// second, with nothing in the post-additive pass, is still left out.
TEST(TerrainHost, TheRefractionIsCopiedForAReaderInView) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  enum Phase { SETTLING, WATER, READER, DONE };
  Phase phase = SETTLING;
  uint64_t copiesBefore = 0, phaseFrames = 0;
  uint64_t copies[DONE] = {};
  BusyWatch busy;
  const HostResult result = RunWaterDemo([&](uint64_t frame, Corvane::FiredHeightmap* terrain) {
    const uint64_t made = ::RendererTalvor::GetRefractionCopies();
    if (phase == SETTLING) {
      if (terrain->GetWaterBlockCount() == 0 || !busy.QuietFor(frame, 5)) return true;
      phase = WATER;
    } else if (++phaseFrames > 1) {
      // The frame after a switch is left out; then four frames are counted.
      copies[phase] += made - copiesBefore;
      if (phaseFrames == 5) {
        phase = Phase(phase + 1);
        phaseFrames = 0;
        if (phase != READER) return phase != DONE;
        Corvane::PluginNode* water = Corvane::MaterialManager::Get()->Find("Demo/Water");
        Corvane::SetProperty(Corvane::Variant(true), water, "RefractionMap");
        Corvane::SetProperty(Corvane::Variant(false), water, "IsWater");
      }
    }
    copiesBefore = made;
    return phase != DONE;
  });
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(phase, DONE) << "the frames were not drawn both ways";
  EXPECT_EQ(copies[WATER], 0u) << "the water reads no copy";
  EXPECT_EQ(copies[READER], 4u) << "the reader's copy alone, every frame";
}

// The map's grass mesh in the water demo, set while it runs: a mesh whose file
// is missing leaves the tuft (18 indices); the demo crate, once loaded, is drawn
// for every tuft with the indices of its first batch.
TEST(TerrainHost, GrassTakesTheMapsMeshOnceItIsLoaded) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  enum Phase { TUFT, MISSING, CRATE, DONE };
  struct Seen {
    uint32_t indices = 0, drawn = 0;
  };
  Seen seen[3];
  uint32_t crateIndices = 0;
  Phase phase = TUFT;
  uint64_t phaseFrame = 0;
  const HostResult result = RunWaterDemo([&](uint64_t frame, Corvane::FiredHeightmap* terrain) {
    Corvane::Map* map = Corvane::Map::GetCurrent();
    if (!terrain->IsGrassPlanted() || terrain->GetGrassDrawn() == 0) return true;
    auto* meshes = Corvane::MeshResourceManager::Get();
    seen[phase] = {terrain->GetGrassIndexCount(), terrain->GetGrassDrawn()};
    if (phase == TUFT) {
      Corvane::Resource* missing = meshes->GetOrCreate("Test/NoGrassFile", "MeshResource");
      Corvane::SetProperty(Corvane::Variant("models/no_such_grass.obj"), missing, "FileName");
      Corvane::SetProperty(Corvane::Variant(static_cast<Corvane::Scriptable*>(missing)), map, "GrassMesh");
      phase = MISSING, phaseFrame = frame;
    } else if (phase == MISSING && frame > phaseFrame + 60 && !EngineBusy()) {
      Corvane::Resource* crate = meshes->Find("Demo/Crate");
      Corvane::SetProperty(Corvane::Variant(static_cast<Corvane::Scriptable*>(crate)), map, "GrassMesh");
      phase = CRATE, phaseFrame = frame;
    } else if (phase == CRATE && terrain->GetLoadedGrassMesh()) {
      crateIndices = terrain->GetLoadedGrassMesh()->GetBatches().front().indexCount;
      // The picture once the crate's shader variants have compiled.
      if (seen[CRATE].indices != crateIndices) phaseFrame = frame;
      if (frame > phaseFrame + 30 && !EngineBusy()) phase = DONE;
    }
    return phase != DONE;
  });
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(phase, DONE) << "the crate never became the grass mesh";
  EXPECT_EQ(seen[TUFT].indices, 18u);
  EXPECT_EQ(seen[MISSING].indices, 18u);
  EXPECT_EQ(crateIndices, 36u);
  EXPECT_EQ(seen[CRATE].indices, crateIndices);
  for (const Seen& s : seen) EXPECT_GT(s.drawn, 0u);
}

// The water demo's map and material changed while it runs: the water is drawn
// only while switched on, with a water material, over blocks reaching below
// its level; a material that is not for water is reported every frame, a
// missing one once, a switch that is off not at all.
TEST(TerrainHost, WaterNeedsItsSwitchAWaterMaterialAndGroundBelowItsLevel) {
  using Corvane::Scriptable;
  using Corvane::Variant;
  auto map = [] { return Corvane::Map::GetCurrent(); };
  auto water = [] { return Corvane::MaterialManager::Get()->Find("Demo/Water"); };
  struct Case {
    const char* name;
    std::function<void()> change;
    uint32_t blocks;
    const char* line;  // reported while drawing, or null for nothing
    int32_t level;
    bool once = false;  // reported once while it stands, else every frame
  };
  const std::vector<Case> cases = {
      {"as loaded", [] {}, 8, nullptr, 0},
      {"switched off", [&] { Corvane::SetProperty(Variant(false), map(), "EnableWater"); }, 0, nullptr, 0},
      {"not a water material",
       [&] {
         Corvane::SetProperty(Variant(true), map(), "EnableWater");
         Corvane::SetProperty(Variant(false), water(), "IsWater");
       },
       0, "Rendering Water: Set Material Demo/Water IsWater flag to true", Corvane::LOG_WARNING},
      {"no material",
       [&] {
         Corvane::SetProperty(Variant(true), water(), "IsWater");
         Corvane::SetProperty(Variant(static_cast<Scriptable*>(nullptr)), map(), "WaterMaterial");
       },
       0, "Corvane::FiredHeightmap::RenderWater(819)->ERROR: Material is null", Corvane::LOG_ERROR, true},
      {"below all ground",
       [&] {
         Corvane::SetProperty(Variant(static_cast<Scriptable*>(water())), map(), "WaterMaterial");
         Corvane::SetProperty(Variant(-4.0f), map(), "WaterLevel");
       },
       0, nullptr, 0},
      {"above all ground", [&] { Corvane::SetProperty(Variant(4.0f), map(), "WaterLevel"); }, 16, nullptr, 0},
  };
  struct Seen {
    uint32_t blocks = 0;
    size_t lines = 0, waterLines = 0;
  };
  std::vector<Seen> seen(cases.size());
  size_t current = 0;
  uint64_t changedAt = 0;
  std::unique_ptr<Corvane::Test::ScopedLogCapture> log;
  Corvane::Test::ScopedLogThreshold warnings(Corvane::LOG_WARNING);
  const HostResult result = RunWaterDemo([&](uint64_t frame, Corvane::FiredHeightmap* terrain) {
    if (!changedAt && terrain->GetWaterBlockCount() == 0) return true;
    if (!changedAt || (frame > changedAt + 20 && !EngineBusy())) {
      if (changedAt) {
        const Case& c = cases[current];
        seen[current] = {terrain->GetWaterBlockCount(), c.line ? log->CountContaining(c.line, c.level) : 0, 0};
        for (const std::string& text : log->Texts())
          if (text.find("Water") != std::string::npos || text.find("Material is null") != std::string::npos)
            ++seen[current].waterLines;
        if (++current == cases.size()) return false;
      }
      log.reset();
      cases[current].change();
      log = std::make_unique<Corvane::Test::ScopedLogCapture>();
      changedAt = frame;
    }
    return true;
  });
  log.reset();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(current, cases.size()) << "stopped at " << (current < cases.size() ? cases[current].name : "");
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(seen[i].blocks, c.blocks) << c.name;
    if (c.line && c.once) {
      EXPECT_EQ(seen[i].lines, 1u) << c.name;
      EXPECT_EQ(seen[i].waterLines, seen[i].lines) << c.name;
    } else if (c.line) {
      // Once a frame while it stands (at least the 20 frames waited).
      EXPECT_GE(seen[i].lines, 20u) << c.name;
      EXPECT_EQ(seen[i].waterLines, seen[i].lines) << c.name;
    } else {
      EXPECT_EQ(seen[i].waterLines, 0u) << c.name;
    }
  }
}

// The terrain demo's colour map: each quarter of the demo file weighs one
// layer alone, so its texels take that layer's fixed colour of the level's
// terrain material; a fixed colour changed while the level runs is rebuilt
// into the map.
TEST(TerrainHost, TheColourMapTakesTheMaterialsFixedColours) {
  enum Phase { LOADING, CHANGED, DONE };
  Phase phase = LOADING;
  uint32_t before[4] = {}, after[4] = {};
  Corvane::Vector4 colours[4];
  // One texel inside each quarter, in layer order.
  const uint32_t texels[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
  auto read = [&](Corvane::FiredHeightmap* terrain, uint32_t* out) {
    const Corvane::TextureImage* image = terrain->GetColorImage();
    for (uint32_t k = 0; k < 4; ++k) {
      const uint8_t* t = image->GetData() + (size_t(texels[k][1]) * image->GetWidth() + texels[k][0]) * 4;
      out[k] = uint32_t(t[2]) << 16 | uint32_t(t[1]) << 8 | t[0];
    }
  };
  auto packed = [](const Corvane::Vector4& c) {
    auto byte = [](float v) { return uint32_t(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    return byte(c.x) << 16 | byte(c.y) << 8 | byte(c.z);
  };
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.script = "gScriptManager.Run('terrain')";
  // Null-device frames are short while loads take wall time: the bound is only a safety net.
  options.frames = kUntilTheTestEnds;
  options.onFrame = [&](uint64_t) {
    Corvane::FiredHeightmap* terrain = CurrentTerrain();
    if (!terrain || !terrain->IsReady() || terrain->AreColorsDirty() || !terrain->GetColorImage()) return true;
    if (terrain->GetColorImage()->GetWidth() != 64) return true;
    auto* material = dynamic_cast<Corvane::HeightmapMaterial*>(Corvane::Map::GetCurrent()->GetMaterial()->GetMaster());
    if (!material) return true;
    if (phase == LOADING) {
      read(terrain, before);
      for (uint32_t k = 0; k < 4; ++k) colours[k] = material->GetFixedColor(k);
      Corvane::SetProperty(Corvane::Variant(Corvane::Vector4(0.0f, 0.0f, 1.0f, 1.0f)), material, "FixedColors", 2);
      phase = CHANGED;
      return true;
    }
    read(terrain, after);
    phase = DONE;
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "the terrain's colour map was never built";
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_NE(packed(colours[k]), 0xFFFFFFu) << "the demo material gives layer " << k << " a colour of its own";
    EXPECT_EQ(before[k], packed(colours[k])) << std::hex << "layer " << k << ": " << before[k];
    EXPECT_EQ(after[k], k == 2 ? 0x0000FFu : before[k]) << std::hex << "layer " << k << ": " << after[k];
  }
}

// A level without a grass material (the fog demo) plants no grass, since
// nothing could draw it; once the level is given one, its grass is planted.
TEST(TerrainHost, ALevelWithoutAGrassMaterialPlantsNoGrassUntilItHasOne) {
  enum Phase { LOADING, GIVEN, DONE };
  Phase phase = LOADING;
  uint64_t bareTufts = ~uint64_t(0), givenTufts = 0;
  auto tufts = [](Corvane::FiredHeightmap* terrain) {
    uint64_t n = 0;
    for (uint32_t block = 0; block < terrain->GetBlockCount(); ++block) n += terrain->GetGrassCount(block);
    return n;
  };
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.script = "gScriptManager.Run('mapfog')";
  options.frames = kUntilTheTestEnds;  // a safety net only, as above
  options.onFrame = [&](uint64_t) {
    Corvane::FiredHeightmap* terrain = CurrentTerrain();
    if (!terrain || !terrain->IsReady() || !terrain->IsGrassPlanted()) return true;
    Corvane::Map* map = Corvane::Map::GetCurrent();
    if (phase == LOADING) {
      bareTufts = tufts(terrain);
      Corvane::Resource* grass = Corvane::MaterialManager::Get()->Find("Demo/Grass");
      Corvane::SetProperty(Corvane::Variant(static_cast<Corvane::Scriptable*>(grass)), map, "GrassMaterial");
      phase = GIVEN;
    } else if (phase == GIVEN && tufts(terrain) > 0) {
      givenTufts = tufts(terrain);
      phase = DONE;
    }
    return phase != DONE;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE);
  EXPECT_EQ(bareTufts, 0u) << "tufts planted that nothing draws";
  EXPECT_EQ(givenTufts, 65536u) << "128 x 128 cells at density 2";
}

// Where the tufts stand depends on the map alone, not on what else drew
// random numbers before the grass was planted.
TEST(TerrainHost, TheSameMapGrowsTheSameGrass) {
  auto plant = [](int draws) {
    std::vector<float> placed;
    HostOptions options;
    options.dataDir = HOST_DATA_DIR;
    options.openGL = false;
    options.script = "gScriptManager.Run('terrain')";
    options.frames = kUntilTheTestEnds;  // a safety net only: the run ends once the grass is planted
    options.onFrame = [&](uint64_t) {
      Corvane::FiredHeightmap* terrain = CurrentTerrain();
      if (!terrain || !terrain->IsReady() || !terrain->IsGrassPlanted() || !terrain->GetGrassCount(0)) {
        for (int i = 0; i < draws; ++i) (void)std::rand();
        return true;
      }
      for (const auto& tuft : terrain->GetPlantedGrass(0)) placed.insert(placed.end(), {tuft.x, tuft.z});
      return false;
    };
    EXPECT_EQ(RunHost(options).exitStatus, 0);
    return placed;
  };
  const std::vector<float> first = plant(0), second = plant(7);
  ASSERT_FALSE(first.empty()) << "no grass planted";
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace CorvaneTest
