// The whole game on a copy of the demo data with one file damaged: the failed
// load is reported once and not asked for again, and the mission's loading
// ends, in play without what failed where the game can do without it, else
// back in the menu with a logged error; an abandoned load leaves no leak behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelManager.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "host/BackBuffer.h"
#include "host/DataCopy.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector3;

struct Damage {
  const char* file;      // under the data folder
  const char* contents;  // what it holds instead; null: its first half
  const char* reported;  // a fragment of the error lines about it
  size_t maxReports;     // error lines naming it, at most (each site once); 0: each material once
  int32_t endState;      // where the loading ends
};

// The whole game on the copy with the null device. Loads take wall time while
// frames without a device are short: runs wait for the states by the clock.
HostOptions MissionOn(const DataCopy& data) {
  HostOptions options;
  options.dataDir = data.Path();
  options.commandLine = "+map demo";
  options.openGL = false;
  options.frames = 10000000;
  return options;
}

TEST(EngineHostDamagedData, AFailedLoadIsReportedOnceAndTheMissionsLoadingEnds) {
  const Damage cases[] = {
      // A mesh of the mission: in play without it.
      {"models/cube.obj", "v 0 0 0\nf 1 2 7\n", "models/cube.obj", 1, GS_GAME},
      // A texture of the terrain's material: in play without it.
      {"textures/terrain_layer0.png", "\x89PNG\r\n\x1a\nnot a picture", "terrain_layer0.png", 1, GS_GAME},
      // The mission's height map: in play on flat ground.
      {"scenes/demo.hmap", "PCMP damaged", "demo.hmap", 2, GS_GAME},
      // Resource lists cut in half: what they lack is reported once per object, not at every draw.
      // Which materials draw depends on what the mission shows (its spawners' creatures
      // come in over time): each material of the data reports at most once.
      {"resources/shader.xml", nullptr, "Shader is NULL", 0, GS_GAME},
      {"resources/material.xml", nullptr, "Material is null", 1, GS_GAME},
      // The mission's scene cut short: the load is abandoned.
      {"scenes/demo.scene", nullptr, "demo.scene", 2, GS_MENU},
  };
  for (const Damage& damage : cases) {
    SCOPED_TRACE(damage.file);
    DataCopy data(fs::path(damage.file).stem().c_str());
    if (damage.contents)
      data.Write(damage.file, damage.contents);
    else
      data.Halve(damage.file);
    HostOptions options = MissionOn(data);
    // The loader's leak count and the state changes are Info lines.
    Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
    Corvane::Test::ScopedLogCapture log;
    // A generous guard for a loading that never ends.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool loaded = false;
    int32_t ended = -1;
    uint64_t endFrame = 0;
    options.onFrame = [&](uint64_t frame) {
      Game* game = Game::Get();
      const int32_t state = game ? game->GetState() : -1;
      // The loading begins at the start; a load abandoned at once (the scene
      // read on a loader's thread while the first frame runs) may have ended
      // before the first frame's end, seen only in the log.
      if (state == GS_LOADING || (!loaded && log.Contains("OnEnterState( LOADING )"))) loaded = true;
      if (loaded && ended < 0 && state != GS_LOADING) ended = state, endFrame = frame;
      if (std::chrono::steady_clock::now() > guard) return false;
      // Some hundred frames more: nothing asks for the failed load again.
      return ended < 0 || frame < endFrame + 300;
    };
    const HostResult result = RunHost(options);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_TRUE(loaded) << "the mission's loading never began";
    EXPECT_EQ(ended, damage.endState) << "the loading never ended";
    const size_t reports = log.CountContaining(damage.reported, Corvane::LOG_ERROR);
    EXPECT_GE(reports, 1u);
    if (damage.maxReports > 0) {
      EXPECT_LE(reports, damage.maxReports);
    } else {
      // Every line comes from a material's readiness check, at most one per material of its type.
      const std::map<std::string, size_t> types = data.MaterialTypes();
      ASSERT_FALSE(types.empty());
      size_t fromMaterials = 0;
      for (const auto& [type, count] : types) {
        const std::string site = "Corvane::" + type + "::isReady";
        size_t lines = 0;
        for (const auto& line : log.Lines())
          if (line.iLevel == Corvane::LOG_ERROR && line.sText.find(site) != std::string::npos &&
              line.sText.find(damage.reported) != std::string::npos)
            ++lines;
        EXPECT_LE(lines, count) << type;
        fromMaterials += lines;
      }
      EXPECT_EQ(fromMaterials, reports) << "a report from outside the materials";
    }
    if (damage.endState == GS_MENU) {
      EXPECT_TRUE(log.Contains("back to the menu", Corvane::LOG_ERROR));
    }
    // What the load took was given back by the end.
    std::string leaks;
    for (const auto& line : log.Lines())
      if (line.sText.find("leak detected") != std::string::npos) leaks += line.sText + "\n";
    EXPECT_EQ(log.CountContaining("Shader leak detected"), 0u) << leaks;
    EXPECT_EQ(log.CountContaining("Leaks detected"), 0u);
  }
}

// Files whose failure used to show only through its effects: each gives one
// error line naming the file, and the mission plays on without it.
TEST(EngineHostDamagedData, EachDamagedFileIsNamedOnceAndTheMissionPlaysOn) {
  struct Case {
    const char* label;
    std::function<bool(DataCopy&)> damage;
    const char* reported;  // the one error line about it holds this
  };
  const Case cases[] = {
      {"path file missing", [](DataCopy& d) { return d.Remove("resources/paths/demo.path"); },
       "Path file not found: resources/paths/demo.path"},
      {"path file of another version",
       [](DataCopy& d) { d.Write("resources/paths/demo.path", std::string("\x02\0\0\0\0\0\0\0", 8)); return true; },
       "resources/paths/demo.path has version 2, not 1"},
      {"nav map cut short", [](DataCopy& d) { d.Halve("navmaps/demo.bin"); return true; },
       "navmaps/demo.bin holds 131072 bytes, not 262144"},
      {"AI script missing", [](DataCopy& d) { return d.Remove("scripts/ai.lua"); },
       "Script file not found or empty: scripts/ai.lua"},
      {"mission texts missing", [](DataCopy& d) { return d.Remove("loc/texts_en.script"); },
       "Script file not found or empty: loc/texts_en.script"},
      {"scene naming a missing light",
       [](DataCopy& d) { return d.Replace("scenes/demo.scene", "Val=\"Demo/Sun\"", "Val=\"Demo/NoSuchLight\""); },
       "Resource not found: Demo/NoSuchLight in LightManager (scenes/demo.scene)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DataCopy data("named");
    ASSERT_TRUE(c.damage(data));
    HostOptions options = MissionOn(data);
    WaitLimit limit(std::chrono::seconds(90));
    uint64_t inGame = 0;
    int32_t lastState = -1;
    options.onFrame = [&](uint64_t frame) {
      Game* game = Game::Get();
      lastState = game ? game->GetState() : -1;
      if (!inGame && lastState == GS_GAME) inGame = frame;
      // Then some hundred frames of play at the fixed step.
      if (inGame) return frame < inGame + 300;
      return limit.Waiting("the mission's play");
    };
    Corvane::Test::ScopedLogCapture log;
    const HostResult result = RunHost(options);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_NE(inGame, 0u);
    std::vector<std::string> errors;
    for (const auto& line : log.Lines())
      if (line.iLevel == Corvane::LOG_ERROR) errors.push_back(line.sText);
    EXPECT_EQ(log.CountContaining(c.reported, Corvane::LOG_ERROR), 1u) << testing::PrintToString(errors);
    EXPECT_EQ(lastState, GS_GAME) << "the mission left play";
  }
}

// The mission's height file with its first 64 bytes overwritten: the level is
// flat (heights 0 everywhere), the file is named once, the ground body holds
// and the player stands on it.
TEST(EngineHostDamagedData, ADamagedHeightFileGivesFlatGroundThePlayerStandsOn) {
  DataCopy data("flat");
  const std::string whole = data.Read("scenes/demo.hmap");
  ASSERT_GT(whole.size(), 64u);
  data.Write("scenes/demo.hmap", std::string(64, '\xA5') + whole.substr(64));
  HostOptions options = MissionOn(data);
  WaitLimit limit(std::chrono::seconds(90));
  Player* player = nullptr;
  int32_t settledFrames = 0;
  float highest = 1e9f, lowest = -1e9f, groundHit = 1e9f;
  Vector3 stood;
  bool groundHitFound = false;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!limit.Waiting("the player standing on the flat level")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Corvane::Map* map = game->GetMap();
    Corvane::IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
    if (!player) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (player) player->AddRef();
      return true;
    }
    if (!terrain || !player->IsInScene() || !player->GetPhysicBody()) return true;
    // Standing: at rest on the ground for 30 frames.
    const Vector3 p = player->GetPos();
    settledFrames = std::fabs(p.y - terrain->GetHeight(p.x, p.z)) < 0.05f ? settledFrames + 1 : 0;
    if (settledFrames < 30) return true;
    stood = p;
    highest = -1e9f, lowest = 1e9f;
    for (float x = -60.0f; x <= 60.0f; x += 7.5f)
      for (float z = -60.0f; z <= 60.0f; z += 7.5f) {
        highest = std::max(highest, terrain->GetHeight(x, z));
        lowest = std::min(lowest, terrain->GetHeight(x, z));
      }
    // The ground body under a point away from the player.
    Corvane::PhysicManager::RaycastResult hit;
    Corvane::PhysicManager* physics = Corvane::PhysicManager::Get();
    if (physics) {
      const Vector3 at(p.x + 3.0f, 0.0f, p.z + 3.0f);
      physics->RaycastClosest(at + Vector3(0.0f, 5.0f, 0.0f), at - Vector3(0.0f, 5.0f, 0.0f),
                              Corvane::PhysicManager::FILTER_BITS, Corvane::PhysicManager::FILTER_BITS, &hit, player);
      groundHitFound = hit.hit;
      groundHit = hit.point.y;
    }
    return false;
  };
  Corvane::Test::ScopedLogCapture log;
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the mission's play began";
  EXPECT_EQ(settledFrames, 30) << "the player came to rest";
  EXPECT_EQ(highest, 0.0f);
  EXPECT_EQ(lowest, 0.0f);
  EXPECT_NEAR(stood.y, 0.0f, 0.05f) << "standing on the flat ground";
  EXPECT_TRUE(groundHitFound) << "the level keeps its ground body";
  EXPECT_NEAR(groundHit, 0.0f, 0.05f);
  EXPECT_EQ(log.CountContaining("scenes/demo.hmap: ", Corvane::LOG_ERROR), 1u);
  EXPECT_EQ(log.CountContaining("the terrain is flat", Corvane::LOG_ERROR), 1u);
  player->Release();
}

// The player's model with one of its animation files removed: each model of
// that description names the file once and loads the rest, and the player is
// drawn (the picture round it changes when its model is hidden).
TEST(EngineHostDamagedData, ThePlayerIsDrawnWithOneOfItsAnimationFilesRemoved) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const char* const kRemoved = "models/creature/creature_pose.caf";
  DataCopy data("anim");
  ASSERT_TRUE(data.Remove(kRemoved));
  HostOptions options = MissionOn(data);
  options.openGL = true;
  WaitLimit limit(std::chrono::seconds(90));
  Player* player = nullptr;
  Corvane::SkinModelCal* model = nullptr;
  int32_t settledFrames = 0, hiddenFrames = 0, animations = -1;
  bool built = false;
  std::vector<uint32_t> shown, hidden;
  uint32_t width = 0, height = 0;
  Corvane::Matrix viewProjection;
  Vector3 feet;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!limit.Waiting("the player drawn, then hidden")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Corvane::Map* map = game->GetMap();
    if (!player) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (!player) return true;
      player->AddRef();
      // The keyboard player's camera leads toward the mouse: the cursor stands in the middle.
      int w = 0, h = 0;
      if (ProgramWindowSize(&w, &h)) PushMouseMove(w / 2, h / 2);
      return true;
    }
    if (!player->IsInScene() || !player->GetPhysicBody() || !map->GetTerrain()) return true;
    if (shown.empty()) {
      const Vector3 p = player->GetPos();
      settledFrames = std::fabs(p.y - map->GetTerrain()->GetHeight(p.x, p.z)) < 0.05f ? settledFrames + 1 : 0;
      if (settledFrames < 30) return true;
      auto* camera = game->GetGameCamera();
      auto* renderer = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
      Corvane::SkinModelManager* skins = Corvane::SkinModelManager::Get();
      model = dynamic_cast<Corvane::SkinModelCal*>(skins ? skins->Find("Characters/Player") : nullptr);
      if (!camera || !renderer || !model) return false;
      built = model->IsLoaded() && model->GetLod(0) != nullptr;
      animations = model->GetAnimationCount(0);
      shown = ReadBackBufferPixels(renderer->GetDevice(), width, height);
      viewProjection = camera->GetViewProjectionMatrix();
      feet = p;
      // Hidden from the next frame on: its instances take the master's mask every frame.
      Corvane::SetProperty(Corvane::Variant(0), model, "RenderMask");
      return true;
    }
    if (++hiddenFrames < 3) return true;
    auto* renderer = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    uint32_t w = 0, h = 0;
    hidden = ReadBackBufferPixels(renderer ? renderer->GetDevice() : nullptr, w, h);
    Corvane::SetProperty(Corvane::Variant(1), model, "RenderMask");
    return false;
  };
  Corvane::Test::ScopedLogCapture log;
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the mission's play began";
  EXPECT_TRUE(built) << "the player's model is built from its other files";
  EXPECT_EQ(animations, 6) << "seven animations, one removed";
  EXPECT_EQ(log.CountContaining("Cannot load skinned model"), 0u);
  const size_t named = log.CountContaining(kRemoved, Corvane::LOG_ERROR);
  EXPECT_GE(named, 1u);
  EXPECT_EQ(log.CountContaining(std::string("Cannot read animation ") + kRemoved + "; skipped", Corvane::LOG_ERROR),
            named)
      << "each line about it is its skip";
  ASSERT_FALSE(shown.empty());
  ASSERT_EQ(shown.size(), hidden.size());
  // The player's box on screen: from its feet to 1.8 units up, as wide as half that.
  auto project = [&](const Vector3& world) {
    const Vector3 s = Corvane::Vector3TransformCoord(world, viewProjection);
    return Corvane::Vector2((s.x + 1.0f) * 0.5f * float(width), (1.0f - s.y) * 0.5f * float(height));
  };
  const Corvane::Vector2 foot = project(feet), head = project(feet + Vector3(0.0f, 1.8f, 0.0f));
  const float tall = std::fabs(foot.y - head.y);
  ASSERT_GT(tall, 10.0f) << "the player is in view";
  size_t inBox = 0, changed = 0;
  for (int y = int(std::min(foot.y, head.y)); y <= int(std::max(foot.y, head.y)); ++y)
    for (int x = int(foot.x - tall * 0.25f); x <= int(foot.x + tall * 0.25f); ++x) {
      if (x < 0 || y < 0 || x >= int(width) || y >= int(height)) continue;
      ++inBox;
      changed += ColourDistance(shown[size_t(y) * width + x], hidden[size_t(y) * width + x]) > 24;
    }
  ASSERT_GT(inBox, 0u);
  EXPECT_GT(changed * 8, inBox) << changed << " of " << inBox << " pixels round the player change when it is hidden";
  player->Release();
}

}  // namespace
}  // namespace CorvaneTest
