// Marks on the ground through the program's lists on OpenGL: the demo script
// "groundmarks" shows the demo terrain from above with a road (material
// "Demo/Red") across the near ground and a GroundMesh (material "Demo/Beam",
// magenta) on the far ground. Both are drawn over the terrain in their
// materials' colours, the road nearer the camera (lower in the frame) than
// the mark, and the mark's geometry is built once while it stands still.
// The players' selection circle and the outlines of round and square trigger
// areas queued on the same ground are outlines: their square's corners and
// middle keep the ground's colours. The road laid before the terrain looks
// as drawn over it, with a mark on it. In the demo mission the map draws the
// queued marks in the transparent and again in the additive step, and empties
// the queue after the additive one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/models/FiredHeightmap.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Material.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapRoad.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

struct Area {
  uint64_t count = 0;
  uint64_t rows = 0;  // sum of the rows, for the mean
  double MeanRow() const { return count ? double(rows) / double(count) : -1.0; }
};

// The groundmarks scene is whole: its terrain and material loaded, the road
// built over the terrain and the ground mark's grid made.
bool GroundmarksBuilt() {
  Map* map = Map::GetCurrent();
  auto* terrain = map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
  ResourceInstance* material = map ? map->GetMaterial() : nullptr;
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  auto* mark = scene ? dynamic_cast<GroundMesh*>(scene->Find("mark")) : nullptr;
  auto* road = scene ? dynamic_cast<MapRoad*>(scene->Find("road")) : nullptr;
  return terrain && terrain->IsLoaded() && material && material->GetMaster() && material->GetMaster()->IsLoaded() &&
         mark && mark->GetCache() && road && road->IsBuilt();
}

TEST(GroundMarksHost, ARoadAndAGroundMarkAreDrawnInTheirMaterials) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  const GroundMeshCache* firstCache = nullptr;
  bool cacheKept = true, roadBuilt = false;
  auto ready = [&]() {
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* mark = scene ? dynamic_cast<GroundMesh*>(scene->Find("mark")) : nullptr;
    auto* road = scene ? dynamic_cast<MapRoad*>(scene->Find("road")) : nullptr;
    if (mark && mark->GetCache()) {
      if (!firstCache) firstCache = mark->GetCache();
      cacheKept = cacheKept && mark->GetCache() == firstCache;
    }
    roadBuilt = road && road->IsBuilt();
    return GroundmarksBuilt();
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

// The groundmarks scene read back, with the ground marker of material name
// (its texture has the same name) queued every frame on a square of side
// 2 * half about (x, z) in colour; none without a name.
HostResult GroundPicture(const char* name, float x, float z, float half, const std::string& png, bool* textured) {
  HostOptions options;
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.dataDir = HOST_DATA_DIR;
  const bool ring = name != nullptr;
  options.onFrame = [&](uint64_t) {
    Map* map = Map::GetCurrent();
    auto* terrain = map ? dynamic_cast<FiredHeightmap*>(map->GetTerrain()) : nullptr;
    MaterialManager* materials = MaterialManager::Get();
    Resource* material = materials && ring ? materials->Find(name) : nullptr;
    IGroundMarks* marks = GetGroundMarks();
    if (ring && material && marks && terrain && terrain->IsLoaded()) {
      if (material->GetLoadingState() == LS_NONE) material->Load();
      marks->QueueGroundQuad(material, x - half, z - half, x + half, z + half, 0.0f, terrain->GetHeight(x, z), 0.0f,
                             1.0f, 1.0f, 1.0f);
    }
    return true;
  };
  // Both pictures wait for the whole scene, so that only the circle tells them apart.
  auto ready = [&]() {
    TextureManager* textures = TextureManager::Get();
    auto* texture = textures && ring ? dynamic_cast<BaseTexture*>(textures->Find(name)) : nullptr;
    *textured = texture && texture->IsCreated();
    return GroundmarksBuilt() && (!ring || *textured);
  };
  return RunUntilSettled(options, "gScriptManager.Run('groundmarks')", ready, png.c_str());
}

int Difference(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift < 24; shift += 8) d += std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
  return d;
}

TEST(GroundMarksHost, GroundMarkersAreOutlinesNotFilledSquares) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  bool textured = false;
  const HostResult ground = GroundPicture(nullptr, 10.0f, 0.0f, 4.0f, "corvane-host-ground.png", &textured);
  ASSERT_TRUE(ground.error.empty()) << ground.error;
  const struct {
    const char* material;
    const char* png;
    uint32_t inset;  // the kept corners lie 1 / inset of the bounds in
  } cases[] = {
      {"GUI/Player_Selection_Circle", "circle", 10},
      {"GUI/Area_Trigger_Round", "area-round", 10},
      // The square's outline runs along the bounds: its corners are kept further in.
      {"GUI/Area_Trigger_Square", "area-square", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.material);
    textured = false;
    const HostResult marked =
        GroundPicture(c.material, 10.0f, 0.0f, 4.0f, std::string("corvane-host-ground-") + c.png + ".png", &textured);
    ASSERT_TRUE(marked.error.empty()) << marked.error;
    ASSERT_TRUE(textured) << "out of time waiting for the marker's texture";
    ASSERT_EQ(ground.width, marked.width);
    ASSERT_EQ(ground.height, marked.height);
    // Where the circle drew: the changed pixels and their bounds. The road's
    // plain red is left out: its ends were seen a few pixels apart between two
    // runs on a busy machine, and the circle lies off the road.
    auto road = [](uint32_t c) { return ((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) < 60 && (c & 0xFF) < 60; };
    uint32_t x0 = marked.width, y0 = marked.height, x1 = 0, y1 = 0;
    uint64_t changed = 0;
    for (uint32_t y = 0; y < marked.height; ++y)
      for (uint32_t x = 0; x < marked.width; ++x)
        if (!road(ground.Pixel(x, y)) && !road(marked.Pixel(x, y)) &&
            Difference(ground.Pixel(x, y), marked.Pixel(x, y)) > 60) {
          ++changed;
          x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    ASSERT_GT(changed, 100u) << "the marker is drawn";
    ASSERT_GT(x1 - x0, 20u);
    ASSERT_GT(y1 - y0, 20u);
    // Its ring tints the ground towards cyan at the middles of the bounds' sides.
    const uint32_t mx = (x0 + x1) / 2, my = (y0 + y1) / 2, w = x1 - x0, h = y1 - y0;
    auto tinted = [&](uint32_t x, uint32_t y) {
      const uint32_t before = ground.Pixel(x, y), after = marked.Pixel(x, y);
      return int((after >> 8) & 0xFF) + int(after & 0xFF) > int((before >> 8) & 0xFF) + int(before & 0xFF) + 40;
    };
    // Within a twentieth of each side: an outline seen at a slant leaves the bounds' side at a point.
    auto tintedNear = [&](uint32_t x, uint32_t y, int dx, int dy) {
      for (uint32_t i = 0; i <= std::max(w, h) / 20; ++i)
        if (tinted(x + dx * int(i), y + dy * int(i))) return true;
      return false;
    };
    int ringTinted = 0;
    ringTinted += tintedNear(mx, y0, 0, 1) ? 1 : 0;
    ringTinted += tintedNear(mx, y1, 0, -1) ? 1 : 0;
    ringTinted += tintedNear(x0, my, 1, 0) ? 1 : 0;
    ringTinted += tintedNear(x1, my, -1, 0) ? 1 : 0;
    EXPECT_GE(ringTinted, 3) << "the ring is coloured";
    // The square's corners (the case's part in from the bounds) and its middle keep the ground's colours.
    const uint32_t ix = w / c.inset, iy = h / c.inset;
    const std::pair<uint32_t, uint32_t> kept[] = {
        {x0 + ix, y0 + iy}, {x1 - ix, y0 + iy}, {x0 + ix, y1 - iy}, {x1 - ix, y1 - iy}, {mx, my}};
    for (const auto& [x, y] : kept)
      EXPECT_LE(Difference(ground.Pixel(x, y), marked.Pixel(x, y)), 24)
          << "at (" << x << ", " << y << ") the ground shows through (" << marked.width << "x" << marked.height << ")";
  }
}

// The road's material replaces what lies under it: the road is laid before
// the terrain, writing its depth, so the terrain under it is not shaded. A
// magenta mark following the ground (lifted less than the road) queued on the
// road's middle every frame is still drawn over it: the road's pieces under
// the mark are drawn over the terrain as before; so are those under the
// scene's GroundMesh moved onto the road, which queues its rectangle only as
// the scene is drawn, after the road was laid. The same frame drawn with the
// whole road over the terrain looks the same: no pixel changed by more than 2
// levels but a few along the road's edges.
TEST(GroundMarksHost, TheRoadLaidBeforeTheTerrainLooksAsDrawnOverIt) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gScriptManager.Run('groundmarks')";
  options.frames = kUntilTheTestEnds;
  std::vector<uint32_t> pictures[2];
  uint32_t width = 0, height = 0;
  uint64_t laid[2] = {}, laidBefore = 0;
  size_t side = 0;
  uint64_t sideFrame = 0;
  bool started = false;
  BusyWatch busy;
  WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the groundmarks scene drawn both ways")) return false;
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    auto* road = scene ? dynamic_cast<MapRoad*>(scene->Find("road")) : nullptr;
    auto* terrain = Map::GetCurrent() ? dynamic_cast<FiredHeightmap*>(Map::GetCurrent()->GetTerrain()) : nullptr;
    auto* beam = dynamic_cast<Material*>(MaterialManager::Get()->Find("Demo/Beam"));
    auto* entity = scene ? dynamic_cast<GroundMesh*>(scene->Find("mark")) : nullptr;
    if (!road || road->GetPieces().empty() || !terrain || !terrain->IsLoaded() || !beam || !entity) return true;
    if (beam->GetLoadingState() == LS_NONE) beam->Load();
    const MapRoad::Piece& middle = road->GetPieces()[road->GetPieces().size() / 2];
    const float x = 0.5f * (middle.afMin[0] + middle.afMax[0]), z = 0.5f * (middle.afMin[1] + middle.afMax[1]);
    GroundMesh::QueueGroundMesh(Vector2(x + 1.0f, z + 1.0f), Vector2(x - 1.0f, z - 1.0f),
                                static_cast<int32_t>(beam->GetSerial()), 0.0f, 0.0f, nullptr, nullptr, 1.0f, 1.0f, 1.0f,
                                1.0f);
    const Vector3 onRoad(x - 6.0f, entity->GetPos().y, z);
    if (entity->GetPos().x != onRoad.x || entity->GetPos().z != onRoad.z) entity->SetPos(onRoad);
    if (!GroundmarksBuilt() || !beam->IsLoaded() || !busy.QuietFor(frame, 5)) return true;
    if (!started) {
      started = true, sideFrame = frame, laidBefore = MapRoad::GetLaidCount();
      return true;
    }
    if (frame < sideFrame + 3) return true;
    laid[side] = MapRoad::GetLaidCount() - laidBefore;
    pictures[side] = ReadBackBufferPixels(::RendererTalvor::Get()->GetDevice(), width, height);
    if (++side == 2) return false;
    MapRoad::SetLaidBeforeTerrain(false);
    sideFrame = frame, laidBefore = MapRoad::GetLaidCount();
    return true;
  };
  const HostResult result = RunHost(options);
  MapRoad::SetLaidBeforeTerrain(true);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(side, 2u) << "the frame was not drawn both ways";
  const char* names[] = {"corvane-host-road-laid.png", "corvane-host-road-over.png"};
  for (size_t i = 0; i < 2; ++i)
    WritePNG((std::filesystem::temp_directory_path() / names[i]).string(), width, height, pictures[i]);
  EXPECT_GT(laid[0], 0u) << "the road laid before the terrain";
  EXPECT_EQ(laid[1], 0u);
  uint64_t road[2] = {}, mark[2] = {};
  for (size_t i = 0; i < 2; ++i)
    for (uint32_t c : pictures[i]) {
      const int r = int((c >> 16) & 0xFF), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
      road[i] += r > 200 && g < 60 && b < 60;
      mark[i] += r > 200 && b > 200 && g < 60;
    }
  EXPECT_GT(road[1], pictures[1].size() / 200) << "the road in view";
  // The scene's own mark and the one on the road, as many pixels both ways.
  EXPECT_GT(mark[1], pictures[1].size() / 200) << "the marks in view";
  EXPECT_NEAR(double(mark[0]), double(mark[1]), 20.0) << "the mark on the road drawn over it";
  EXPECT_LE(ChangedPixelShare(pictures[0], pictures[1], 2), 0.002f)
      << "see " << names[0] << " and " << names[1] << " in the temporary folder";
}

// The ground-mesh batches each step of the game renderer's frame drew, by
// material key, in the last whole frame (the step observer reads the counts
// after each step), and the rectangles still queued after the transparent
// and the additive steps.
struct MarkBatchesByStep {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> seen;  // the counts at the last step's end, by key
  std::map<std::string, std::vector<uint64_t>> frame, last;
  uint32_t queuedAfterTransparent = 0, queuedAfterAdditive = 0;
  uint32_t lastAfterTransparent = 0, lastAfterAdditive = 0;
  uint64_t frames = 0;
  static void Observe(const char* step, void* user) {
    auto* marks = static_cast<MarkBatchesByStep*>(user);
    const std::string name(step);
    if (name == "start") {
      if (!marks->frame.empty()) {
        marks->last = marks->frame;
        marks->lastAfterTransparent = marks->queuedAfterTransparent;
        marks->lastAfterAdditive = marks->queuedAfterAdditive;
        ++marks->frames;
      }
      marks->frame.clear();
    }
    marks->seen.resize(marks->keys.size());
    std::vector<uint64_t>& batches = marks->frame[name];
    batches.resize(marks->keys.size());
    for (size_t k = 0; k < marks->keys.size(); ++k) {
      const uint64_t now = GroundMesh::GetBatchCount(marks->keys[k]);
      batches[k] += now - marks->seen[k];
      marks->seen[k] = now;
    }
    if (name == "transparent") marks->queuedAfterTransparent = GroundMesh::GetQueuedCount();
    if (name == "additive") marks->queuedAfterAdditive = GroundMesh::GetQueuedCount();
  }
};

// A blood pool (the opaque "Demo/Blood") and a player's selection circle
// (alpha blended) queued by the player in the demo mission every frame are
// each drawn as one batch in the transparent step and the same again in the
// additive step, in no other step; the rectangles stay queued after the
// transparent step and the queue is empty after the additive one.
TEST(GroundMarksHost, QueuedMarksAreDrawnInTheTransparentAndAdditiveStepsThenCleared) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.script = "DemoUltraOff = true";
  options.frames = kUntilTheTestEnds;
  const char* names[] = {"Demo/Blood", "GUI/Player_Selection_Circle"};
  MarkBatchesByStep marks;
  BusyWatch busy;
  WaitLimit limit(std::chrono::seconds(90));
  uint64_t observedFrom = 0;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the demo mission in play with its marks drawn")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    Character* player = nullptr;
    for (Corvane::GameActor* actor : game->GetCharacters())
      if (auto* c = dynamic_cast<Character*>(actor); c && c->IsPlayer() && c->IsInScene()) player = c;
    IGroundMarks* service = GetGroundMarks();
    if (!player || !service) return true;
    std::vector<uint64_t> keys;
    for (const char* name : names) {
      auto* material = dynamic_cast<Material*>(MaterialManager::Get()->Find(name));
      if (!material) return true;
      if (material->GetLoadingState() == LS_NONE) material->Load();
      keys.push_back(GroundMesh::MaterialKey(material));
      // Beside the player, in view of the game camera.
      const Vector3 at = player->GetPos() + Vector3(keys.size() == 1 ? -2.5f : 2.5f, 0.0f, 0.0f);
      service->QueueGroundQuad(material, at.x - 1.0f, at.z - 1.0f, at.x + 1.0f, at.z + 1.0f, 0.0f, at.y, 1.0f, 1.0f,
                               1.0f, 1.0f);
    }
    if (!busy.QuietFor(frame, 5)) return true;
    if (!observedFrom) {
      marks.keys = keys;
      ::RendererTalvor::SetStepObserver(&MarkBatchesByStep::Observe, &marks);
      observedFrom = frame;
    }
    return marks.frames < 3;
  };
  const HostResult result = RunHost(options);
  ::RendererTalvor::SetStepObserver(nullptr, nullptr);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_GE(marks.frames, 3u) << "no whole frame was observed with the marks queued";
  ASSERT_TRUE(marks.last.count("transparent") && marks.last.count("additive")) << "the scene's steps were not drawn";
  for (size_t k = 0; k < marks.keys.size(); ++k) {
    SCOPED_TRACE(names[k]);
    EXPECT_EQ(marks.last["transparent"][k], 1u) << "one batch in the transparent step";
    EXPECT_EQ(marks.last["additive"][k], 1u) << "the same again in the additive step";
    for (const auto& [step, batches] : marks.last) {
      if (step != "transparent" && step != "additive") {
        EXPECT_EQ(batches[k], 0u) << "drawn in the step " << step;
      }
    }
  }
  EXPECT_GE(marks.lastAfterTransparent, 2u) << "the marks stay queued for the additive step";
  EXPECT_EQ(marks.lastAfterAdditive, 0u) << "the queue emptied after the additive step";
}

}  // namespace
}  // namespace CorvaneTest
