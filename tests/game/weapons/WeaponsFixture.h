// A small plug-in tree with the sound, weapon and shoot managers and the
// inventory master, for tests of weapon kinds, shots and stocks without the program.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/audio/Sound.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapCharacter.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "game/mapobjects/RestoreLifetimes.h"
#include "game/weapons/Inventory.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "game/weapons/WeaponInstance.h"

namespace WeaponsTest {

// A holder of a given creature type, as characters answer the map.
class Holder : public Corvane::GameActor, public Corvane::IMapCharacter {
  CV_CLASS(Holder, Corvane::GameActor)
  CV_TYPE_NAME("WeaponsTestHolder")
  CV_MASTER(Holder)

 public:
  Corvane::IMapCharacter* AsMapCharacter() override { return this; }
  uint8_t GetCreatureType() const override { return m_uCreatureType; }
  int32_t GetCountedCell() const override { return -1; }
  void SetCountedCell(int32_t) override {}
  void SetKilled() override {}
  void UnregisterFromAI() override {}
  void RequestActions(uint64_t) override {}
  bool MoveOnPhysics(float, float, Corvane::Vector3*) override { return false; }
  Corvane::Vector3 GetOffset() const override { return Corvane::Vector3(0.0f, 0.0f, 0.0f); }
  // Hits are written to the log the test hands in; m_bAbsorb takes them.
  int32_t OnHit(int32_t kind, void* record, int32_t) override {
    if (kind == Corvane::HIT_RADIUS_QUERY) return 0;
    if (m_OnHit) m_OnHit();
    if (m_pLog) {
      m_pLog->push_back({this, kind, record, {}});
      // A detonation's record lives for the call only.
      if (kind == Corvane::HIT_DETONATION) m_pLog->back().explosion = *static_cast<ExplosionRecord*>(record);
    }
    return m_bAbsorb ? 1 : 0;
  }
  struct Hit {
    Holder* pActor;
    int32_t iKind;
    void* pRecord;
    ExplosionRecord explosion;
  };

  uint8_t m_uCreatureType = 5;
  bool m_bAbsorb = false;
  std::vector<Hit>* m_pLog = nullptr;
  std::function<void()> m_OnHit;
};

// A sound back end that keeps what is asked of it: an instance holds its
// voice from a play until a stop, and each pitch re-application is counted.
class RecordingSound : public Corvane::Sound {
  CV_CLASS(RecordingSound, Corvane::Sound)
  CV_MASTER(RecordingSound)

 public:
  void ApplySpeed() override { ++m_uApplied; }
  void PlayInstance(Corvane::SoundInstance* instance, bool loop) override;
  void StopInstance(Corvane::SoundInstance* instance, float) override;
  uint32_t GetAppliedCount() const { return m_uApplied; }

 private:
  uint32_t m_uApplied = 0;
};

class RecordingSoundInstance : public Corvane::SoundInstance {
  CV_CLASS(RecordingSoundInstance, Corvane::SoundInstance)
  CV_MASTER(RecordingSoundInstance)

 public:
  bool IsPlaying() override { return m_bVoice; }
  bool m_bVoice = false;
};

inline void RecordingSound::PlayInstance(Corvane::SoundInstance* instance, bool) {
  if (auto* recording = dynamic_cast<RecordingSoundInstance*>(instance)) recording->m_bVoice = true;
}
inline void RecordingSound::StopInstance(Corvane::SoundInstance* instance, float) {
  if (auto* recording = dynamic_cast<RecordingSoundInstance*>(instance)) recording->m_bVoice = false;
}

class RecordingSoundManager : public Corvane::SoundManager {
  CV_CLASS(RecordingSoundManager, Corvane::SoundManager)

 public:
  void onCreate() override {
    Corvane::RegisterPlugin<RecordingSound>(this);
    Corvane::RegisterPlugin<RecordingSoundInstance>(this);
  }
};

class WeaponTree : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace Corvane;
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Resource>(m_pRoot);
    RegisterPlugin<ResourceInstance>(m_pRoot);
    RegisterPlugin<EntityResource>(m_pRoot);
    RegisterPlugin<EntityResourceInstance>(m_pRoot);
    RegisterPlugin<Entity>(m_pRoot);
    RegisterPlugin<GameActor>(m_pRoot);
    RegisterPlugin<Holder>(m_pRoot);
    m_pSounds = RegisterPlugin<RecordingSoundManager>(m_pRoot);
    m_pWeapons = RegisterPlugin<WeaponManager>(m_pRoot);
    m_pShots = RegisterPlugin<ShootManager>(m_pRoot);
    RegisterPlugin<Inventory>(m_pRoot);
    BuildTypeMatrix();
    m_pSounds->Init();
    m_pWeapons->Init();
    m_pShots->Init();
  }
  void TearDown() override {
    RestoreLifetimes restore;  // after the tree's end, for the tests that follow
    for (WeaponInstance* held : m_aHeld) held->onDetach(nullptr);
    for (Corvane::PluginNode* node : m_aMade) node->Delete();
    m_pShots->ClearAll();
    m_pWeapons->onPreUninit();
    m_pSounds->onPreUninit();
    m_pRoot->Delete();
  }

  Weapon* MakeWeapon(const char* name) {
    return dynamic_cast<Weapon*>(m_pWeapons->GetOrCreate(name, "Weapon"));
  }
  // A weapon of a kind and trigger firing rateOfFire shots a minute over range.
  Weapon* Kind(const char* name, int32_t weaponType, int32_t trigger, float rateOfFire = 200.0f,
               float range = 10.0f) {
    Weapon* weapon = MakeWeapon(name);
    Set(weapon, "WeaponType", Corvane::Variant::Enum(weaponType));
    Set(weapon, "TriggerType", Corvane::Variant::Enum(trigger));
    Set(weapon, "RateOfFire", Corvane::Variant(rateOfFire));
    Set(weapon, "Range", Corvane::Variant(range));
    return weapon;
  }
  RecordingSound* MakeSound(const char* name, float length) {
    auto* sound = dynamic_cast<RecordingSound*>(m_pSounds->GetOrCreate(name, "Sound"));
    if (sound) Corvane::SetProperty(Corvane::Variant(length), sound, "Length");
    return sound;
  }
  static void Set(Corvane::Scriptable* object, const char* name, const Corvane::Variant& value) {
    Corvane::SetProperty(value, object, name);
  }
  static float GetFloat(Corvane::Scriptable* object, const char* name) {
    return Corvane::GetProperty(object, name).ToFloat();
  }
  // A holder at position facing +z (yaw 0), kept until the test ends.
  Holder* MakeHolder(const Corvane::Vector3& position, uint8_t creatureType = 5) {
    auto* holder = dynamic_cast<Holder*>(Corvane::GetPluginByName("WeaponsTestHolder"));
    if (!holder) return nullptr;
    holder->m_uCreatureType = creatureType;
    holder->SetPos(position);
    m_aMade.push_back(holder);
    return holder;
  }
  // An instance of weapon attached to holder, its muzzle at the holder's position.
  WeaponInstance* Hold(Weapon* weapon, Holder* holder) {
    auto* instance = dynamic_cast<WeaponInstance*>(weapon->AcquireInstance());
    if (!instance) return nullptr;
    instance->onAttach(holder);
    instance->SetMuzzle(holder->GetPos());
    instance->SetForward(Corvane::Vector3(0.0f, 0.0f, 1.0f));
    m_aHeld.push_back(instance);
    return instance;
  }

  Corvane::Plugins* m_pRoot = nullptr;
  Corvane::SoundManager* m_pSounds = nullptr;
  WeaponManager* m_pWeapons = nullptr;
  ShootManager* m_pShots = nullptr;
  std::vector<Corvane::PluginNode*> m_aMade;
  std::vector<WeaponInstance*> m_aHeld;
};

}  // namespace WeaponsTest
