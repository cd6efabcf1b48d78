// A pilot that plays the demo mission as a first-time player would, from the
// program's start: the menus by the keyboard, then the mission by the keys and
// the mouse alone, at 15 frames a second. It reads what a player sees (where
// the player, the creatures, the crate and the objective line's goal are) and
// turns it into keys held and the mouse moved and pressed; it never writes the
// game's state.
//
// The five-run pilot is disabled in the suite (scripts/pilot runs it); the
// suite keeps one short run: from the menus through the gate into the yard.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/Variant.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Scene.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/PickupsBox.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/MenuSteps.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace PilotHostTests {
namespace {

using Corvane::Entity;
using Corvane::Vector2;
using Corvane::Vector3;

// A busy two-core machine's frame rate.
constexpr int64_t kFrameUs = 66667;
constexpr uint64_t kTenMinutesUs = 600000000;

Entity* Named(const char* name) {
  Corvane::Scene* scene = CurrentScene();
  return scene ? scene->Find(name) : nullptr;
}

bool Completed(const char* objective) {
  Entity* e = Named(objective);
  return e && Corvane::GetProperty(e, "Completed").ToBool();
}

float Distance(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

Player* LivePlayer(Game* game) {
  auto* player = game ? dynamic_cast<Player*>(game->GetSlot(0).GetCharacter()) : nullptr;
  return player && player->IsInScene() && !player->IsDead() ? player : nullptr;
}

// A creature of one of the mission's spawners.
bool FromSpawner(const Character* c, const char* spawner) {
  auto* s = dynamic_cast<CreatureSpawner*>(Named(spawner));
  return s && c->GetSpawnerLink() && c->GetSpawnerLink()->AsActor() == s;
}

// The living creatures in play, as the screen shows them.
std::vector<Character*> Creatures(Game* game) {
  std::vector<Character*> out;
  for (Corvane::GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    if (c && !c->IsPlayer() && !c->IsDead() && c->IsInScene() && c->GetHealth() > 0.0f &&
        c->GetCreatureTypeValue() > 4 && c->GetCreatureTypeValue() != 22)
      out.push_back(c);
  }
  return out;
}

// Keys held and the mouse, as SDL events into the program's window; a key
// event goes out only when its state changes.
class Hands {
 public:
  ~Hands() { ReleaseAll(); }
  void Hold(SDL_Scancode key, bool down) {
    if (down == (m_Held.count(key) > 0)) return;
    PushKey(key, down);
    if (down)
      m_Held.insert(key);
    else
      m_Held.erase(key);
  }
  // Pressed this frame, let go on the next.
  void Tap(SDL_Scancode key) {
    Hold(key, true);
    m_Taps.push_back(key);
  }
  void Frame() {
    for (SDL_Scancode key : m_Released) Hold(key, false);
    m_Released = m_Taps;
    m_Taps.clear();
  }
  void Button(bool down) {
    if (down == m_bButton) return;
    m_bButton = down;
    PushMouseButton(SDL_BUTTON_LEFT, down, m_iX, m_iY);
  }
  void MouseTo(int x, int y) {
    if (x == m_iX && y == m_iY) return;
    m_iX = x, m_iY = y;
    PushMouseMove(x, y);
  }
  void ReleaseAll() {
    for (SDL_Scancode key : std::set<SDL_Scancode>(m_Held)) Hold(key, false);
    Button(false);
  }

 private:
  std::set<SDL_Scancode> m_Held;
  std::vector<SDL_Scancode> m_Taps, m_Released;
  bool m_bButton = false;
  int m_iX = -1, m_iY = -1;
};

// What the pilot did and saw in one run.
struct PilotRun {
  bool won = false, lost = false, inGame = false, throughTheGate = false;
  uint64_t playedUs = 0;
  int32_t livesLost = 0;
  std::string stoppedAt;
  std::string last;  // the pilot's last view: its goal, where it stood and the nearest creature
};

// One run from the program's start. shortRun: ends once the player is through the gate.
PilotRun Fly(uint32_t seed, bool shortRun) {
  PilotRun run;
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = "";
  options.frameStepUs = kFrameUs;
  Hands hands;
  WaitLimit limit{std::chrono::seconds(shortRun ? 100 : 900)};
  enum Stage { MAIN, CAMPAIGN, NEXT, LOBBY, LOADING, PLAY } stage = MAIN;
  int32_t settledFrames = 0, grenadeWait = 0, dashWait = 0, stuckFrames = 0, sideFrames = 0;
  float sideSign = 1.0f;
  Vector3 stuckFrom;
  Player* live = nullptr;
  uint64_t playStart = 0, lastLife = 0;
  options.onFrame = [&](uint64_t frame) {
    hands.Frame();
    if (frame == 1) std::srand(seed);
    Game* game = Game::Get();
    if (!limit.Waiting(shortRun ? "the pilot through the gate" : "the pilot's mission")) {
      run.stoppedAt = "out of wall-clock time";
      return false;
    }
    switch (stage) {
      case MAIN:
        if (!Settled(Menu(), Corvane::MMS_MAIN_MENU, 0) || !Focused("PLAY_OFFLINE")) return true;
        hands.Tap(SDL_SCANCODE_RETURN);
        stage = CAMPAIGN;
        return true;
      case CAMPAIGN:
        if (!Settled(Menu(), Corvane::MMS_CAMPAIGN, 3) || !Focused("CAMP_BTN")) return true;
        hands.Tap(SDL_SCANCODE_RETURN);
        stage = NEXT;
        return true;
      case NEXT:
        if (!Focused("NEXT_BTN")) return true;
        hands.Tap(SDL_SCANCODE_RETURN);
        stage = LOBBY;
        return true;
      case LOBBY:
        // The lobby's first character, the start focused.
        if (!Settled(Menu(), Corvane::MMS_LOBBY, 4) || !Focused("READY")) return true;
        hands.Tap(SDL_SCANCODE_RETURN);
        stage = LOADING;
        return true;
      case LOADING:
        if (!SettledPlayer(game, &settledFrames)) return true;
        run.inGame = true;
        playStart = game->GetMatchTime();
        stage = PLAY;
        return true;
      case PLAY:
        break;
    }
    if (ObjectiveSystem* system = ObjectiveSystem::Get()) {
      run.won = run.won || system->IsMissionWon();
      run.lost = run.lost || system->IsMissionLost();
    }
    run.playedUs = game->GetMatchTime() - playStart;
    if (run.won || run.lost || game->GetState() != GS_GAME) return false;
    if (run.playedUs > kTenMinutesUs) {
      run.stoppedAt = "ten minutes of play";
      return false;
    }
    Player* player = LivePlayer(game);
    if (!player) {
      hands.ReleaseAll();
      return true;
    }
    if (player != live) {
      if (live) ++run.livesLost;
      live = player;
      lastLife = run.playedUs;
    }
    (void)lastLife;
    const Vector3 at = player->GetPos();
    run.throughTheGate = run.throughTheGate || Completed("objGate");
    if (shortRun && run.throughTheGate) return false;

    // Where to go and what to shoot, by the objective line's goal.
    Vector3 goal = at, aim = at;
    bool shoot = false, keepAway = false;
    std::vector<Character*> creatures = Creatures(game);
    // The creatures to kill show on the minimap: those of the running objective's spawner.
    const char* spawner = !Completed("objYard") ? "yardSpawner" : "courtSpawner";
    Character *nearest = nullptr, *anyNearest = nullptr;
    for (Character* c : creatures) {
      if (!anyNearest || Distance(c->GetPos(), at) < Distance(anyNearest->GetPos(), at)) anyNearest = c;
      if (FromSpawner(c, spawner) && (!nearest || Distance(c->GetPos(), at) < Distance(nearest->GetPos(), at)))
        nearest = c;
    }
    // Another creature that came close is fought first.
    if (anyNearest && Distance(anyNearest->GetPos(), at) < 6.0f) nearest = anyNearest;
    const float nearestDistance = nearest ? Distance(nearest->GetPos(), at) : 1e9f;
    const Vector3 doorFront(18.0f, 0.0f, -15.0f), doorBack(18.0f, 0.0f, -23.0f);
    auto* box = dynamic_cast<PickupsBox*>(Named("yardBox"));
    if (!Completed("objGate")) {
      if (Entity* gate = Named("yardGate")) goal = gate->GetPos();
    } else if (!Completed("objYard")) {
      if (box && box->GetHealth() > 0.0f && box->IsEnabled() && nearestDistance > 9.0f) {
        aim = box->GetPos();
        goal = Distance(aim, at) > 5.0f ? aim : at;
        shoot = Distance(aim, at) <= 7.0f;
      } else if (nearest) {
        aim = nearest->GetPos();
        goal = nearestDistance > 8.0f ? aim : at;
        keepAway = nearestDistance < 4.5f;
        shoot = nearestDistance < 12.0f;
      } else {
        goal = Vector3(14.0f, 0.0f, -10.0f);
      }
    } else {
      // Through the door into the court, then its middle; shooting what comes near.
      Entity* court = Named("courtArea");
      const Vector3 middle = court ? court->GetPos() : Vector3(22.0f, 0.0f, -26.0f);
      // North of the wall: in line with the door first, then straight through it.
      if (at.z > -19.5f && std::fabs(at.x - doorFront.x) > 0.6f)
        goal = Vector3(doorFront.x, 0.0f, std::max(at.z, -16.5f));
      else if (at.z > -21.5f)
        goal = doorBack;
      else
        goal = middle;
      if (nearest && nearestDistance < 10.0f) {
        aim = nearest->GetPos();
        shoot = true;
        keepAway = nearestDistance < 3.5f && at.z < -21.5f && Distance(at, middle) < 2.0f ? false : nearestDistance < 3.0f;
      }
    }
    char view[200];
    std::snprintf(view, sizeof(view), "gate %d yard %d court %d, at (%.1f, %.1f), goal (%.1f, %.1f), %zu creatures, nearest %.1f m%s",
                  Completed("objGate"), Completed("objYard"), Completed("objCourt"), at.x, at.z, goal.x, goal.z,
                  creatures.size(), nearestDistance, shoot ? ", shooting" : "");
    run.last = view;
    Vector2 walk(goal.x - at.x, goal.z - at.z);
    if (keepAway && nearest) walk = Vector2(at.x - nearest->GetPos().x, at.z - nearest->GetPos().z);
    if (std::hypot(walk.x, walk.y) < 0.5f) walk = Vector2(0.0f, 0.0f);
    // Walking and not getting on for two seconds (a body or a corner in the way): a step aside.
    if (walk.x != 0.0f || walk.y != 0.0f) {
      if (Distance(at, stuckFrom) > 0.7f) stuckFrom = at, stuckFrames = 0;
      else if (++stuckFrames > 30) sideFrames = 15, stuckFrames = 0, sideSign = -sideSign;
    }
    if (sideFrames > 0) {
      --sideFrames;
      walk = Vector2(-walk.y * sideSign, walk.x * sideSign);
    }

    // The walk keys along the camera's view: W forward, D right.
    Corvane::GameCamera* camera = game->GetGameCamera();
    const Vector2 f = camera ? CameraForward(game) : Vector2(0.0f, 1.0f);
    const float length = std::hypot(walk.x, walk.y);
    const float forward = length > 0.0f ? (walk.x * f.x + walk.y * f.y) / length : 0.0f;
    const float right = length > 0.0f ? (walk.x * f.y - walk.y * f.x) / length : 0.0f;
    hands.Hold(SDL_SCANCODE_W, forward > 0.38f);
    hands.Hold(SDL_SCANCODE_S, forward < -0.38f);
    hands.Hold(SDL_SCANCODE_D, right > 0.38f);
    hands.Hold(SDL_SCANCODE_A, right < -0.38f);
    // The mouse on the target at the muzzle's height, as the screen shows it.
    int width = 0, height = 0;
    if (camera && ProgramWindowSize(&width, &height)) {
      const Vector3 point = shoot ? Vector3(aim.x, at.y + 1.4f, aim.z)
                                  : Vector3(at.x + walk.x * 3.0f / std::max(length, 1.0f), at.y + 1.4f,
                                            at.z + walk.y * 3.0f / std::max(length, 1.0f));
      const Vector3 s = Corvane::Vector3TransformCoord(point, camera->GetViewProjectionMatrix());
      const int x = std::clamp(int((s.x + 1.0f) * 0.5f * float(width)), 1, width - 2);
      const int y = std::clamp(int((1.0f - s.y) * 0.5f * float(height)), 1, height - 2);
      hands.MouseTo(x, y);
    }
    hands.Button(shoot);
    // A creature within reach: a dash away; a group: a grenade.
    if (dashWait > 0) --dashWait;
    if (grenadeWait > 0) --grenadeWait;
    if (keepAway && nearestDistance < 2.5f && dashWait == 0) {
      hands.Tap(SDL_SCANCODE_SPACE);
      dashWait = 30;
    }
    int32_t around = 0;
    for (Character* c : creatures) around += Distance(c->GetPos(), at) < 10.0f ? 1 : 0;
    if (around >= 2 && shoot && grenadeWait == 0) {
      hands.Tap(SDL_SCANCODE_F);
      grenadeWait = 45;
    }
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  if (run.stoppedAt.empty() && !run.won)
    run.stoppedAt = run.lost ? "the mission lost" : run.inGame ? "the game left play" : "the menus";
  return run;
}

TEST(PilotHost, FromTheMenusThroughTheGateByKeysAndMouse) {
  const PilotRun run = Fly(7, true);
  EXPECT_TRUE(run.inGame) << "the mission from the menus";
  EXPECT_TRUE(run.throughTheGate) << "stopped at " << run.stoppedAt << " after " << double(run.playedUs) * 1e-6
                                  << " s of play";
  EXPECT_EQ(run.livesLost, 0);
}

// Five runs of the whole mission; at least four are won within ten minutes of play.
TEST(PilotHost, DISABLED_WinsTheMissionFromTheMenusInFourOfFiveRuns) {
  int32_t wins = 0;
  for (uint32_t seed : {11u, 23u, 37u, 41u, 59u}) {
    const PilotRun run = Fly(seed, false);
    wins += run.won ? 1 : 0;
    std::printf("pilot seed %u: %s after %.0f s of play, %d lives lost%s%s; last: %s\n", seed,
                run.won ? "won" : "not won", double(run.playedUs) * 1e-6, run.livesLost,
                run.won ? "" : ", stopped at ", run.won ? "" : run.stoppedAt.c_str(), run.last.c_str());
  }
  EXPECT_GE(wins, 4);
}

}  // namespace
}  // namespace PilotHostTests
}  // namespace CorvaneTest
