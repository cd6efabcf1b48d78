// The demo mission through the whole program on the null device at a fixed
// step, its creatures' AI off: a table of moves toward the level's edges
// (walking and dashing by the pad, a knock-back, an explosion's push, for the
// player and for a creature) each takes its character to the edge and never
// past the playable area, with the debug line of the put-back; then, with
// creatures standing round the start, the player loses a life and comes back
// at least 20 m from every living creature, one life fewer; among them the
// mission has told how to dash and how to throw a grenade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/foundation/LogCapture.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"

namespace CorvaneTest {
namespace FairPlayHostTests {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

constexpr int64_t kFrameUs = 16667;
constexpr uint64_t kSettleFrames = 20;
// Three seconds of play at the fixed step for each move.
constexpr uint64_t kMoveFrames = 180;

enum MoveKind { WALK, DASH, KNOCK_BACK, BLAST };

struct EdgeMove {
  const char* what;
  bool creature;
  MoveKind kind;
  Vector2 start;
  Vector2 toward;  // a unit direction across the nearest edge
};

const std::vector<EdgeMove>& EdgeMoves() {
  static const std::vector<EdgeMove> moves = {
      {"the player walks to the east edge", false, WALK, {28.0f, 2.0f}, {1.0f, 0.0f}},
      {"the player dashes to the west edge", false, DASH, {-28.0f, 0.0f}, {-1.0f, 0.0f}},
      {"the player is knocked back over the north edge", false, KNOCK_BACK, {10.0f, 29.0f}, {0.0f, 1.0f}},
      {"an explosion pushes the player over the east edge", false, BLAST, {30.5f, 6.0f}, {1.0f, 0.0f}},
      {"a creature walks to the south edge", true, WALK, {0.0f, -28.0f}, {0.0f, -1.0f}},
      {"a creature is knocked back over the east edge", true, KNOCK_BACK, {29.0f, 2.0f}, {1.0f, 0.0f}},
      {"an explosion pushes a creature over the west edge", true, BLAST, {-30.5f, 4.0f}, {-1.0f, 0.0f}},
  };
  return moves;
}

struct MoveResult {
  bool ran = false;
  bool alwaysInside = true;
  float farthest = -1e9f;  // along the move's direction
  Vector3 outside;         // the first place seen outside the playable area
};

void RunLine(const std::string& line) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(line.c_str(), nullptr, 0, 0.0f);
}

// A value of a Lua expression, as text ("" when it has none).
std::string LuaText(const char* expression) {
  Corvane::Variant value;
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  return host && host->Evaluate(value, expression, nullptr) ? value.ToStdString() : std::string();
}

float Distance2D(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// The local player's live character, else null.
Player* LivePlayer(Game* game) {
  auto* player = game ? dynamic_cast<Player*>(game->GetSlot(0).GetCharacter()) : nullptr;
  return player && player->IsInScene() && !player->IsDead() ? player : nullptr;
}

TEST(FairPlayHost, NoMoveLeavesTheLevelAndALostLifeComesBackClearOfCreatures) {
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_DEBUG);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.frameStepUs = kFrameUs;
  FakePads pads;
  std::unique_ptr<PadSteering> steering;
  enum Phase { SETTLE, PLACE, MOVE, CROWD, DIE, BACK, DONE } phase = SETTLE;
  int32_t settledFrames = 0;
  Player* player = nullptr;
  Character* creature = nullptr;
  std::vector<Character*> crowd;
  std::vector<MoveResult> results(EdgeMoves().size());
  size_t current = 0;
  uint64_t phaseFrames = 0;
  float limit = 0.0f;
  int32_t livesBefore = -1, livesAfter = -1;
  Vector3 fellAt, backAt;
  float nearestAtDeath = 1e9f, nearestAtBack = -1.0f;
  std::string nearestName;
  bool dashTold = false, grenadeTold = false;
  RunBound bound;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 8000)) return false;
    // The creatures stand where they are put: no AI walks them.
    if (Corvane::PluginNode* ai = Corvane::GetPluginNodeByName("AIManager"))
      Corvane::SetProperty(Corvane::Variant(false), ai, "Enabled");
    ++phaseFrames;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        Corvane::Map* map = game->GetMap();
        limit = map->GetMapSize().x * 0.5f - Corvane::Map::PLAYABLE_MARGIN;
        creature = dynamic_cast<Character*>(game->SpawnCreature(Vector2(20.0f, 0.0f), 90.0f, 5, 0, 0));
        if (!creature) return false;
        creature->AddRef();
        steering = std::make_unique<PadSteering>(pads);
        phase = PLACE;
        phaseFrames = 0;
        return true;
      }
      case PLACE: {
        const EdgeMove& move = EdgeMoves()[current];
        Character* who = move.creature ? static_cast<Character*>(creature) : player;
        if (!who->IsInScene() || !who->GetPhysicBody()) return true;
        if (phaseFrames == 1) {
          who->CombatWarpTo(move.start.x, move.start.y);
          Corvane::SetProperty(Corvane::Variant(1000.0f), who, "Health");
        }
        steering->Halt();
        steering->Steer(player);
        if (phaseFrames < kSettleFrames) return true;
        phase = MOVE;
        phaseFrames = 0;
        const Vector3 at = who->GetPos();
        if (move.kind == KNOCK_BACK) who->SetPush(move.toward * 60.0f);
        if (move.kind == BLAST)
          RunLine("gShootManager.Explode(Vector3(" + std::to_string(at.x - move.toward.x * 1.2f) + ", " +
                  std::to_string(at.y) + ", " + std::to_string(at.z - move.toward.y * 1.2f) +
                  "), gWeaponManager.Find('Player/RevengeExplosion'), gSceneManager.Find('Map'))");
        return true;
      }
      case MOVE: {
        const EdgeMove& move = EdgeMoves()[current];
        Character* who = move.creature ? static_cast<Character*>(creature) : player;
        MoveResult& result = results[current];
        result.ran = true;
        const Vector3 at = who->GetPos();
        result.farthest = std::max(result.farthest, at.x * move.toward.x + at.z * move.toward.y);
        const bool inside = std::fabs(at.x) <= limit + 0.01f && std::fabs(at.z) <= limit + 0.01f;
        if (!inside && result.alwaysInside) result.outside = at;
        result.alwaysInside = result.alwaysInside && inside;
        // Walking and dashing by the pad for the player, by its move direction for a creature.
        const Vector3 beyond(at.x + move.toward.x * 20.0f, 0.0f, at.z + move.toward.y * 20.0f);
        if (!move.creature && (move.kind == WALK || move.kind == DASH)) {
          steering->SetRoute({beyond}, 0.1f);
          steering->Steer(player);
          if (move.kind == DASH) {
            Platform::PadData pad;
            const Corvane::Quaternion camera = game->GetGameCamera()->GetRot();
            const Stick stick = StickToward(move.toward, &camera, game->GetJoystickDeadzone());
            pad.iThumbLX = stick.x;
            pad.iThumbLY = stick.y;
            pad.uButtons = phaseFrames % 20 < 2 ? Platform::PAD_A : 0;
            pads.Set(0, pad);
          }
        } else if (move.creature && move.kind == WALK) {
          who->GetRunner().MoveDirection = move.toward;
        }
        if (phaseFrames < kMoveFrames) return true;
        if (move.creature) who->GetRunner().MoveDirection = Vector2(0.0f, 0.0f);
        if (++current < EdgeMoves().size()) {
          phase = PLACE;
          phaseFrames = 0;
          return true;
        }
        // Creatures all round the start: the place where the player falls.
        steering->Halt();
        steering->Steer(player);
        creature->Kill();
        player->CombatWarpTo(0.0f, -14.0f);
        for (const Vector2& p : {Vector2(0.0f, -10.0f), Vector2(5.0f, -14.0f), Vector2(-4.0f, -18.0f)})
          if (auto* c = dynamic_cast<Character*>(game->SpawnCreature(p, 0.0f, 5, 0, 0))) {
            c->AddRef();
            crowd.push_back(c);
          }
        phase = CROWD;
        phaseFrames = 0;
        return true;
      }
      case CROWD:
        for (Character* c : crowd)
          if (!c->IsInScene() || !c->GetPhysicBody()) return true;
        // The lessons' watch looks twice a second: a second among them.
        if (phaseFrames < kSettleFrames + 60) return true;
        dashTold = LuaText("Lessons.Told.tipDash") == "true";
        grenadeTold = LuaText("Lessons.Told.tipGrenade") == "true";
        livesBefore = game->GetSlot(0).uLives;
        fellAt = player->GetPos();
        for (Character* c : crowd) nearestAtDeath = std::min(nearestAtDeath, Distance2D(c->GetPos(), fellAt));
        player->Kill();
        phase = DIE;
        phaseFrames = 0;
        return true;
      case DIE: {
        Player* now = LivePlayer(game);
        if (!now || now == player) return phaseFrames < 2000;
        livesAfter = game->GetSlot(0).uLives;
        backAt = now->GetPos();
        // Every living creature of the level, the mission's own and the crowd.
        for (Corvane::GameActor* actor : game->GetCharacters()) {
          auto* c = dynamic_cast<Character*>(actor);
          if (!c || c->IsPlayer() || c->IsDead() || !c->IsInScene() || c->GetHealth() <= 0.0f) continue;
          if (c->GetCreatureTypeValue() == 22) continue;
          const float d = Distance2D(c->GetPos(), backAt);
          if (nearestAtBack < 0.0f || d < nearestAtBack) nearestAtBack = d, nearestName = c->GetName().c_str();
        }
        phase = DONE;
        return false;
      }
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  steering.reset();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  for (size_t i = 0; i < EdgeMoves().size(); ++i) {
    const EdgeMove& move = EdgeMoves()[i];
    const MoveResult& r = results[i];
    EXPECT_TRUE(r.ran) << move.what;
    EXPECT_TRUE(r.alwaysInside) << move.what << ": at (" << r.outside.x << ", " << r.outside.z << "), the area ends at "
                                << limit;
    EXPECT_GE(r.farthest, limit - 0.3f) << move.what << ": it did not reach the edge";
  }
  EXPECT_TRUE(log.Contains("put back inside the level", Corvane::LOG_DEBUG)) << "the put-back's debug line";
  ASSERT_EQ(phase, DONE) << "the player came back after the lost life";
  EXPECT_LT(nearestAtDeath, 8.0f) << "the player fell among the creatures";
  // Among them the lessons of the dash (one within reach) and the grenade (several near).
  EXPECT_TRUE(dashTold) << "the dash's lesson";
  EXPECT_TRUE(grenadeTold) << "the grenade's lesson";
  EXPECT_EQ(livesAfter, livesBefore - 1);
  EXPECT_GE(nearestAtBack, Game::RESPAWN_CLEARANCE)
      << "back at (" << backAt.x << ", " << backAt.z << "), " << nearestName << " stands " << nearestAtBack << " m away";
  EXPECT_TRUE(std::fabs(backAt.x) <= limit && std::fabs(backAt.z) <= limit) << "back inside the level";
  for (Character* c : crowd) c->Release();
  if (creature) creature->Release();
  player->Release();
}

}  // namespace
}  // namespace FairPlayHostTests
}  // namespace CorvaneTest
