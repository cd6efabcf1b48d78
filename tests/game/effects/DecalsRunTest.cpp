// Blood, spot lights, decals and the post process in the program as wyx wires
// it, on the demo mission (null device): blood riding on its carrier and
// drifting once it is gone, the spot light's private light and cone, a decal
// gathered from a map actor and refused on a deleted target, and the post
// process's setters and lookup volume following the map's preset.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/Material.h"
#include "engine/render/TextureImage.h"
#include "engine/resources/Light.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/Character.h"
#include "game/effects/BloodEffects.h"
#include "game/effects/FiredPostProcess.h"
#include "game/effects/SpotLight.h"
#include "game/mapobjects/MapActor.h"

namespace DecalsRunTests {

using namespace Corvane;

namespace {

// 32 frames make one simulated second, and the frame numbers in the tests below are chosen by
// that.
constexpr int64_t kStep = 31250;  // 1/32 s, exact in floats
constexpr float kDt = 1.0f / 32.0f;

// The run callbacks ask this first and keep the program running until it holds, so no test touches
// the scene before the map is ready.
bool InGame() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady();
}

Scene* MainScene() {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetMainScene() : nullptr;
}

// Creates an object and takes a reference for the test, so the pointer can still be read after the
// scene lets the object go. The caller must Release what it gets, and gets null while there is no
// scene manager.
template <class T>
T* Make(const char* name) {
  SceneManager* scenes = SceneManager::Get();
  T* made = scenes ? scenes->Create<T>(name, "") : nullptr;
  if (made) made->AddRef();
  return made;
}

}  // namespace

TEST(BloodRun, RidesOnItsCarrierThenDriftsAtItsSpeed) {
  Application::SetFixedFrameStep(kStep);
  Entity* carrier = nullptr;
  BloodParticle *riding = nullptr, *free = nullptr;
  // A frame of -1 means the setup has not run yet. The callback returns true to go on and false to
  // end the run, and a setup that gives up leaves the -1 for the check after the run.
  int frame = -1;
  float worstOffset = 0.0f, riseAtHalf = -1.0f, driftAfterLoss = -1.0f;
  Vector3 lossPos;
  bool freeGoneEarly = false, freeGoneAfter = false, carrierDropped = false, restarted = false;
  int lossFrame = -1, dropFrame = -1;
  CorvaneTest::WaitLimit wait;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (frame < 0) {
      carrier = Make<Entity>("ZTempBloodCarrier");
      IBloodEffects* bloods = GetBloodEffects();
      if (!carrier || !bloods) return false;
      carrier->SetPos(Vector3(2.0f, 1.0f, 2.0f));
      // The blood starts at (0.5, 1, 0) from the carrier at (2, 1, 2); the offset check below
      // relies on these numbers.
      riding = dynamic_cast<BloodParticle*>(bloods->CreateBloodParticle(Vector3(2.5f, 2.0f, 2.0f), Quaternion(), carrier));
      free = Make<BloodParticle>("ZTempBloodFree");
      if (!riding || !free) return false;
      riding->AddRef();
      // A time of 20 keeps this blood alive well past the ride and the second of drift, so it
      // cannot run out while the test still measures it.
      SetProperty(Variant(20.0f), riding, "Time");
      SetProperty(Variant(Vector3(0.0f, 2.0f, 0.0f)), riding, "Speed");
      // No particle: it leaves as soon as its time is up.
      BloodParticle::SetParticleValue(free, "");
      SetProperty(Variant(Vector3(0.0f, 2.0f, 0.0f)), free, "Speed");
      free->SetPos(Vector3(0.0f, 1.0f, 0.0f));
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == 1) {
      // Entering the scene started the riding blood's flow.
      ParticleInstance* flow = riding->GetParticleInstance();
      restarted = flow && flow->IsEnabled();
    }
    // The carrier walks; its blood keeps its place on it whatever its Speed.
    if (frame <= 32) {
      // The frame just run placed the blood by where the carrier was moved before it.
      const Vector3 d = riding->GetPos() - carrier->GetPos() - Vector3(0.5f, 1.0f, 0.0f);
      if (frame > 1) worstOffset = std::max(worstOffset, Vector3Length(d));
      // Moving the carrier after the check gives the next frame a new place for the blood to catch
      // up with.
      carrier->SetPos(Vector3(2.0f + frame * 0.1f, 1.0f, 2.0f - frame * 0.05f));
    }
    // 16 frames are half a second, and at 2 units a second the free blood has risen by 1.
    if (frame == 16) riseAtHalf = free->GetPos().y - 1.0f;
    // Frame 31 is just short of one second and frame 36 is 1.125 s, so the two checks close in on
    // the moment it leaves.
    if (frame == 31) freeGoneEarly = !free->IsInScene();
    if (frame == 36) freeGoneAfter = !free->IsInScene();
    if (frame == 33) {
      SceneManager::Get()->Remove(carrier);
      lossFrame = frame;
    }
    // The removed carrier is deleted through the loader's threads: wait for the blood to let it go by the clock.
    if (lossFrame > 0 && dropFrame < 0) {
      // The wait's answer becomes the callback's, so it decides whether the run goes on, and a
      // carrier that is not let go leaves carrierDropped false.
      if (riding->GetAttached()) return wait.Waiting("the blood letting its deleted carrier go");
      carrierDropped = true;
      dropFrame = frame;
      // The drift is measured from where the blood was when the loss was first seen, not from
      // frame 33, because the number of frames in between can vary.
      lossPos = riding->GetPos();
    }
    // 32 frames later one second has passed, so the drift should be 2.
    if (dropFrame > 0 && frame == dropFrame + 32) {
      driftAfterLoss = riding->GetPos().y - lossPos.y;
      return false;
    }
    return true;
  });
  // The fixed step is set for the program as a whole, so it is put back before the checks; a
  // failed ASSERT returns from the test at once.
  Application::SetFixedFrameStep(0);
  ASSERT_GE(frame, 0) << "never in play";
  EXPECT_TRUE(restarted) << "the flow starts when the blood enters the scene";
  EXPECT_LT(worstOffset, 1e-4f) << "the blood keeps its offset on its moving carrier";
  EXPECT_NEAR(riseAtHalf, 1.0f, 1e-3f) << "half a second at 2 upwards";
  EXPECT_FALSE(freeGoneEarly);
  EXPECT_TRUE(freeGoneAfter) << "gone a little after its second";
  EXPECT_TRUE(carrierDropped) << "the deleted carrier is let go";
  EXPECT_NEAR(driftAfterLoss, 2.0f, 1e-3f) << "one second at its Speed after the carrier went";
  if (riding) riding->Release();
  if (free) free->Release();
  if (carrier) carrier->Release();
}

TEST(BloodRun, AttachingToNothingDropsTheCarrierAndTheOffset) {
  Application::SetFixedFrameStep(kStep);
  Vector3 offset(9, 9, 9);
  // This pointer is never followed. It is just not null, so the check for null below passes only
  // if the run has read the real value.
  Entity* held = reinterpret_cast<Entity*>(1);
  bool done = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    Entity* carrier = Make<Entity>("ZTempBloodCarrier2");
    BloodParticle* blood = Make<BloodParticle>("ZTempBloodAlone");
    if (!carrier || !blood) return false;
    // AttachTo works out the offset from where the two stand, so the blood must be placed first.
    // The carrier has not been moved, and the offset is the blood's own position.
    blood->SetPos(Vector3(1, 2, 3));
    blood->AttachTo(carrier);
    // Without this check the zero offset at the end would prove little, as it might never have
    // been anything else.
    const bool offsetTaken = Vector3Length(blood->GetAttachOffset() - Vector3(1, 2, 3)) < 1e-6f;
    blood->AttachTo(nullptr);
    offset = blood->GetAttachOffset();
    held = blood->GetAttached();
    done = offsetTaken;
    blood->Release();
    carrier->Release();
    // Attaching and letting go take effect at once, so the first frame in play is enough.
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_TRUE(done);
  EXPECT_EQ(held, nullptr);
  EXPECT_FLOAT_EQ(Vector3Length(offset), 0.0f);
}

TEST(SpotLightRun, MakesAPrivateLightAndAConeThatFollowItsValues) {
  Application::SetFixedFrameStep(kStep);
  SpotLight *placed = nullptr, *second = nullptr;
  std::string firstName, secondName, secondAgainName;
  int frame = -1;
  float spotAngle = -1, range = -1, narrowedAngle = -1;
  Vector3 coneScale, zeroScale, colour;
  int32_t type = -1;
  bool removedFromManager = false, removedAgain = false, coneFound = false, lit = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    Scene* scene = MainScene();
    if (frame < 0) {
      placed = scene ? dynamic_cast<SpotLight*>(scene->Find("fireSpot")) : nullptr;
      // The map's own spot light may not be there yet, so the search is repeated in each frame
      // until it is found.
      if (!placed) return true;
      placed->AddRef();
      second = Make<SpotLight>("ZTempSpot");
      if (!second) return false;
      // The colour is set before the light instance is read at frame 3, so it shows whether the
      // light follows its owner's value.
      SetProperty(Variant(Vector3(0.2f, 0.4f, 1.0f)), second, "Color");
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == 3) {
      Light* light = placed->GetInternalLight();
      LightInstance* instance = placed->GetLightInstance();
      MeshResourceInstance* cone = placed->GetConeInstance();
      // Giving up here leaves the starting values of -1 and false in place, and the checks after
      // the run then fail.
      if (!light || !instance || !second->GetInternalLight()) return false;
      // The names are copied as strings because the second light is later taken away, and its name
      // is still needed to search for it.
      firstName = light->GetName().c_str();
      secondName = second->GetInternalLight()->GetName().c_str();
      type = light->GetType();
      spotAngle = light->GetSpotAngle();
      range = instance->GetRange();
      lit = instance->IsEnabled();
      coneFound = cone != nullptr;
      if (cone) coneScale = cone->GetScale();
      if (LightInstance* other = second->GetLightInstance()) colour = other->GetColor();
      // Values set from a script take effect at the next update.
      CorvaneTest::RunLine("gSceneManager.Find('fireSpot').Fov = 10");
      // One Fov is set through a script and the other directly; both are read back at frame 5, two
      // frames on.
      SetProperty(Variant(0.0f), second, "Fov");
    }
    if (frame == 5) {
      // The angle is read from the light itself, so this shows that the script's value went all
      // the way through.
      narrowedAngle = placed->GetInternalLight()->GetSpotAngle();
      if (MeshResourceInstance* cone = second->GetConeInstance()) zeroScale = cone->GetScale();
      // Out of the scene and back through the scene's hooks (a scene deletes what it removes, so the
      // same object re-enters only this way): the light goes from the manager, a new one is made.
      second->onRemoveFromScene();
      // The name must be gone from the manager and the pointer cleared in the spot light, both
      // straight after the hook has run.
      removedFromManager = LightManager::Get()->Find(secondName.c_str()) == nullptr && !second->GetInternalLight();
      second->onAddToScene();
    }
    if (frame == 8) {
      // The new name has to be read before the removal, since the light goes with its owner.
      if (second->GetInternalLight()) secondAgainName = second->GetInternalLight()->GetName().c_str();
      // Removed through the scene manager, it takes its light from the manager too.
      SceneManager::Get()->Remove(second);
    }
    if (frame == 10) {
      // An empty name means that no second light was made, and finding nothing under it must not
      // count as a removal.
      removedAgain = !secondAgainName.empty() && LightManager::Get()->Find(secondAgainName.c_str()) == nullptr;
      return false;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_NE(placed, nullptr) << "the demo mission's spot light never came";
  // rfind with position 0 looks at the start alone, so this tests the prefix.
  EXPECT_EQ(firstName.rfind("_int/light_", 0), 0u) << firstName;
  EXPECT_NE(firstName, secondName) << "each spot light has a light of its own";
  EXPECT_EQ(type, 2) << "a spot light";
  EXPECT_FLOAT_EQ(spotAngle, 30.0f);
  EXPECT_FLOAT_EQ(range, 10.0f) << "twice the Range";
  EXPECT_TRUE(lit);
  ASSERT_TRUE(coneFound) << "the cone mesh FX/SpotCone is attached";
  // The width is (1 - cos Fov) * Range * 4 with the angle turned into radians: for 30 degrees and
  // a range of 5 that is 0.13397 * 20 = 2.679. The cone keeps the plain range as its length in y,
  // while the light itself reaches twice as far.
  const float w = (1.0f - std::cos(30.0f * 0.017453292f)) * 5.0f * 4.0f;
  EXPECT_NEAR(coneScale.x, w, 1e-4f);
  EXPECT_NEAR(coneScale.y, 5.0f, 1e-5f);
  EXPECT_NEAR(coneScale.z, w, 1e-4f);
  // The same formula at 45 degrees: (1 - 0.70711) * 20 = 5.858.
  EXPECT_NEAR(SpotLight::ConeWidth(45.0f, 5.0f), 5.858f, 1e-3f);
  EXPECT_NEAR(colour.x, 0.2f, 1e-5f);
  EXPECT_NEAR(colour.z, 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(narrowedAngle, 10.0f) << "a script's Fov at the next update";
  // The cosine of 0 is 1, so the formula leaves nothing of the width.
  EXPECT_FLOAT_EQ(zeroScale.x, 0.0f) << "Fov 0: a cone of width 0";
  EXPECT_TRUE(removedFromManager);
  EXPECT_FALSE(secondAgainName.empty());
  // A light kept through the removal would carry its old name, so a differing name shows that it
  // was made anew.
  EXPECT_NE(secondAgainName, secondName) << "back in the scene, a new light with a new number";
  EXPECT_TRUE(removedAgain) << "removed through the scene manager, its light leaves the manager";
  if (placed) placed->Release();
  if (second) second->Release();
}

TEST(DecalRun, GathersFromAMapActorAndRefusesADeletedTargetWithOneLine) {
  Application::SetFixedFrameStep(kStep);
  FiredDecal *decal = nullptr, *refused = nullptr;
  MapActor* target = nullptr;
  Entity* gone = nullptr;
  int frame = -1;
  uint32_t triangles = 0;
  bool refusedLeft = false, decalLeftAtEnd = false, decalThereBefore = false;
  size_t refusals = 0;
  // The capture is held by pointer because it has to begin inside the run, once the setup starts,
  // and end before the checks.
  std::unique_ptr<Corvane::Test::ScopedLogCapture> log;
  // A refusal is an info line: play meets it.
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    Scene* scene = MainScene();
    if (frame < 0) {
      target = scene ? dynamic_cast<MapActor*>(scene->Find("barrel01")) : nullptr;
      // Triangles can be gathered only from a loaded mesh, so the setup waits for the barrel's.
      if (!target || !target->GetDestroyableMesh(0) || !target->GetDestroyableMesh(0)->IsLoaded()) return true;
      target->AddRef();
      gone = Make<Entity>("ZTempGoneTarget");
      Resource* material = MaterialManager::Get()->Find("FX/Decals/Scorch");
      if (!gone || !material) return false;
      // Capturing starts before the decals are made, so no line about either of them can slip
      // past.
      log = std::make_unique<Corvane::Test::ScopedLogCapture>();
      decal = Make<FiredDecal>("ZTemp/_decal/test_1");
      refused = Make<FiredDecal>("ZTemp/_decal/test_2");
      decal->SetMaterial(material);
      SetProperty(Variant(0.5f), decal, "Radius");
      decal->SetPos(target->GetPos() + Vector3(0.4f, 0.3f, 0.0f));
      // A life of one second is 32 frames, so the decal is still there at frame 3 and must be gone
      // by frame 40.
      decal->SetLifeTimes(1.0f, 1.0f, false);
      decal->SetProjectionTarget(target);
      refused->SetMaterial(material);
      refused->SetProjectionTarget(gone);
      // The target is removed after it was given to the decal and before another frame runs. The
      // test's own reference keeps the pointer valid for the Release at the end.
      SceneManager::Get()->Remove(gone);
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == 3) {
      triangles = decal->GetTriangleCount();
      refusedLeft = !refused->IsInScene();
      decalThereBefore = decal->IsInScene();
      // The lines of three frames are counted, so a refusal repeated in each frame would come to
      // more than the one expected.
      for (const std::string& line : log->Texts())
        if (line.find("ZTemp/_decal/test_2") != std::string::npos) ++refusals;
    }
    if (frame == 40) {
      decalLeftAtEnd = !decal->IsInScene();
      return false;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  log.reset();
  ASSERT_GE(frame, 0) << "the barrel never came";
  EXPECT_GT(triangles, 0u) << "triangles of the barrel near the decal";
  EXPECT_LE(triangles, FiredDecal::PIECES_LIMIT);
  EXPECT_TRUE(decalThereBefore);
  EXPECT_TRUE(refusedLeft) << "a decal on a deleted target leaves at once";
  EXPECT_EQ(refusals, 1u) << "with one log line naming it";
  EXPECT_TRUE(decalLeftAtEnd) << "gone after its life";
  // Either pointer is still null if the setup gave up before making the decals.
  for (FiredDecal* d : {decal, refused})
    if (d) d->Release();
  if (target) target->Release();
  if (gone) gone->Release();
}

// A decal on a creature is cut from its skinned model near the point, moves
// with the creature and goes when the creature is deleted.
TEST(DecalRun, OnACreatureItIsCutFromTheModelAndFollowsIt) {
  Application::SetFixedFrameStep(kStep);
  // The test moves through these phases in order, at most one a frame. The run may also end early
  // with the phase where it stopped, which is why the first check after it asks for DONE.
  enum Phase { SPAWNING, PLACING, PLACED, MOVED, REMOVED, DONE } phase = SPAWNING;
  Character* creature = nullptr;
  FiredDecal* decal = nullptr;
  // The move is the root of 5 long, about 2.24, which leaves the later check for more than 1 a
  // wide margin.
  Vector3 offsetBefore, offsetAfter, placedAt, movedTo, moveBy(2.0f, 0.0f, 1.0f);
  uint32_t triangles = 0;
  Entity* target = nullptr;
  bool decalGone = false;
  int settle = 0;
  CorvaneTest::WaitLimit wait;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return wait.Waiting("the demo mission in play");
    switch (phase) {
      case SPAWNING:
        creature = dynamic_cast<Character*>(Game::Get()->SpawnCreature(Vector2(6.0f, 6.0f), 0.0f, 5, 0, 0));
        if (!creature) return false;
        creature->AddRef();
        phase = PLACING;
        return true;
      case PLACING: {
        if (creature->IsInScene()) SetProperty(Variant(int32_t(0)), creature, "AIType");
        // The decal is cut from the model's triangles, so it is created only when the creature is
        // in the scene and its model has loaded.
        auto* model = dynamic_cast<SkinModelInstance*>(creature->GetModel());
        if (!creature->IsInScene() || !model || !model->IsLoaded())
          return wait.Waiting("the creature's model loaded");
        Resource* material = MaterialManager::Get()->Find("Demo/Blood");
        IBloodEffects* bloods = GetBloodEffects();
        if (!material || !bloods) return false;
        // The decal sits 1 above the creature's position with a radius of 0.6. The two values of
        // 30 give it far more time than the test needs, so its going can be put down to the
        // creature's removal.
        decal = dynamic_cast<FiredDecal*>(bloods->CreateDecal("ZTemp/_decal/skin_1", material, 0.6f,
                                                              creature->GetPos() + Vector3(0.0f, 1.0f, 0.0f),
                                                              creature, 30.0f, 30.0f));
        if (!decal) return false;
        // The reference lets the test read the decal in later frames and ask it at the end whether
        // it has left the scene.
        decal->AddRef();
        phase = PLACED;
        return true;
      }
      case PLACED:
        if (!decal->IsInScene()) return wait.Waiting("the decal in the scene");
        // The count, the target and the places are read before the move and the removal, which
        // would change them.
        triangles = decal->GetTriangleCount();
        target = decal->GetTarget();
        // Offset and position are both kept: the offset must stay the same after the move, while
        // the position must not.
        offsetBefore = decal->GetPos() - creature->GetPos();
        placedAt = decal->GetPos();
        creature->SetPos(creature->GetPos() + moveBy);
        phase = MOVED;
        return true;
      case MOVED:
        // Simulated frames once the move is made: the decal follows on its next updates.
        if (++settle < 4) return true;
        offsetAfter = decal->GetPos() - creature->GetPos();
        movedTo = decal->GetPos();
        // Removal comes last, after the follow check has its numbers, and settle starts again to
        // count the frames of the next phase.
        SceneManager::Get()->Remove(creature);
        settle = 0;
        phase = REMOVED;
        return true;
      case REMOVED:
        // A decal on a target leaves with it, after about 35 frames here; the
        // target's removal also waits for work off the main thread, so on a
        // busy machine the clock bounds the wait past a second of frames.
        decalGone = !decal->IsInScene();
        // The first 59 frames go on without asking the clock; from the 60th the wait decides. When
        // it gives up, the phase still becomes DONE with decalGone false, so the failure is
        // reported as a decal that stayed and not as one that never came.
        if (!decalGone && (++settle < 60 || wait.Waiting("the decal gone with its target"))) return true;
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_EQ(phase, DONE) << "the creature or its decal never came";
  // The pointers are compared and not followed, so the order with the removal does not matter
  // here.
  EXPECT_EQ(target, creature) << "the hint is the target";
  EXPECT_GT(triangles, 0u) << "triangles of the model near the point";
  EXPECT_LE(triangles, FiredDecal::SKIN_LIMIT);
  // An unchanged offset alone would also fit a creature that never moved, so the decal's own way
  // is checked as well.
  EXPECT_GT(Vector3Length(movedTo - placedAt), 1.0f) << "the decal moved with the creature";
  EXPECT_LT(Vector3Length(offsetAfter - offsetBefore), 1e-3f) << "the decal keeps its place on the moved creature";
  // Read while the run lasted: its end freed the decal.
  EXPECT_TRUE(decalGone) << "gone with its target";
  decal->Release();
  creature->Release();
}

TEST(PostProcessRun, SettersRefuseOrClampBadValuesNamingThem) {
  struct SetCase {
    const char* property;
    float value;
    float kept;
    const char* logged;  // text in the one line logged, or null for none
  };
  const float nan = std::nanf("");
  // The cases share one post process and run in order: the NaN given to BloomThreshold must leave
  // the 0.6 of the case before. No case sets DOFFocalPlane first, so its 16 is the value it holds
  // when the run starts.
  const SetCase cases[] = {
      {"BloomThreshold", 0.6f, 0.6f, nullptr},      {"BloomThreshold", nan, 0.6f, "BloomThreshold"},
      {"BloomIntensity", -2.0f, 0.0f, "BloomIntensity"}, {"BloomSize", INFINITY, 0.0f, "BloomSize"},
      {"DOFFactor", 0.5f, 0.5f, nullptr},           {"DOFFocalPlane", nan, 16.0f, "DOFFocalPlane"},
  };
  // Failures are collected and reported after the run, because a fatal gtest assertion cannot
  // return from a callback that returns bool.
  std::vector<std::string> failures;
  bool ran = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    FiredPostProcess* post = FiredPostProcess::Get();
    if (!post) return false;
    ran = true;
    for (const SetCase& c : cases) {
      // The size gets a known value before the capture opens, so the infinity has something to
      // leave in place and this call adds no line to the count.
      if (std::string(c.property) == "BloomSize") SetProperty(Variant(0.0f), post, "BloomSize");
      Corvane::Test::ScopedLogCapture log;
      SetProperty(Variant(c.value), post, c.property);
      const float now = GetProperty(post, c.property).ToFloat();
      const std::vector<std::string> lines = log.Texts();
      if (std::fabs(now - c.kept) > 1e-6f)
        failures.push_back(std::string(c.property) + " holds " + std::to_string(now));
      if (!c.logged && !lines.empty()) failures.push_back(std::string(c.property) + " logged " + lines[0]);
      // One line naming the property is required: silence, a second line or a line about something
      // else all fail.
      if (c.logged && (lines.size() != 1 || lines[0].find(c.logged) == std::string::npos))
        failures.push_back(std::string(c.property) + " logged " + std::to_string(lines.size()) + " lines");
    }
    // BloomPasses is stored as given and bounded when rendering.
    SetProperty(Variant(int32_t(20)), post, "BloomPasses");
    // Rendering would use at most 8, yet the property must give back the 20 it was set to.
    if (post->GetBloomPasses() != 20) failures.push_back("BloomPasses not stored");
    // Refused with a line naming the setting, the old value kept.
    struct Refusal {
      const char* what;
      std::function<void()> set;
      const char* logged;
    };
    // Each entry carries its own call, since the values arrive by different ways: a string, a
    // float and script calls whose divisions by zero give NaN and infinity.
    const Refusal refusals[] = {
        {"BloomPasses inf", [&] { SetProperty(Variant("inf"), post, "BloomPasses"); }, "BloomPasses: inf"},
        {"BloomPasses NaN", [&] { SetProperty(Variant(nan), post, "BloomPasses"); }, "BloomPasses"},
        {"SetDOFFactor(NaN)", [] { CorvaneTest::RunLine("gPostProcess.SetDOFFactor(0/0)"); }, "SetDOFFactor"},
        {"SetDOFFactor(inf, 0.1)", [] { CorvaneTest::RunLine("gPostProcess.SetDOFFactor(1/0, 0.1)"); },
         "SetDOFFactor"},
        {"SetDOFFocalPlane(NaN)", [] { CorvaneTest::RunLine("gPostProcess.SetDOFFocalPlane(0/0)"); },
         "SetDOFFocalPlane"},
    };
    // A known factor is needed before the refusals, as the check after them compares against it.
    SetProperty(Variant(0.5f), post, "DOFFactor");
    for (const Refusal& r : refusals) {
      Corvane::Test::ScopedLogCapture log;
      r.set();
      if (log.CountContaining(r.logged) != 1) failures.push_back(std::string(r.what) + ": no line naming it");
    }
    // The 20 set above must have come through both refused values.
    if (post->GetBloomPasses() != 20) failures.push_back("a refused BloomPasses changed it");
    if (GetProperty(post, "DOFFactor").ToFloat() != 0.5f) failures.push_back("a refused DOFFactor changed it");
    // A number far past the passes drawn is held, not wrapped.
    SetProperty(Variant(1e30f), post, "BloomPasses");
    // 1e30 does not fit an int32_t. A held value may be any number from 8 up, because the bound
    // for drawing brings them all to 8, while a wrapped one could be negative.
    if (post->GetBloomPasses() < 8) failures.push_back("BloomPasses 1e30 wrapped to " + std::to_string(post->GetBloomPasses()));
    return false;
  });
  EXPECT_TRUE(ran);
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

TEST(PostProcessRun, TheVolumeFollowsTheMapsPresetAndIsRebuiltOnEachSet) {
  Application::SetFixedFrameStep(kStep);
  int frame = -1;
  // The counts are taken one after another and compared as differences, since the volume has
  // already been built some number of times when the test begins.
  uint32_t builds0 = 0, afterSwitch = 0, afterSameSwitch = 0, afterPreset = 0, afterFrames = 0, offBuilds = 99;
  float threshold = -1, intensity = -1;
  bool layerCopied = false, layerEnabled = false;
  int worst = 255;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    FiredPostProcess* post = FiredPostProcess::Get();
    if (!post) return false;
    ++frame;
    if (frame < 3) return true;
    if (frame == 3) {
      threshold = post->GetBloomThreshold();
      intensity = post->GetBloomIntensity();
      // Layer 1 must be off at this point, because the script below is recognised by switching it
      // on.
      layerCopied = !post->GetLayer(1).enabled;
      // Off, neither the switch nor a change of the preset fills the volume.
      offBuilds = post->GetLookupBuilds();
      post->SetColorCorrectionEnabled(false);
      post->ApplyColorCorrection();
      // offBuilds first holds the count before the two calls and here becomes the number of builds
      // they caused.
      offBuilds = post->GetLookupBuilds() - offBuilds;
      builds0 = post->GetLookupBuilds();
      post->SetColorCorrectionEnabled(true);
      afterSwitch = post->GetLookupBuilds();
      // Setting true a second time shows that the setter does not skip an equal value.
      SetProperty(Variant(true), post, "EnableColorCorrection");
      afterSameSwitch = post->GetLookupBuilds();
      // The console demo "grade" switches the mission grade's cold layer on.
      CorvaneTest::RunLine("gScriptManager.Run('grade')");
      return true;
    }
    // The script loads first: its change comes when it has run.
    if (!layerEnabled) {
      layerEnabled = post->GetLayer(1).enabled;
      afterPreset = post->GetLookupBuilds();
      // The frame number jumps to 8 however long the script took, so 32 frames without a change
      // always pass before the count is read again at frame 40.
      if (layerEnabled) frame = 8;
      else return true;
    }
    if (frame < 40) return true;
    // If the volume were refilled in each frame, this count would have left afterPreset far
    // behind.
    afterFrames = post->GetLookupBuilds();
    // Every texel the grade of its colour by the preset's layers.
    ColorCorrectionLayer layers[4];
    for (uint32_t i = 0; i < 4; ++i) layers[i] = post->GetLayer(i);
    const TextureImage* image = post->GetLookupImage();
    if (!image || !image->GetData()) return false;
    // worst holds 255 until this point, so a missing image ends the run with a value that fails
    // the check.
    worst = 0;
    const uint8_t* texels = image->GetData();
    // The uneven strides take 7 x 11 x 5 = 385 texels spread over the volume. They look for a
    // volume that follows the preset, while the grading formula has tests of its own.
    for (uint32_t z = 0; z < 32; z += 5)
      for (uint32_t y = 0; y < 32; y += 3)
        for (uint32_t x = 0; x < 32; x += 7) {
          const Vector3 e = FiredPostProcess::GradeColour(layers, Vector3(x / 31.0f, y / 31.0f, z / 31.0f));
          const uint8_t* t = texels + ((size_t(z) * 32 + y) * 32 + x) * 4;
          // The texel's bytes lie blue first, so red is compared with byte 2 and blue with byte 0.
          worst = std::max({worst, std::abs(int(t[2]) - int(std::lround(e.x * 255))),
                            std::abs(int(t[1]) - int(std::lround(e.y * 255))),
                            std::abs(int(t[0]) - int(std::lround(e.z * 255)))});
        }
    return false;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_GE(frame, 40) << "never in play";
  EXPECT_FLOAT_EQ(threshold, 0.75f) << "the bloom values come from the mission's preset";
  EXPECT_FLOAT_EQ(intensity, 1.2f);
  EXPECT_TRUE(layerCopied) << "a disabled layer is not copied";
  EXPECT_EQ(offBuilds, 0u) << "nothing reads the volume while colour correction is off";
  EXPECT_EQ(afterSwitch, builds0 + 1) << "switching colour correction on rebuilds the volume";
  EXPECT_EQ(afterSameSwitch, afterSwitch + 1) << "setting the same value again applies it again";
  // A script may set several values, each with a build of its own, so more than before is asked
  // and no exact number.
  EXPECT_GT(afterPreset, afterSameSwitch) << "a change of the preset does";
  EXPECT_TRUE(layerEnabled);
  EXPECT_EQ(afterFrames, afterPreset) << "frames without a change rebuild nothing";
  EXPECT_LE(worst, 1);
}

TEST(PostProcessRun, DepthOfFieldTransitionsMoveByTheirRateAndStop) {
  bool ran = false;
  std::vector<float> planes;
  float immediate = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    FiredPostProcess* post = FiredPostProcess::Get();
    if (!post) return false;
    ran = true;
    // The plane starts from a known 16, so the first steps can be worked out by hand.
    SetProperty(Variant(16.0f), post, "DOFFocalPlane");
    CorvaneTest::RunLine("gPostProcess.SetDOFFocalPlane(30, 0.1)");
    for (int i = 0; i < 60; ++i) {
      // The steps are made by hand within one callback, so no frame of the game runs between them
      // and each entry in planes is exactly one step.
      post->StepTransitions();
      planes.push_back(post->GetDOFFocalPlane());
    }
    CorvaneTest::RunLine("gPostProcess.SetDOFFocalPlane(12)");
    immediate = post->GetDOFFocalPlane();
    return false;
  });
  ASSERT_TRUE(ran);
  ASSERT_EQ(planes.size(), 60u);
  // The distance to go is 30 - 16 = 14, and a rate of 0.1 covers 1.4 of it. The next step takes a
  // tenth of what is left, so the plane slows down on its way.
  EXPECT_NEAR(planes[0], 16.0f + 1.4f, 1e-4f) << "a tenth of the way";
  EXPECT_NEAR(planes[1], planes[0] + (30.0f - planes[0]) * 0.1f, 1e-4f);
  // Stopped once within 0.5 of the target: the plane stays there.
  size_t stop = 0;
  while (stop < planes.size() && std::fabs(30.0f - planes[stop]) >= 0.5f) ++stop;
  // The distance after n steps is 14 * 0.9^n, which first falls below 0.5 at the 32nd step, near
  // 29.52. At least one later step must exist, or the check that the plane stays there would
  // compare it with itself.
  ASSERT_LT(stop + 1, planes.size());
  EXPECT_FLOAT_EQ(planes.back(), planes[stop]);
  EXPECT_FLOAT_EQ(immediate, 12.0f) << "without a rate the plane is set at once";
}

}  // namespace DecalsRunTests
