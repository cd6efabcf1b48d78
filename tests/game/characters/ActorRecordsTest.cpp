// The actor lists' records in the demo mission as wyx runs it (null device):
// after each way a character changes (moved, moved by a script, teleported,
// re-teamed, resized, its body taken, removed) every row of the map's actor
// list and of the game's character list holds what its actor holds, and the
// two walks that read the records (the player's shot target, a charge's
// strike) choose what a walk over the actors themselves chooses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/ScriptHost.h"
#include "host/Waits.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/characters/actions/CombatOwner.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using CorvaneTest::RunWorld;

namespace {

std::string Describe(const ActorRecord& r) {
  char text[256];
  std::snprintf(text, sizeof(text), "pos (%g, %g, %g) foot (%g, %g, %g) h %g r %g team %d flags %x", r.vPos.x, r.vPos.y,
                r.vPos.z, r.vFoot.x, r.vFoot.y, r.vFoot.z, r.fHeight, r.fRadius, r.iTeam, r.uFlags);
  return text;
}

// Every row of both lists holds what its actor would write now; how many
// rows of each list name the actor.
void ExpectRecordsFollow(Game* game, GameActor* watched, int32_t* inRegistry, int32_t* inCharacters,
                         const std::string& label) {
  *inRegistry = *inCharacters = 0;
  auto check = [&](const ActorRecord& record, GameActor* actor, const char* list, int32_t* count) {
    ActorRecord now;
    actor->FillRecord(&now);
    EXPECT_EQ(Describe(record), Describe(now)) << label << ": " << list << " row of " << actor->GetName().c_str();
    if (actor == watched) ++*count;
  };
  MapRegistry::ForEachRecord([&](const ActorRecord& r, GameActor* a) { check(r, a, "registry", inRegistry); });
  game->FindLastCharacter([&](const ActorRecord& r, GameActor* a) {
    check(r, a, "characters", inCharacters);
    return false;
  });
}

// The shot target as a walk over the characters themselves finds it (the
// camera looks straight down, so the muzzle's height does not count).
Vector3 ShotTargetOverActors(Game* game, Player* player, const Quaternion& q) {
  const Vector2 f = player->GetForward();
  const Vector3 own = player->GetPos();
  const Vector3 origin = own + Vector3(f.x, 1.0f, f.y);
  const Vector3 v(2.0f * q.x * q.z + 2.0f * q.y * q.w, 2.0f * q.y * q.z - 2.0f * q.x * q.w,
                  1.0f - 2.0f * q.x * q.x - 2.0f * q.y * q.y);
  const Vector3 n(v.y * f.y, v.z * f.x - v.x * f.y, -v.y * f.x);
  auto dot = [](const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  Vector3 target(own.x + 10.0f * f.x, own.y, own.z + 10.0f * f.y);
  for (GameActor* actor : game->GetCharacters()) {
    auto* other = dynamic_cast<Character*>(actor);
    if (!other || other == player || other->GetTeamID() == player->GetTeamID() || !other->IsVisible() ||
        other->IsInvulnerable() || (!other->GetPhysicBody() && !other->GetPhysicBodyAux()))
      continue;
    const Vector3 offset = other->GetModelOffset();
    const Vector3 foot = other->GetPos() + Vector3(offset.x, -offset.y, offset.z);
    const Vector3 head = foot + Vector3(0.0f, other->GetCharSize().y, 0.0f);
    const float d0 = dot(foot - origin, n), d1 = dot(head - origin, n);
    if (dot(foot - origin, Vector3(f.x, 0.0f, f.y)) <= 0.0f) continue;
    if (d0 * d1 < 0.0f || std::fabs(d1) < 0.1f || std::fabs(d0) < 0.1f) target = foot;
  }
  return target;
}

// The strike's targets as a walk over the listed actors themselves finds them.
std::vector<GameActor*> StrikeOverActors(Character* attacker, const Actions::StrikeCone& cone, float extra) {
  std::vector<GameActor*> out;
  for (GameActor* actor : MapRegistry::GetActors()) {
    if (actor == attacker || !cone.Holds(actor->GetPos().x, actor->GetPos().z)) continue;
    auto* c = dynamic_cast<Character*>(actor);
    if (c ? attacker->IsCharacterInReach(*c, extra) : attacker->IsInReach(actor, extra)) out.push_back(actor);
  }
  return out;
}

struct Site {
  // Where c stands with its feet on the point (its model stands aside of its position).
  static Vector3 FeetOn(const Character* c, const Vector3& point) {
    return point - Vector3(c->GetModelOffset().x, 0.0f, c->GetModelOffset().z);
  }
  Game* game = nullptr;
  Player* player = nullptr;
  Character* attacker = nullptr;
  int32_t playerTeam = 0;
  Vector3 spot;  // on the player's aim line and in the attacker's reach
  Vector2 side;  // across the aim line, from the spot toward the attacker
  float yaw = 0.0f;  // the player's heading, kept while the cases run
};

struct Case {
  const char* label;
  // The change; true once it has taken (called each frame until then).
  std::function<bool(Site&, Character*)> change;
  bool aimed;   // the shot target is on the character afterwards
  bool struck;  // the strike lists it
  bool listed;  // it is in both lists
};

void RunScript(Character* c, const std::string& text) {
  if (IScriptHost* host = GetScriptHost()) host->RunString(text.c_str(), c, 0, 0.0f);
}

// Lets the held subjects go (one out of the scene is ours alone); false.
bool Let(std::vector<Character*>& held) {
  for (Character* h : held)
    if (h->IsInScene())
      h->Release();
    else
      h->Delete();
  held.clear();
  return false;
}

std::string Vec(const Vector3& p) {
  char text[96];
  std::snprintf(text, sizeof(text), "Vector3(%.9g,%.9g,%.9g)", p.x, p.y, p.z);
  return text;
}

}  // namespace

TEST(ActorRecords, FollowMovesTeleportsRemovalAndTeamsThroughTheGamesLists) {
  const Case cases[] = {
      {"moved onto the aim line through its setter",
       [](Site& s, Character* c) {
         c->SetPos(Site::FeetOn(c, s.spot));
         return true;
       },
       true, true, true},
      {"moved onto the aim line by a script",
       [](Site& s, Character* c) {
         RunScript(c, "Pos = " + Vec(Site::FeetOn(c, s.spot)));
         return true;
       },
       true, true, true},
      {"re-teamed to the player's side through its property",
       [](Site& s, Character* c) {
         c->SetPos(Site::FeetOn(c, s.spot));
         SetProperty(Variant(s.playerTeam), c, "TeamID");
         return true;
       },
       false, true, true},
      {"re-teamed to the player's side by a script",
       [](Site& s, Character* c) {
         c->SetPos(Site::FeetOn(c, s.spot));
         RunScript(c, "TeamID = " + std::to_string(s.playerTeam));
         return true;
       },
       false, true, true},
      {"grown beside the line until its body reaches the attacker",
       [](Site& s, Character* c) {
         c->SetPos(s.spot - Vector3(s.side.x, 0.0f, s.side.y) * 1.1f);
         SetProperty(Variant(Vector2(2.0f, 1.8f)), c, "CharSize");
         return true;
       },
       false, true, true},
      {"its body taken away on the line",
       [](Site& s, Character* c) {
         c->SetPos(Site::FeetOn(c, s.spot));
         c->SetPhysicBodyValue(nullptr);
         return true;
       },
       false, true, true},
      {"teleported onto the line by its physics character",
       [](Site& s, Character* c) {
         const Vector3 p = c->GetPos(), to = Site::FeetOn(c, s.spot);
         if (std::hypot(p.x - to.x, p.z - to.z) < 0.01f) return true;
         EXPECT_TRUE(c->CombatWarpTo(to.x, to.z)) << "no physics character";
         return false;
       },
       true, true, true},
      {"removed from the scene on the line",
       [](Site& s, Character* c) {
         if (!c->IsInScene()) return true;
         c->SetPos(Site::FeetOn(c, s.spot));
         SceneManager::Get()->Remove(c);
         return false;
       },
       false, false, false},
  };
  const size_t count = sizeof(cases) / sizeof(cases[0]);
  Site site;
  std::vector<Character*> subjects, held;
  std::vector<Vector3> aside;
  size_t next = 0;
  int32_t checked = 0;
  // Stretched by the machine's load, within the run's own bound.
  CorvaneTest::WaitLimit limit(std::chrono::seconds(50));
  RunWorld(
      [&](uint64_t) {
        Game* game = Game::Get();
        if (!limit.Waiting("the cases of the aim line to be checked")) return Let(held);
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        CorvaneTest::HoldCreatures(game);
        if (!site.player) {
          auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
          if (!player || !player->IsInScene() || !player->GetModel() || !game->GetGameCamera()) return true;
          site.game = game;
          site.player = player;
          site.playerTeam = player->GetTeamID();
          const Vector2 f = player->GetForward();
          site.yaw = std::atan2(f.x, f.y) * 57.2957795f;
          site.side = Vector2(-f.y, f.x);
          const Vector3 p = player->GetPos();
          site.spot = Vector3(p.x + f.x * 12.0f, p.y, p.z + f.y * 12.0f);
          // The attacker stands 2.5 across the line from the spot; the subjects
          // wait well aside, each on its own place.
          auto spawn = [&](float along, float across) {
            const Vector2 at(site.spot.x + f.x * along + site.side.x * across,
                             site.spot.z + f.y * along + site.side.y * across);
            auto* c = dynamic_cast<Character*>(game->SpawnCreature(at, 0.0f, 5, 0, 0));
            if (!c) return c;
            SetProperty(Variant(site.playerTeam + 1), c, "TeamID");
            c->AddRef();  // held past its removal
            held.push_back(c);
            return c;
          };
          site.attacker = spawn(0.0f, 2.5f);
          for (size_t i = 0; i < count; ++i) subjects.push_back(spawn(-6.0f - 3.0f * float(i), -8.0f));
          for (Character* c : subjects) aside.push_back(c ? c->GetPos() : Vector3());
          return true;
        }
        // Spawned characters enter the scene (and the lists) on a later frame.
        for (Character* c : subjects)
          if (!c || (!c->IsInScene() && next == 0)) return true;
        if (!site.attacker || !site.attacker->IsInScene()) return true;
        if (next >= count) return Let(held);
        const Case& test = cases[next];
        Character* c = subjects[next];
        if (!test.change(site, c)) return true;

        // Straight down: the aim plane stands upright through the aim line.
        GameCamera* camera = game->GetGameCamera();
        const Quaternion down(0.70710677f, 0.0f, 0.0f, 0.70710677f);
        camera->SetRot(down);
        site.player->SetYaw(site.yaw);
        site.player->UpdateShotTarget();
        const Vector3 shot = site.player->GetShotTarget();
        const Vector3 expectedShot = ShotTargetOverActors(game, site.player, down);
        EXPECT_NEAR(shot.x, expectedShot.x, 1e-5f) << test.label;
        EXPECT_NEAR(shot.z, expectedShot.z, 1e-5f) << test.label;
        const Vector3 foot = c->GetPos() + Vector3(c->GetModelOffset().x, 0.0f, c->GetModelOffset().z);
        EXPECT_EQ(test.aimed, std::hypot(shot.x - foot.x, shot.z - foot.z) < 1e-4f) << test.label;

        Actions::StrikeCone cone;
        cone.Start = Vector2(site.attacker->GetPos().x, site.attacker->GetPos().z);
        cone.Dir = Vector2(-site.side.x, -site.side.y);
        cone.Cone = true;
        cone.Tan = std::tan(30.0f * 0.017453292f);
        for (bool withCone : {true, false}) {
          cone.Cone = withCone;
          std::vector<GameActor*> struck;
          site.attacker->CombatStrikeTargets(cone, 3.0f, &struck);
          EXPECT_EQ(struck, StrikeOverActors(site.attacker, cone, 3.0f)) << test.label;
          if (withCone) {
            EXPECT_EQ(test.struck, std::find(struck.begin(), struck.end(), c) != struck.end()) << test.label;
          }
        }

        int32_t inRegistry = 0, inCharacters = 0;
        ExpectRecordsFollow(game, c, &inRegistry, &inCharacters, test.label);
        EXPECT_EQ(inRegistry, test.listed ? 1 : 0) << test.label;
        EXPECT_EQ(inCharacters, test.listed ? 1 : 0) << test.label;
        ++checked;
        // Out of the way of the next cases, body and all.
        if (test.listed) {
          c->SetPos(aside[next]);
          c->CombatWarpTo(aside[next].x, aside[next].z);
        }
        ++next;
        return true;
      },
      "+map demo");
  EXPECT_TRUE(site.player) << "the demo mission never put its player in play";
  EXPECT_EQ(checked, int32_t(count)) << "cases checked before the time ran out";
}
