// Marks on the ground through the program's lists on OpenGL: the demo script
// "groundmarks" shows the demo terrain from above with a road (material
// "Demo/Red") across the near ground and a GroundMesh (material "Demo/Beam",
// magenta) on the far ground. Both are drawn over the terrain in their
// materials' colours, the road nearer the camera (lower in the frame) than
// the mark, and the mark's geometry is built once while it stands still.
#include <gtest/gtest.h>

#include <string>

#include "engine/models/FiredHeightmap.h"
#include "engine/resources/Map.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapRoad.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

struct Area {
  uint64_t count = 0;
  uint64_t rows = 0;  // sum of the rows, for the mean
  double MeanRow() const { return count ? double(rows) / double(count) : -1.0; }
};

TEST(GroundMarksHost, ARoadAndAGroundMarkAreDrawnInTheirMaterials) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  const GroundMeshCache* firstCache = nullptr;
  bool cacheKept = true, roadBuilt = false;
  auto ready = [&]() {
    Map* map = Map::GetCurrent();
    auto* terrain = map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
    ResourceInstance* material = map ? map->GetMaterial() : nullptr;
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* mark = scene ? dynamic_cast<GroundMesh*>(scene->Find("mark")) : nullptr;
    auto* road = scene ? dynamic_cast<MapRoad*>(scene->Find("road")) : nullptr;
    if (mark && mark->GetCache()) {
      if (!firstCache) firstCache = mark->GetCache();
      cacheKept = cacheKept && mark->GetCache() == firstCache;
    }
    roadBuilt = road && road->IsBuilt();
    return terrain && terrain->IsLoaded() && material && material->GetMaster() &&
           material->GetMaster()->IsLoaded() && firstCache && roadBuilt;
  };
  const HostResult result =
      RunUntilSettled(options, "gScriptManager.Run('groundmarks')", ready, "corvane-host-groundmarks.png");
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GT(result.height, 100u);
  EXPECT_TRUE(roadBuilt) << "the road is built into its own buffer";
  EXPECT_TRUE(cacheKept) << "a still mark keeps its grid";

  Area red, magenta;
  for (uint32_t y = 0; y < result.height; ++y)
    for (uint32_t x = 0; x < result.width; ++x) {
      const uint32_t c = result.Pixel(x, y);
      const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
      if (r > 200 && g < 60 && b < 60) ++red.count, red.rows += y;
      if (r > 200 && b > 200 && g < 60) ++magenta.count, magenta.rows += y;
    }
  const std::string where = " (" + std::string(options.pngPath) + ")";
  const uint64_t pixels = uint64_t(result.width) * result.height;
  EXPECT_GT(red.count, pixels / 200) << "the road" << where;
  EXPECT_GT(magenta.count, pixels / 200) << "the ground mark" << where;
  EXPECT_GT(red.MeanRow(), magenta.MeanRow()) << "the road lies nearer the camera" << where;
}

}  // namespace
}  // namespace CorvaneTest
