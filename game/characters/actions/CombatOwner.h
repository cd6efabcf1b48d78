// What the combat handlers (shooting, melee, charge) ask of the acting
// character, of the actors it fights and of its weapons. The character
// implements ICombatOwner beside the runner's owner interface; the weapons
// library installs IActionWeapons at start-up.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Entity;
class GameActor;
class PluginNode;
}  // namespace Corvane

namespace Actions {

class ActionRunner;
struct RunningAction;

// The charge strike's cone on the ground: from Start along Dir, the points
// ahead (along > 0) with |side / along| < Tan; every point without a cone.
struct StrikeCone {
  Corvane::Vector2 Start{0.0f, 0.0f};
  Corvane::Vector2 Dir{0.0f, 1.0f};
  bool Cone = false;
  float Tan = 0.0f;
  bool Holds(float x, float z) const {
    if (!Cone) return true;
    const float ax = x - Start.x, az = z - Start.y;
    const float along = ax * Dir.x + az * Dir.y;
    if (!(along > 0.0f)) return false;
    return Tan > std::fabs((ax * Dir.y - az * Dir.x) / along);
  }
};

// A weapon instance's values that decide when and how a handler fires.
struct WeaponValues {
  bool bResource = false;
  int32_t iWeaponType = 0;
  int32_t iClipAmmo = 0;
  int32_t iTriggerType = 0;
  float fReloadTime = 0.0f;
  float fRateOfFire = 0.0f;
  float fShotInterval = 0.0f;
  // The shot interval has passed since the last shot.
  bool bReady = false;
  // The Weapon resource's Range (0 without one).
  float fRange = 0.0f;
  // Shots fired since the instance's clip counter was last reset.
  int32_t iShotCounter = 0;
  // Rounds in the stock (clip and reserve), -1 without a stock.
  int32_t iAmmo = -1;
  // The stock itself: reserve (-1 unlimited), clip and clip size.
  bool bStock = false;
  int32_t iReserve = 0;
  int32_t iClip = 0;
  int32_t iClipSize = 0;
  // 0 any weapon, 1 "Desert_Eagle", 2 "Minigun" (the player's shot pose).
  int32_t iPose = 0;
  // The instance's object serial, never reused: tells a new instance at an
  // old one's address from the old one.
  int32_t iSerial = 0;
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vAimPoint{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vShotOrigin{0.0f, 0.0f, 0.0f};
  // The instance's own ground direction (x, z).
  Corvane::Vector2 vDirection{0.0f, 1.0f};
};

class IActionWeapons {
 public:
  virtual ~IActionWeapons() = default;
  // False when weapon is not a weapon instance.
  virtual bool Describe(Corvane::PluginNode* weapon, WeaponValues* out) = 0;
  // One shot toward target by the weapon's trigger rule; true when it left.
  virtual bool Shoot(Corvane::PluginNode* weapon, const Corvane::Vector3& target, int32_t shotId, bool last) = 0;
  virtual void CeaseFire(Corvane::PluginNode* weapon) = 0;
  // A full clip from the reserve.
  virtual void Reload(Corvane::PluginNode* weapon) = 0;
  virtual void PlayReloadSound(Corvane::PluginNode* weapon, bool play) = 0;
  // The weapon's detonation at the point with no attacker, and its flash there for 5 s.
  virtual void DetonateAt(Corvane::PluginNode* weapon, const Corvane::Vector3& point) = 0;
  // Begins or refreshes a charged shot toward the point, full after seconds.
  virtual void StartCharging(Corvane::PluginNode* weapon, float seconds, const Corvane::Vector3& point) = 0;
  // The instance's clip counter back to 0.
  virtual void ResetShotCounter(Corvane::PluginNode* weapon) = 0;
  // A grenade instance ready to throw (its shot interval passed) and one taken
  // from the inventory's grenades; false when either is wanting.
  virtual bool TakeGrenade(Corvane::PluginNode* grenade, Corvane::PluginNode* inventory) = 0;
  // An actor holding the revenge explosion power-up sets it off at the point,
  // owned by the network id given; false when it holds none.
  virtual bool RevengeExplosion(Corvane::GameActor* actor, const Corvane::Vector3& point, int32_t owner) = 0;
};

inline IActionWeapons* GetActionWeapons() { return Corvane::ServiceSlot<IActionWeapons>::Get(); }

// What a struck actor is, as the attacker sees it.
struct TargetInfo {
  bool bCharacter = false;
  bool bMapActor = false;
  bool bPickupsBox = false;
  bool bInvulnerable = false;
  bool bDestroyable = false;
  int32_t iTeam = 0;
  int32_t iNetworkId = 0;
  int32_t iCreatureType = -1;
  bool bPlayer = false;
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
};

class ICombatOwner {
 public:
  virtual ~ICombatOwner() = default;
  virtual Corvane::GameActor* GetCombatActor() = 0;
  virtual Corvane::Vector3 GetCombatPosition() const = 0;
  // The radius of the character's size.
  virtual float GetCombatRadius() const = 0;
  virtual float CombatMeleeRange() const = 0;
  virtual float CombatMeleeDamage() const = 0;
  virtual int32_t GetCombatTeam() const = 0;
  virtual int32_t GetCombatNetworkId() const = 0;
  // Turns at once to the heading (degrees) with the forward direction.
  virtual void SetCombatYaw(float degrees) = 0;
  // Slot 0 the main weapon, 1 to 10 the secondary weapons; null when empty.
  virtual Corvane::PluginNode* GetCombatWeapon(int32_t slot) const = 0;
  // What stands right in front of the muzzle, or null.
  virtual Corvane::Entity* CombatMuzzleBlocker() = 0;
  // The point to fire at: the target's (led when it moves), or without one
  // 100 units ahead of reference along the forward direction.
  virtual Corvane::Vector3 CombatAimPoint(Corvane::GameActor* target, const Corvane::Vector3& reference) = 0;
  // The nearest hostile character within range and half-angle degrees of the forward direction.
  virtual Corvane::GameActor* CombatTargetInCone(float degrees, float range) = 0;
  // The nearest hostile character within 20 units and 15 degrees of (x, z).
  virtual Corvane::GameActor* CombatTargetAlong(float x, float z) = 0;
  // Where a player's shots go (its ShotTarget); ahead of it for others.
  virtual Corvane::Vector3 CombatShotTarget() = 0;
  // The AI controller's current target, or null.
  virtual Corvane::GameActor* CombatAITarget() = 0;
  // Whether this peer applies the character's blows.
  virtual bool HasCombatAuthority() const = 0;
  // Ground velocity of the current frame (units per second).
  virtual Corvane::Vector2 CombatGroundVelocity() const = 0;
  // Every actor a 2-D ray meets (the attacker excluded), without duplicates added.
  virtual void CombatRayAll2D(const Corvane::Vector2& from, const Corvane::Vector2& to,
                              std::vector<Corvane::GameActor*>* out) = 0;
  // The closest hit of a 2-D ray (the attacker ignored).
  virtual bool CombatRayClosest2D(const Corvane::Vector2& from, const Corvane::Vector2& to, Corvane::Vector2* point,
                            Corvane::Vector2* normal) = 0;
  virtual bool DescribeCombatTarget(Corvane::GameActor* target, TargetInfo* out) = 0;
  // Damage from this character; answers the damage dealt.
  virtual float CombatDamage(Corvane::GameActor* target, int32_t damageType, float amount, float angle) = 0;
  virtual void CombatBlood(Corvane::GameActor* target, const Corvane::Vector3& direction) = 0;
  virtual void CombatHitMapActor(Corvane::GameActor* target, const Corvane::Quaternion& rotation,
                           const Corvane::Vector3& point, float amount) = 0;
  virtual bool CombatInReach(Corvane::GameActor* target, float range) = 0;
  // ---- grenades and death ----
  // A player's grenade ready to throw: one is taken from its inventory. False
  // for others and without a ready grenade or grenades left.
  virtual bool CombatTakeGrenade() = 0;
  // A sound by file played at the character.
  virtual void CombatPlaySound(const char* file) = 0;
  // A player holding the revenge explosion sets it off at its position.
  virtual void CombatRevengeExplosion() = 0;
  // The loot drop ("Drop()") unless its spawner hands out the loot itself.
  virtual void CombatDropLoot() = 0;
  // Leaves the AI and forgets its controller.
  virtual void CombatLeaveAI() = 0;
  // ---- reload, ultra and warp ----
  // Floating text over the character for seconds (a drop-shadowed pair): the
  // billboard text of the key, localised.
  virtual void CombatFloatingText(const char* key, float seconds, float scale) = 0;
  // The map's far plane override (0: none).
  virtual void CombatFarPlane(float distance) = 0;
  // A player's target point (the ultra's aim); others ignore it.
  virtual void CombatSetTargetPos(const Corvane::Vector3& point) = 0;
  // The weapon model fully shown again.
  virtual void CombatShowWeaponModel() = 0;
  // A player's slot leaves its ultra; others ignore it.
  virtual void CombatEndUltra() = 0;
  // Puts the character at the ground point; false when it has no physic character.
  virtual bool CombatWarpTo(float x, float z) = 0;
  // ---- bosses ----
  // The map's terrain height at the ground point; fallback without a map.
  virtual float CombatTerrainHeight(float x, float z, float fallback) = 0;
  virtual int32_t CombatStage() const = 0;
  virtual void CombatSetStage(int32_t stage) = 0;
  // ---- carrying ----
  // The actor filed under the network id in the map's registry, or null.
  virtual Corvane::GameActor* CombatFindActor(int32_t networkId) = 0;
  // The runner of a character, or null.
  virtual ActionRunner* CombatRunnerOf(Corvane::GameActor* actor) = 0;
  virtual const char* CombatTypeName() const = 0;
  virtual void CombatSetInteractuable(bool on) = 0;
  // A carried hostage: no bodies, invisible, not usable.
  virtual void CombatHideCarried() = 0;
  virtual void CombatFollow(Corvane::GameActor* carrier) = 0;
  // A carried hostage set down: the carrier's place, turned to face the other way.
  virtual void CombatSetDownBy(Corvane::GameActor* carrier) {}
  // The game's GameMode (0 co-operative).
  virtual int32_t CombatGameMode() const { return 0; }
  // A turret of the type set down 1.5 ahead, on the network authority only; true when one was made.
  virtual bool CombatPutDownTurret(int32_t turretType) = 0;
  // The map's registered actors (the attacker left out) that the cone holds
  // and that stand in reach (as CombatInReach with range), in the list's
  // order, chosen in one walk under the registry's lock; out is cleared first.
  virtual void CombatStrikeTargets(const StrikeCone& cone, float range, std::vector<Corvane::GameActor*>* out) = 0;
};

// The owner of the runner as a combatant, or null.
ICombatOwner* GetCombatOwner(ActionRunner& runner);

// The combat handlers (row 0 unless named boss).
bool ShootAction(ActionRunner& runner, RunningAction& entry);
bool MeleeAction(ActionRunner& runner, RunningAction& entry);
bool BossMeleeAction(ActionRunner& runner, RunningAction& entry);
bool ChargeAction(ActionRunner& runner, RunningAction& entry);
bool BossChargeAction(ActionRunner& runner, RunningAction& entry);
bool ThrowGrenadeAction(ActionRunner& runner, RunningAction& entry);
bool DieAction(ActionRunner& runner, RunningAction& entry);
bool BossDieAction(ActionRunner& runner, RunningAction& entry);
bool BossSequenceAction(ActionRunner& runner, RunningAction& entry);
bool BossStageAction(ActionRunner& runner, RunningAction& entry);
bool BossAttackAction(ActionRunner& runner, RunningAction& entry);
bool CarryAction(ActionRunner& runner, RunningAction& entry);
bool CarriedAction(ActionRunner& runner, RunningAction& entry);
bool PulledAction(ActionRunner& runner, RunningAction& entry);
bool ReloadAction(ActionRunner& runner, RunningAction& entry);
bool UltraAction(ActionRunner& runner, RunningAction& entry);
bool WarpAction(ActionRunner& runner, RunningAction& entry);

// The charge's strike from the end of its travel along d (ground): on the
// authority, every hostile character and map actor among the map's actors
// within the action's cone and the attacker's reach takes its melee blow.
void ChargeStrike(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, const Corvane::Vector2& d);

// The death animation index for a cause, a fall code, the creature type, the
// animation count and a random number; -1 for none.
int32_t DeathAnimation(int32_t cause, int32_t fall, int32_t creatureType, int32_t count, int32_t random);

// The aim offset of a creature shot's sweep (degrees) at progress w of the firing.
float SweepOffset(float amplitude, float w);
// Whether a tracked direction d lies in front within the ratio |side / along| < limit.
bool WithinTracking(const Corvane::Vector2& forward, const Corvane::Vector2& d, float limit);

}  // namespace Actions
