#include "game/weapons/WeaponServices.h"

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/app/CombatHooks.h"
#include "game/app/GameCharacters.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/PowerUp.h"
#include "game/weapons/ShootManager.h"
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

GameCombat s_Combat;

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
}

void Uninstall() {
  ServiceSlot<IGameShots>::Clear(&s_Combat);
  ServiceSlot<IGamePowerUps>::Clear(&s_Combat);
}

}  // namespace WeaponServices
