#include "game/weapons/WeaponServices.h"

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/app/CombatHooks.h"
#include "game/app/GameCharacters.h"
#include "game/characters/Damage.h"
#include "engine/resources/GameActor.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/PowerUp.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/WeaponActionHooks.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

class GameCombat : public IGameShots, public IGamePowerUps {
 public:
  void ClearShots() override {
    if (ShootManager* shots = ShootManager::Get()) shots->ClearAll();
  }
  void LoadPowerUps(const Struct& table) override { PowerUp::LoadPowerUps(table); }
};

// Reads the hit records the shoot manager passes to OnHit.
class WeaponHits : public IWeaponHits {
 public:
  bool DescribeHit(int32_t kind, void* record, WeaponHit* out) override {
    if (!record || !out) return false;
    if (kind == HIT_SHOT) {
      const BulletRecord* bullet = static_cast<const BulletRecord*>(record);
      if (!bullet->pWeapon) return false;
      out->weapon = bullet->pWeapon->GetDamageValues();
      out->vPoint = bullet->vPosition;
      out->vDirection = bullet->vDirection;
      out->iAttackerId = bullet->iOwnerId;
      return true;
    }
    // Detonations, beams, mesh bullets and area shots come with their records.
    return false;
  }
};

GameCombat s_Combat;
WeaponHits s_Hits;

}  // namespace

namespace WeaponServices {

void Register(Plugins* root) {
  RegisterPlugin<ShootManager>(root);
  RegisterPlugin<WeaponManager>(root);
  RegisterPlugin<Inventory>(root);
  Install();
}

void Install() {
  SetGameShots(&s_Combat);
  ServiceSlot<IGamePowerUps>::Set(&s_Combat);
  ServiceSlot<IWeaponHits>::Set(&s_Hits);
  WeaponActionHooks::Install();
}

void Uninstall() {
  ServiceSlot<IGameShots>::Clear(&s_Combat);
  ServiceSlot<IGamePowerUps>::Clear(&s_Combat);
  ServiceSlot<IWeaponHits>::Clear(&s_Hits);
  WeaponActionHooks::Uninstall();
}

}  // namespace WeaponServices
