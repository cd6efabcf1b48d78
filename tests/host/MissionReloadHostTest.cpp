// The demo mission loaded again and again from a script line, as the console
// does, through the whole program on the demo data at a fixed step: a load
// after the yard's fight has begun starts as a fresh one (the objectives as
// they were, the player whole, no creature near the start during an idle
// spell), and the memory after the tenth reload is where the second left it.
// Each idle spell runs 30 s of game time at the fixed step.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Scene.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/Steering.h"

namespace CorvaneTest {
namespace MissionReloadHostTests {
namespace {

constexpr int64_t kFrameUs = 16667;
// The idle spell after each load, as long as a fresh mission stays calm.
constexpr uint64_t kIdleUs = 30000000;
constexpr int kReloads = 10;
// A creature this near has come for the player (the walkers of a fresh mission pass at 10 m).
constexpr float kNear = 4.0f;
const char* const kObjectives[] = {"objGate", "objYard"};

void RunLine(const std::string& line) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(line.c_str(), nullptr, 0, 0.0f);
}

// The objectives' state flags, as text.
std::string ObjectiveStates() {
  std::string text;
  Corvane::Scene* scene = CurrentScene();
  for (const char* name : kObjectives) {
    Corvane::Entity* objective = scene ? scene->Find(name) : nullptr;
    text += std::string(name) + ":";
    if (!objective) {
      text += "missing ";
      continue;
    }
    for (const char* flag : {"Enabled", "Ended", "Completed", "Failed"})
      text += Corvane::GetProperty(objective, flag).ToBool() ? std::string(" ") + flag : "";
    text += " ";
  }
  return text;
}

// The pages the program holds resident of its own (heap, stacks, the
// driver's buffers): not the code of the program and its libraries, whose
// pages come in from their files the first time a load runs them (a shader
// first translated in the seventh load brings in a megabyte of the
// translator's code) and are no memory a load keeps.
long ResidentKb() {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof(line), status))
    if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) break;
  std::fclose(status);
  return kb;
}

// Resident kB by mapping: its file, or "anon <permissions>" (the C library's
// heap, thread stacks, a driver's code); explains a failure of the check.
std::map<std::string, long> ResidentByMapping() {
  std::map<std::string, long> kb;
  FILE* maps = std::fopen("/proc/self/smaps", "r");
  if (!maps) return kb;
  char line[512];
  std::string current;
  while (std::fgets(line, sizeof(line), maps)) {
    char perms[8] = {0};
    char path[400] = {0};
    long rss = 0;
    if (std::sscanf(line, "%*[0-9a-f]-%*[0-9a-f] %7s %*s %*s %*s %399[^\n]", perms, path) >= 1 &&
        std::strchr(line, '-') && std::strlen(perms) == 4 && (perms[3] == 'p' || perms[3] == 's')) {
      const char* name = path;
      while (*name == ' ') ++name;
      current = *name ? std::string(name) : std::string("anon ") + perms;
    } else if (std::sscanf(line, "Rss: %ld kB", &rss) == 1) {
      kb[current] += rss;
    }
  }
  std::fclose(maps);
  return kb;
}

// Live nodes by type name (what is in play at a moment varies: effects,
// decals; the counts only explain a failure of the memory check).
std::map<std::string, int> LiveByType() {
  std::map<std::string, int> counts;
  for (Corvane::PluginNode* node : Corvane::SnapshotLiveObjects()) ++counts[node->GetTypeName()];
  return counts;
}

// The entries that moved by more than least.
template <class T>
std::string Difference(const std::map<std::string, T>& before, const std::map<std::string, T>& after, T least = 0) {
  std::ostringstream out;
  std::map<std::string, T> all = before;
  for (const auto& [type, n] : after) all[type] += 0;
  for (const auto& [type, unused] : all) {
    const auto b = before.find(type), a = after.find(type);
    const T from = b == before.end() ? 0 : b->second, to = a == after.end() ? 0 : a->second;
    if (from - to > least || to - from > least) out << type << " " << from << " -> " << to << "\n";
  }
  return out.str();
}

struct LoadRecord {
  std::string objectives;
  float fullHealth = 0.0f, lowestHealth = 0.0f;
  bool died = false;
  float nearest = 1e9f;  // the nearest creature of the other team during the idle spell
  long residentKb = -1;
  long heapKb = -1;  // in use on the heap
};

TEST(MissionReloadHost, EachReloadStartsAsAFreshMissionAndTheMemoryStaysLevel) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.frameStepUs = kFrameUs;
  std::srand(54);
  std::vector<LoadRecord> loads(1);
  std::map<std::string, int> liveAfterSecond, liveAfterLast;
  std::map<std::string, long> mappedAfterSecond, mappedAfterLast;
  Player* player = nullptr;
  int32_t settledFrames = 0;
  uint64_t fightFrames = 0;
  bool fightBegun = false, reloading = false;
  WaitLimit limit(std::chrono::seconds(400));
  options.onFrame = [&](uint64_t) {
    if (!limit.Waiting("the reloads")) return false;
    Game* game = Game::Get();
    if (reloading) {
      // The old mission's player is gone once the new load has begun.
      if (!game || game->GetState() == GS_GAME) return true;
      reloading = false;
    }
    if (!player) {
      player = SettledPlayer(game, &settledFrames);
      if (!player) return true;
      player->AddRef();
      LoadRecord& load = loads.back();
      load.objectives = ObjectiveStates();
      load.fullHealth = load.lowestHealth = player->GetHealth();
      return true;
    }
    LoadRecord& load = loads.back();
    if (loads.size() == 1 && !fightBegun) {
      // The first mission: into the yard's gate, where its fight begins.
      if (fightFrames == 0) player->SetPos(Corvane::Vector3(6.0f, player->GetPos().y, -12.0f));
      if (++fightFrames * uint64_t(kFrameUs) < 15000000) return true;
      fightBegun = true;
    } else if (player->GetLifeTime() < kIdleUs) {
      load.died = load.died || player->IsDead() || !player->IsInScene();
      load.lowestHealth = std::min(load.lowestHealth, player->GetHealth());
      for (Corvane::GameActor* actor : game->GetCharacters()) {
        auto* c = dynamic_cast<Character*>(actor);
        if (!c || c == player || !c->IsInScene() || c->IsDead() || c->GetTeamID() == player->GetTeamID()) continue;
        const Corvane::Vector3 d = c->GetPos() - player->GetPos();
        load.nearest = std::min(load.nearest, std::hypot(d.x, d.z));
      }
      if (!load.died) return true;
    }
    load.residentKb = ResidentKb();
    load.heapKb = long(mallinfo2().uordblks / 1024);
    if (loads.size() == 3) {
      liveAfterSecond = LiveByType();
      mappedAfterSecond = ResidentByMapping();
    }
    if (loads.size() == kReloads + 1) {
      liveAfterLast = LiveByType();
      mappedAfterLast = ResidentByMapping();
      return false;
    }
    player->Release();
    player = nullptr;
    settledFrames = 0;
    reloading = true;
    loads.emplace_back();
    RunLine("gGame.Load('demo')");
    return true;
  };
  const HostResult result = RunHost(options);
  if (player) player->Release();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(loads.size(), size_t(kReloads + 1)) << "out of time in load " << loads.size() - 1;
  EXPECT_TRUE(fightBegun);
  const std::string fresh = loads.front().objectives;
  EXPECT_NE(fresh.find("objGate: Enabled"), std::string::npos) << fresh;
  for (size_t i = 1; i < loads.size(); ++i) {
    const LoadRecord& load = loads[i];
    EXPECT_EQ(load.objectives, fresh) << "load " << i;
    EXPECT_FALSE(load.died) << "load " << i;
    EXPECT_GT(load.fullHealth, 0.0f) << "load " << i;
    EXPECT_EQ(load.lowestHealth, load.fullHealth) << "load " << i << ": the idle player was hurt";
    EXPECT_GT(load.nearest, kNear) << "load " << i << ": a creature came up to the start";
  }
  std::string each;
  for (const LoadRecord& load : loads)
    each += " " + std::to_string(load.residentKb) + " (heap " + std::to_string(load.heapKb) + ")";
  const std::string why = "kB resident of its own (heap in use) after each load:" + each + "\nlive nodes, load 2 -> " +
                          std::to_string(kReloads) + ":\n" + Difference(liveAfterSecond, liveAfterLast) +
                          "resident kB by mapping that moved, load 2 -> " + std::to_string(kReloads) + ":\n" +
                          Difference(mappedAfterSecond, mappedAfterLast, 64L);
  // What the program holds comes back to where the second load left it, on
  // its heap and in the pages resident.
  EXPECT_LT(std::labs(loads.back().heapKb - loads[2].heapKb), 1024) << why;
  EXPECT_LT(std::labs(loads.back().residentKb - loads[2].residentKb), 1024) << why;
}

}  // namespace
}  // namespace MissionReloadHostTests
}  // namespace CorvaneTest
