// Effect templates in the program as wyx wires it, on the demo mission: one
// prototype per template, the life and start flag of plain templates, the
// effect's own name, scripted templates and their bound, the demo's effects
// with their particles, trails and sound, and spot-light templates' values.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "EffectRun.h"
#include "host/Waits.h"
#include "ProgramRun.h"
#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/XML.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/resources/Light.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/effects/EffectEntity.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredTrails.h"
#include "game/effects/SpotLight.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

using EffectRun::Global;
using EffectRun::InGame;
using EffectRun::kDt;
using EffectRun::kStep;

EffectEntityTemplate* MakeTemplate(const char* name) {
  UserDataManager* userData = UserDataManager::Get();
  return userData ? dynamic_cast<EffectEntityTemplate*>(userData->GetOrCreate(name, "EffectEntityTemplate")) : nullptr;
}

EffectEntity* Spawn(Resource* effectTemplate, const char* name) {
  EffectEntity* effect = EffectEntity::CreateFromTemplate(effectTemplate, name);
  if (effect) effect->AddRef();
  return effect;
}

// OpenAL Soft's wave back end, chosen by an ALSOFT_CONF file, records what
// plays into out.wav in a folder of the run's own; both go at the end.
struct WaveOutput {
  std::string dir, wave, conf;
  WaveOutput() {
    dir = std::filesystem::temp_directory_path() / ("corvane-fx-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    wave = dir + "/out.wav";
    conf = dir + "/alsoft.conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\n[wave]\nfile = " << wave << "\n";
    setenv("ALSOFT_CONF", conf.c_str(), 1);
    unsetenv("ALSOFT_DRIVERS");  // the file's back end, not the tests' default
  }
  ~WaveOutput() {
    unsetenv("ALSOFT_CONF");
    std::error_code error;
    std::filesystem::remove_all(dir, error);
  }
  // The bytes written so far, header included.
  size_t Written() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(wave, error);
    return error ? 0 : size_t(size);
  }
  // 16-bit samples louder than 1000 from byte from (past the header) to to.
  size_t Loud(size_t from = 0, size_t to = SIZE_MAX) const {
    std::ifstream in(wave, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t loud = 0;
    for (size_t b = std::max<size_t>(from, 44) & ~size_t(1); b + 1 < bytes.size() && b + 1 < to; b += 2) {
      const int16_t sample = int16_t(uint8_t(bytes[b]) | (uint8_t(bytes[b + 1]) << 8));
      loud += sample > 1000 || sample < -1000;
    }
    return loud;
  }
};

struct Spawned {
  EffectEntity* effect = nullptr;
  std::string name, typeName;
  float totalLife = 0.0f;
  bool active = false;
  bool goneAtEnd = false;
  bool inSceneBeforeEnd = false;
};

}  // namespace

TEST(EffectTemplateRun, PrototypesLivesStartFlagsNamesAndScripts) {
  Application::SetFixedFrameStep(kStep);
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture capture;
  EffectEntityTemplate *lived = nullptr, *waiting = nullptr, *scripted = nullptr, *huge = nullptr, *bound = nullptr;
  Spawned first, second, idle, script, stopped, tooLong, fits;
  uint32_t prototypesBefore = 0, prototypesAfter = 0;
  EffectEntity *prototypeOne = nullptr, *prototypeTwo = nullptr;
  bool prototypeInScene = true;
  bool idleActiveAfterTest = false, slotOnBeforeHalf = true, slotOnAfterHalf = false;
  int frame = -1, endsAtEnd = -1, endsAfter = -1, boundRan = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (frame < 0) {
      CorvaneTest::RunLine("fxTplEnded = 0; fxTplBound = 0");
      LightManager* lights = LightManager::Get();
      Resource* torch = lights ? lights->Find("Demo/Torch") : nullptr;
      lived = MakeTemplate("Test/Tpl/Lived");
      waiting = MakeTemplate("Test/Tpl/Waiting");
      scripted = MakeTemplate("Test/Tpl/Scripted");
      huge = MakeTemplate("Test/Tpl/Huge");
      bound = MakeTemplate("Test/Tpl/Bound");
      if (!torch || !lived || !waiting || !scripted || !huge || !bound) return false;
      SetProperty(Variant(2.0f), lived, "LifeTime");
      SetProperty(Variant(static_cast<Scriptable*>(torch)), lived, "Resource", 9);
      SetProperty(Variant(0.5f), lived, "StartTime", 9);
      SetProperty(Variant(false), waiting, "StartEnabled");
      SetProperty(Variant(int32_t(2)), scripted, "Version");
      SetProperty(Variant("TotalLifeTime = 1; OnEnd = 'fxTplEnded = fxTplEnded + 1'"), scripted, "Data");
      SetProperty(Variant(int32_t(2)), huge, "Version");
      SetProperty(Variant(("fxTplBound = 2 --" + std::string(16384 - 17, 'x')).c_str()), huge, "Data");
      SetProperty(Variant(int32_t(2)), bound, "Version");
      SetProperty(Variant(("fxTplBound = 1 --" + std::string(16383 - 17, 'x')).c_str()), bound, "Data");
      prototypesBefore = EffectEntityTemplate::GetPrototypeCount();
      first.effect = Spawn(lived, "Test/First");
      prototypeOne = EffectEntityTemplate::FindPrototype(lived);
      second.effect = Spawn(lived, "Test/Second");
      prototypeTwo = EffectEntityTemplate::FindPrototype(lived);
      idle.effect = Spawn(waiting, "Test/Idle");
      script.effect = Spawn(scripted, "Test/Script");
      stopped.effect = Spawn(scripted, "Test/Stopped");
      tooLong.effect = Spawn(huge, "Test/Huge");
      fits.effect = Spawn(bound, "Test/Bound");
      prototypesAfter = EffectEntityTemplate::GetPrototypeCount();
      for (Spawned* s : {&first, &second, &idle, &script, &stopped, &tooLong, &fits}) {
        if (!s->effect) return false;
        s->name = s->effect->GetName().c_str();
        s->typeName = s->effect->GetTypeNameString().c_str();
        s->totalLife = s->effect->GetTotalLifeTime();
        s->active = s->effect->IsEffectActive();
      }
      boundRan = Global("fxTplBound");
      frame = 0;
      return true;
    }
    ++frame;
    auto* light = dynamic_cast<LightInstance*>(first.effect->GetResource(9));
    if (frame == 15) slotOnBeforeHalf = light && light->IsEnabled();
    if (frame == 17) slotOnAfterHalf = light && light->IsEnabled();
    if (frame == 8) stopped.effect->StopEffect(0.25f);
    if (frame == 32 * 2 - 4) first.inSceneBeforeEnd = first.effect->IsInScene();
    if (frame == 32 * 2 + 2) {
      first.goneAtEnd = !first.effect->IsInScene();
      second.goneAtEnd = !second.effect->IsInScene();
      endsAtEnd = Global("fxTplEnded");
      idle.effect->SetTestValue(true);
      idleActiveAfterTest = idle.effect->IsEffectActive();
    }
    if (frame < 32 * 3 + 8) return true;
    endsAfter = Global("fxTplEnded");
    prototypeInScene = prototypeOne && prototypeOne->IsInScene();
    return false;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_NE(first.effect, nullptr);
  EXPECT_EQ(prototypesBefore + 5, prototypesAfter) << "one prototype per template";
  EXPECT_NE(prototypeOne, nullptr);
  EXPECT_EQ(prototypeOne, prototypeTwo) << "the second spawn uses the first one's prototype";
  EXPECT_NE(prototypeOne, first.effect);
  // Read while the run lasted: its end freed the prototype.
  EXPECT_FALSE(prototypeInScene) << "a prototype never enters a scene";
  // Plain templates: the life reaches each spawned effect, which ends.
  EXPECT_FLOAT_EQ(2.0f, first.totalLife);
  EXPECT_FLOAT_EQ(2.0f, second.totalLife);
  EXPECT_TRUE(first.inSceneBeforeEnd);
  EXPECT_TRUE(first.goneAtEnd) << "a plain template's life ends its effects";
  EXPECT_TRUE(second.goneAtEnd);
  EXPECT_FALSE(slotOnBeforeHalf) << "slot 9 waits for its start time";
  EXPECT_TRUE(slotOnAfterHalf);
  // The effect keeps the name it was given and its class.
  EXPECT_EQ(0u, first.name.rfind("ZTempTest/First/", 0)) << first.name;
  EXPECT_EQ("EffectEntity", first.typeName);
  EXPECT_TRUE(first.active);
  EXPECT_FALSE(idle.active) << "StartEnabled false: the effect waits for its restart";
  EXPECT_TRUE(idleActiveAfterTest);
  // Scripted templates.
  EXPECT_FLOAT_EQ(1.0f, script.totalLife);
  EXPECT_EQ(2, endsAtEnd) << "OnEnd once for the lived and the stopped effect";
  EXPECT_EQ(2, endsAfter) << "and never again";
  EXPECT_EQ(1, boundRan) << "16,383 characters run; 16,384 are refused";
  EXPECT_GT(capture.CountContaining("Test/Tpl/Huge", LOG_ERROR), 0u) << "the refusal names the template";
  for (Spawned* s : {&first, &second, &idle, &script, &stopped, &tooLong, &fits})
    if (s->effect) s->effect->Release();
}

// The demo's templates: the pistol's flash lives a tenth of a second with its
// sparks; the barrels' explosion throws particles, embers with trails, and
// plays its sound; the shed's fire burns with flames.
TEST(EffectTemplateRun, TheDemoEffectsCarryParticlesTrailsAndSound) {
  // OpenAL Soft writes what plays to a wave file.
  const WaveOutput output;
  Application::SetFixedFrameStep(kStep);
  EffectEntity *flash = nullptr, *blast = nullptr, *fire = nullptr;
  std::vector<EffectEntity*> warm;
  CorvaneTest::WaitLimit emberWait(std::chrono::seconds(40));
  int frame = -1, burstFrame = -1, trailFrame = -1;
  uint32_t loadDelay = 0;
  uint32_t sparks = 0, debris = 0, flames = 0, embersFlown = 0;
  int embersWithTrails = 0, trailPoints = 0;
  bool flashIn = false, flashGone = false, soundPlayed = false, embersDied = false;
  // Live embers, and those whose effect holds a loaded trail that has recorded a point.
  auto countEmbers = [](FiredParticleInstance* embers, uint32_t* live, int* carrying, int* points) {
    *live = embers ? embers->GetLiveCount() : 0;
    *carrying = 0;
    if (points) *points = 0;
    for (int32_t i = 0; embers && i < embers->GetSlotCount(); ++i) {
      EffectEntity* ember = embers->IsAlive(i) ? embers->GetParticleEffect(i) : nullptr;
      auto* trail = ember ? dynamic_cast<FiredTrailsInstance*>(ember->GetResource(0)) : nullptr;
      if (!trail || !trail->IsLoaded()) continue;
      int recorded = 0;
      for (int32_t k = 0; k < trail->GetRingSize(); ++k) recorded += trail->GetPoint(k).life > 0.0f;
      *carrying += recorded > 0;
      if (points) *points += recorded;
    }
  };
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    UserDataManager* userData = UserDataManager::Get();
    const char* const names[3] = {"FX/Weapons/PistolFlash", "FX/BarrelExplosion", "FX/MapActorFire"};
    if (warm.empty()) {
      // A first set loads what the effects hold; the measured set spawns after.
      for (const char* name : names) warm.push_back(Spawn(userData->Find(name), "FX/Warm"));
      for (EffectEntity* e : warm)
        if (!e) return false;
      return true;
    }
    if (frame < 0) {
      for (EffectEntity* e : warm)
        for (uint32_t k = 0; k < EffectEntity::RESOURCE_SLOTS; ++k)
          if (auto* r = dynamic_cast<ResourceInstance*>(e->GetResource(k)); r && !r->IsLoaded()) return true;
      if (!flash) {
        flash = Spawn(userData->Find(names[0]), "FX/FlashFX");
        blast = Spawn(userData->Find(names[1]), "FX/Blast");
        fire = Spawn(userData->Find(names[2]), "FX/Fire");
        if (!flash || !blast || !fire) return false;
        // Their lives would pass while they load.
        for (EffectEntity* e : {flash, blast, fire}) e->SetKeepAfterEnd(true);
      }
      // Their instances load on the loader's threads; the clocks start once they have.
      for (EffectEntity* e : {flash, blast, fire})
        for (uint32_t k = 0; k < EffectEntity::RESOURCE_SLOTS; ++k)
          if (auto* r = dynamic_cast<ResourceInstance*>(e->GetResource(k)); r && !r->IsLoaded()) return true;
      // The debris and embers thrown while they loaded die first: the measured bursts start from none.
      for (uint32_t k : {1u, 2u})
        if (auto* p = dynamic_cast<FiredParticleInstance*>(blast->GetResource(k)); !p || p->GetLiveCount() > 0)
          return true;
      // A slow loader: what the embers carry must not wait for it.
      if (ResourceLoader* loader = ResourceLoader::Get()) {
        loadDelay = loader->GetLoadDelay();
        loader->SetLoadDelay(50);
      }
      for (EffectEntity* e : {flash, blast, fire}) {
        e->SetKeepAfterEnd(false);
        e->SetTestValue(true);
      }
      frame = 0;
      return true;
    }
    ++frame;
    if (frame <= 2) {
      // The slot's instance holds a voice once it plays.
      auto* sound = dynamic_cast<SoundInstance*>(blast->GetResource(3));
      soundPlayed = soundPlayed || (sound && sound->IsPlaying());
    }
    if (frame == 2) {
      flashIn = flash->IsInScene();
      if (auto* p = dynamic_cast<FiredParticleInstance*>(flash->GetResource(1))) sparks = p->GetLiveCount();
    }
    if (frame == 7) flashGone = !flash->IsInScene();
    if (frame == 10) {
      if (auto* p = dynamic_cast<FiredParticleInstance*>(blast->GetResource(1))) debris = p->GetLiveCount();
      if (auto* p = dynamic_cast<FiredParticleInstance*>(fire->GetResource(2))) flames = p->GetLiveCount();
    }
    // The embers fly from the first frame; each carries an effect whose trail records its flight.
    auto* embers = dynamic_cast<FiredParticleInstance*>(blast->GetResource(2));
    uint32_t live = 0;
    int carrying = 0;
    if (trailFrame < 0) {
      countEmbers(embers, &live, &carrying, nullptr);
      embersFlown = std::max(embersFlown, live);
      if (burstFrame < 0 && live > 0) burstFrame = frame;
      if (carrying == 0) {
        // Once the embers have flown and died, no ember can carry a trail any more.
        if (embersFlown > 0 && live == 0) {
          embersDied = true;
          return frame < 10;
        }
        return emberWait.Waiting("an ember carrying a trail") || frame < 10;
      }
      trailFrame = frame;
      embersWithTrails = carrying;
    }
    if (frame < std::max(trailFrame + 4, 10)) return true;
    countEmbers(embers, &live, &carrying, &trailPoints);
    if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetLoadDelay(loadDelay);
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_GT(output.Loud(), 100u) << "the explosion is heard in " << output.wave;
  ASSERT_NE(flash, nullptr);
  EXPECT_TRUE(flashIn);
  EXPECT_GT(sparks, 0u) << "the muzzle flash's sparks";
  EXPECT_TRUE(flashGone) << "the flash lives 0.1 s";
  EXPECT_TRUE(soundPlayed) << "the explosion's sound slot plays";
  EXPECT_GT(debris, 100u);
  EXPECT_GT(flames, 5u) << "the shed's fire";
  EXPECT_FALSE(embersDied) << "the embers died before one carried a trail";
  EXPECT_EQ(10u, embersFlown) << "the burst of embers";
  ASSERT_GT(trailFrame, 0) << "no ember carried a trail";
  EXPECT_LE(trailFrame - burstFrame, 2) << "the embers' trails record from their first frames";
  EXPECT_EQ(int(embersFlown), embersWithTrails) << "each ember carries an effect with a trail";
  EXPECT_GT(trailPoints, 2 * embersWithTrails) << "the embers' trails record points as they fly";
  for (EffectEntity* e : {flash, blast, fire})
    if (e) e->Release();
  for (EffectEntity* e : warm)
    if (e) e->Release();
}

// The demo's barrel takes two pistol shots' damage (the damage rule of a hit)
// and explodes: its explosion effect comes from the barrel's blast, plays
// its sound slot, and the sound lands in out.wav after the shots, which
// stayed quiet.
TEST(EffectTemplateRun, AShotBarrelsExplosionIsHeardInTheWave) {
  const WaveOutput output;
  Application::SetFixedFrameStep(kStep);
  MapActor* barrel = nullptr;
  EffectEntity* blast = nullptr;
  // quietUntil: what the mixer had written at the last frame before the blast;
  // the blast's own first frames may be written before exploded is read.
  size_t firstShot = 0, quietUntil = 0, exploded = 0;
  int shots = 0, frame = 0;
  bool soundPlayed = false, spotLit = false, barrelExploded = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    if (!barrel) {
      barrel = dynamic_cast<MapActor*>(scene ? scene->Find("barrel01") : nullptr);
      if (!barrel) return false;
      barrel->AddRef();
      return true;
    }
    barrelExploded = barrel->HasExploded();
    if (!barrelExploded) {
      Weapon* pistol = WeaponManager::Get()->FindWeapon("Desert_Eagle");
      if (!pistol) return false;
      // A hit a frame at the barrel's middle until its countdown runs.
      if (shots == 0) firstShot = output.Written();
      quietUntil = output.Written();
      if (barrel->GetExplodeCountdown() == MapActor::NO_COUNTDOWN) {
        const Vector3 at = barrel->GetPos() + Vector3(0.0f, 0.6f, 0.0f);
        barrel->TakeDamage(pistol->GetDamage(), at, 1.0f, -1, false, false);
        ++shots;
      }
      return shots < 20;
    }
    if (!blast) {
      exploded = output.Written();
      // The explosion effect, spawned at the barrel by its blast weapon.
      Resource* explosion = UserDataManager::Get()->Find("FX/BarrelExplosion");
      // A volatile object of the scene, as every spawned effect.
      for (Entity* object : scene->GetVolatileObjects())
        if (auto* e = dynamic_cast<EffectEntity*>(object); e && e->GetTemplateMaster() == explosion && e->IsInScene())
          blast = e;
      if (!blast) return frame++ < 8;
      blast->AddRef();
      frame = 0;
    }
    auto* sound = dynamic_cast<SoundInstance*>(blast->GetResource(3));
    soundPlayed = soundPlayed || (sound && sound->IsPlaying());
    // Its spot light slot: a spot light of the flash's template, shining down.
    Resource* flash = UserDataManager::Get()->Find("FX/SpotLight/BarrelFlash");
    for (Entity* object : scene->GetVolatileObjects())
      if (auto* spot = dynamic_cast<SpotLight*>(object); spot && spot->GetTemplateMaster() == flash && spot->IsInScene())
        spotLit = spotLit || (spot->GetLightInstance() && spot->GetPos().y > barrel->GetPos().y + 3.0f);
    // A second of the game after the blast, and the sound written by the mixer's own clock.
    return ++frame < 32 || (output.Written() < exploded + 44100 * 2 && frame < 32 * 20);
  });
  Application::SetFixedFrameStep(0);
  ASSERT_NE(barrel, nullptr) << "the demo mission holds barrel01";
  // Read while the run lasted: its end freed the barrel.
  EXPECT_TRUE(barrelExploded) << shots << " shots";
  ASSERT_NE(blast, nullptr) << "the explosion effect in the scene";
  EXPECT_TRUE(soundPlayed) << "the explosion's sound slot plays";
  EXPECT_TRUE(spotLit) << "the explosion's spot light shines from above the barrel";
  // On a fast machine the shots and the blast can all fall within one block of the mixer's output.
  ASSERT_GE(quietUntil, firstShot);
  EXPECT_LT(output.Loud(firstShot, quietUntil), 20u) << "the shots are silent";
  EXPECT_GT(output.Loud(exploded), 100u) << "the explosion is heard in " << output.wave;
  barrel->Release();
  if (blast) blast->Release();
}

// Particles that carry effects, with nothing loaded before: each particle's
// effect holds its template's trail, loaded, from the particle's first frames.
TEST(EffectTemplateRun, CarriedEffectsHoldTheirTemplatesResourcesFromTheFirstFrames) {
  Application::SetFixedFrameStep(kStep);
  CorvaneTest::WaitLimit flying(std::chrono::seconds(40));
  EffectEntity* carrier = nullptr;
  int frame = 0, liveFrame = -1, readyFrame = -1;
  uint32_t live = 0;
  int carrying = 0;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (!carrier) {
      ParticleManager* particles = ParticleManager::Get();
      if (!particles) return false;
      Resource* trail = particles->GetOrCreate("Test/Carried/Trail", "FiredTrails");
      EffectEntityTemplate* carried = MakeTemplate("Test/Tpl/Carried");
      Resource* system = particles->GetOrCreate("Test/Carried/System", "FiredParticle");
      EffectEntityTemplate* shown = MakeTemplate("Test/Tpl/Shown");
      if (!trail || !carried || !system || !shown) return false;
      SetProperty(Variant(static_cast<Scriptable*>(trail)), carried, "Resource", 0);
      SetProperty(Variant(static_cast<Scriptable*>(carried)), system, "MeshEffect");
      SetProperty(Variant(0.0f), system, "EmitRate");
      SetProperty(Variant(int32_t(4)), system, "MaxParticles");
      SetProperty(Variant(Vector2(5.0f, 5.0f)), system, "LifeTime");
      SetProperty(Variant(Vector3(0.0f, 4.0f, 0.0f)), system, "InitialSpeed");
      SetProperty(Variant(static_cast<Scriptable*>(system)), shown, "Resource", 0);
      carrier = Spawn(shown, "Test/Carrier");
      return carrier != nullptr;
    }
    ++frame;
    if (!carrier->IsInScene()) return false;
    auto* particles = dynamic_cast<FiredParticleInstance*>(carrier->GetResource(0));
    live = particles ? particles->GetLiveCount() : 0;
    carrying = 0;
    for (int32_t i = 0; particles && i < particles->GetSlotCount(); ++i) {
      EffectEntity* effect = particles->IsAlive(i) ? particles->GetParticleEffect(i) : nullptr;
      auto* trail = effect ? dynamic_cast<FiredTrailsInstance*>(effect->GetResource(0)) : nullptr;
      carrying += trail && trail->IsLoaded();
    }
    if (liveFrame < 0) {
      if (live == 0) return flying.Waiting("the carried particles to fly");
      liveFrame = frame;
    }
    if (readyFrame < 0 && live == 4 && carrying == 4) readyFrame = frame;
    return frame < liveFrame + 4;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_NE(carrier, nullptr);
  ASSERT_GT(liveFrame, 0) << "the particles never flew";
  EXPECT_EQ(4u, live);
  EXPECT_EQ(4, carrying) << "each particle carries an effect with its loaded trail";
  EXPECT_GT(readyFrame, 0);
  EXPECT_LE(readyFrame - liveFrame, 2) << "from the particles' first frames";
  carrier->Release();
}

// A template placed on an entity spawns an effect that follows it and goes
// when the template leaves; precaching builds every template's prototype;
// the script method CreateGroundMesh and the hits an effect answers.
TEST(EffectTemplateRun, TemplateInstancesPrecacheGroundMeshesAndHits) {
  Application::SetFixedFrameStep(kStep);
  Entity* carrier = nullptr;
  EffectEntity *follower = nullptr, *sphere = nullptr, *plain = nullptr;
  Vector3 followerAt(-1, -1, -1);
  bool followerGone = false, barrelPrototype = false, scriptedPrototype = false;
  std::string groundName;
  Vector2 groundSize;
  float groundLife = 0.0f, radius = -1.0f;
  bool groundMaterial = false, shortCallMadeNothing = false;
  int32_t plainRadius = -1, meshBulletWithoutWeapon = -1;
  int frame = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    SceneManager* scenes = SceneManager::Get();
    UserDataManager* userData = UserDataManager::Get();
    if (frame < 0) {
      EffectEntityTemplate::PrecacheAll();
      barrelPrototype = EffectEntityTemplate::FindPrototype(
                            dynamic_cast<EffectEntityTemplate*>(userData->Find("FX/BarrelExplosion"))) != nullptr;
      scriptedPrototype = EffectEntityTemplate::FindPrototype(
                              dynamic_cast<EffectEntityTemplate*>(userData->Find("FX/Demo/Scripted"))) != nullptr;
      carrier = scenes->CreateByTypeName("Actor", "Test/Carrier", "");
      auto* shield = MakeTemplate("Test/Tpl/SphericalShield");
      sphere = Spawn(shield, "Test/Sphere");
      plain = Spawn(MakeTemplate("Test/Tpl/Plain"), "Test/Plain");
      if (!carrier || !sphere || !plain) return false;
      carrier->AddRef();
      carrier->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
      carrier->SetPos(Vector3(3.0f, 0.0f, 4.0f));
      SetProperty(Variant(static_cast<Scriptable*>(userData->Find("FX/MapActorFire"))), carrier, "Resource", 2);
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == 2) {
      auto* instance = dynamic_cast<EffectEntityTemplateInstance*>(dynamic_cast<PluginNode*>(
          ReadProperty(*carrier->FindProperty("Resource"), carrier, 2).ToObject()));
      follower = instance ? instance->GetEffect() : nullptr;
      if (!follower) return false;
      follower->AddRef();
      carrier->SetPos(Vector3(-2.0f, 0.0f, 6.0f));
      // Ground meshes: too few arguments make none.
      const size_t before = scenes->GetMainScene()->GetAddQueueSize();
      ScriptManager::Get()->RunString("this.CreateGroundMesh('Demo/Grey', Vector2(2, 3))", plain, 0, 0.0f);
      shortCallMadeNothing = scenes->GetMainScene()->GetAddQueueSize() == before;
      ScriptManager::Get()->RunString("this.CreateGroundMesh('Demo/Grey', Vector2(2, 3), 4)", plain, 0, 0.0f);
      groundName = std::string(plain->GetName().c_str()) + "_gm";
      sphere->SetBoundingBox(BoundingBox{Vector3(-1.5f, 0.0f, -1.5f), Vector3(1.5f, 2.0f, 1.5f)});
    }
    if (frame == 4) {
      followerAt = follower->GetPos();
      if (Entity* ground = scenes->GetMainScene()->Find(groundName.c_str())) {
        groundSize = ReadProperty(*ground->FindProperty("Size"), ground, 0).ToVector2();
        groundLife = ReadProperty(*ground->FindProperty("LifeTime"), ground, 0).ToFloat();
        groundMaterial = ReadProperty(*ground->FindProperty("Material"), ground, 0).ToObject() != nullptr;
      }
      const int32_t bits = sphere->OnHit(HIT_RADIUS_QUERY, nullptr, 0);
      std::memcpy(&radius, &bits, sizeof(radius));
      plainRadius = plain->OnHit(HIT_RADIUS_QUERY, nullptr, 0);
      meshBulletWithoutWeapon = plain->OnHit(HIT_MESH_BULLET, nullptr, 0);
      SetProperty(Variant(int32_t(0)), carrier, "Resource", 2);
    }
    if (frame == 6) {
      followerGone = !follower->IsInScene();
      return false;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_TRUE(barrelPrototype) << "precaching builds every template's prototype";
  EXPECT_TRUE(scriptedPrototype);
  ASSERT_NE(follower, nullptr) << "the template on the carrier spawned an effect";
  EXPECT_NEAR(-2.0f, followerAt.x, 1e-4f) << "the effect follows its carrier";
  EXPECT_NEAR(6.0f, followerAt.z, 1e-4f);
  EXPECT_TRUE(followerGone) << "the effect goes with its template";
  EXPECT_TRUE(shortCallMadeNothing);
  EXPECT_FLOAT_EQ(2.0f, groundSize.x);
  EXPECT_FLOAT_EQ(3.0f, groundSize.y);
  EXPECT_NEAR(4.0f, groundLife, 3 * kDt) << "its life, counting down";
  EXPECT_TRUE(groundMaterial);
  EXPECT_FLOAT_EQ(1.5f, radius) << "half the box's width, for a Spherical template";
  EXPECT_EQ(0, plainRadius);
  EXPECT_EQ(0, meshBulletWithoutWeapon);
  for (PluginNode* n : std::initializer_list<PluginNode*>{carrier, follower, sphere, plain})
    if (n) n->Release();
}

// A loading thread asks whether a template's slots are loaded (a particle
// system that carries its effects) and whether prototypes are being built (a
// template placed on an entity read there) while the main thread sets the
// template's slots and builds prototypes: a template whose slots hold a loaded
// light or nothing is always ready. (Under the thread sanitizer the asks meet
// no plain write of the main thread.)
TEST(EffectTemplateRun, ATemplateAskedOnAnotherThreadWhileItsSlotsChange) {
  Application::SetFixedFrameStep(kStep);
  std::atomic<bool> stop{false}, asked{false};
  std::atomic<uint64_t> asks{0}, notReady{0}, building{0};
  std::thread asker;
  std::vector<EffectEntity*> spawned;
  bool torchLoaded = false, changed = false, prototypesBuilt = true;
  uint64_t asksAtChanges = 0;
  CorvaneTest::WaitLimit limit;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    LightManager* lights = LightManager::Get();
    Resource* torch = lights ? lights->Find("Demo/Torch") : nullptr;
    torchLoaded = torch && torch->IsLoaded();
    if (!torchLoaded) return limit.Waiting("the demo torch loaded");
    EffectEntityTemplate* raced = MakeTemplate("Test/Tpl/Raced");
    if (!raced) return false;
    const Variant light(static_cast<Scriptable*>(torch)), none(static_cast<Scriptable*>(nullptr));
    if (!raced->IsLoaded()) {
      if (raced->GetLoadingState() == LS_NONE) {
        SetProperty(light, raced, "Resource", 0);
        raced->Load();
      }
      return limit.Waiting("the raced template loaded");
    }
    asker = std::thread([&, raced]() {
      while (!stop.load()) {
        if (!raced->IsReadyToSpawn()) notReady.fetch_add(1);
        if (EffectEntityTemplate::IsBuilding()) building.fetch_add(1);
        asks.fetch_add(1);
        asked.store(true);
      }
    });
    while (!asked.load() && limit.Waiting("the asking thread's first ask")) std::this_thread::yield();
    for (int round = 0; round < 40; ++round) {
      SetProperty(light, raced, "Resource", 1 + round % 8);
      SetProperty(none, raced, "Resource", 1 + (round + 4) % 8);
      // A template of its own each time: its prototype is built now.
      const std::string name = "Test/Tpl/Raced" + std::to_string(round);
      EffectEntityTemplate* fresh = MakeTemplate(name.c_str());
      if (EffectEntity* effect = fresh ? Spawn(fresh, name.c_str()) : nullptr) spawned.push_back(effect);
      prototypesBuilt = prototypesBuilt && fresh && EffectEntityTemplate::FindPrototype(fresh);
    }
    asksAtChanges = asks.load();
    // The template goes with the program: the asks end first.
    stop.store(true);
    asker.join();
    changed = true;
    return false;
  });
  stop.store(true);
  if (asker.joinable()) asker.join();
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(torchLoaded);
  ASSERT_TRUE(changed);
  EXPECT_GT(asksAtChanges, 0u);
  EXPECT_EQ(notReady.load(), 0u) << "of " << asks.load() << " asks";
  EXPECT_TRUE(prototypesBuilt);
  EXPECT_EQ(spawned.size(), 40u);
  for (EffectEntity* effect : spawned) effect->Release();
}

// Spot-light templates read by the user-data list's own loader: the Fov,
// Range and Color a template sets reach the light of every spot light spawned
// from it (the light's range is twice the spot's), through the prototype for
// the first spawn and the second alike; the demo's torch carries its own.
TEST(EffectTemplateRun, SpotLightTemplatesValuesReachTheirLights) {
  struct Row {
    const char* name;
    const char* data;  // Version 2 Data; null for a template without
    float fov, lightRange;
    Vector3 color;
  };
  const std::vector<Row> rows = {
      {"Test/Spot/Plain", nullptr, 45.0f, 10.0f, Vector3(1, 1, 1)},
      {"Test/Spot/Narrow", "Fov = 20; Range = 3; Color = Vector3(1, 0, 0)", 20.0f, 6.0f, Vector3(1, 0, 0)},
      {"Test/Spot/Wide", "Fov = 70; Range = 12.5; Color = Vector3(0.25, 0.5, 1)", 70.0f, 25.0f,
       Vector3(0.25f, 0.5f, 1.0f)},
      {"Test/Spot/OnlyColour", "Color = Vector3(0, 1, 0)", 45.0f, 10.0f, Vector3(0, 1, 0)},
      {"FX/SpotLight/Torch", nullptr, 25.0f, 16.0f, Vector3(1.0f, 0.8f, 0.5f)},
  };
  // The test's templates as a resource list file.
  const std::filesystem::path list =
      std::filesystem::temp_directory_path() / ("corvane-spots-" + std::to_string(::getpid()) + ".xml");
  {
    std::ofstream out(list);
    for (const Row& row : rows) {
      if (std::string(row.name).rfind("Test/", 0) != 0) continue;
      out << "<EffectEntityTemplate>\n  <Att Name=\"Name\" Val=\"" << row.name << "\"/>\n"
          << "  <Att Name=\"TypeName\" Val=\"EffectEntityTemplate\"/>\n"
          << "  <Att Name=\"ObjectType\" Val=\"SpotLight\"/>\n";
      if (row.data) out << "  <Att Name=\"Version\" Val=\"2\"/>\n  <Att Name=\"Data\" Val=\"" << row.data << "\"/>\n";
      out << "</EffectEntityTemplate>\n";
    }
  }
  Application::SetFixedFrameStep(kStep);
  std::vector<SpotLight*> spots;  // two per row
  // What each spot light and its light hold at the end.
  struct Got {
    float fov = -1.0f, spotAngle = -1.0f, range = -1.0f;
    Vector3 color{-1.0f, -1.0f, -1.0f};
    std::string typeName;
  };
  std::vector<Got> seen;
  CorvaneTest::WaitLimit lit(std::chrono::seconds(30));
  int frame = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (spots.empty()) {
      UserDataManager* userData = UserDataManager::Get();
      IXML* xml = IXML::Get();
      ITiXMLDoc* doc = xml ? xml->OpenDocumentOutsideRoot(list.string().c_str()) : nullptr;
      if (!userData || !doc) return false;
      for (ITiXMLElement* element = doc->FirstChildElement(); element; element = element->NextSiblingElement())
        userData->LoadObject(element, 0);
      xml->CloseDocument(doc);
      for (const Row& row : rows)
        for (int copy = 0; copy < 2; ++copy) {
          auto* spot = dynamic_cast<SpotLight*>(Spawn(userData->Find(row.name), "Test/Spot"));
          if (!spot) return false;
          // Updated wherever the camera looks.
          spot->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
          spots.push_back(spot);
        }
      return true;
    }
    if (frame < 0) {
      for (SpotLight* spot : spots)
        if (!spot->GetLightInstance()) return lit.Waiting("the spot lights' own lights");
      frame = 0;
    }
    // A frame more once every light is there: the values go in each update.
    if (++frame < 2) return true;
    for (SpotLight* spot : spots) {
      Got got;
      got.fov = spot->GetFov();
      got.typeName = spot->GetTypeNameString().c_str();
      if (Light* light = spot->GetInternalLight()) got.spotAngle = light->GetSpotAngle();
      if (LightInstance* instance = spot->GetLightInstance()) {
        got.range = GetProperty(instance, "Range").ToFloat();
        got.color = GetProperty(instance, "Color").ToVector3();
      }
      seen.push_back(got);
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  std::error_code error;
  std::filesystem::remove(list, error);
  ASSERT_EQ(seen.size(), rows.size() * 2) << "every template spawned spot lights";
  for (size_t i = 0; i < seen.size(); ++i) {
    const Row& row = rows[i / 2];
    const Got& got = seen[i];
    SCOPED_TRACE(std::string(row.name) + (i % 2 ? ", second spawn" : ", first spawn"));
    EXPECT_FLOAT_EQ(row.fov, got.fov);
    EXPECT_FLOAT_EQ(row.fov, got.spotAngle);
    EXPECT_FLOAT_EQ(row.lightRange, got.range);
    EXPECT_NEAR(row.color.x, got.color.x, 1e-5f);
    EXPECT_NEAR(row.color.y, got.color.y, 1e-5f);
    EXPECT_NEAR(row.color.z, got.color.z, 1e-5f);
    EXPECT_EQ("SpotLight", got.typeName);
  }
  for (SpotLight* spot : spots) spot->Release();
}
