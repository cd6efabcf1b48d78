// Sounds the player's own acts set off on the demo mission as wyx wires it,
// heard on a loopback device the test renders: one notch of the wheel changes
// the weapon and plays the new weapon's change sound at the player, and an
// ultra-charge pick-up that leaves the charge short of full plays the charge
// chime. Each sound gets a category of its own whose volume alone is up, so
// the rendered output holds that sound and nothing else.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/audio/Sound.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/app/PlayerSlot.h"
#include "game/audio/AudioLoopback.h"
#include "game/audio/SoundPA.h"
#include "game/audio/paudio/PAudio.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/Player.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::SoundManager;
using Corvane::SoundManagerPA;
using Corvane::SoundPA;
using Corvane::Vector3;

// The change sound the test gives the weapon switched to: a pick-up chime
// nothing else plays on the mission.
constexpr const char* kChange = "audio/weapons/players/grenades/freeze/pickup.ogg";
constexpr const char* kCharge = "audio/characters/players/all/ultra_charge.ogg";
constexpr int32_t kChangeCategory = 5, kChargeCategory = 6;

AudioTest::Loopback& HostLoop() {
  static AudioTest::Loopback loop;
  return loop;
}

PAudio::IDevice* MakeHostLoopback() {
  HostLoop() = AudioTest::Loopback::Open();
  return new PAudio::DeviceAL(HostLoop().device, HostLoop().context);
}

// The game back end on a loopback device, its audio thread's passes the test's.
struct LoopbackSounds {
  LoopbackSounds() {
    SoundManagerPA::SetDeviceMaker(&MakeHostLoopback);
    SoundManagerPA::SetRunAudioThread(false);
  }
  ~LoopbackSounds() {
    SoundManagerPA::SetDeviceMaker(nullptr);
    SoundManagerPA::SetRunAudioThread(true);
  }
};

void RunLua(const std::string& text) {
  if (Corvane::IScriptHost* host = Corvane::GetScriptHost()) host->RunString(text.c_str(), nullptr, 0, 0.0f);
}

SoundPA* FindSound(const char* name) {
  SoundManager* manager = SoundManager::Get();
  return dynamic_cast<SoundPA*>(manager ? manager->Find(name) : nullptr);
}

// Level of both channels over seconds of the device's output.
double Heard(double seconds) {
  const std::vector<float> out = AudioTest::RenderWithPasses(HostLoop(), seconds, [] {
    if (SoundManagerPA* manager = SoundManagerPA::Get())
      if (manager->GetDevice()) manager->GetDevice()->UpdateStreams();
  });
  return std::hypot(AudioTest::Rms(out, 0), AudioTest::Rms(out, 1));
}

// Only category open sounds; sound is filed under it.
void OnlyCategory(int32_t open, const char* sound) {
  std::string line;
  for (int32_t category = 0; category < SoundManager::VOLUME_COUNT; ++category)
    line += "gSoundManager.Volume[" + std::to_string(category) + "] = " + (category == open ? "1 " : "0 ");
  RunLua(line + "gSoundManager.Find('" + sound + "').Category = " + std::to_string(open));
}

float CameraDistance(const Vector3& at) {
  Vector3 camera, forward, up;
  if (!SoundManager::GetCameraFrame(&camera, &forward, &up)) return -1.0f;
  return std::sqrt((at.x - camera.x) * (at.x - camera.x) + (at.y - camera.y) * (at.y - camera.y) +
                   (at.z - camera.z) * (at.z - camera.z));
}

TEST(GameSoundsHost, AWeaponChangeAndAnUltraChargeStepPlayTheirSoundsAtThePlayer) {
  LoopbackSounds sounds;
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, WHEEL, UNPLACED, CHARGE, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0, slotBefore = -1, slotAfter = -1;
  double changeQuiet = -1.0, changeRms = 0.0, plainRms = 0.0, chargeQuiet = -1.0, chargeRms = 0.0;
  float changeDistance = -1.0f, chargeAfter = -1.0f, rolloff = -1.0f;
  bool changeVoiceBefore = true, chargeVoiceBefore = true;
  Player* player = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    // The change sound's load takes wall time: those frames count by the clock only.
    if (!bound.Within(game, 20000, phase != WHEEL)) return false;
    HoldCreatures(game);
    SoundPA* change = FindSound(kChange);
    SoundPA* charge = FindSound(kCharge);
    SoundManagerPA* manager = SoundManagerPA::Get();
    if (!change || !charge || !manager || !manager->GetDevice()) return true;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settled);
        const int32_t next = player ? player->GetNextWeaponSlot() : -1;
        IPlayerWeapons* weapons = GetPlayerWeapons();
        if (next < 0 || !weapons || !player->GetInventory()) return true;
        player->AddRef();
        Corvane::PluginNode* weapon =
            weapons->FindWeapon(weapons->GetSlotWeapon(player->GetInventory(), next));
        if (!weapon) return false;
        Corvane::SetProperty(Corvane::Variant(static_cast<Corvane::Scriptable*>(change)), weapon, "ChangeSound");
        OnlyCategory(kChangeCategory, kChange);
        changeQuiet = Heard(0.2);
        changeVoiceBefore = !change->GetVoices().empty();
        slotBefore = player->GetCurrentWeaponSlot();
        PushWheel(1);
        waiting = "the weapon change and its sound";
        phase = WHEEL;
        return true;
      }
      case WHEEL:
        // A sound still loading plays once it has loaded.
        if (player->GetCurrentWeaponSlot() == slotBefore || change->GetVoices().empty()) return true;
        slotAfter = player->GetCurrentWeaponSlot();
        changeDistance = CameraDistance(player->GetPos());
        if (Corvane::SoundManager* sounds = Corvane::SoundManager::Get()) rolloff = sounds->GetRolloffFactor();
        changeRms = Heard(0.5);
        Heard(0.5);
        change->Play(false);
        waiting = "the change sound played unplaced";
        phase = UNPLACED;
        return true;
      case UNPLACED: {
        if (change->GetVoices().empty()) return true;
        plainRms = Heard(0.5);
        Heard(0.5);
        OnlyCategory(kChargeCategory, kCharge);
        chargeQuiet = Heard(0.2);
        chargeVoiceBefore = !charge->GetVoices().empty();
        const Vector3 p = player->GetPos();
        RunLua("gGame.SpawnDrop(Vector3(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " +
               std::to_string(p.z) + "), 'UltraCharge', 0, 10)");
        waiting = "the ultra-charge pick-up and its chime";
        phase = CHARGE;
        return true;
      }
      case CHARGE:
        if (charge->GetVoices().empty()) return true;
        chargeAfter = game->GetSlot(0).fUltraCharge;
        chargeRms = Heard(0.5);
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
  EXPECT_NE(slotAfter, slotBefore) << "the wheel changed the weapon";
  EXPECT_FALSE(changeVoiceBefore);
  EXPECT_LT(changeQuiet, 1e-4) << "nothing sounds before the change";
  EXPECT_GT(changeRms, 1e-3) << "the change sound is heard";
  // Placed at the player: as much softer than unplaced as its distance from
  // the camera says (inverse distance from 1 m at the game's roll-off).
  EXPECT_FLOAT_EQ(rolloff, 0.2f) << "the game's roll-off";
  const double placedGain = 1.0 / (1.0 + rolloff * (changeDistance - 1.0));
  ASSERT_GT(changeDistance, 2.0f) << "the camera stands off the player";
  ASSERT_GT(plainRms, 1e-3);
  EXPECT_NEAR(20.0 * std::log10(changeRms / plainRms), 20.0 * std::log10(placedGain), 1.5)
      << "the change sound " << changeDistance << " m from the camera";
  EXPECT_FALSE(chargeVoiceBefore);
  EXPECT_LT(chargeQuiet, 1e-4) << "nothing sounds before the pick-up";
  EXPECT_FLOAT_EQ(chargeAfter, 10.0f) << "one step short of a full charge";
  EXPECT_GT(chargeRms, 1e-3) << "the charge chime is heard";
  std::printf("change sound %.1f m from the camera: %.2f dB under unplaced (expected %.2f dB); charge chime rms %.4f\n",
              changeDistance, 20.0 * std::log10(changeRms / plainRms), 20.0 * std::log10(placedGain), chargeRms);
  if (player) player->Release();
}

// A Desert_Eagle bullet that strikes a creature: the pistol has an impact
// sound and no damage effect, and the hit is heard all the same.
TEST(GameSoundsHost, ADesertEagleHitOnACreaturePlaysItsImpactSound) {
  constexpr int32_t kImpactCategory = 7;
  LoopbackSounds sounds;
  HostOptions options = NullProgramOptions();
  RunBound bound;
  enum Phase { SETTLE, ENTER, HEARD, DONE } phase = SETTLE;
  const char* waiting = "the settled player";
  int32_t settled = 0;
  double quiet = -1.0, rms = 0.0;
  float lost = 0.0f;
  bool voiceBefore = true, absorbed = false;
  Character* creature = nullptr;
  ::Weapon* eagle = nullptr;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 20000, phase != HEARD)) return false;
    HoldCreatures(game);
    SoundPA* impact = FindSound("Demo/Impact");
    SoundManagerPA* manager = SoundManagerPA::Get();
    if (!impact || !manager || !manager->GetDevice()) return true;
    switch (phase) {
      case SETTLE: {
        Player* player = SettledPlayer(game, &settled);
        if (!player) return true;
        eagle = ::WeaponManager::Get() ? ::WeaponManager::Get()->FindWeapon("Desert_Eagle") : nullptr;
        if (!eagle || !eagle->GetImpactSound() || eagle->GetDamageFX()) return false;
        const Vector3 p = player->GetPos();
        creature = dynamic_cast<Character*>(game->SpawnCreature(Corvane::Vector2(p.x + 4.0f, p.z), 0.0f, 5, 0, 0));
        if (!creature) return false;
        creature->AddRef();
        waiting = "the creature in the scene";
        phase = ENTER;
        return true;
      }
      case ENTER: {
        if (!creature->IsInScene()) return true;
        OnlyCategory(kImpactCategory, "Demo/Impact");
        quiet = Heard(0.2);
        voiceBefore = !impact->GetVoices().empty();
        auto* player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
        ::BulletRecord bullet;
        bullet.pWeapon = eagle;
        bullet.vPosition = creature->GetPos() + Vector3(0.0f, 1.0f, 0.0f);
        bullet.vDirection = Vector3(1.0f, 0.0f, 0.0f);
        bullet.iOwnerId = player ? player->GetNetworkID() : -1;
        const float before = creature->GetHealth();
        absorbed = creature->OnHit(Corvane::HIT_SHOT, &bullet, 0) != 0;
        lost = before - creature->GetHealth();
        bullet.pWeapon = nullptr;
        waiting = "the impact sound";
        phase = HEARD;
        return true;
      }
      case HEARD:
        // A sound still loading plays once it has loaded.
        if (impact->GetVoices().empty()) return true;
        rms = Heard(0.3);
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
  EXPECT_TRUE(absorbed) << "the creature takes the shot and shows its impact itself";
  EXPECT_GT(lost, 0.0f);
  EXPECT_FALSE(voiceBefore);
  EXPECT_LT(quiet, 1e-4) << "nothing sounds before the hit";
  EXPECT_GT(rms, 1e-3) << "the impact sound is heard";
  if (creature) creature->Release();
}

}  // namespace
}  // namespace CorvaneTest
