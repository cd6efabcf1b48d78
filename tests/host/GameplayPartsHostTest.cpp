// Gameplay on the demo mission as wyx wires it: a rate-of-fire power-up
// picked up fires more rounds in the same time, F lobs a grenade that bursts
// where it lands and hurts a creature there, the ultra takes the player's
// input away and gives it back, a zombie starts its charge from about 7 m,
// the wheel and the call-out keys work from scripted input, the local player
// wears its colours, circle and power-up effects, and a carried turret shows
// its placement marker.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/app/PlayerSlot.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/Player.h"
#include "game/characters/actions/CombatOwner.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/Material.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/Weapon.h"
#include "game/characters/PowerUp.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

// Runs text as one script chunk and drops the result. With no script host it does nothing, so a
// test whose set-up failed here shows it later, as a phase that runs out of time.
void RunLua(const std::string& text) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(text.c_str(), nullptr, 0, 0.0f);
}

// Gives the value of a script expression as text. A missing script manager and a failed evaluation
// both give the empty string, so a comparison with an expected text then fails in the test and
// nothing crashes.
std::string LuaText(const char* expression) {
  Corvane::ScriptManager* scripts = Corvane::ScriptManager::Get();
  Corvane::Variant value;
  return scripts && scripts->Evaluate(value, expression, nullptr) ? value.ToStdString() : std::string();
}

// A snapshot of the weapon's values; a null weapon or a missing weapon service leaves them at
// their defaults. The fire tests take two snapshots and subtract their shot counters, so the
// counter's starting value does not matter.
Actions::WeaponValues Held(Corvane::PluginNode* weapon) {
  Actions::WeaponValues v;
  if (Actions::IActionWeapons* weapons = Actions::GetActionWeapons(); weapons && weapon) weapons->Describe(weapon, &v);
  return v;
}

// A creature of type t at (x, z) facing yaw, of team, with the characters' body.
void SpawnCreature(int32_t type, float x, float z, float yaw, int32_t team) {
  char text[256];
  std::snprintf(text, sizeof(text),
                "local c = gGame.Spawn(%d, Vector3(%f, 0, %f), %f); c.TeamID = %d; "
                "c.PhysicBody = gPhysicManager.Find('Player')",
                type, x, z, yaw, team);
  // The script hands nothing back, so a test finds its creature afterwards by place, with
  // CreatureNear, over as many frames as that takes.
  RunLua(text);
}

// The creature in play nearest (x, z) within 2 units, or null; unhurt only
// with unhurt.
Character* CreatureNear(Game* game, float x, float z, bool unhurt = false) {
  Character* best = nullptr;
  // The squared radius of 2 units, which shrinks to the best distance found so far. A creature off
  // by (1, 1) gives 2, under 4, and is taken; the next one then has to come under 2. The
  // comparison is strict, so a creature exactly 2 units away is left out.
  float bestD2 = 4.0f;
  for (Corvane::GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    // A creature that has been spawned but is not in the scene yet is passed over, so the callers
    // read null as "not yet" and ask again on the next frame.
    if (!c || c->IsPlayer() || !c->IsInScene() || c->IsDead()) continue;
    // Tells a fresh creature from a wounded one when both stand about the same spot, as they do
    // for the second round of the heavy-rounds test.
    if (unhurt && c->GetHealth() < c->GetMaxHealth()) continue;
    const float dx = c->GetPos().x - x, dz = c->GetPos().z - z;
    if (dx * dx + dz * dz < bestD2) best = c, bestD2 = dx * dx + dz * dz;
  }
  return best;
}

// The point metres ahead of the player on the ground, at its feet's height.
Vector3 Ahead(const Player* player, float metres) {
  // The forward vector is two-dimensional: its y runs along the world's z. A player at (3, 0, 5)
  // facing (0, 1) gets (3, 0, 15) for 10 metres.
  const Vector2 f = player->GetForward();
  const Vector3 p = player->GetPos();
  return Vector3(p.x + f.x * metres, p.y, p.z + f.y * metres);
}

// The mouse to the middle of the window's upper quarter: the player turns to it.
void MouseAhead() {
  // Window y grows downwards, so h / 4 lies above the centre: in a window 600 high the mouse goes
  // to y 150. The move is just input, and the turn takes frames; the tests that aim wait 60 of
  // them before they read the forward vector.
  int w = 0, h = 0;
  ProgramWindowSize(&w, &h);
  PushMouseMove(w / 2, h / 4);
}

// Distance on the ground: the height is left out, so a difference in y between two bodies or
// effects does not count.
float Distance2D(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// Rounds fired holding the trigger for 1.2 s of play, before (rounds[0]) and
// after (rounds[1]) picking up the rate-of-fire power-up, at a fixed frame
// step; triggerType >= 0 makes the pistol that kind of weapon for the run.
// False (with *waiting) when the run ran out of time.
bool FireTwoWindows(int64_t frameStepUs, int32_t triggerType, int32_t rounds[2], const char** waiting) {
  HostOptions options = NullProgramOptions();
  // The step is in microseconds: 16667 is about 60 frames a second and 100000 is ten. With a fixed
  // step, the number of frames in a window of fire does not depend on how fast the machine runs.
  options.frameStepUs = frameStepUs;
  RunBound bound;
  enum Phase { SETTLE, FIRE, PICK, DONE } phase = SETTLE;
  *waiting = "the settled player";
  int32_t settled = 0, window = 0;
  // -1 marks a window that was not measured, which keeps it apart from a window in which no round
  // was fired.
  rounds[0] = rounds[1] = -1;
  uint64_t from = 0;
  int32_t counterFrom = 0;
  Player* player = nullptr;
  // Opens a window of fire, the same way for both. The reload comes first so that the rounds spent
  // in the first window do not shorten the second. The time and the shot counter are read before
  // the button goes down, so the rounds of this press fall inside the window.
  auto startFiring = [&]() {
    if (Actions::IActionWeapons* weapons = Actions::GetActionWeapons()) weapons->Reload(player->GetWeapon());
    from = player->GetLifeTime();
    counterFrom = Held(player->GetWeapon()).iShotCounter;
    int w = 0, h = 0;
    ProgramWindowSize(&w, &h);
    PushMouseButton(SDL_BUTTON_LEFT, true, w / 2, h / 4);
  };
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    // Ends the run once the time allowed is used up. The phase then stays short of DONE, the
    // function returns false, and *waiting still names the step that was not reached.
    if (!bound.Within(game, 20000)) return false;
    // The other shooters of the mission stand still.
    HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settled);
        if (!player || !player->GetWeapon()) return true;
        // Reached once, on the frame that leaves SETTLE. The reference keeps the player valid for
        // the later frames and is given back after RunHost.
        player->AddRef();
        // Set before the first press, so both windows are fired with the same kind of trigger; a
        // negative triggerType leaves the pistol as the mission has it.
        if (triggerType >= 0) {
          WeaponManager* weapons = WeaponManager::Get();
          Weapon* pistol = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
          if (pistol) Corvane::SetProperty(Corvane::Variant(triggerType), pistol, "TriggerType");
        }
        *waiting = "the first window of fire";
        startFiring();
        phase = FIRE;
        return true;
      case FIRE: {
        // 1.2 s in microseconds of the player's own life time, not of the wall clock. The window
        // closes on the first frame at or past that mark, so it can run over by almost one frame:
        // at 70 ms steps it closes on the 18th frame, after 1.26 s.
        if (player->GetLifeTime() - from < 1200000) return true;
        int w = 0, h = 0;
        ProgramWindowSize(&w, &h);
        // The trigger is let go between the windows, so the second one starts with a press of its
        // own just as the first did.
        PushMouseButton(SDL_BUTTON_LEFT, false, w / 2, h / 4);
        rounds[window] = Held(player->GetWeapon()).iShotCounter - counterFrom;
        // The first time through, window becomes 1 and the power-up is dropped; the second time it
        // becomes 2 and both counts are in.
        if (++window == 2) {
          phase = DONE;
          return false;
        }
        // The drop is placed at the player's own x and z, so the player picks it up without having
        // to walk, which would disturb the aim.
        const Vector3 p = player->GetPos();
        char text[200];
        std::snprintf(text, sizeof(text),
                      "local d = gGame.SpawnDrop(Vector3(%f, 0, %f), 'PowerUp'); d.PowerUpType = 'RATE_OF_FIRE_UP'",
                      p.x, p.z);
        RunLua(text);
        *waiting = "the rate-of-fire power-up";
        phase = PICK;
        return true;
      }
      case PICK:
        // The active mask has one bit for each kind of power-up, with the enum value as its
        // position. Waiting for the bit keeps the second window from opening before the power-up
        // works.
        if (!(player->GetActiveMask() & (1u << PowerUp::RATE_OF_FIRE_UP))) return true;
        *waiting = "the second window of fire";
        startFiring();
        phase = FIRE;
        return true;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  if (player) player->Release();
  return phase == DONE;
}

TEST(GameplayPartsHost, ARateOfFirePowerUpPickedUpFiresMoreRoundsInTheSameTime) {
  int32_t rounds[2];
  const char* waiting = "";
  // About 60 frames a second; -1 keeps the pistol's own trigger type.
  ASSERT_TRUE(FireTwoWindows(16667, -1, rounds, &waiting)) << "out of time waiting for " << waiting;
  // The pistol fires 5 a second; the demo's power-up multiplies that by 1.5.
  EXPECT_GE(rounds[0], 5);
  // 5 rounds a second over 1.2 s make 6, with room on both sides for where the window's edges fall
  // between two rounds.
  EXPECT_LE(rounds[0], 8);
  // At 7.5 rounds a second the window holds 9, three more than the plain 6. Asking for two more
  // allows for one round lost at an edge and still fails when the power-up has no effect.
  EXPECT_GE(rounds[1], rounds[0] + 2) << "before " << rounds[0] << ", with the power-up " << rounds[1];
}

// Long frames (a loaded machine): a held trigger still fires at the weapon's
// rate, not once per start and end of the shot, so the power-up still shows;
// for a held weapon and for a click weapon alike.
struct LongFrameFire {
  // In microseconds, handed on as the host's fixed frame step.
  int64_t frameStepUs;
  // Written to the pistol's TriggerType before it fires: 1 is the click trigger and 0 the held
  // one.
  int32_t triggerType;
  // GoogleTest finds this by argument-dependent lookup and uses it to name the case in its
  // messages: {70000, 1} prints as "70 ms frames, click trigger".
  friend void PrintTo(const LongFrameFire& f, std::ostream* os) {
    *os << f.frameStepUs / 1000 << " ms frames, " << (f.triggerType == 1 ? "click" : "held") << " trigger";
  }
};

class GameplayPartsLongFrames : public ::testing::TestWithParam<LongFrameFire> {};

TEST_P(GameplayPartsLongFrames, TheRateOfFirePowerUpFiresMoreRoundsAtLongFrames) {
  int32_t rounds[2];
  const char* waiting = "";
  ASSERT_TRUE(FireTwoWindows(GetParam().frameStepUs, GetParam().triggerType, rounds, &waiting))
      << "out of time waiting for " << waiting;
  // 1.2 s at 5 rounds a second, then at 7.5, within a frame's rounding.
  EXPECT_GE(rounds[0], 5) << "the pistol's own rate";
  // Six rounds are due in 1.2 s, and 6.3 in the 1.26 s that the window lasts at 70 ms steps. A
  // pistol that fired on every 100 ms frame would reach about 12 and fail here.
  EXPECT_LE(rounds[0], 7);
  // The power-up shortens the gap between rounds from 200 ms to about 133 ms, which is no whole
  // number of frames at either step. The gain shows only if the time left over within a frame is
  // carried on to the next round.
  EXPECT_GE(rounds[1], rounds[0] + 2) << "before " << rounds[0] << ", with the power-up " << rounds[1];
}

// At 200 ms between rounds, a 100 ms step puts each plain round on a frame's edge, while a 70 ms
// step lets rounds fall due inside a frame. The steps thus cover both an even and an uneven fit.
INSTANTIATE_TEST_SUITE_P(Steps, GameplayPartsLongFrames,
                         ::testing::Values(LongFrameFire{100000, 0}, LongFrameFire{100000, 1},
                                           LongFrameFire{70000, 1}));

// Two creatures make the measurement: one where the lob should land and one beside the player,
// where a burst at the thrower would show. The first has to lose health and the second has to keep
// exactly what it had.
TEST(GameplayPartsHost, FLobsAGrenadeThatBurstsWhereItLandsAndHurtsACreatureThere) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, AIM, PLACED, THROWN, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, frames = 0, grenadesBefore = -1, grenadesAfter = -1;
  float healthBefore = 0.0f, nearHealthBefore = 0.0f, healthAfter = 0.0f, nearHealthAfter = -1.0f;
  Vector3 landing;
  Player* player = nullptr;
  Character* target = nullptr;
  Character* near = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    // Looked up again on each frame, because there is no player, and so no inventory, until SETTLE
    // has found one.
    auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        // Waits until the player has a grenade assigned; without one the key press later on would
        // have nothing to throw.
        if (!player || !GetProperty(player, "Grenade").ToObject()) return true;
        player->AddRef();
        // The player turns to the mouse first.
        MouseAhead();
        waiting = "the player's turn to the mouse";
        phase = AIM;
        return true;
      }
      case AIM: {
        // Sixty frames for the turn to finish. The forward vector read below fixes both creatures'
        // places, so reading it in mid-turn would put them off the line of the throw.
        if (++frames < 60) return true;
        frames = 0;
        // The lob comes down about 10 m ahead; a creature waits there and another beside the player.
        const Vector2 f = player->GetForward();
        const Vector3 p = player->GetPos();
        landing = Ahead(player, 10.5f);
        SpawnCreature(5, landing.x, landing.z, 0.0f, player->GetTeamID() + 1);
        // (-f.y, f.x) is the forward vector turned by a right angle, so this creature stands 4
        // units to the side: facing (0, 1) the offset is (-4, 0). That is about 11 units from the
        // landing point. Both creatures get another team number than the player's.
        SpawnCreature(5, p.x - f.y * 4.0f, p.z + f.x * 4.0f, 0.0f, player->GetTeamID() + 1);
        waiting = "the creatures in place";
        phase = PLACED;
        return true;
      }
      case PLACED: {
        const Vector2 f = player->GetForward();
        const Vector3 p = player->GetPos();
        target = CreatureNear(game, landing.x, landing.z);
        near = CreatureNear(game, p.x - f.y * 4.0f, p.z + f.x * 4.0f);
        // The count runs only on frames where both creatures were found, since || stops at the
        // first null. The pointers are looked up afresh on each frame until then, so no reference
        // is needed before the count is full.
        if (!target || !near || ++frames < 30) return true;
        target->AddRef();
        near->AddRef();
        healthBefore = target->GetHealth();
        nearHealthBefore = near->GetHealth();
        // Read before the key goes down, as are both healths, so the later differences are the
        // throw's doing.
        grenadesBefore = inventory ? inventory->GetGrenadeCount() : -1;
        PushKey(SDL_SCANCODE_F, true);
        frames = 0;
        waiting = "the grenade's burst";
        phase = THROWN;
        return true;
      }
      case THROWN:
        // The key is held for two frames and then let go. This depends on frames having been set
        // to 0 at the press.
        if (++frames == 2) PushKey(SDL_SCANCODE_F, false);
        // Takes the count at its first drop and keeps it: once grenadesAfter is no longer
        // negative, a later change does not overwrite it.
        if (inventory && grenadesAfter < 0 && inventory->GetGrenadeCount() < grenadesBefore)
          grenadesAfter = inventory->GetGrenadeCount();
        // A loss of health or death ends the wait, so the test does not need to know how long the
        // grenade flies.
        if (target->GetHealth() >= healthBefore && !target->IsDead()) return true;
        // Read while the run lasts: its end frees the creatures.
        healthAfter = target->GetHealth();
        nearHealthAfter = near->GetHealth();
        // The fire keeps burning a little: the blast itself is what is measured.
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  // ASSERT_EQ leaves the test when a phase ran out of time. Below it the phase is DONE, which is
  // reached only after player, target and near have been set and referenced.
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_EQ(grenadesAfter, grenadesBefore - 1) << "one grenade used up";
  EXPECT_LT(healthAfter, healthBefore) << "the creature where it landed is hurt";
  // Exact equality is meant: the slightest damage to the creature at the player's side would show
  // the blast reaching the wrong place.
  EXPECT_EQ(nearHealthAfter, nearHealthBefore) << "the blast is where it landed, not at the player";
  player->Release();
  target->Release();
  near->Release();
}

// The mission's "heavyRounds" pick-up: reaching it gives the weapon-damage
// power-up, and the pistol's next round takes half as much again off a
// creature as the round before it.
TEST(GameplayPartsHost, TheMissionsHeavyRoundsMakeThePistolHurtHalfAsMuchAgain) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, AIM, PLACED, SHOT, PICK, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  // shot is the round being measured: it picks the entry of hurt, and decides after a wound
  // whether to fetch the pick-up or to finish.
  int32_t settled = 0, frames = 0, shot = 0;
  float before = 0.0f, hurt[2] = {0.0f, 0.0f};
  Vector3 spot;
  Player* player = nullptr;
  Character* target = nullptr;
  int w = 0, h = 0;
  // Fires one round, for both measurements. The health is read before the press so that the wound
  // can be taken as a difference, and frames restarts at 0 because SHOT counts from the press.
  auto fire = [&]() {
    before = target->GetHealth();
    PushMouseButton(SDL_BUTTON_LEFT, true, w / 2, h / 4);
    frames = 0;
    waiting = shot == 0 ? "the first round's wound" : "the second round's wound";
    phase = SHOT;
  };
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        // Waits for the pick-up to be in the scene as well, since SHOT later looks it up by name
        // and moves it.
        if (!player || !player->GetWeapon() || !scene || !scene->Find("heavyRounds")) return true;
        player->AddRef();
        ProgramWindowSize(&w, &h);
        MouseAhead();
        waiting = "the player's turn to the mouse";
        phase = AIM;
        return true;
      }
      case AIM:
        if (++frames < 60) return true;
        frames = 0;
        spot = Ahead(player, 6.0f);
        SpawnCreature(5, spot.x, spot.z, 0.0f, player->GetTeamID() + 1);
        waiting = "the creature in place";
        phase = PLACED;
        return true;
      case PLACED: {
        // Asks for an unhurt creature. When the second one is awaited, the first still stands
        // within reach of the same spot with its wound, and it could otherwise be taken for the
        // target again.
        Character* c = CreatureNear(game, spot.x, spot.z, true);
        // Thirty frames in place before the shot, counted from when the creature is first found.
        if (!c || ++frames < 30) return true;
        target = c;
        target->AddRef();
        fire();
        return true;
      }
      case SHOT:
        // Lets go on the first frame after the press, so that the held trigger does not fire a
        // second round into the same measurement.
        if (++frames == 1) PushMouseButton(SDL_BUTTON_LEFT, false, w / 2, h / 4);
        if (target->GetHealth() >= before) return true;
        // The round has landed; a second one would have come 0.2 s later at the earliest.
        if (frames < 3) return true;
        // The wound of this round alone: first hurt[0], then, after shot has gone up, hurt[1].
        hurt[shot] = before - target->GetHealth();
        if (++shot == 2) {
          phase = DONE;
          return false;
        }
        // The pick-up comes to the player, who keeps its aim.
        scene->Find("heavyRounds")->SetPos(player->GetPos());
        waiting = "the heavy rounds' power-up";
        phase = PICK;
        return true;
      case PICK:
        // The second creature is not asked for until the power-up's bit is set, so the second
        // round cannot be fired at the plain damage.
        if (!(player->GetActiveMask() & (1u << PowerUp::WEAPON_DAMAGE_UP))) return true;
        // A fresh creature takes the second round where the first one stood.
        target->Release();
        target = nullptr;
        SpawnCreature(5, spot.x, spot.z, 0.0f, player->GetTeamID() + 1);
        // PLACED counts from 0 again. The phases loop once, PLACED, SHOT, PICK and back to PLACED,
        // where fire() shoots with shot at 1.
        frames = 0;
        waiting = "the second creature in place";
        phase = PLACED;
        return true;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_FLOAT_EQ(hurt[0], 25.0f) << "the pistol's round";
  // 25 x 1.5 = 37.5. A fresh target makes the two wounds comparable, as both are taken from full
  // health.
  EXPECT_FLOAT_EQ(hurt[1], 37.5f) << "the round with the heavy rounds";
  player->Release();
  target->Release();
}

// Follows the player's input switch around one run of the ultra: read before the key press,
// watched on the frames while the action runs, and read again on the first frame after it.
TEST(GameplayPartsHost, TheUltraSwitchesThePlayersInputOffAndBackOn) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, PRESSED, RUNNING, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, frames = 0;
  bool offDuring = false, onAfter = false, onBefore = false;
  Player* player = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settled);
        if (!player || !player->GetInput()) return true;
        player->AddRef();
        // Shows that the input was on to begin with; without this, an input that was off all along
        // would pass for one the ultra had switched off.
        onBefore = player->GetInput()->bEnabled;
        // The charge is written straight into the player's slot, so the key can start the ultra
        // without any fighting to earn it.
        game->GetSlot(0).fUltraCharge = 100.0f;
        PushKey(SDL_SCANCODE_LSHIFT, true);
        waiting = "the ultra";
        phase = PRESSED;
        return true;
      case PRESSED:
        if (++frames == 2) PushKey(SDL_SCANCODE_LSHIFT, false);
        if (!player->GetRunner().IsRunning(Player::ACTION_ULTRA)) return true;
        phase = RUNNING;
        waiting = "the ultra's end";
        return true;
      case RUNNING:
        if (player->GetRunner().IsRunning(Player::ACTION_ULTRA)) {
          // Keeps a true once it has one: a single frame with the input off is enough, so the
          // switch may come a few frames into the action or go back on before its end.
          offDuring = offDuring || !player->GetInput()->bEnabled;
          return true;
        }
        onAfter = player->GetInput()->bEnabled;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_TRUE(onBefore);
  EXPECT_TRUE(offDuring) << "no input while the ultra runs";
  EXPECT_TRUE(onAfter) << "input back once it ends";
  player->Release();
}

// Lets one creature walk in from beyond its charge distance while the others are held, and
// measures how far it is from the player when the charge begins.
TEST(GameplayPartsHost, AZombieStartsItsChargeFromAboutSevenMetres) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, PLACED, CHASING, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0;
  float chargedFrom = -1.0f;
  Vector3 spot;
  Player* player = nullptr;
  Character* zombie = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    // zombie is null until PLACED has found it, so the new creature is held along with the rest.
    // From then on it is the one left out of the hold and can act.
    HoldCreatures(game, zombie);
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        if (!player) return true;
        player->AddRef();
        const Vector2 f = player->GetForward();
        const Vector3 p = player->GetPos();
        // Thirteen units off is well beyond the distance expected below, so the creature has to
        // close in before it can charge.
        spot = Vector3(p.x + f.x * 13.0f, p.y, p.z + f.y * 13.0f);
        SpawnCreature(5, spot.x, spot.z, 180.0f, player->GetTeamID() + 1);
        waiting = "the zombie in place";
        phase = PLACED;
        return true;
      }
      case PLACED:
        zombie = CreatureNear(game, spot.x, spot.z);
        if (!zombie) return true;
        zombie->AddRef();
        // Held with the others until found: its type's attacking AI again.
        SetProperty(Corvane::Variant(int32_t(2)), zombie, "AIType");
        waiting = "the zombie's charge";
        phase = CHASING;
        return true;
      case CHASING: {
        Actions::ActionRunner& runner = zombie->GetRunner();
        // A request counts as well as a running action, so the distance is taken at the moment the
        // creature decides and not after the rush has already carried it closer.
        if (!runner.IsRequested(6) && !runner.IsRunning(6)) return true;
        chargedFrom = Distance2D(zombie->GetPos(), player->GetPos());
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  // MeleeRange 1.2 and a 6 m rush: in reach within 7.0 (the reach less 0.2)
  // of the player's body, centres a little further apart; without the rush
  // it would have walked up to about 1.2.
  EXPECT_GT(chargedFrom, 6.5f);
  // The creature starts 13 units away, so one that charged at once, without minding the distance,
  // would fail here.
  EXPECT_LT(chargedFrom, 8.0f);
  player->Release();
  zombie->Release();
}

// Two checks in one run: a wheel notch has to change the slot, and then four number keys are
// pressed in turn, with the script's last spoken cue read after each.
TEST(GameplayPartsHost, OneWheelNotchSwitchesTheSlotAndTheCallOutKeysSpeak) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, WHEEL, CUES, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, frames = 0, slotBefore = -1, slotAfter = -1, cue = 0;
  std::string cues[4];
  // Made before the run so that it gathers what is logged from the start; the last check searches
  // it for calls to script functions that do not exist.
  Corvane::Test::ScopedLogCapture log;
  Player* player = nullptr;
  const SDL_Scancode keys[4] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4};
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settled);
        // A negative slot means there is no other weapon to switch to, in which case the wheel
        // would leave the slot as it is.
        if (!player || player->GetNextWeaponSlot() < 0) return true;
        player->AddRef();
        slotBefore = player->GetCurrentWeaponSlot();
        PushWheel(1);
        waiting = "the weapon change";
        phase = WHEEL;
        return true;
      case WHEEL:
        if (player->GetCurrentWeaponSlot() == slotBefore) return true;
        slotAfter = player->GetCurrentWeaponSlot();
        waiting = "the call-outs";
        phase = CUES;
        frames = 0;
        return true;
      case CUES:
        // One key a second: a cue within 0.6 s of the last (the first: of the
        // match's start) is not repeated.
        if (frames == 60) PushKey(keys[cue], true);
        // frames goes up after these comparisons, so within one key's turn it runs from 0 to 119:
        // down at 60, up at 62, and the cue read as the count reaches 120. The presses thus lie
        // 120 frames apart.
        if (frames == 62) PushKey(keys[cue], false);
        if (++frames < 120) return true;
        // Each key's cue is read before the next key goes down, since the script keeps just the
        // latest one. A key that did nothing leaves the cue before it in place, and the comparison
        // below fails.
        cues[cue] = LuaText("Voice.Last");
        frames = 0;
        if (++cue < 4) return true;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_NE(slotAfter, slotBefore) << "one notch switches the slot";
  // In the order of keys: 1 asks for health and 4 for backup.
  const char* expected[4] = {"need_health", "regroup", "need_help", "need_backup"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cues[i], expected[i]) << "key " << i + 1;
  EXPECT_FALSE(log.Contains("No function", Corvane::LOG_ERROR)) << "the call-outs run without a script error";
  player->Release();
}

// The model's material as the characters take it (its resource's when it has none yet).
Corvane::FiredMaterialInstance* FiredOf(Corvane::PluginNode* model) {
  // Null when the model has no material to give or has one of another kind, so the callers test
  // the result before reading its fields.
  return dynamic_cast<Corvane::FiredMaterialInstance*>(CharacterHelpers::MaterialOrResources(model));
}

// The quads queued this frame with the material named name whose first corner
// is (x, z).
int32_t QueuedQuadsAt(const char* name, float x, float z, Corvane::Vector4* colour) {
  // Counts quads in the ground queue by their corner. A quad centred on a player at (10, 20) has
  // its first corner at (9, 19) if it is 2 x 2, as for the circle, and at (6, 16) if it is 8 x 8,
  // as for the turret marker.
  Corvane::MaterialManager* materials = Corvane::MaterialManager::Get();
  Corvane::Resource* material = materials ? materials->Find(name) : nullptr;
  int32_t count = 0;
  if (!material) return 0;
  for (uint64_t key : GroundMesh::GetQueueKeys()) {
    // Compares the low 32 bits of the key with those of the material's serial. Keys that differ
    // only in their upper half belong to the same material here, and their quads are added up.
    if (uint32_t(key) != uint32_t(material->GetSerial())) continue;
    for (const GroundMeshEntry& e : GroundMesh::GetQueuedEntries(key))
      if (std::fabs(e.afMin[0] - x) < 0.01f && std::fabs(e.afMin[1] - z) < 0.01f) {
        ++count;
        // With several matches the last one's colour stands; with none, *colour is left as it was,
        // so the caller looks at the count first.
        if (colour) *colour = e.vColor;
      }
  }
  return count;
}

TEST(GameplayPartsHost, TheLocalPlayerWearsItsColoursAndItsGroundCircleUnlikeTheCreaturesOfItsRig) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, LOOK, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, frames = 0;
  // The starting values are the failing ones: creatureShows is true and ownInstances false, so a
  // mission where no creature with such a material turns up does not pass.
  bool circle = false, playerShows = false, creatureShows = true, ownInstances = false;
  uint32_t playerMeshes = 0;
  Vector3 silhouette, creatureSilhouette;
  Player* player = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settled);
        if (!player) return true;
        player->AddRef();
        waiting = "the ground circle";
        phase = LOOK;
        return true;
      case LOOK: {
        const Vector3 p = player->GetPos();
        Corvane::Vector4 colour;
        // The colour is compared only when a quad was found, as && stops at a count of 0. Once
        // seen, the circle stays seen.
        circle = circle || (QueuedQuadsAt("GUI/Player_Selection_Circle", p.x - 1.0f, p.z - 1.0f, &colour) > 0 &&
                            colour.x == 1.0f && colour.y == 0.0f && colour.z == 0.0f);
        // After 120 frames without a circle the phase goes on all the same, so the failure is
        // reported as a missing circle, with the other values read, and not as a run out of time.
        if (!circle && ++frames < 120) return true;
        Corvane::FiredMaterialInstance* own = FiredOf(player->GetModel());
        // One bit for each mesh of the model: the value 1 expected below means the first mesh and
        // no other.
        if (Corvane::SkinModelInstance* skin = player->GetSkinModel()) playerMeshes = skin->GetMeshRenderFlags();
        if (own) {
          playerShows = own->m_bRenderOccluded;
          silhouette = own->m_vRenderOccludedColor;
        }
        for (Corvane::GameActor* actor : game->GetCharacters()) {
          auto* c = dynamic_cast<Character*>(actor);
          Corvane::FiredMaterialInstance* theirs = c && !c->IsPlayer() ? FiredOf(c->GetModel()) : nullptr;
          if (!theirs) continue;
          // Compares the instances themselves, not their colours. With a shared one, the colours
          // set for the player would show on the creature too.
          ownInstances = theirs != own;
          creatureShows = theirs->m_bRenderOccluded;
          creatureSilhouette = theirs->m_vRenderOccludedColor;
          // The first creature that has such a material stands for the rest.
          break;
        }
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_TRUE(circle) << "a red circle (creature type 0) under the local player";
  EXPECT_TRUE(playerShows) << "the player shows through walls";
  EXPECT_EQ(playerMeshes, 1u) << "only the player model's first mesh is drawn";
  EXPECT_EQ(silhouette.x, 1.0f);
  EXPECT_EQ(silhouette.y, 0.0f);
  EXPECT_EQ(silhouette.z, 0.0f);
  EXPECT_TRUE(ownInstances) << "the creatures of the same rig have material instances of their own";
  EXPECT_FALSE(creatureShows) << "a creature does not show through walls";
  player->Release();
}

// A hostage (creature type 4) of model variation 2 (red) shows through walls
// in white in a co-operative game and in its variation's colour in a team
// game; its colour mask is the variation's colour either way.
TEST(GameplayPartsHost, AHostagesSilhouetteAndColourMaskFollowItsVariationAndTheGameMode) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, PLACED, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0;
  bool coopShows = false, teamShows = false;
  Vector3 coopSilhouette, teamSilhouette;
  Corvane::Vector4 coopMask, teamMask;
  Vector3 spot;
  Character* hostage = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE: {
        Player* player = SettledPlayer(game, &settled);
        if (!player) return true;
        // (4, 4) is about 5.7 units from the player, and CreatureNear searches 2 units around this
        // same spot.
        spot = player->GetPos() + Vector3(4.0f, 0.0f, 4.0f);
        char text[200];
        std::snprintf(text, sizeof(text), "local c = gGame.Spawn(4, Vector3(%f, 0, %f), 0); c.ModelVariation = 2", spot.x,
                      spot.z);
        RunLua(text);
        waiting = "the hostage's model and its silhouette";
        phase = PLACED;
        return true;
      }
      case PLACED: {
        // Searched for until found, then kept under a reference, because the material may need
        // more frames before it is ready.
        if (!hostage) {
          hostage = CreatureNear(game, spot.x, spot.z);
          if (!hostage) return true;
          hostage->AddRef();
        }
        Corvane::FiredMaterialInstance* material = FiredOf(hostage->GetModel());
        // Waits until the silhouette has been switched on and the type is 4, so the colours below
        // are not read from a model that is still being set up.
        if (!material || !material->m_bRenderOccluded || hostage->GetCreatureTypeValue() != 4) return true;
        coopShows = material->m_bRenderOccluded;
        coopSilhouette = material->m_vRenderOccludedColor;
        coopMask = material->m_vColorMaskColor;
        // The team game lasts just for one call: the mode is saved, set to 1, the model change run
        // under it so that the colours are worked out again, and the mode put back. Nothing else
        // in the frame then sees the other mode.
        const int32_t mode = GetProperty(game, "GameMode").ToInt();
        Corvane::SetProperty(Corvane::Variant(int32_t(1)), game, "GameMode");
        hostage->onChangeModel(true);
        Corvane::SetProperty(Corvane::Variant(mode), game, "GameMode");
        // Fetched again, since the model change may have given the model another material instance
        // than the one read above.
        material = FiredOf(hostage->GetModel());
        if (material) {
          teamShows = material->m_bRenderOccluded;
          teamSilhouette = material->m_vRenderOccludedColor;
          teamMask = material->m_vColorMaskColor;
        }
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_TRUE(coopShows);
  EXPECT_EQ(coopSilhouette.x, 1.0f);
  EXPECT_EQ(coopSilhouette.y, 1.0f);
  EXPECT_EQ(coopSilhouette.z, 1.0f) << "white in a co-operative game";
  EXPECT_TRUE(teamShows);
  EXPECT_EQ(teamSilhouette.x, 1.0f);
  EXPECT_EQ(teamSilhouette.y, 0.0f);
  EXPECT_EQ(teamSilhouette.z, 0.0f) << "the variation's red in a team game";
  // The mask has to be the same opaque red in both modes; the silhouette is what follows the mode.
  for (const Corvane::Vector4& mask : {coopMask, teamMask}) {
    EXPECT_EQ(mask.x, 1.0f);
    EXPECT_EQ(mask.y, 0.0f);
    EXPECT_EQ(mask.z, 0.0f);
    EXPECT_EQ(mask.w, 1.0f);
  }
  if (hostage) hostage->Release();
}

// The effects near point (within 0.05 m on the ground) made from the template
// named name, in the current scene.
std::vector<Corvane::Entity*> EffectsOf(const char* name, const Vector3& point) {
  // The entities are returned without references, good for the frame they were found in. A caller
  // that keeps one for later frames has to add its own.
  std::vector<Corvane::Entity*> found;
  Corvane::IGameEffects* effects = Corvane::GetGameEffects();
  Corvane::UserDataManager* templates = Corvane::UserDataManager::Get();
  Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
  Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Corvane::Resource* effectTemplate = templates ? templates->Find(name) : nullptr;
  // Effects are matched by the master that they and the named template lead to. If the service,
  // the template, its master or the scene is missing, the list comes back empty, the same as when
  // no effect is near.
  Corvane::PluginNode* master = effects && effectTemplate ? effects->AsTemplateMaster(effectTemplate) : nullptr;
  if (!master || !scene) return found;
  for (Corvane::Entity* e : scene->GetVolatileObjects())
    if (e && !e->IsDeleted() && effects->GetTemplateMaster(e) == master && Distance2D(e->GetPos(), point) < 0.05f)
      found.push_back(e);
  return found;
}

// A power-up picked up beside the player plays its start effect for 5 s where
// the player stands (the pick-up plays its own where it lay), wears the row's
// attached effect while it lasts and lets that effect go when it ends.
TEST(GameplayPartsHost, APowerUpPlaysItsStartEffectAtThePlayerAndWearsItsEffectTillItEnds) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, PICK, STARTED, WORN, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, frames = 0;
  Vector3 at, dropAt;
  float startLife = -1.0f;
  bool atPickUp = false, worn = false, letGo = false;
  Player* player = nullptr;
  Corvane::Entity* start = nullptr;
  Corvane::Entity* attached = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    Corvane::IGameEffects* effects = Corvane::GetGameEffects();
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        if (!player) return true;
        player->AddRef();
        // Rapid fire for 1 s, wearing an ember at the spine.
        Corvane::Struct row;
        // The texts of a power-up row in field order: entry k goes to field k + 1, so "FX/Ember"
        // at index 7 becomes field "8". A null marks a field that is skipped in the loop and
        // filled with a number below.
        const char* texts[] = {"Rapid fire", nullptr, nullptr, nullptr, nullptr, "FX/PowerUp/RATE_OF_FIRE_UP", "",
                               "FX/Ember", "Bip01 Spine1"};
        for (int32_t k = 0; k < 9; ++k)
          if (texts[k]) row.SetField(std::to_string(k + 1), Corvane::Variant(texts[k]));
        row.SetField("2", Corvane::Variant(int32_t(1)));
        row.SetField("3", Corvane::Variant(1.5f));
        row.SetField("4", Corvane::Variant(1.0f));
        row.SetField("5", Corvane::Variant(10.0f));
        Corvane::Struct table;
        // A table of one row, loaded before the drop is made so that the pick-up finds these
        // values.
        table.SetField("1", Corvane::Variant(row));
        PowerUp::LoadPowerUps(table);
        at = player->GetPos();
        // One unit to the side, far more than the 0.05 within which EffectsOf looks, so the effect
        // at the player and the one at the pick-up can be told apart.
        dropAt = Vector3(at.x + 1.0f, at.y, at.z);
        char text[200];
        std::snprintf(text, sizeof(text),
                      "local d = gGame.SpawnDrop(Vector3(%f, 0, %f), 'PowerUp'); d.PowerUpType = 'RATE_OF_FIRE_UP'",
                      dropAt.x, dropAt.z);
        RunLua(text);
        waiting = "the power-up";
        phase = PICK;
        return true;
      }
      case PICK:
        if (!(player->GetActiveMask() & (1u << PowerUp::RATE_OF_FIRE_UP))) return true;
        // Read again as the power-up takes hold, because the player may have moved since the drop
        // was made and the start effect is looked for at this place.
        at = player->GetPos();
        waiting = "the start effect at the player";
        phase = STARTED;
        return true;
      case STARTED: {
        const std::vector<Corvane::Entity*> here = EffectsOf("FX/PowerUp/RATE_OF_FIRE_UP", at);
        // Gathered over the frames of this phase, since the pick-up's effect need not show on the
        // same frame as the player's.
        atPickUp = atPickUp || !EffectsOf("FX/PowerUp/RATE_OF_FIRE_UP", dropAt).empty();
        if (here.empty() && ++frames < 120) return true;
        if (!here.empty()) {
          start = here.front();
          start->AddRef();
          startLife = GetProperty(start, "TotalLifeTime").ToFloat();
          if (startLife != 5.0f && ++frames < 120) return true;
        }
        // The worn effect is looked for among the player's attachments, not in the scene, which
        // shows that the player carries it and that it does not merely lie nearby.
        for (const Character::Attachment& a : player->CopyAttachments())
          if (a.pEntity && effects &&
              effects->GetTemplateMaster(a.pEntity) ==
                  effects->AsTemplateMaster(Corvane::UserDataManager::Get()->Find("FX/Ember"))) {
            attached = a.pEntity;
            attached->AddRef();
          }
        // An effect that is already fading does not count as worn.
        worn = attached && !effects->IsStopping(attached);
        waiting = "the power-up's end";
        phase = WORN;
        return true;
      }
      case WORN:
        if (player->GetActiveMask() & (1u << PowerUp::RATE_OF_FIRE_UP)) return true;
        // Read on the first frame without the power-up's bit. The effect is expected to be
        // stopping, not gone, and the reference taken above lets it still be asked.
        letGo = attached && effects && effects->IsStopping(attached);
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  EXPECT_TRUE(start) << "a start effect where the player stands";
  EXPECT_EQ(startLife, 5.0f) << "the start effect lives 5 s";
  EXPECT_TRUE(atPickUp) << "the pick-up plays its own where it lay";
  EXPECT_TRUE(worn) << "the player wears the row's effect while the power-up lasts";
  EXPECT_TRUE(letGo) << "the worn effect fades when the power-up ends";
  if (start) start->Release();
  if (attached) attached->Release();
  player->Release();
}

// Carrying a turret item, the local player's circle gives way to the 8 x 8
// placement marker in its colour.
TEST(GameplayPartsHost, CarryingATurretShowsItsPlacementMarkerInPlaceOfTheCircle) {
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, PICK, CARRY, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  // circles starts at -1, so the 0 expected at the end can come only from a count that was really
  // made.
  int32_t settled = 0, frames = 0, markers = 0, circles = -1;
  Corvane::Vector4 markerColour;
  Player* player = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        if (!player) return true;
        player->AddRef();
        const Vector3 p = player->GetPos();
        char text[160];
        // Dropped half a unit from the player, so it is picked up where the player stands.
        std::snprintf(text, sizeof(text), "gGame.SpawnDrop(Vector3(%f, 0, %f), 'Turret/Minigun')", p.x + 0.5f, p.z);
        RunLua(text);
        waiting = "the turret carried";
        phase = PICK;
        return true;
      }
      case PICK:
        // Action 19 is what the player runs while it carries the turret; the marker is not looked
        // for before that.
        if (!player->GetRunner().IsRunning(19)) return true;
        waiting = "the placement marker";
        phase = CARRY;
        return true;
      case CARRY: {
        const Vector3 p = player->GetPos();
        markers = QueuedQuadsAt("GUI/Turret_Place_Angle_90", p.x - 4.0f, p.z - 4.0f, &markerColour);
        // Counted on the same frame as the marker, so one look at the queue shows both the marker
        // there and the circle gone.
        circles = QueuedQuadsAt("GUI/Player_Selection_Circle", p.x - 1.0f, p.z - 1.0f, nullptr);
        if (!markers && ++frames < 120) return true;
        phase = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, DONE) << "out of time waiting for " << waiting;
  // Exactly one: a marker queued twice in a frame would fail as well.
  EXPECT_EQ(markers, 1) << "the placement marker under the carrier";
  EXPECT_EQ(circles, 0) << "in place of the circle";
  EXPECT_EQ(markerColour.x, 1.0f) << "in the player's red";
  EXPECT_EQ(markerColour.y, 0.0f);
  player->Release();
}

}  // namespace
}  // namespace CorvaneTest
