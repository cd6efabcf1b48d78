// The weapon instances as the combat actions see them: their values, a shot
// and the cease-fire.
#include "game/weapons/WeaponActionHooks.h"

#include <climits>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/CombatOwner.h"
#include "game/weapons/Inventory.h"
#include "game/characters/PowerUp.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

class ActionWeapons : public Actions::IActionWeapons {
 public:
  bool Describe(PluginNode* node, Actions::WeaponValues* out) override {
    auto* instance = dynamic_cast<WeaponInstance*>(node);
    if (!instance || !out) return false;
    *out = Actions::WeaponValues();
    out->fShotInterval = instance->GetShotInterval();
    out->bReady = instance->IsReadyToFire();
    out->vPosition = instance->GetWorldPosition();
    out->vAimPoint = instance->GetAimPoint();
    out->vShotOrigin = instance->GetShotOrigin();
    out->iShotCounter = instance->GetShotCounter();
    out->iSerial = instance->GetSerial();
    const Vector3& forward = instance->GetForward();
    if (forward.x != 0.0f || forward.z != 0.0f) out->vDirection = Vector2Normalized(Vector2(forward.x, forward.z));
    if (const AmmoStock* stock = instance->GetAmmoStock()) {
      out->iAmmo = stock->iReserve < 0 ? INT_MAX : stock->GetTotal();
      out->bStock = true;
      out->iReserve = stock->iReserve;
      out->iClip = stock->iClip;
      out->iClipSize = stock->iClipSize;
    }
    if (Weapon* weapon = instance->GetWeapon()) {
      out->bResource = true;
      out->iWeaponType = weapon->GetWeaponType();
      out->iClipAmmo = weapon->GetClipAmmo();
      out->iTriggerType = weapon->GetTriggerType();
      out->fReloadTime = weapon->GetReloadTime();
      out->fRange = weapon->GetRange();
      out->fRateOfFire = weapon->GetRateOfFire();
      const char* name = weapon->GetName().c_str();
      out->iPose = std::strcmp(name, "Desert_Eagle") == 0 ? 1 : (std::strcmp(name, "Minigun") == 0 ? 2 : 0);
    }
    return true;
  }
  bool Shoot(PluginNode* node, const Vector3& target, int32_t shotId, bool last) override {
    auto* instance = dynamic_cast<WeaponInstance*>(node);
    return instance && instance->Shoot(target, shotId, 1, last);
  }
  void CeaseFire(PluginNode* node) override {
    if (auto* instance = dynamic_cast<WeaponInstance*>(node)) instance->CeaseFire();
  }
  void Reload(PluginNode* node) override {
    auto* instance = dynamic_cast<WeaponInstance*>(node);
    if (AmmoStock* stock = instance ? instance->GetAmmoStock() : nullptr) stock->Reload();
  }
  void DetonateAt(PluginNode* node, const Vector3& point) override {
    auto* instance = dynamic_cast<WeaponInstance*>(node);
    Weapon* weapon = instance ? instance->GetWeapon() : nullptr;
    if (!weapon) return;
    weapon->Detonate(point, -1);
    // The flash lives the weapon's effect life (5 s).
    weapon->SpawnFlashFX(point, QuaternionIdentity);
  }
  void StartCharging(PluginNode* node, float seconds, const Vector3& point) override {
    if (auto* instance = dynamic_cast<WeaponInstance*>(node)) instance->StartCharging(seconds, point);
  }
  void ResetShotCounter(PluginNode* node) override {
    if (auto* instance = dynamic_cast<WeaponInstance*>(node)) instance->ResetShotCounter();
  }
  bool TakeGrenade(PluginNode* grenade, PluginNode* inventory) override {
    auto* instance = dynamic_cast<WeaponInstance*>(grenade);
    auto* items = dynamic_cast<Inventory*>(inventory);
    if (!instance || !items || items->GetGrenadeCount() <= 0) return false;
    if (!MicrosecondsExceed(static_cast<uint64_t>(instance->GetTimeSinceShot()), instance->GetShotInterval()))
      return false;
    return items->TakeGrenade();
  }
  bool RevengeExplosion(GameActor* actor, const Vector3& point, int32_t owner) override {
    const PowerUp::Powerapeable* powered = PowerUp::Of(actor);
    if (!powered || !(powered->GetActiveMask() >> PowerUp::REVENGE_EXPLOSION & 1u)) return false;
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* revenge = weapons ? weapons->FindWeapon("Player/RevengeExplosion") : nullptr;
    if (!revenge) return false;
    revenge->Detonate(point, owner);
    return true;
  }
  void PlayReloadSound(PluginNode* node, bool play) override {
    auto* instance = dynamic_cast<WeaponInstance*>(node);
    if (!instance) return;
    if (play)
      instance->PlayReloadSound();
    else
      instance->StopReloadSound();
  }
};

ActionWeapons s_ActionWeapons;

}  // namespace

namespace WeaponActionHooks {
void Install() { ServiceSlot<Actions::IActionWeapons>::Set(&s_ActionWeapons); }
void Uninstall() { ServiceSlot<Actions::IActionWeapons>::Clear(&s_ActionWeapons); }
}  // namespace WeaponActionHooks
