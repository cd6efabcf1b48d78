// The demo pistol's muzzle flash in the program as wyx wires it, on the demo
// mission: a shot puts a "ZTemp" effect of the flash's template in the scene,
// which scripts find through gSceneManager, and which leaves within 0.2 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EffectRun.h"
#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/effects/EffectEntity.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

using namespace Corvane;

namespace {

using EffectRun::Global;
using EffectRun::InGame;
using EffectRun::kStep;

// The effects of the current scene spawned from the template of that name.
EffectEntity* FindFlash(const char* templateName) {
  Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
  if (!scene) return nullptr;
  for (Entity* object : scene->GetVolatileObjects())
    if (auto* effect = dynamic_cast<EffectEntity*>(object))
      if (effect->GetTemplateMaster() && effect->GetTemplateMaster()->GetName() == templateName) return effect;
  return nullptr;
}

}  // namespace

TEST(MuzzleFlashRun, APistolShotShowsItsFlashForATenthOfASecond) {
  Application::SetFixedFrameStep(kStep);
  const char* const flashName = "FX/Weapons/PistolFlash";
  Player* player = nullptr;
  WeaponInstance* pistol = nullptr;
  EffectEntity* flash = nullptr;
  std::string name, weaponFlash;
  bool shot = false, beforeShot = true;
  int frame = -1, foundByScript = -1, framesIn = 0, goneFrame = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    Game* game = Game::Get();
    if (frame < 0) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (!player || !player->IsInScene() || !player->GetWeapon()) return true;
      pistol = dynamic_cast<WeaponInstance*>(player->GetWeapon());
      auto* weapon = pistol ? dynamic_cast<Weapon*>(pistol->GetMaster()) : nullptr;
      if (!weapon || !weapon->GetFlashFX()) return false;
      if (PluginNode* master = EffectEntity::TemplateMasterOf(weapon->GetFlashFX())) weaponFlash = master->GetName().c_str();
      beforeShot = FindFlash(flashName) != nullptr;
      pistol->AdvanceClock(10000000);
      shot = pistol->Shoot(player->GetPos() + Vector3(0.0f, 1.0f, 10.0f), 0, 0, false);
      pistol->CeaseFire();
      frame = 0;
      return shot;
    }
    ++frame;
    EffectEntity* now = FindFlash(flashName);
    if (!flash && now) {
      flash = now;
      flash->AddRef();
      name = flash->GetName().c_str();
      CorvaneTest::RunLine(("fxFlashFound = gSceneManager.Find('" + name + "') and 1 or 0").c_str());
      foundByScript = Global("fxFlashFound");
    }
    if (flash && flash->IsInScene()) ++framesIn;
    if (flash && !flash->IsInScene() && goneFrame < 0) goneFrame = frame;
    // Simulated time at the fixed step: the flash must have gone long before.
    return frame < 16;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(flashName, weaponFlash) << "the demo pistol's FlashFX";
  EXPECT_FALSE(beforeShot);
  ASSERT_TRUE(shot);
  ASSERT_NE(flash, nullptr) << "the shot spawned no flash";
  EXPECT_EQ(0u, name.rfind("ZTemp", 0)) << name;
  EXPECT_EQ(0, foundByScript) << "a volatile object is not found by name: " << name;
  EXPECT_GT(framesIn, 0);
  EXPECT_LE(framesIn * EffectRun::kDt, 0.2f) << "in the scene for at most 0.2 s";
  EXPECT_GT(goneFrame, 0) << "the flash leaves the scene";
  if (flash) flash->Release();
}
