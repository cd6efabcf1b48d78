// The ultra shot in the demo mission, through the program's managers: the
// armed creature's fan hurts the three creatures before it, which bleed and
// carry decals (the middle one's second decal on the crate behind it); the
// middle one dies of its wounds and leaves, the last is killed outright; a
// shot at the shooter's hit box hurts the shooter and counts as a miss; and a
// shot owned by the local player's character scores its damage; with the
// shooter gone its hit box leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/GameActorExtension.h"
#include "game/effects/BloodEffects.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

Character* FindCharacter(const char* expression) {
  ScriptManager* scripts = ScriptManager::Get();
  SceneManager* scenes = SceneManager::Get();
  if (!scripts || !scenes || !scenes->GetCurrentScene()) return nullptr;
  Variant name;
  if (!scripts->Evaluate(name, expression, nullptr) || name.GetType() != PT_STRING) return nullptr;
  return dynamic_cast<Character*>(scenes->GetCurrentScene()->Find(name.ToStdString().c_str()));
}

TEST(EngineHostDamage, TheUltraShotWoundsKillsAndBloodiesItsTargets) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  Character* shooter = nullptr;
  Character* middle = nullptr;
  Character* side = nullptr;
  Character* last = nullptr;
  float middleLost = 0.0f;
  bool lossInSteps = true, bled = false, decalOnMiddle = false, decalOnCrate = false;
  bool boxChecked = false, boxMiss = false, scoreChecked = false;
  float boxHurt = 0.0f, boxRise = -1.0f;
  int32_t score = -1;
  uint64_t gameFrame = 0;
  bool shooterKilled = false, boxLeft = false;
  int32_t boneFrames = 0;
  // The targets' ends, read while the run lasts: its end frees them.
  bool middleDead = false, middleInScene = true, lastInScene = true;
  float middleHealth = 1.0f, lastHealth = -1.0f;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the ultra-shot demo's characters in play, shot and struck")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    if (!shooter) {
      shooter = FindCharacter("DemoUltra.shooterName");
      middle = FindCharacter("DemoUltra.targets[1].Name");
      side = FindCharacter("DemoUltra.targets[2].Name");
      last = FindCharacter("DemoUltra.lastName");
      if (!gameFrame) gameFrame = frame;
      // Spawned by the demo's script; they load on the loader's threads.
      if (!shooter || !middle || !side || !last) return true;
      for (Character* c : {shooter, middle, side, last}) c->AddRef();
      return true;
    }
    middleDead = middle->IsDead();
    middleHealth = middle->GetHealth();
    middleInScene = middle->IsInScene();
    lastHealth = last->GetHealth();
    lastInScene = last->IsInScene();
    if (middle->IsInScene()) {
      middleLost = middle->GetMaxHealth() - middle->GetHealth();
      const float steps = middleLost / 25.0f;
      lossInSteps = lossInSteps && std::fabs(steps - std::round(steps)) < 1e-3f;
    }
    for (Entity* object : scene->GetObjects()) {
      if (auto* decal = dynamic_cast<FiredDecal*>(object)) {
        if (std::string(decal->GetName().c_str()).rfind("ZTemp/_decal/", 0) != 0) continue;
        Entity* target = decal->GetProjectionTarget();
        decalOnMiddle = decalOnMiddle || target == middle;
        decalOnCrate = decalOnCrate || (target && std::string(target->GetName().c_str()) == "UltraCrate");
      }
    }
    // Blood is a volatile object of the scene.
    for (Entity* object : scene->GetVolatileObjects())
      if (auto* blood = dynamic_cast<BloodParticle*>(object))
        bled = bled || blood->GetAttached() == middle || blood->GetAttached() == side;
    // The hit box rides on the shooter's spine; a shot at it hurts the shooter.
    auto* box = dynamic_cast<GameActorExtension*>(scene->Find("UltraHitBox"));
    Weapon* gun = WeaponManager::Get() ? WeaponManager::Get()->FindWeapon("Demo/UltraGun") : nullptr;
    // The box follows the spine once the shooter's skeleton has loaded (on a
    // loader thread): from the frame after its bone is first found.
    SkinModelInstance* model = shooter->GetSkinModel();
    const int32_t spine = model ? model->GetBoneId("Bip01 Spine1") : -1;
    Vector3 bonePos;
    Quaternion boneRot;
    const bool boneReady = spine >= 0 && model->GetBoneTransform(spine, bonePos, boneRot);
    boneFrames = boneReady ? boneFrames + 1 : 0;
    if (!boxChecked && box && box->IsInScene() && gun && shooter->IsInScene() && boneFrames > 2) {
      boxChecked = true;
      boxRise = box->GetPos().y - shooter->GetPos().y;
      BulletRecord bullet;
      bullet.pWeapon = gun;
      bullet.vPosition = box->GetPos();
      bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
      const float before = shooter->GetHealth();
      boxMiss = box->OnHit(HIT_SHOT, &bullet, 0) == 0;
      boxHurt = before - shooter->GetHealth();
      bullet.pWeapon = nullptr;
    }
    // A shot owned by the local player's character in slot 0 scores 2 points a unit on creature type 6.
    if (!scoreChecked && gun && side->IsInScene() && side->GetHealth() > 25.0f) {
      scoreChecked = true;
      PlayerSlot& slot = game->GetSlot(0);
      PluginNode* previous = slot.pCharacter;
      const int32_t id = shooter->GetNetworkID(), before = slot.iScore;
      SetProperty(Variant(game->GetLocalPlayerId()), shooter, "NetworkID");
      slot.pCharacter = shooter;
      BulletRecord bullet;
      bullet.pWeapon = gun;
      bullet.vPosition = side->GetPos();
      bullet.vDirection = Vector3(0.0f, 0.0f, 1.0f);
      bullet.iOwnerId = game->GetLocalPlayerId();
      side->OnHit(HIT_SHOT, &bullet, 0);
      bullet.pWeapon = nullptr;
      score = slot.iScore - before;
      slot.pCharacter = previous;
      slot.iScore = before;
      SetProperty(Variant(id), shooter, "NetworkID");
    }
    const bool done = !middle->IsInScene() && !last->IsInScene() && boxChecked && scoreChecked && decalOnCrate;
    if (!done) return true;
    // With its owner gone the hit box leaves by itself.
    if (!shooterKilled) {
      shooterKilled = true;
      shooter->Kill();
      return true;
    }
    boxLeft = !box;
    return !boxLeft;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(shooter, nullptr) << "the mission armed a creature";
  EXPECT_TRUE(lossInSteps) << "the middle one loses the gun's Damage a hit";
  EXPECT_TRUE(bled);
  EXPECT_TRUE(decalOnMiddle) << "a decal on the creature";
  EXPECT_TRUE(decalOnCrate) << "a decal on the crate 3 units behind";
  EXPECT_TRUE(middleDead);
  EXPECT_LE(middleHealth, 0.0f) << "killed by the shots";
  EXPECT_FALSE(middleInScene) << "the body left";
  EXPECT_EQ(lastHealth, 0.0f) << "killed outright";
  EXPECT_FALSE(lastInScene);
  EXPECT_TRUE(boxMiss) << "the hit box never takes the shot itself";
  EXPECT_FLOAT_EQ(boxHurt, 25.0f) << "its owner does";
  EXPECT_GT(boxRise, 0.5f) << "it rides on the spine";
  EXPECT_EQ(score, 50);
  EXPECT_TRUE(boxLeft) << "the hit box leaves with its owner";
  for (Character* c : {shooter, middle, side, last})
    if (c) c->Release();
}

}  // namespace
}  // namespace CorvaneTest
