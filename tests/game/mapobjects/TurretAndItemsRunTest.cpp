// Turrets and the inventory pick-ups in the program as wyx wires it, on the
// demo mission: a turret's weapon by its type, its turn held within 45
// degrees of the way it was set down at any frame rate, its network pull by
// the frame's time; weapon, grenade, power-up, turret and health items given
// to the local player's real inventory; drops that set only their own type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/actions/CombatOwner.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Player.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/Turret.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/Weapon.h"
#include "support/QuietCreatures.h"

namespace TurretAndItemsRunTests {

// Names other sources of a batch build also declare.
using ::RestoreLifetimes;

using namespace Corvane;

namespace {

// Integer division makes this 22222 microseconds, about 45 frames a second. The tests multiply it
// by 1e-6 where seconds are needed.
constexpr int32_t kFrame = 1000000 / 45;

// Brings an angle into -180 up to but not including 180, so differences can be compared across the
// wrap. 190 gives fmod(370, 360) = 10 and then -170; exactly 180 comes out as -180.
float WrapDegrees(float d) {
  d = std::fmod(d + 180.0f, 360.0f);
  // fmod keeps the sign of its first argument: -190 gives -10 here, which must become 350 before
  // the subtraction to end at 170.
  if (d < 0.0f) d += 360.0f;
  return d - 180.0f;
}

// The turret's facing for a heading in degrees (as the character turns it).
Vector2 DirectionOf(Turret* turret, float heading) {
  // The forward vector can only be read for the yaw the turret has, so the yaw is set, read and
  // put back. Without the restore a turn measured afterwards would start at its own goal.
  const float before = turret->GetHeading();
  turret->SetYaw(heading);
  const Vector2 direction = turret->GetForward();
  turret->SetYaw(before);
  return direction;
}

// Turns the turret towards heading for seconds in steps of 1/fps; the heading reached.
float TurnFor(Turret* turret, float heading, float seconds, int32_t fps) {
  // The aim is worked out once, before the first step, and stays a fixed world direction while the
  // turret turns.
  const Vector2 aim = DirectionOf(turret, heading);
  Actions::ActionRunner& runner = turret->GetRunner();
  // Rounding keeps a product just under a whole number from losing a step: 0.2 s gives 6 steps at
  // 30 fps and 24 at 120.
  const int32_t steps = static_cast<int32_t>(std::lround(seconds * float(fps)));
  for (int32_t i = 0; i < steps; ++i) {
    // The request is written again before each update, so the turn does not depend on the runner
    // keeping it from one step to the next.
    runner.AimDirection = aim;
    runner.RotationFactor = 1.0f;
    runner.SpeedFactor = 1.0f;
    Vector2 motion;
    turret->UpdateMovement(1.0f / float(fps), &motion);
  }
  return turret->GetHeading();
}

// The held weapon is an instance, and the name compared is that of its master. No weapon, another
// kind of object or an instance without a master gives "", so a comparison fails instead of
// following a null pointer.
const char* HeldWeaponName(Character* c) {
  auto* held = dynamic_cast<ResourceInstance*>(c->GetWeapon());
  Resource* master = held ? held->GetMaster() : nullptr;
  return master ? master->GetName().c_str() : "";
}

// Makes a pick-up outside the game's own spawning and sets its type by name through the property.
// It returns null when the plugin is not of this class. Callers put the result in their list of
// made nodes, to be deleted after the run.
PickupeableActor* MakePickup(const char* item) {
  auto* pickup = dynamic_cast<PickupeableActor*>(GetPluginByName("PickupeableActor"));
  if (pickup) SetProperty(Variant(item), pickup, "ItemType");
  return pickup;
}

// The first ready frame spawns the turret, and a later frame, once it is in the scene, makes all
// the checks in one go. The callback returns true to be called again and false to end the run.
// Failures are collected as text and expected after the run, so one failed check does not hide
// those after it.
TEST(TurretRun, WeaponByTypeTurnWithinItsFieldAtAnyFrameRateAndPullByFrameTime) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(kFrame);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> failures;
  Turret* turret = nullptr;
  bool ran = false;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!turret) {
      // Minigun (type 2) for team 3, set down facing 30 degrees.
      turret = dynamic_cast<Turret*>(game->SpawnCreature(Vector2(-20.0f, -20.0f), 30.0f, 22, 0, (2 << 16) | 3));
      if (!turret) {
        failures.push_back("no turret spawned");
        return false;
      }
      // This reference keeps the pointer valid between callbacks and past the end of the game,
      // until the Release after the run.
      turret->AddRef();
      return true;
    }
    if (!turret->IsInScene()) return wait.Waiting("the turret in the scene");
    // Set only when the checks are reached, so a run that ends earlier cannot pass with an empty
    // failure list.
    ran = true;
    SetProperty(Variant(int32_t(0)), turret, "AIType");

    if (turret->GetCreatureTypeValue() != 22) failures.push_back("not of creature type 22");
    // The difference is wrapped before it is compared, so a yaw of 390 would count as 30.
    if (std::fabs(WrapDegrees(turret->GetForwardYaw() - 30.0f)) > 0.01f)
      failures.push_back("ForwardYaw " + std::to_string(turret->GetForwardYaw()) + ", set down at 30");
    // Both come out of the one extra value given at the spawn, (2 << 16) | 3 = 131075: the type
    // from the upper 16 bits, the team from the lower.
    if (turret->GetTeamID() != 3 || turret->GetTurretType() != 2) failures.push_back("team or type not from extra");
    if (std::string(HeldWeaponName(turret)) != "Turret/Minigun")
      failures.push_back(std::string("holds '") + HeldWeaponName(turret) + "', not Turret/Minigun");
    // Its shots without a target go along its forward from where it stands, not from the world's origin.
    Actions::WeaponValues values;
    Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
    if (!weapons || !weapons->Describe(turret->GetWeapon(), &values)) {
      failures.push_back("the action hooks cannot describe the turret's weapon");
    } else {
      const Vector3 at = turret->GetPos();
      // Only x and z are compared, so the height of the weapon on its turret does not matter. With
      // the turret set down at (-20, -20), a weapon left at the origin would be about 28 units
      // off.
      if (std::hypot(values.vPosition.x - at.x, values.vPosition.z - at.z) > 0.5f)
        failures.push_back("the weapon stands at (" + std::to_string(values.vPosition.x) + ", " +
                           std::to_string(values.vPosition.z) + "), away from its turret");
      const Vector3 aim = turret->CombatAimPoint(nullptr, values.vPosition);
      const Vector2 d(aim.x - at.x, aim.z - at.z);
      // The cosine of the angle between the aim and the forward; 0.999 allows about 2.6 degrees.
      const float along = (d.x * turret->GetForward().x + d.y * turret->GetForward().y) / std::hypot(d.x, d.y);
      // Written as a negated "greater than" so that a NaN, from an aim point right on the turret,
      // fails as well.
      if (!(along > 0.999f)) failures.push_back("an aim without a target leaves the turret's forward");
    }
    // The same type again keeps the weapon held (and its ammunition).
    PluginNode* held = turret->GetWeapon();
    Turret::SetTurretTypeValue(turret, 2);
    if (turret->GetWeapon() != held) failures.push_back("the same type equipped its weapon again");
    // Bad types change nothing.
    for (const Variant& bad : {Variant(int32_t(5)), Variant(int32_t(-1)), Variant("Laser")}) {
      // After each bad value both the type and the weapon pointer are compared, so equipping the
      // same kind of weapon anew would also be noticed.
      SetProperty(bad, turret, "TurretType");
      if (turret->GetTurretType() != 2 || turret->GetWeapon() != held) failures.push_back("a bad turret type took");
    }

    // Its field is marked on the ground for its own team only.
    const int32_t localTeam = game->GetSlot(game->GetLocalSlotIndex()).iTeam;
    // The other team goes first, which leaves the turret on the local player's team for the checks
    // that follow.
    for (int32_t team : {localTeam + 1, localTeam}) {
      SetProperty(Variant(team), turret, "TeamID");
      // The queue may already hold marks from elsewhere, so only the growth during this one update
      // is counted.
      const uint32_t queued = GroundMesh::GetQueuedCount();
      turret->UpdateLogic();
      const uint32_t added = GroundMesh::GetQueuedCount() - queued;
      if (added != (team == localTeam ? 1u : 0u))
        failures.push_back("team " + std::to_string(team) + " queued " + std::to_string(added) + " marks");
    }
    if (!Turret::GetPlacementMarker()) failures.push_back("no placement marker material");

    // Whatever the AI asks, within ForwardYaw +- 45.
    const float forward = turret->GetForwardYaw();
    // 179 is the largest turn asked that still has a clear direction. At 180 both ways round are
    // equally long, and the expected sign would be undefined.
    for (float asked : {120.0f, -120.0f, 179.0f}) {
      // Each turn starts from the middle of the field, so a result at the limit cannot be left
      // over from the turn before.
      turret->SetYaw(forward);
      const float reached = WrapDegrees(TurnFor(turret, forward + asked, 3.0f, 30) - forward);
      const float limit = asked > 0.0f ? 45.0f : -45.0f;
      if (std::fabs(reached - limit) > 0.05f)
        failures.push_back("asked " + std::to_string(asked) + ", turned to " + std::to_string(reached));
    }
    // The same turn in the same time at 30 and at 120 frames a second.
    SetProperty(Variant(1.0f), turret, "TurnRate");
    turret->SetYaw(forward);
    // 40 degrees lies inside the 45 degree field and well beyond what 0.2 s can reach, so neither
    // the limit nor arriving at the goal cuts the turn short.
    const float at30 = WrapDegrees(TurnFor(turret, forward + 40.0f, 0.2f, 30) - forward);
    turret->SetYaw(forward);
    const float at120 = WrapDegrees(TurnFor(turret, forward + 40.0f, 0.2f, 120) - forward);
    // The rate of 1 is in radians a second: 0.2 s must give 0.2 x 57.29578, about 11.46 degrees,
    // in 6 steps as in 24.
    if (std::fabs(at30 - at120) > 0.05f || std::fabs(at30 - 0.2f * 57.29578f) > 0.1f)
      failures.push_back("turned " + std::to_string(at30) + " at 30 fps, " + std::to_string(at120) + " at 120");

    // A network pull of half the gap a second: the velocity is what moved
    // over the frame's time, not a frame-rate guess.
    turret->SetYaw(forward);
    const Vector3 at = turret->GetPos();
    turret->SetNetworkPosition(Vector2(at.x + 1.0f, at.z));
    Vector2 motion;
    // The time passed equals the fixed frame step, so the movement and the program's own frame
    // agree on how long the frame lasted.
    turret->UpdateMovement(float(kFrame) * 1e-6f, &motion);
    // The gap is 1 unit along x, so half of it a second is a velocity of 0.5, with nothing on the
    // other axis.
    if (std::fabs(motion.x - 0.5f) > 0.01f || std::fabs(motion.y) > 0.01f)
      failures.push_back("pulled at " + std::to_string(motion.x) + ", asked 0.5");
    // In one frame of 0.022222 s that velocity moves the turret about 0.0111 units.
    if (std::fabs(turret->GetPos().x - (at.x + 0.5f * float(kFrame) * 1e-6f)) > 1e-3f)
      failures.push_back("moved " + std::to_string(turret->GetPos().x - at.x));
    return false;
  });
  if (turret) turret->Release();
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Waits for a player with two weapons, then makes all the checks in a single callback. The parts
// build on each other: the second minigun needs the first one in its slot, and states such as
// power-ups or the carry action are cleared before the next part.
TEST(PickupItemsRun, WeaponsGrenadesPowerUpsAndTurretsGoToTheRealInventory) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(kFrame);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> failures;
  bool ran = false;
  CorvaneTest::WaitLimit wait;
  std::vector<PluginNode*> made;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    // A negative slot value means the slot is empty. Slot 0 must be current so that the new weapon
    // goes to slot 1, and action 19, the carry asked for further down, must be free to start.
    if (!player || !player->IsInScene() || !inventory || !weapons || inventory->GetSlotWeapon(1) < 0 ||
        player->GetCurrentWeaponSlot() != 0 || !player->GetRunner().CanRun(19))
      return wait.Waiting("the player in the scene with two weapons, free to pick up");
    ran = true;
    const Vector3 at = player->GetPos();
    Weapon* minigun = weapons->FindWeapon("Minigun");
    if (!minigun) {
      failures.push_back("no Minigun in the weapons list");
      return false;
    }
    const int32_t minigunKey = minigun->GetSerial();
    // Read before the pick-up, because slot 1 is overwritten by it and the old key is needed to
    // look for its ammunition.
    const int32_t pushedOut = inventory->GetSlotWeapon(1);

    // A weapon not held, both slots full, the current one in slot 0: slot 1 gets it.
    PickupeableActor* weapon = MakePickup("Weapon");
    made.push_back(weapon);
    SetProperty(Variant("Minigun"), weapon, "WeaponType");
    weapon->SetPos(at + Vector3(1.4f, 0.0f, 0.0f));
    // This one is taken through the item's own step, which has to find the player 1.4 units away.
    // The later pick-ups call PickItem directly and do not depend on distance.
    weapon->Step(0.02f);
    if (weapon->IsEnabled()) failures.push_back("the weapon in reach was not taken");
    if (inventory->GetSlotWeapon(1) != minigunKey || weapon->GetLastWeaponSlot() != 1)
      failures.push_back("slot 1 does not hold the minigun");
    if (inventory->FindAmmo(pushedOut)) failures.push_back("the weapon pushed out kept its ammunition");
    AmmoStock* stock = inventory->FindAmmo(minigunKey);
    // A weapon new to the inventory starts with exactly one pick-up's ammunition, with nothing
    // carried over from the weapon it replaced.
    if (!stock || stock->GetTotal() != minigun->GetPickupAmmo()) failures.push_back("the new stock is not PickupAmmo");
    if (std::string(HeldWeaponName(player)) != "Minigun") failures.push_back("the minigun is not held");

    // Held already: the ammunition grows by PickupAmmo.
    const int32_t before = stock ? stock->GetTotal() : 0;
    PickupeableActor* again = MakePickup("Weapon");
    made.push_back(again);
    SetProperty(Variant("Minigun"), again, "WeaponType");
    if (!again->PickItem(player, 7, -1, false)) failures.push_back("the held weapon's pick-up was not taken");
    // Looked up afresh, so the check does not rest on the pointer from before the second pick-up.
    stock = inventory->FindAmmo(minigunKey);
    if (!stock || stock->GetTotal() != before + minigun->GetPickupAmmo())
      failures.push_back("ammunition did not grow by PickupAmmo");
    // A weapon the list does not hold gives nothing.
    PickupeableActor* missing = MakePickup("Weapon");
    made.push_back(missing);
    SetProperty(Variant("AK47"), missing, "WeaponType");
    // A refused pick-up must also stay enabled, since being disabled is how a taken one shows.
    if (missing->PickItem(player, 7, -1, false) || !missing->IsEnabled()) failures.push_back("a missing weapon was taken");
    // By shown or fixed name, the same weapon type; an unknown name is refused.
    SetProperty(Variant("Desert Eagle"), missing, "WeaponType");
    if (missing->GetWeaponType() != 2) failures.push_back("a weapon by its shown name");
    SetProperty(Variant("Minigun"), missing, "WeaponType");
    // The type was just moved from 2 to 12, so a refused name must leave 12, and the refused item
    // name must leave 7, the type "Weapon" gave.
    SetProperty(Variant("No_Such_Gun"), missing, "WeaponType");
    SetProperty(Variant("Candy"), missing, "ItemType");
    if (missing->GetWeaponType() != 12 || missing->GetItemType() != 7) failures.push_back("an unknown name took");
    // Scene files carry the numbers as text.
    SetProperty(Variant("15"), missing, "WeaponType");
    if (missing->GetWeaponType() != 15) failures.push_back("a number as text");

    // Grenades: five of the type, and the grenade weapon.
    PickupeableActor* grenades = MakePickup("Grenade");
    made.push_back(grenades);
    if (!grenades->PickItem(player, 9, -1, false)) failures.push_back("grenades not taken");
    if (inventory->GetGrenadeType() != 0 || inventory->GetGrenadeCount() != Inventory::MAX_GRENADES)
      failures.push_back("not five grenades of type 0");
    auto* grenade = dynamic_cast<ResourceInstance*>(GetProperty(player, "Grenade").ToObject());
    if (!grenade || !grenade->GetMaster() || grenade->GetMaster()->GetName() != String("Grenade/Standard/1_Throwable"))
      failures.push_back("the grenade weapon was not given");

    // A power-up: every player loses its power-ups, those within 10 m get it.
    Character* near = dynamic_cast<Character*>(GetPluginByName("Player"));
    Character* far = dynamic_cast<Character*>(GetPluginByName("Player"));
    made.push_back(near);
    made.push_back(far);
    // 6 and 12 units lie on either side of the 10 m limit, measured from the power-up, which is
    // put at the player's own position.
    near->SetPos(at + Vector3(6.0f, 0.0f, 0.0f));
    far->SetPos(at + Vector3(12.0f, 0.0f, 0.0f));
    PluginNode* slots[3] = {game->GetSlot(1).pCharacter, game->GetSlot(2).pCharacter, nullptr};
    game->GetSlot(1).pCharacter = near;
    game->GetSlot(2).pCharacter = far;
    // The far player starts with a power-up, so its empty mask afterwards proves that everyone is
    // cleared, not just that it was given none.
    PowerUp::Of(far)->AddPowerUp(PowerUp::ACCURACY_UP);
    PickupeableActor* power = MakePickup("PowerUp");
    made.push_back(power);
    power->SetPos(at);
    if (!power->PickItem(player, 8, -1, false)) failures.push_back("the power-up was not taken");
    // The mask has one bit for each slot: bits 0 and 1 for the player and the near one make 0x3,
    // and slot 2 would add 0x4.
    if (power->GetLastGrantMask() != 0x3) failures.push_back("grant mask " + std::to_string(power->GetLastGrantMask()));
    if (PowerUp::Of(player)->GetActiveMask() != 1u || PowerUp::Of(near)->GetActiveMask() != 1u ||
        PowerUp::Of(far)->GetActiveMask() != 0u)
      failures.push_back("power-ups not cleared and granted by distance");
    game->GetSlot(1).pCharacter = slots[0];
    game->GetSlot(2).pCharacter = slots[1];
    PowerUp::Of(player)->ClearPowerUps();

    // A turret to carry: the carry action asked with turret creature type and type.
    PickupeableActor* turretItem = MakePickup("Turret/Minigun");
    made.push_back(turretItem);
    if (!turretItem->PickItem(player, 12, -1, false)) failures.push_back("the turret item was not taken");
    uint32_t p0 = 0, p1 = 0;
    if (!player->GetRunner().GetRequestParams(19, &p0, &p1) || p0 != 22 || p1 != 2)
      failures.push_back("no carry of turret type 2 asked");
    // Ends the carry that was asked for, so it is not still pending while the remaining items are
    // picked up.
    player->GetRunner().StopAction(19);

    // Ultra charge once; each health kind says its own share.
    PlayerSlot& slot = game->GetSlot(0);
    const float charge = slot.fUltraCharge;
    PickupeableActor* ultra = MakePickup("UltraCharge");
    made.push_back(ultra);
    SetProperty(Variant(int32_t(10)), ultra, "Amount");
    ultra->PickItem(player, 5, -1, false);
    // The charge is capped at 100: from 95 the expected value is 100, not 105. Adding the amount
    // twice would show as 20 more from a low start.
    if (std::fabs(slot.fUltraCharge - std::min(charge + 10.0f, 100.0f)) > 1e-3f) failures.push_back("ultra charge not Amount once");
    // At a fifth of full health there is room for the whole 50 percent.
    SetProperty(Variant(player->GetMaxHealth() * 0.2f), player, "Health");
    PickupeableActor* health = MakePickup("HP+50");
    made.push_back(health);
    health->PickItem(player, 2, -1, false);
    bool fifty = false;
    if (RendererTalvor* renderer = RendererTalvor::Get())
      for (const RendererTalvor::FloatingText& t : renderer->GetFloatingTexts())
        fifty = fifty || t.text.find("+ 50%") != std::string::npos;
    if (!fifty) failures.push_back("HP+50 did not say + 50%");

    // Drops set the type of what they give and leave the other two alone.
    auto errors = [&] {
      std::vector<std::string> out;
      for (const auto& line : log.Lines())
        if (line.sText.find("ERROR") != std::string::npos) out.push_back(line.sText);
      return out;
    };
    // Refused names further up may have logged errors of their own, so only lines added by the two
    // drops count.
    const size_t lines = errors().size();
    // The last argument is the subtype, read according to the item type: a grenade type for 9, a
    // power-up type for 8. The drops lie 30 and 32 units from the player, well away from the reach
    // tested above.
    auto* droppedGrenade = dynamic_cast<PickupeableActor*>(game->SpawnPickup(0, 9, 1, Vector2(at.x, at.z + 30.0f), 2));
    auto* droppedPower = dynamic_cast<PickupeableActor*>(game->SpawnPickup(0, 8, 1, Vector2(at.x, at.z + 32.0f), 11));
    if (!droppedGrenade || droppedGrenade->GetGrenadeType() != 2 || droppedGrenade->GetWeaponType() != 0 ||
        droppedGrenade->GetPowerUpType() != 0)
      failures.push_back("a grenade drop set the other types");
    if (!droppedPower || droppedPower->GetPowerUpType() != 11 || droppedPower->GetWeaponType() != 0 ||
        droppedPower->GetGrenadeType() != 0)
      failures.push_back("a power-up drop set the other types");
    if (errors().size() != lines) failures.push_back("a good drop logged an error: " + errors().back());
    return false;
  });
  // A failed creation leaves a null entry, which is skipped. The two drops are not in this list,
  // as the game spawned them.
  for (PluginNode* node : made)
    if (node) node->Delete();
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace

namespace {

// A weapon pick-up is filed by the player itself: with both slots full and
// the current weapon in slot 1, the held weapon is thrown away as a tumbling
// model, the new one goes into slot 1 and the player changes to it.
TEST(PickupItemsRun, AWeaponPickedWithTheHeldSlotFullGoesThroughThePlayer) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(kFrame);
  std::vector<std::string> failures;
  // 0 while the pick-ups are still to be made, 1 while waiting for the thrown model, 2 once it was
  // found. Ending on 2 is what proves the throw.
  int32_t phase = 0;
  CorvaneTest::WaitLimit wait;
  std::vector<PluginNode*> made;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    // Must come before the player checks below: the pick-ups leave slot 1 current, so the wait for
    // slot 0 would never be met again.
    if (phase == 1) {
      // The thrown weapon enters the scene from the queue.
      if (!scene->Find("ZTemp/fx/weapon_drop")) return wait.Waiting("the thrown weapon in the scene");
      phase = 2;
      return false;
    }
    auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    auto* inventory = player ? dynamic_cast<Inventory*>(player->GetInventory()) : nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    if (!player || !player->IsInScene() || !inventory || !weapons || inventory->GetSlotWeapon(1) < 0 ||
        player->GetCurrentWeaponSlot() != 0)
      return wait.Waiting("the player in the scene with two weapons");
    Weapon* minigun = weapons->FindWeapon("Minigun");
    Weapon* tesla = weapons->FindWeapon("Tesla_Gun/1_Launcher");
    if (!minigun || !tesla) {
      failures.push_back("no Minigun or Tesla_Gun/1_Launcher in the weapons list");
      return false;
    }
    PickupeableActor* first = MakePickup("Weapon");
    made.push_back(first);
    SetProperty(Variant("Minigun"), first, "WeaponType");
    // This pick-up only sets the stage. It replaces the weapon in slot 1 and makes that slot
    // current, so the next one finds the held slot full.
    if (!first->PickItem(player, 7, -1, false) || player->GetCurrentWeaponSlot() != 1)
      failures.push_back("the minigun is not held in slot 1");
    // The weapon replaced by the first pick-up was not in hand, so nothing may have been thrown
    // yet; otherwise the model found later would prove nothing.
    if (scene->Find("ZTemp/fx/weapon_drop")) failures.push_back("a weapon was thrown before the test");
    PickupeableActor* second = MakePickup("Weapon");
    made.push_back(second);
    SetProperty(Variant("Tesla_Gun/1_Launcher"), second, "WeaponType");
    // The first pick-up may have asked for a weapon change too. Stopping it makes the request read
    // below that of the second.
    player->GetRunner().StopAction(Player::ACTION_CHANGE_WEAPON);
    if (!second->PickItem(player, 7, -1, false)) failures.push_back("the third weapon was not taken");
    if (inventory->GetSlotWeapon(1) != tesla->GetSerial() || second->GetLastWeaponSlot() != 1)
      failures.push_back("slot 1 does not hold the new weapon");
    if (inventory->FindAmmo(minigun->GetSerial())) failures.push_back("the thrown weapon kept its ammunition");
    if (std::string(HeldWeaponName(player)) != "Tesla_Gun/1_Launcher") failures.push_back("the new weapon is not held");
    // Started at 9, a value the check refuses, so parameters left unwritten cannot pass as slot 1.
    uint32_t p0 = 9, p1 = 9;
    if (!player->GetRunner().GetRequestParams(Player::ACTION_CHANGE_WEAPON, &p0, &p1) || p0 != 1)
      failures.push_back("no change to slot 1 asked");
    phase = 1;
    return true;
  });
  for (PluginNode* node : made)
    if (node) node->Delete();
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_EQ(phase, 2) << "the held weapon was not thrown away";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// Runs the console script once on the first ready frame, then looks on later frames until its
// items and its turret are there, and finally expects a log without errors.
TEST(PickupItemsRun, TheConsoleDemoLaysOutItemsAndATurretAtWork) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(kFrame);
  Corvane::Test::ScopedLogCapture log;
  size_t itemsBefore = 0;
  bool started = false, turretArmed = false;
  size_t itemsAdded = 0;
  CorvaneTest::WaitLimit wait;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady() || !game->GetSlot(0).GetCharacter()) return true;
    if (!started) {
      // Counted before the script runs, so items already lying on the map are not taken for the
      // demo's.
      itemsBefore = game->GetItems().size();
      CorvaneTest::RunLine("gScriptManager.Run('pickups')");
      started = true;
      return true;
    }
    itemsAdded = game->GetItems().size() - itemsBefore;
    // The flag stays set once an armed turret in the scene was seen, even if that turret is gone
    // on a later frame.
    for (GameActor* actor : game->GetCharacters())
      if (auto* turret = dynamic_cast<Turret*>(actor); turret && turret->IsInScene())
        turretArmed = turretArmed || std::string(HeldWeaponName(turret)) == "Turret/Minigun";
    // Becomes false, ending the run, as soon as both conditions hold; the wait limit is consulted
    // only while one is still missing.
    return !(turretArmed && itemsAdded >= 4) && wait.Waiting("the demo's items and its armed turret");
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(started);
  EXPECT_GE(itemsAdded, 4u) << "a weapon, a power-up, grenades and a turret item";
  EXPECT_TRUE(turretArmed) << "a turret holding the minigun turret's weapon";
  // The whole log of the run is searched here, since nothing in this test is refused on purpose.
  std::vector<std::string> errors;
  for (const std::string& text : log.Texts())
    if (text.find("ERROR") != std::string::npos) errors.push_back(text);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

// Needs no running game: each send keeps its last message, and the bytes are compared directly.
TEST(PickupMessages, PickAndGrantGoOutInNetworkByteOrder) {
  auto* network = new NetworkManager();
  // The ids go as their low 16 bits, item type and slot in 32.
  network->SendPickItem(5, 0x01020304, 7, 1);
  // 0x01020304 is cut to 0x0304 and goes out as 3, 4, the high byte first; the item type 7 and
  // slot 1 take four bytes each, 13 bytes in all.
  EXPECT_EQ(network->GetLastPickItem(), (std::vector<uint8_t>{130, 0, 5, 3, 4, 0, 0, 0, 7, 0, 0, 0, 1}));
  network->SendPickItem(6, 9, 1, -1);
  EXPECT_EQ(network->GetLastPickItem(),
            (std::vector<uint8_t>{130, 0, 6, 0, 9, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}))
      << "no weapon slot is -1";
  network->SendGrantPowerUp(11, 0x5);
  // The power-up type takes four bytes and the mask of players a single one: 0x5 is slots 0 and 2.
  EXPECT_EQ(network->GetLastGrantPowerUp(), (std::vector<uint8_t>{135, 0, 0, 0, 11, 0x5}));
  network->Delete();
}

}  // namespace

}  // namespace TurretAndItemsRunTests
