// The level map through the program's lists (null device): maps added one
// after another to the running scene under different scene names. Each
// accepted map takes the next minimap texture "_brevin/minimap_<n>" reading
// "minimaps/<scene>.tga" and deletes it when it leaves; a scene name that
// would leave the minimap folder is refused with a logged error and gives no
// minimap, no number and no navigation map; a second map while one is
// current takes nothing. The demo mission's navigation map loads. The
// empty "Material" and "WaterParts" take "Intro" and "FX/WaterParts", set ones
// stay; "MakeMinimap" reads back false; "ColorCorrectionPreset" attaches an
// object only. Roads queued while the map is current are drawn and let go,
// ground meshes drawn and cleared.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Texture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapRoad.h"
#include "wyx/ProgramRun.h"

namespace MapRunTests {

using namespace Corvane;

namespace {

using CorvaneTest::RunProgram;

struct MapCase {
  std::string scene;
  bool accepted;            // the name gives a minimap
  std::string minimapFile;  // its picture's name when accepted
  const char* material;     // "Material" set before the map joins, or null
  bool navigation;          // the scene's navigation map loaded
};

const MapCase CASES[] = {
    {"demo", true, "minimaps/demo.tga", nullptr, true},
    {"../secret", false, "", nullptr, false},
    {"../textures/elsewhere", false, "", nullptr, false},
    {"Levels/Forest", true, "minimaps/levels/forest.tga", "Demo/Terrain", false},
    {"a/../../../x", false, "", nullptr, false},
    {"levels/../terrain", true, "minimaps/terrain.tga", nullptr, false},
    {"..\\..\\x", false, "", nullptr, false},
    {"", false, "", nullptr, false},
    {"../../../../etc/passwd", false, "", nullptr, false},
    {"demo/../../navmaps/demo", false, "", nullptr, false},
    {"terrain", true, "minimaps/terrain.tga", nullptr, false},
};
constexpr size_t CASE_COUNT = sizeof(CASES) / sizeof(CASES[0]);

struct MapResult {
  bool current = false;
  bool navigation = false;
  std::string minimapName;
  std::string minimapFile;
  bool minimapDeleted = false;
  std::string material;
  std::string waterParts;
  size_t refusals = 0;
  bool makeMinimapReadsFalse = false;
  bool secondRejected = false;
  std::string secondMinimap;
};

std::string MasterName(ResourceInstance* instance) {
  Resource* master = instance ? instance->GetMaster() : nullptr;
  return master ? master->GetName().ToStdString() : std::string();
}

struct MapRun {
  Corvane::Test::ScopedLogCapture* log = nullptr;
  size_t index = 0;
  int state = 0;
  uint64_t stateFrame = 0;
  Map* map = nullptr;
  Map* second = nullptr;
  MapResult results[CASE_COUNT];
  // The preset: a string leaves it empty, the demo grade attaches.
  bool presetIgnoresText = false;
  std::string preset;
  // Roads queued while the map was current: drawn and let go.
  uint64_t roadsDrawnBefore = 0, roadsDrawnAfter = 0;
  uint32_t roadsQueuedAfter = 1;
  uint32_t groundQueuedAfter = 0;
  uint64_t groundDrawnBefore = 0, groundDrawnAfter = 0;
  std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool timedOut = false;
};

size_t CountRefusals(const Corvane::Test::ScopedLogCapture& log) {
  size_t count = 0;
  for (const std::string& text : log.Texts())
    if (text.find("Corvane::Map::LevelFileName->ERROR") != std::string::npos) ++count;
  return count;
}

bool OnFrame(uint64_t frame, void* user) {
  MapRun& run = *static_cast<MapRun*>(user);
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (std::chrono::steady_clock::now() > run.end) {
    run.timedOut = true;
    return false;
  }
  if (!scene) return true;
  if (run.index == CASE_COUNT) return false;
  const MapCase& c = CASES[run.index];
  MapResult& result = run.results[run.index];
  switch (run.state) {
    case 0: {  // a map joins the scene under the case's scene name
      scene->SetName(c.scene.c_str());
      // A camera, so that the frames draw the scene.
      if (run.index == 0 && !scenes->Create<Camera>("eye")) return false;
      run.map = scenes->Create<Map>("Level");
      if (!run.map) return false;
      if (c.material)
        if (PluginNode* materials = GetPluginNodeByName("MaterialManager"))
          if (auto* manager = dynamic_cast<ResourceManager*>(materials))
            SetProperty(Variant(static_cast<Scriptable*>(manager->Find(c.material))), run.map, "Material");
      result.refusals = CountRefusals(*run.log);
      run.state = 1;
      run.stateFrame = frame;
      return true;
    }
    case 1: {  // it is current: what it took; a second map is turned away
      if (!run.map->IsCurrent()) return true;
      result.current = true;
      result.navigation = run.map->HasNavigationMap();
      ResourceInstance* minimap = run.map->GetMinimap();
      result.minimapName = MasterName(minimap);
      auto* picture = minimap ? dynamic_cast<Texture*>(minimap->GetMaster()) : nullptr;
      result.minimapFile = picture ? picture->CopyFileName() : std::string();
      result.material = MasterName(run.map->GetMaterial());
      result.waterParts = MasterName(run.map->GetWaterParts());
      result.refusals = CountRefusals(*run.log) - result.refusals;
      SetProperty(Variant(true), run.map, "MakeMinimap");
      result.makeMinimapReadsFalse = !GetProperty(run.map, "MakeMinimap").ToBool();
      if (run.index == 0) {
        SetProperty(Variant("Demo/Grade"), run.map, "ColorCorrectionPreset");
        run.presetIgnoresText = run.map->GetColorCorrectionPreset() == nullptr;
        if (UserDataManager* userData = UserDataManager::Get())
          SetProperty(Variant(static_cast<Scriptable*>(userData->Find("Demo/Grade"))), run.map,
                      "ColorCorrectionPreset");
        run.preset = MasterName(run.map->GetColorCorrectionPreset());
      }
      // Held by a reference: the scene deletes the turned-away map.
      run.second = scenes->Create<Map>("Other");
      if (run.second) run.second->AddRef();
      run.state = 2;
      run.stateFrame = frame;
      return true;
    }
    case 2: {  // the second map left again (its leaving lets the queued roads go too)
      if (frame < run.stateFrame + 10) return true;
      // The roads and ground meshes are counted over frames that draw the scene.
      if (run.index == 0 && !CorvaneTest::SceneFramesDraw()) return true;
      result.secondRejected = run.second && !run.second->IsCurrent() && Map::GetCurrent() == run.map;
      result.secondMinimap = run.second ? MasterName(run.second->GetMinimap()) : "";
      result.secondRejected = result.secondRejected && !scene->Find("Other");
      if (run.second) run.second->Release();
      run.second = nullptr;
      if (run.index == 0) {
        CorvaneTest::RunLine("gSceneManager.Camera = gSceneManager.Find('eye')");
        run.roadsDrawnBefore = MapRoad::GetDrawnCount();
        run.groundDrawnBefore = GroundMesh::GetDrawnCount();
        MapRoad::QueueRoad(run.map);
        GroundMesh::QueueEntry(0, GroundMeshEntry{});
      }
      run.state = 3;
      run.stateFrame = frame;
      return true;
    }
    case 3: {  // a frame drew the roads and ground meshes; then the map leaves
      if (frame < run.stateFrame + 3) return true;
      if (run.index == 0) {
        run.roadsDrawnAfter = MapRoad::GetDrawnCount();
        run.roadsQueuedAfter = MapRoad::GetQueuedCount();
        run.groundQueuedAfter = GroundMesh::GetQueuedCount();
        run.groundDrawnAfter = GroundMesh::GetDrawnCount();
      }
      scene->RemoveObject(run.map);
      run.state = 4;
      run.stateFrame = frame;
      return true;
    }
    case 4: {  // gone, with its minimap texture
      TextureManager* textures = TextureManager::Get();
      const bool textureGone =
          result.minimapName.empty() || (textures && !textures->Find(result.minimapName.c_str()));
      if (Map::GetCurrent() || !textureGone) return true;
      result.minimapDeleted = textureGone;
      ++run.index;
      run.state = 0;
      return true;
    }
  }
  return false;
}

int MinimapNumber(const std::string& name) {
  const std::string prefix = "_brevin/minimap_";
  return name.rfind(prefix, 0) == 0 ? std::stoi(name.substr(prefix.size())) : -1;
}

TEST(WyxMap, MapsTakeTheirMinimapsDefaultsAndSettingsInTheRunningScene) {
  MapRun run;
  Corvane::Test::ScopedLogCapture log;
  run.log = &log;
  EXPECT_EQ(RunProgram(&OnFrame, &run), EXIT_CLEAN);
  ASSERT_FALSE(run.timedOut) << "out of time in case " << run.index << " at step " << run.state;
  ASSERT_EQ(run.index, CASE_COUNT) << "stopped at case " << run.index;
  int last = -1;
  for (size_t i = 0; i < CASE_COUNT; ++i) {
    const MapCase& c = CASES[i];
    const MapResult& r = run.results[i];
    SCOPED_TRACE("scene \"" + c.scene + "\"");
    EXPECT_TRUE(r.current);
    EXPECT_EQ(r.navigation, c.navigation);
    EXPECT_TRUE(r.makeMinimapReadsFalse);
    EXPECT_EQ(r.material, c.material ? c.material : Map::DEFAULT_MATERIAL);
    EXPECT_EQ(r.waterParts, Map::DEFAULT_WATER_PARTS);
    EXPECT_TRUE(r.secondRejected);
    EXPECT_EQ(r.secondMinimap, "") << "a turned-away map takes no minimap";
    EXPECT_TRUE(r.minimapDeleted);
    // Refused names are logged once; the empty name is no level file and says nothing.
    EXPECT_EQ(r.refusals, !c.accepted && !c.scene.empty() ? 1u : 0u);
    if (!c.accepted) {
      EXPECT_EQ(r.minimapName, "");
      continue;
    }
    EXPECT_EQ(r.minimapFile, c.minimapFile);
    // Numbers count up by one per accepted map, never reused.
    const int number = MinimapNumber(r.minimapName);
    ASSERT_GE(number, 0) << r.minimapName;
    if (last >= 0) {
      EXPECT_EQ(number, last + 1);
    }
    last = number;
  }
  EXPECT_TRUE(run.presetIgnoresText) << "a text is no object to attach";
  EXPECT_EQ(run.preset, "Demo/Grade");
  EXPECT_EQ(run.roadsQueuedAfter, 0u);
  EXPECT_EQ(run.roadsDrawnAfter, run.roadsDrawnBefore + 1);
  EXPECT_GT(run.groundDrawnAfter, run.groundDrawnBefore);
  EXPECT_EQ(run.groundQueuedAfter, 0u) << "the frame's pass 3 clears the ground meshes";
}

}  // namespace

}  // namespace MapRunTests
