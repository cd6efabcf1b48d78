// The whole game on a copy of the demo data with one file damaged: the failed
// load is reported once and not asked for again, and the mission's loading
// ends, in play without what failed where the game can do without it, else
// back in the menu with a logged error; an abandoned load leaves no leak behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "game/app/Game.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

namespace fs = std::filesystem;

struct Damage {
  const char* file;      // under the data folder
  const char* contents;  // what it holds instead; null: its first half
  const char* reported;  // a fragment of the error lines about it
  size_t maxReports;     // error lines naming it, at most (each site once); 0: each material once
  int32_t endState;      // where the loading ends
};

// A copy of the demo data in a temporary folder, removed when it goes.
class DataCopy {
 public:
  explicit DataCopy(const char* name) {
    m_Root = fs::temp_directory_path() / (std::string("corvane-damaged-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(m_Root);
    fs::copy(HOST_DATA_DIR, m_Root, fs::copy_options::recursive);
  }
  ~DataCopy() {
    std::error_code error;
    fs::remove_all(m_Root, error);
  }
  void Halve(const char* file) {
    std::ifstream in(m_Root / file, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    Write(file, whole.substr(0, whole.size() / 2));
  }
  void Write(const char* file, const std::string& contents) {
    std::ofstream out(m_Root / file, std::ios::binary | std::ios::trunc);
    out << contents;
  }
  // False when the file was not there: a case that removes nothing shows nothing.
  bool Remove(const char* file) { return fs::remove(m_Root / file); }
  // The first `from` in the file becomes `to`; false when the file lacks it.
  bool Replace(const char* file, const std::string& from, const std::string& to) {
    std::ifstream in(m_Root / file, std::ios::binary);
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    const size_t at = whole.find(from);
    if (at == std::string::npos) return false;
    Write(file, whole.replace(at, from.size(), to));
    return true;
  }
  std::string Path() const { return m_Root.string(); }
  // How many materials of each type resources/material.xml holds.
  std::map<std::string, size_t> MaterialTypes() const {
    std::ifstream in(m_Root / "resources/material.xml");
    const std::string key = "<Att Name=\"TypeName\" Val=\"";
    std::map<std::string, size_t> types;
    for (std::string line; std::getline(in, line);) {
      const size_t at = line.find(key);
      if (at == std::string::npos) continue;
      const size_t begin = at + key.size();
      ++types[line.substr(begin, line.find('"', begin) - begin)];
    }
    return types;
  }

 private:
  fs::path m_Root;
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
      // The mission's height map: no level without it, back to the menu.
      {"scenes/demo.hmap", "PCMP damaged", "demo.hmap", 2, GS_MENU},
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
    // A generous guard for a loading that never ends.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool loaded = false;
    int32_t ended = -1;
    uint64_t endFrame = 0;
    options.onFrame = [&](uint64_t frame) {
      Game* game = Game::Get();
      const int32_t state = game ? game->GetState() : -1;
      if (state == GS_LOADING) loaded = true;
      if (loaded && ended < 0 && state != GS_LOADING) ended = state, endFrame = frame;
      if (std::chrono::steady_clock::now() > guard) return false;
      // Some hundred frames more: nothing asks for the failed load again.
      return ended < 0 || frame < endFrame + 300;
    };
    // The loader's leak count is an Info line.
    Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
    Corvane::Test::ScopedLogCapture log;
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

}  // namespace
}  // namespace CorvaneTest
