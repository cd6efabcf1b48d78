// The demo mission played through the program's own input on the null device
// at a fixed step: the steering helper drives the local player through the
// fake pad from where the program shows it; the test reads the mission's
// state and never writes positions, health or objective state.
//
// Won: from the start checkpoint, the yard's creatures killed, the pick-up
// box broken and a dropped pick-up taken, through the court door as it opens,
// the court area held; the objectives' events in order, the win announced and
// the game out of play within the countdown, no creature held still. Lost:
// one life walked into the yard (standing still at the start is safe: the
// yard's fight starts only when the player goes through its gate).
// Neither run logs a warning or an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUINotice.h"
#include "game/menus/GUIObjectives.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/mapobjects/PickupeableActor.h"
#include "support/RecordingObjectiveMessages.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::Entity;
using Corvane::Vector3;

constexpr int64_t kFrameUs = 16667;
constexpr uint32_t kSeed = 44;

Entity* Named(const char* name) {
  Corvane::Scene* scene = CurrentScene();
  return scene ? scene->Find(name) : nullptr;
}

bool Flag(const char* entity, const char* property) {
  Entity* e = Named(entity);
  return e && Corvane::GetProperty(e, property).ToBool();
}

float Distance(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// A creature of one of the mission's spawners.
bool FromSpawner(const Character* c, const char* spawner) {
  auto* s = dynamic_cast<CreatureSpawner*>(Named(spawner));
  return s && c->GetSpawnerLink() && c->GetSpawnerLink()->AsActor() == s;
}


// The spawner's live creature nearest to at, else null.
Character* NearestOf(Game* game, const char* spawner, const Vector3& at) {
  Character* best = nullptr;
  float bestDistance = 1e9f;
  for (Corvane::GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    if (!c || c->IsPlayer() || c->IsDead() || !c->IsInScene() || !FromSpawner(c, spawner)) continue;
    if (Distance(c->GetPos(), at) < bestDistance) bestDistance = Distance(c->GetPos(), at), best = c;
  }
  return best;
}

// The pick-up to take: one the box dropped, else the yard's own.
PickupeableActor* PickupToTake(PickupsBox* box) {
  if (auto* p = box ? dynamic_cast<PickupeableActor*>(Named("ZTemp/yardBox/pickups")) : nullptr; p && p->IsInScene())
    return p;
  return dynamic_cast<PickupeableActor*>(Named("yardCoins"));
}

// The local player's live character now (a new one after a lost life), else null.
Player* LivePlayer(Game* game) {
  auto* player = game ? dynamic_cast<Player*>(game->GetSlot(0).GetCharacter()) : nullptr;
  return player && player->IsInScene() && !player->IsDead() ? player : nullptr;
}

bool Taken(PickupeableActor* p) { return !p->IsInScene() || !p->IsEnabled() || p->IsRespawnPending(); }

uint32_t Event(uint32_t kind, uint32_t id) { return kind << 16 | (id & 0xFFFF); }

HostOptions MissionOptions() {
  // Bounded by RunBound: null-device frames are short while the mission loads.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.frameStepUs = kFrameUs;
  return options;
}

// What both runs watch once the game is in play: the win flag, the end
// announcement, the frame the game leaves play and the objective events
// that would go out (kept from the first frame).
struct EndWatch {
  bool bWon = false, bLost = false, bInGame = false;
  uint64_t uAnnounced = 0, uLeft = 0;
  std::vector<uint32_t> aEvents;
  RecordingObjectiveMessages recorder;
  // True once the game has left play after it came into play.
  bool Step(uint64_t frame, Game* game, const Corvane::Test::ScopedLogCapture& log) {
    if (!recorder.IsAttached() && !bInGame) recorder.Attach();
    if (ObjectiveSystem* system = ObjectiveSystem::Get()) {
      bWon = bWon || system->IsMissionWon();
      bLost = bLost || system->IsMissionLost();
    }
    if (!uAnnounced && log.Contains("Mission end in 5 seconds")) uAnnounced = frame;
    if (game && game->GetState() == GS_GAME) {
      bInGame = true;
      aEvents = recorder.EventWords();
      return false;
    }
    if (!bInGame) return false;
    if (!uLeft) uLeft = frame;
    return true;
  }
};

// A text of the mission's Lua tables (Texts, ObjectiveTexts) by key.
std::string MissionText(const char* table, const char* key) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  return host && host->GetGlobalField(table, key, value) ? value.ToStdString() : std::string();
}

// Without the online service the mission's end logs that the leaderboard
// cannot be updated.
constexpr const char* kNoLeaderboard = "ERROR: Updateing leaderboards while SteamAPI has not been loaded";

// Whether the mission asked for the dialogue line (shown or still waiting its turn).
bool DialogAsked(const std::string& line) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  const std::string expression = "(function() for _, l in ipairs(AI.Dialog) do if tostring(l) == '" + line +
                                 "' then return true end end return false end)()";
  return !line.empty() && host && host->Evaluate(value, expression.c_str(), nullptr) && value.ToBool();
}

// The warning and error lines of a run, but for the leaderboard's.
std::string Warnings(const Corvane::Test::ScopedLogCapture& log) {
  std::string lines;
  for (const Corvane::Test::CapturedLogLine& line : log.Lines())
    if (line.iLevel >= Corvane::LOG_WARNING && line.sText.find(kNoLeaderboard) == std::string::npos)
      lines += line.sText + "\n";
  return lines;
}

// What the screen showed: the notice line's texts and the objectives panel's lines.
struct ScreenWatch {
  std::set<std::string> aNotices, aObjectiveLines;
  void Step() {
    GameGUI* gui = GameGUI::Get();
    if (!gui) return;
    if (Corvane::GUINotice* notice = gui->GetNotice(); notice && notice->GetParent() && notice->GetRemaining() > 0.0f)
      aNotices.insert(notice->GetText());
    if (Corvane::GUIObjectives* panel = gui->GetObjectivesPanel(); panel && panel->GetParent())
      aObjectiveLines.insert(Corvane::GUIObjectives::ComposeText());
  }
  bool Noticed(const std::string& text) const { return !text.empty() && aNotices.count(text) > 0; }
  std::string Notices() const {
    std::string all;
    for (const std::string& line : aNotices) all += "\n  " + line;
    return all;
  }
  bool Lined(const std::string& text) const {
    for (const std::string& line : aObjectiveLines)
      if (!text.empty() && line.find(text) != std::string::npos) return true;
    return false;
  }
};

TEST(MissionHost, TheDemoMissionIsWonThroughThePadAlone) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = MissionOptions();
  FakePads pads;
  std::unique_ptr<PadSteering> steering;
  enum Phase { SETTLE, GATE, BOX, PICKUP, KILL, DOOR, HOLD, ENDING, RESTARTING, DONE } phase = SETTLE;
  int32_t settledFrames = 0;
  Player* player = nullptr;  // the one that settled first, held
  Player* live = nullptr;    // the one to steer now
  int32_t livesLost = 0, dropWait = 0;
  PickupeableActor* pickup = nullptr;
  ScreenWatch screen;
  std::string yardStart, yardEnter, yardCleared, yardLine, completeWord;
  bool clearedAsked = false;
  float startFromCheckpoint = 1e9f, checkpointRadius = 0.0f;
  bool hadBox = false, boxBroken = false, dropped = false, pickupTaken = false, hadDoor = false, doorOpen = false;
  EndWatch end;
  const Vector3 yard(12.0f, 0.0f, -10.0f), doorFront(18.0f, 0.0f, -15.0f), doorBack(18.0f, 0.0f, -23.0f);
  RunBound bound;
  bool waitingForSpawns = false;  // in the yard, before its creatures came
  Vector3 killTarget(0.0f, 0.0f, 0.0f);  // the last yard creature engaged, for the report
  float killTargetHealth = 0.0f;
  Vector3 killFrom(0.0f, 0.0f, 0.0f);
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (frame == 1) std::srand(kSeed);
    // The creatures spawn as the loaders allow: frames spent waiting for them
    // are bounded by the clock, not the play bound.
    const bool counting = !waitingForSpawns;
    waitingForSpawns = false;
    if (!bound.Within(game, 27000, counting)) return false;
    screen.Step();
    if (phase >= DOOR && phase < RESTARTING && !clearedAsked) clearedAsked = DialogAsked(yardCleared);
    if (phase == RESTARTING) {
      // The end word shows, then the mission starts again.
      if (game->GetState() != GS_GAME) return true;
      phase = DONE;
      return false;
    }
    if (end.Step(frame, game, log)) {
      phase = RESTARTING;
      return true;
    }
    if (phase != SETTLE) {
      Player* now = LivePlayer(game);
      if (now != live && now) livesLost += live ? 1 : 0;
      if (now) live = now;
      if (!now) return true;  // between a lost life and the next
    }
    switch (phase) {
      case SETTLE: {
        if (yardStart.empty()) {
          yardStart = MissionText("Texts", "yardStart");
          yardEnter = MissionText("Texts", "tipFire");
          yardCleared = MissionText("Texts", "yardCleared");
          yardLine = MissionText("ObjectiveTexts", "yard");
          completeWord = MissionText("MenuTexts", "MissionComplete");
        }
        // Where the player appeared, before anything pushed it.
        Entity* checkpoint = Named("startPoint");
        auto* first = game && game->GetState() == GS_GAME ? dynamic_cast<Character*>(game->GetSlot(0).GetCharacter()) : nullptr;
        if (first && checkpoint && startFromCheckpoint > 1e8f) {
          // A round checkpoint's points are drawn in the square around it.
          startFromCheckpoint = std::max(std::fabs(first->GetPos().x - checkpoint->GetPos().x),
                                         std::fabs(first->GetPos().z - checkpoint->GetPos().z));
          checkpointRadius = Corvane::GetProperty(checkpoint, "Radius").ToFloat();
        }
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        live = player;
        steering = std::make_unique<PadSteering>(pads);
        // Into the yard through its gate (the area trigger's middle).
        if (Entity* gate = Named("yardGate")) steering->SetRoute({gate->GetPos()}, 0.5f);
        phase = GATE;
        break;
      }
      case GATE:
        // The yard's box serves while the yard's objective runs: it first.
        if (steering->Arrived()) phase = BOX;
        break;
      case KILL:
        if (Flag("objYard", "Completed")) {
          steering->SetRoute({doorFront, doorBack});
          phase = DOOR;
          break;
        }
        if (Character* c = NearestOf(game, "yardSpawner", live->GetPos()))
          steering->Engage(c->GetPos(), 7.0f);
        else
          steering->SetRoute({yard});
        // A creature still loading can be neither struck nor killed.
        {
          Character* nearest = NearestOf(game, "yardSpawner", live->GetPos());
          waitingForSpawns = !nearest || !CorvaneTest::LoadedInPlay(nearest);
          if (nearest) {
            killTarget = nearest->GetPos();
            killTargetHealth = nearest->GetHealth();
            killFrom = live->GetPos();
          }
        }
        break;
      case BOX: {
        auto* box = dynamic_cast<PickupsBox*>(Named("yardBox"));
        hadBox = box != nullptr;
        boxBroken = box && (box->GetHealth() <= 0.0f || !box->GetDroppedPickupIds().empty());
        if (box && !boxBroken) {
          steering->Engage(box->GetPos(), 5.0f);
          break;
        }
        // The drop comes a frame or so after the break, and lies in the scene from the frame after.
        Entity* drop = box ? Named("ZTemp/yardBox/pickups") : nullptr;
        if (box && !(drop && drop->IsInScene()) && ++dropWait < 120) break;
        pickup = PickupToTake(box);
        if (!pickup) return false;
        pickup->AddRef();
        dropped = std::strcmp(pickup->GetName().c_str(), "ZTemp/yardBox/pickups") == 0 && pickup->IsDrop();
        steering->Halt();
        phase = PICKUP;
        break;
      }
      case PICKUP:
        if (Taken(pickup)) {
          pickupTaken = true;
          // Then the yard's coins, so the fight starts from the yard's side.
          auto* coins = dynamic_cast<PickupeableActor*>(Named("yardCoins"));
          if (coins && coins != pickup && !Taken(coins)) {
            pickup->Release();
            pickup = coins;
            pickup->AddRef();
            break;
          }
          steering->Halt();
          phase = KILL;
          break;
        }
        steering->SetRoute({pickup->GetPos()}, 0.3f);
        break;
      case DOOR:
        // The door opens as the player comes near, and the player passes it.
        if (auto* door = dynamic_cast<ActionableDoor*>(Named("door01"))) {
          hadDoor = true;
          if (Distance(door->GetPos(), live->GetPos()) < 3.0f) doorOpen = doorOpen || door->IsOpen();
        }
        if (!steering->Arrived()) break;
        steering->SetRoute({Named("courtArea")->GetPos()}, 0.5f);
        phase = HOLD;
        break;
      case HOLD:
        // Inside the area the player stands and shoots what comes near.
        if (steering->Arrived()) {
          Character* c = NearestOf(game, "courtSpawner", live->GetPos());
          if (c && Distance(c->GetPos(), live->GetPos()) < 8.0f) steering->AimAt(c->GetPos());
          steering->Fire(c && Distance(c->GetPos(), live->GetPos()) < 8.0f);
        }
        if (end.uAnnounced) {
          steering->Halt();
          phase = ENDING;
        }
        break;
      default:
        break;
    }
    steering->Steer(live);
    return true;
  };
  const HostResult result = RunHost(options);
  steering.reset();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_LE(startFromCheckpoint, checkpointRadius + 0.01f) << "the player starts in the start checkpoint";
  EXPECT_TRUE(hadBox) << "the yard has its pick-up box";
  EXPECT_TRUE(boxBroken) << "the pick-up box broke";
  EXPECT_TRUE(dropped) << "the pick-up taken is one the box dropped";
  EXPECT_TRUE(pickupTaken) << "a pick-up was taken";
  EXPECT_TRUE(hadDoor) << "the court wall has its door";
  EXPECT_TRUE(doorOpen) << "the court door opened as the player came to it";
  ASSERT_GE(phase, RESTARTING) << "the mission ended; phase " << phase << ", lives lost " << livesLost
                               << ", frames in play " << bound.uInPlay << ", last yard creature at (" << killTarget.x
                               << ", " << killTarget.z << ") with health " << killTargetHealth << ", the player then at ("
                               << killFrom.x << ", " << killFrom.z << ")";
  EXPECT_EQ(phase, DONE) << "the mission started again";
  EXPECT_TRUE(end.bWon);
  // On screen: the objective's, the area trigger's and the condition trigger's
  // dialogues, the primary objective's line, the end word.
  EXPECT_TRUE(screen.Noticed(yardStart)) << "the yard objective's start dialogue";
  EXPECT_TRUE(screen.Noticed(yardEnter)) << "the yard gate's OnEnter: the lesson of firing";
  // The condition trigger's line waits behind the mission's others; it was asked for.
  EXPECT_TRUE(clearedAsked) << "the condition trigger on the yard spawner";
  EXPECT_TRUE(screen.Lined(yardLine)) << "the primary objective's line";
  EXPECT_TRUE(screen.Noticed(completeWord)) << "the end word, in words '" << completeWord << "'; shown:" << screen.Notices();
  EXPECT_FALSE(screen.Noticed("MissionComplete")) << "not its bare key";
  EXPECT_EQ(Warnings(log), "");
  EXPECT_EQ(log.CountContaining(kNoLeaderboard), 1u) << "the mission's end, offline";
  EXPECT_FALSE(end.bLost);
  ASSERT_NE(end.uAnnounced, 0u) << "\"Mission end in 5 seconds\"";
  EXPECT_TRUE(log.Contains("YOU WIN!"));
  EXPECT_FALSE(log.Contains("YOU LOOSE!"));
  // The court's EndDelay is 1 s.
  EXPECT_LE(double(end.uLeft - end.uAnnounced) * double(kFrameUs) * 1e-6, 5.0 + 1.0 + 1.0)
      << "out of play within 5 s + EndDelay + 1 s";
  // From the program's start, each once: enabled and completed, the gate,
  // the yard, the court, then the win; the barrels' secondary starts with the
  // gate and is left undone.
  std::vector<uint32_t> mission;
  for (uint32_t word : end.aEvents)
    if ((word & 0xFFFF) != 5403) mission.push_back(word);
  const std::vector<uint32_t> expected = {Event(1, 5404), Event(2, 5404), Event(1, 5401), Event(2, 5401),
                                          Event(1, 5402), Event(2, 5402), Event(4, 0)};
  EXPECT_EQ(mission, expected);
  EXPECT_EQ(std::count(end.aEvents.begin(), end.aEvents.end(), Event(1, 5403)), 1)
      << "the secondary runs beside the first primary";
  if (pickup) pickup->Release();
  if (player) player->Release();
}

// Losing: with one life, walked into the yard. The yard's creatures come for
// the player, kill it and the mission ends without the win.
struct LostCase {
  const char* what;
  int32_t lives;  // 0: the game's own
  bool walkToTheYard;
};

class MissionLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(MissionLost, TheMissionEndsLostWhenThePlayerFalls) {
  const LostCase& c = GetParam();
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = MissionOptions();
  FakePads pads;
  std::unique_ptr<PadSteering> steering;
  enum Phase { SETTLE, WAIT, DONE } phase = SETTLE;
  int32_t settledFrames = 0;
  Player* player = nullptr;
  bool died = false, yardRunning = false;
  std::string failedWord;
  ScreenWatch screen;
  EndWatch end;
  RunBound bound;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (frame == 1) std::srand(kSeed);
    if (!bound.Within(game, 20000)) return false;
    if (phase == SETTLE) {
      player = SettledPlayer(game, &settledFrames);
      if (!player) return true;
      player->AddRef();
      failedWord = MissionText("MenuTexts", "MissionFailed");
      if (c.lives > 0) game->GetSlot(0).uLives = uint8_t(c.lives);
      steering = std::make_unique<PadSteering>(pads);
      if (c.walkToTheYard) steering->SetRoute({Vector3(12.0f, 0.0f, -12.0f)});
      phase = WAIT;
    }
    screen.Step();
    yardRunning = yardRunning || Flag("objYard", "Enabled");
    died = died || player->IsDead();
    if (phase == DONE) return !screen.Noticed(failedWord) && frame < 20000;
    if (end.Step(frame, game, log)) {
      phase = DONE;
      return true;
    }
    steering->Steer(LivePlayer(game));
    return true;
  };
  const HostResult result = RunHost(options);
  steering.reset();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_TRUE(yardRunning) << "the yard's objective ran";
  EXPECT_TRUE(died) << "the yard's creatures killed the player";
  ASSERT_EQ(phase, DONE) << "the mission ended";
  EXPECT_FALSE(end.bWon) << "MissionWon clear";
  EXPECT_TRUE(screen.Noticed(failedWord)) << "the end word, in words '" << failedWord << "'; shown:" << screen.Notices();
  EXPECT_FALSE(screen.Noticed("MissionFailed")) << "not its bare key";
  EXPECT_EQ(Warnings(log), "");
  EXPECT_FALSE(log.Contains("YOU WIN!"));
  if (player) player->Release();
}

INSTANTIATE_TEST_SUITE_P(MissionHost, MissionLost,
                         ::testing::Values(LostCase{"one life in the yard", 1, true}));

}  // namespace
}  // namespace CorvaneTest
