// A level map in fog through the program's lists on OpenGL: the demo script
// "mapfog" loads a flat level whose map names no terrain material (so it
// takes "Intro") with an orange fog from 20 to 60 and a blue vertical fog
// colour, seen low from the south edge. The near ground keeps its colour, the
// far ground has become the fog colour, the ground between lies between them,
// and above the far edge the frame is the sky's clear colour. The map's
// minimap texture carries the level's picture; its preset is the scene's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/models/FiredHeightmap.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/ResourceInstance.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

constexpr uint32_t FOG = 0xE57F33;  // (0.9, 0.5, 0.2)
constexpr uint32_t SKY = 0x334CCC;  // (0.2, 0.3, 0.8)

struct MapFacts {
  std::string material;
  std::string preset;
  std::string minimapName;
  std::string minimapFile;
  bool minimapLoaded = false;
};

std::string MasterName(ResourceInstance* instance) {
  Resource* master = instance ? instance->GetMaster() : nullptr;
  return master ? master->GetName().ToStdString() : std::string();
}

TEST(MapHost, FogCoversTheFarGroundAndTheSkyIsTheClearColour) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  MapFacts facts;
  auto ready = [&facts]() {
    Map* map = Map::GetCurrent();
    auto* terrain = map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
    if (!terrain || !terrain->IsLoaded()) return false;
    ResourceInstance* material = map->GetMaterial();
    ResourceInstance* minimap = map->GetMinimap();
    auto* picture = minimap ? dynamic_cast<Texture*>(minimap->GetMaster()) : nullptr;
    facts.material = MasterName(material);
    facts.preset = MasterName(map->GetColorCorrectionPreset());
    facts.minimapName = MasterName(minimap);
    facts.minimapFile = picture ? picture->CopyFileName() : std::string();
    facts.minimapLoaded = picture && picture->IsLoaded();
    return material && material->GetMaster() && material->GetMaster()->IsLoaded() && facts.minimapLoaded;
  };
  const HostResult result = RunUntilSettled(options, "gScriptManager.Run('mapfog')", ready, "corvane-host-mapfog.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.height, 100u);
  EXPECT_EQ(facts.material, "Intro");
  EXPECT_EQ(facts.preset, "Demo/Grade");
  EXPECT_EQ(facts.minimapName.rfind("_brevin/minimap_", 0), 0u) << facts.minimapName;
  EXPECT_EQ(facts.minimapFile, "minimaps/mapfog.tga");
  EXPECT_TRUE(facts.minimapLoaded);

  const uint32_t x = result.width / 2;
  auto row = [&result](float fraction) { return uint32_t(fraction * float(result.height)); };
  const uint32_t sky = result.Pixel(x, row(0.1f));
  const uint32_t far = result.Pixel(x, row(0.37f));
  const uint32_t middle = result.Pixel(x, row(0.55f));
  const uint32_t near = result.Pixel(x, row(0.95f));
  const std::string where = " (" + std::string(options.pngPath) + ")";
  EXPECT_LE(ColourDistance(sky, SKY), 3) << std::hex << sky << where;
  // Beyond the fog's end the ground is the fog colour.
  EXPECT_LE(ColourDistance(far, FOG), 6) << std::hex << far << where;
  // Before its start the ground keeps its own colour: green, far from the fog's.
  EXPECT_GT(ColourDistance(near, FOG), 80) << std::hex << near << where;
  EXPECT_GT((near >> 8) & 0xFF, (near >> 16) & 0xFF) << std::hex << near << " is not green";
  // In between, the red channel climbs towards the fog's as the ground goes away.
  const auto red = [](uint32_t c) { return int((c >> 16) & 0xFF); };
  EXPECT_LT(red(near), red(middle)) << std::hex << near << " " << middle << where;
  EXPECT_LT(red(middle), red(far)) << std::hex << middle << " " << far << where;
}

// The near ground's grey levels in the fog demo drawn after setup.
std::vector<double> NearGround(const std::string& setup, const char* png) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  auto ready = []() {
    Map* map = Map::GetCurrent();
    auto* terrain = map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
    ResourceInstance* material = map ? map->GetMaterial() : nullptr;
    auto* normals = dynamic_cast<Texture*>(TextureManager::Get()->Find("Demo/WaterNormal"));
    return terrain && terrain->IsLoaded() && material && material->GetMaster() && material->GetMaster()->IsLoaded() &&
           normals && (normals->IsCreated() || !normals->IsLoaded());
  };
  const HostResult result = RunUntilSettled(options, setup + "gScriptManager.Run('mapfog')", ready, png);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_TRUE(result.error.empty()) << result.error;
  std::vector<double> greys;
  for (uint32_t y = result.height * 85 / 100; y < result.height * 98 / 100; ++y)
    for (uint32_t x = result.width / 5; x < result.width * 4 / 5; ++x) {
      const uint32_t c = result.Pixel(x, y);
      greys.push_back(double((c & 0xFF) + ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF)) / 3.0);
    }
  return greys;
}

// The spread (standard deviation) of the light a change adds to the near
// ground: the grey levels of one picture less those of the other. The ground
// texture's own pattern is in both, so only the change's shading is left.
float ShadingSpread(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.empty() || a.size() != b.size()) return -1.0f;
  double sum = 0.0, squares = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = a[i] - b[i];
    sum += d;
    squares += d * d;
  }
  const double mean = sum / double(a.size());
  return float(std::sqrt(std::max(0.0, squares / double(a.size()) - mean * mean)));
}

// The level's terrain material with a rippled normal map on its layer: the
// sun lights the near ground unevenly, by as much as the layer's bump factor
// tilts the normals; a bump factor of 0 lights it as without the map.
TEST(MapHost, ALayersNormalMapAndBumpFactorShadeTheGround) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const std::string quality = "gShaderManager.Quality = 2; ";
  const std::string normals =
      quality + "gMaterialManager.Find('Intro').NormalMap0 = gTextureManager.Find('Demo/WaterNormal'); ";
  const std::vector<double> plain = NearGround(quality, "corvane-host-mapfog-plain.png");
  const std::vector<double> bumped =
      NearGround(normals + "gMaterialManager.Find('Intro').BumpFactor0 = 2; ", "corvane-host-mapfog-bumped.png");
  const std::vector<double> flat =
      NearGround(normals + "gMaterialManager.Find('Intro').BumpFactor0 = 0; ", "corvane-host-mapfog-flat.png");
  const float ripples = ShadingSpread(bumped, plain);
  const float none = ShadingSpread(flat, plain);
  EXPECT_GT(ripples, 4.0f) << "the normal map's ripples light the ground unevenly: " << ripples;
  EXPECT_GE(none, 0.0f);
  EXPECT_LT(none, 0.5f) << "a bump factor of 0 leaves the normals as they are: " << none;
}

}  // namespace
}  // namespace CorvaneTest
