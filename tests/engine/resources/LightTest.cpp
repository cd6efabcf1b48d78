// Lights: boxes, the per-frame record with its flicker noise, the manager's
// light list with its limit, collection for a drawable, shadow-map copies and
// the shadow cameras placed at the light.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Noise.h"
#include "engine/foundation/PluginNode.h"
#include "engine/resources/Camera.h"
#include "engine/resources/SceneKindsFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Shared ground for the light tests. MakeLight makes a master and sets its properties by name, and
// Place hangs an instance of it on an actor, so that tests read the record the instance writes in
// its Update. The fixture remembers the actors, since they must leave the scene before the base
// class tears down.
class LightTest : public SceneKindsTest {
 protected:
  // The type is passed as a digit string and the range as a float, both through the property
  // system rather than setters. Tests that need several masters at once give each its own name.
  Light* MakeLight(int32_t type, float range, const char* name = "lamp") {
    Light* light = MakeMaster<Light>("Light", name);
    SetProperty(Variant(std::to_string(type).c_str()), light, "Type");
    SetProperty(Variant(range), light, "Range");
    return light;
  }
  // An actor at pos (active and in a scene unless asked otherwise) holding an
  // instance of light in slot 0, updated once.
  LightInstance* Place(Light* light, const Vector3& pos, bool active = true) {
    // The actor is positioned, added to the scene and activated before the light goes into its
    // slot, so that the one Update below already writes a lit record at pos.
    RecordingEntity* actor = MakeEntity();
    actor->SetPos(pos);
    actor->onAddToScene();
    if (active) actor->SetActive(true);
    SetSlot(actor, light, 0);
    LightInstance* instance = Slot<LightInstance>(actor, 0);
    EXPECT_NE(instance, nullptr);
    if (instance) instance->Update();
    // Tests reach the actor of the latest Place through m_aActors.back(), so the order of this
    // list matters to them.
    m_aActors.push_back(actor);
    return instance;
  }
  // A test that takes an actor out of the scene itself must drop it from m_aActors, or it would be
  // removed a second time here.
  void TearDown() override {
    for (RecordingEntity* actor : m_aActors) actor->onRemoveFromScene();
    m_aActors.clear();
    SceneKindsTest::TearDown();
  }
  static Vector3 Pos(const LightRecord& r) { return Vector3(r.vPos[0], r.vPos[1], r.vPos[2]); }

  std::vector<RecordingEntity*> m_aActors;
};

TEST_F(LightTest, ManagerAndMasterDefaults) {
  EXPECT_EQ(LightManager::Get(), m_pLights);
  EXPECT_STREQ(m_pLights->GetClassName(), "LightManagerBase");
  EXPECT_STREQ(m_pLights->GetListName(), "Light");
  // The manager is its own instance: asking it to create one returns the same object.
  EXPECT_EQ(m_pLights->CreateInstance(), m_pLights);
  ExpectVec(GetProperty(m_pLights, "Ambient").ToVector3(), Vector3(1, 1, 1));
  // Found by name through the type index, which shows that the function is registered for the
  // manager's class.
  EXPECT_NE(FindFunctionInfo(m_pLights->GetTypeIndex(), "RenderShadowmaps"), nullptr);
  EXPECT_NE(m_pLights->GetChild("Light"), nullptr);
  EXPECT_NE(m_pLights->GetChild("LightInstance"), nullptr);
  Light* light = MakeMaster<Light>("Light", "plain");
  EXPECT_FLOAT_EQ(light->GetRange(), 20.0f);
  EXPECT_FLOAT_EQ(light->GetSpotAngle(), 45.0f);
  EXPECT_EQ(light->GetLightMask(), 1);
  EXPECT_EQ(light->GetRenderMask(), 4);
  EXPECT_STREQ(LIGHT_TYPE_NAMES[LIGHT_POINT_FILL], "PointFill");
}

TEST_F(LightTest, WorldCornersSpanTheMastersBoxAroundTheInstance) {
  struct Case {
    int32_t iType;
    float fRange;
    float fInstanceRange;
    Vector3 vMin, vMax;
  };
  // All boxes are centred on the instance at x = 5. A point light of range 10 spans -5 to 15, and
  // a directional one takes 1000 in each direction whatever its range, hence -995 to 1005.
  const Case cases[] = {
      {LIGHT_POINT, 10.0f, 0.0f, Vector3(-5, -10, -10), Vector3(15, 10, 10)},
      {LIGHT_DIRECTIONAL, 10.0f, 0.0f, Vector3(-995, -1000, -1000), Vector3(1005, 1000, 1000)},
      // The instance's own range does not enter the box.
      {LIGHT_SPOT, 3.0f, 50.0f, Vector3(2, -3, -3), Vector3(8, 3, 3)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iType);
    Light* light = MakeLight(c.iType, c.fRange, ("l" + std::to_string(n++)).c_str());
    LightInstance* instance = Place(light, Vector3(5, 0, 0));
    ASSERT_NE(instance, nullptr);
    SetProperty(Variant(c.fInstanceRange), instance, "Range");
    // The box is computed again after the instance's range was set; otherwise the corners would
    // predate the change and the spot case would prove nothing.
    instance->UpdateBoundingBox();
    Vector3 lo, hi;
    // Reduces the eight world corners to their minimum and maximum, so the test does not depend on
    // the order of the corners.
    GetBounds(8, instance->GetCorners(), lo, hi);
    ExpectVec(lo, c.vMin);
    ExpectVec(hi, c.vMax);
  }
}

TEST_F(LightTest, RecordWithoutNoiseIsTheProductOfTheColoursAndTheRange) {
  struct Case {
    int32_t iType;
    float fInstanceRange;
    float fRange;
    float fSpotCos;
  };
  // An instance range of 0 means the master's 20 applies, while 7 replaces it. The cone's cosine
  // is filled in for the spot, about 0.707 for the default 45 degrees, and is 0 for the point
  // light.
  const Case cases[] = {
      {LIGHT_POINT, 0.0f, 20.0f, 0.0f},
      {LIGHT_SPOT, 7.0f, 7.0f, std::cos(45.0f * 0.017453292f)},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.iType);
    Light* light = MakeLight(c.iType, 20.0f, ("l" + std::to_string(n++)).c_str());
    SetProperty(Variant(Vector3(0.5f, 0.25f, 1.0f)), light, "Color");
    SetProperty(Variant(Vector3(0.3f, 0.3f, 0.3f)), light, "ColorNoise");  // off while NoiseFreq is 0
    SetProperty(Variant(2.0f), light, "RangeNoise");
    LightInstance* instance = Place(light, Vector3(1, 2, 3));
    ASSERT_NE(instance, nullptr);
    SetProperty(Variant(Vector3(2.0f, 2.0f, 0.5f)), instance, "Color");
    SetProperty(Variant(c.fInstanceRange), instance, "Range");
    instance->Update();
    const LightRecord& r = instance->GetRecord();
    // Master and instance colours multiply per channel: 0.5 x 2 = 1, 0.25 x 2 = 0.5 and 1 x 0.5 =
    // 0.5. These values are exact in binary, so the comparison needs no tolerance.
    EXPECT_EQ(r.vColor[0], 0.5f * 2.0f);
    EXPECT_EQ(r.vColor[1], 0.25f * 2.0f);
    EXPECT_EQ(r.vColor[2], 1.0f * 0.5f);
    EXPECT_EQ(r.fRange, c.fRange);
    EXPECT_EQ(r.iType, c.iType);
    EXPECT_NEAR(r.fSpotCos, c.fSpotCos, 1e-6f);
    ExpectVec(Pos(r), Vector3(1, 2, 3));
    EXPECT_EQ(r.fPad, 0.0f);
    // The record points back to its instance, so whoever holds a collected record can find the
    // light behind it.
    EXPECT_EQ(r.pLight, instance);
    EXPECT_TRUE(instance->IsLit());
  }
}

TEST_F(LightTest, DirectionIsTheLocalZAxisOfTheWorldMatrix) {
  Light* light = MakeLight(LIGHT_SPOT, 10.0f);
  LightInstance* instance = Place(light, Vector3(0, 0, 0));
  ASSERT_NE(instance, nullptr);
  RecordingEntity* actor = m_aActors.back();
  actor->SetRot(Yaw(90.0f));
  actor->UpdateBoundingBox();
  instance->Update();
  const LightRecord& r = instance->GetRecord();
  const Matrix world = instance->GetWorldMatrix();
  // Row 2 of the world matrix is the local Z axis in world space. The unturned actor would give
  // (0, 0, 1), so the checks below make sure that the yaw really arrived.
  ExpectVec(Vector3(r.vDir[0], r.vDir[1], r.vDir[2]), Vector3(world.m[2][0], world.m[2][1], world.m[2][2]));
  // A yaw of 90 degrees turns +Z away from +Z.
  EXPECT_NEAR(std::fabs(r.vDir[0]), 1.0f, 1e-4f);
  EXPECT_NEAR(r.vDir[2], 0.0f, 1e-4f);
}

TEST_F(LightTest, NoiseOffsetsFollowTheFractalNoiseOfTimeAndSeed) {
  Light* light = MakeLight(LIGHT_POINT, 10.0f);
  SetProperty(Variant(2.0f), light, "NoiseFreq");
  SetProperty(Variant(Vector3(0.3f, 0.0f, 0.1f)), light, "ColorNoise");
  SetProperty(Variant(4.0f), light, "RangeNoise");
  LightInstance* instance = Place(light, Vector3(0, 0, 0));
  ASSERT_NE(instance, nullptr);
  instance->SetSeed(7);
  const float s = 7.0f;
  // Maps a noise value n to an offset between -a and a for n from 0 to 1: with a = 0.3, n = 0.75
  // gives 0.15 and n = 0.5 gives nothing.
  auto offset = [](float x, float y, float a) { return (2.0f * FractalNoise2D(x, y, 2.0f) - 1.0f) * a; };
  std::vector<float> reds;
  bool sawClampedRange = false;
  // WriteRecord takes the time as an argument, so the samples are fixed and need neither a timer
  // nor any waiting.
  for (const float t : {0.25f, 1.5f, 3.75f, 10.0f, 42.5f, 99.0f, 123.25f, 500.5f}) {
    SCOPED_TRACE(t);
    instance->WriteRecord(t);
    const LightRecord& r = instance->GetRecord();
    // Frequency times time is one noise coordinate and the seed the other, each scaled by a factor
    // of its channel so that red, blue and range do not flicker in step. At t = 1.5 red reads the
    // noise at x = 2 x 1.5 x 1.01 = 3.03 and y = 7.07.
    EXPECT_NEAR(r.vColor[0], 1.0f + offset(2.0f * t * 1.01f, s * 1.01f, 0.3f), 1e-5f);
    EXPECT_EQ(r.vColor[1], 1.0f);  // amplitude 0: no offset
    EXPECT_NEAR(r.vColor[2], 1.0f + offset(2.0f * t * 1.03f, s * 1.02f, 0.1f), 1e-5f);
    const float rangeOffset = offset(2.0f * t * 1.03f, s * 1.03f, 4.0f);
    // The noise can lengthen the range but not shorten it: an offset of 1.2 gives 11.2, while -1.2
    // is cut to 0 and leaves 10.
    EXPECT_NEAR(r.fRange, 10.0f + std::max(0.0f, rangeOffset), 1e-5f);
    EXPECT_GE(r.fRange, 10.0f);
    // Records that at least one sampled time reached the clamped branch; without that the range
    // check above would pass even if the clamp were gone.
    if (rangeOffset < 0.0f) sawClampedRange = true;
    reds.push_back(r.vColor[0]);
  }
  std::sort(reds.begin(), reds.end());
  // Guards against a constant colour: the largest and the smallest red of all samples must differ
  // visibly.
  EXPECT_GT(reds.back() - reds.front(), 1e-3f) << "the colour does not flicker";
  EXPECT_TRUE(sawClampedRange) << "no negative range offset among the sampled times";
}

TEST_F(LightTest, LightListAcceptsTenTwentyFiveAndRefusesTheNext) {
  // The test counts a warning as well as an error, so messages of warning level have to reach the
  // log while it runs.
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  std::vector<LightInstance*> lights;
  // One light more than the list takes: 1025 are accepted, and the 1026th is refused with a single
  // error.
  for (int i = 0; i < 1026; ++i) lights.push_back(Make<LightInstance>("LightInstance"));
  const size_t before = m_pLights->GetLightCount();
  for (LightInstance* light : lights) m_pLights->AddLight(light);
  EXPECT_EQ(m_pLights->GetLightCount(), before + 1025);
  EXPECT_EQ(m_Log.CountContaining("Corvane::LightManager::AddLight(317)->ERROR: Too much lights", LOG_ERROR), 1u);
  // Removing all 1026 empties the list again. The refused light is the one that cannot be found,
  // which accounts for the single warning.
  for (LightInstance* light : lights) m_pLights->RemoveLight(light);
  // The refused one was never listed.
  EXPECT_EQ(m_Log.CountContaining("Corvane::LightManager::RemoveLight(342)->Warning: Light not found", LOG_WARNING),
            1u);
  EXPECT_EQ(m_pLights->GetLightCount(), before);
  // Deleted after their removal, so the manager's list does not hold a deleted light in between.
  for (LightInstance* light : lights) light->Delete();
}

TEST_F(LightTest, DetachRemovesTheLightAndASecondRemovalWarnsOnce) {
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  Light* light = MakeLight(LIGHT_POINT, 5.0f);
  LightInstance* instance = Place(light, Vector3(0, 0, 0));
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(m_pLights->GetLightCount(), 1u);
  EXPECT_TRUE(instance->IsEnabled());
  // Clearing the slot gives up the slot's hold on the instance. The additional reference keeps it
  // alive for the checks and the second detach, until the Release further down.
  instance->AddRef();  // kept alive past its slot
  SetSlot(m_aActors.back(), nullptr, 0);
  EXPECT_EQ(m_pLights->GetLightCount(), 0u);
  EXPECT_FALSE(instance->IsEnabled());
  // The light left the list when its slot was cleared, so this second detach finds nothing to
  // remove: one warning and no other effect.
  instance->onDetach(nullptr);
  EXPECT_EQ(m_Log.CountContaining("Light not found", LOG_WARNING), 1u);
  instance->Release();

  // Before its Init a manager ignores removals.
  LightManager fresh;
  LightInstance* loose = Make<LightInstance>("LightInstance");
  fresh.RemoveLight(loose);
  // The count covers the whole test. It is still 1 from the second detach, so the uninitialised
  // manager added no warning of its own.
  EXPECT_EQ(m_Log.CountContaining("Light not found", LOG_WARNING), 1u);
  loose->Delete();
}

TEST_F(LightTest, AnInactiveEntityKeepsItsOldRecordAndIsNotCollected) {
  Light* light = MakeLight(LIGHT_POINT, 5.0f);
  LightInstance* instance = Place(light, Vector3(1, 0, 0));
  ASSERT_NE(instance, nullptr);
  // Collecting once while the actor is active proves that the light is normally found; the empty
  // result later then comes from the deactivation.
  m_pLights->CollectLights();
  EXPECT_EQ(m_pLights->GetCollected().size(), 1u);
  RecordingEntity* actor = m_aActors.back();
  actor->SetActive(false);
  actor->SetPos(Vector3(9, 9, 9));
  actor->UpdateBoundingBox();
  // The update runs but must not write: the record keeps (1, 0, 0) although the actor now stands
  // at (9, 9, 9).
  instance->Update();
  ExpectVec(Pos(instance->GetRecord()), Vector3(1, 0, 0));
  m_pLights->CollectLights();
  EXPECT_TRUE(m_pLights->GetCollected().empty());
}

TEST_F(LightTest, CollectionCullsByMaskLitFlagAndBoxAndSortsByTypeThenDistance) {
  Light* sun = MakeLight(LIGHT_DIRECTIONAL, 1.0f, "sun");
  Light* point = MakeLight(LIGHT_POINT, 10.0f, "point");
  Light* fill = MakeLight(LIGHT_POINT_FILL, 10.0f, "fill");
  Light* spot = MakeLight(LIGHT_SPOT, 10.0f, "spot");
  // This mask of 2 shares no bit with the mask 1 asked for below, so the spot is left out although
  // its box contains the drawable.
  SetProperty(Variant(2), spot, "LightMask");
  // The lights are placed out of order on purpose, so that the expected order can come from
  // sorting and not from the order of insertion.
  LightInstance* fillNear = Place(fill, Vector3(0, 3, 0));
  LightInstance* pointFar = Place(point, Vector3(8, 0, 0));
  // Far above the drawable but still collected: a directional light's box reaches 1000 each way,
  // here from y = -500 to 1500.
  LightInstance* sunLight = Place(sun, Vector3(0, 500, 0));
  LightInstance* pointNear = Place(point, Vector3(2, 0, 0));
  LightInstance* spotLight = Place(spot, Vector3(0, 0, 0));
  // Its box spans x from 40 to 60 and misses the drawable, which ends at 1.
  LightInstance* pointOut = Place(point, Vector3(50, 0, 0));
  // Attached after the others' update: not lit in this frame yet.
  RecordingEntity* late = MakeEntity();
  late->onAddToScene();
  late->SetActive(true);
  SetSlot(late, point, 0);
  m_aActors.push_back(late);
  ASSERT_NE(Slot<LightInstance>(late, 0), nullptr);
  EXPECT_FALSE(Slot<LightInstance>(late, 0)->IsLit());

  Vector3 corners[8];
  GetBoxCorners(Vector3(-1, -1, -1), Vector3(1, 1, 1), corners);
  m_pLights->CollectLights(corners, 1);
  // The type comes first and the distance decides within a type. The fill light at distance 3
  // therefore follows the point light at distance 8, and the point light at 2 precedes that one.
  // Record addresses are compared, so equal contents are not enough.
  std::vector<const LightRecord*> expected = {&sunLight->GetRecord(), &pointNear->GetRecord(),
                                              &pointFar->GetRecord(), &fillNear->GetRecord()};
  std::vector<const LightRecord*> got(m_pLights->GetCollected().begin(), m_pLights->GetCollected().end());
  EXPECT_EQ(got, expected);

  // Without a drawable: every lit light (mask 255), by type.
  m_pLights->CollectLights();
  std::vector<int32_t> types;
  for (const LightRecord* r : m_pLights->GetCollected()) types.push_back(r->iType);
  // Six lights are listed: without a box the distant point light is included, and mask 255 lets
  // the spot through. The late light is still not lit; it would show up as a fourth 1.
  EXPECT_EQ(types, (std::vector<int32_t>{0, 1, 1, 1, 2, 3}));
  EXPECT_NE(std::find(m_pLights->GetCollected().begin(), m_pLights->GetCollected().end(), pointOut->GetRecordPtr()),
            m_pLights->GetCollected().end());
  EXPECT_NE(std::find(m_pLights->GetCollected().begin(), m_pLights->GetCollected().end(), spotLight->GetRecordPtr()),
            m_pLights->GetCollected().end());
}

// What a kept list of lights relies on: every change that can alter a
// collection moves the change count; a frame with nothing changed does not,
// nor does flicker, which the records carry to every draw.
TEST_F(LightTest, TheChangeCountMovesWithEveryChangeThatAltersACollection) {
  Light* light = MakeLight(LIGHT_POINT, 5.0f);
  SetProperty(Variant(2.0f), light, "NoiseFreq");
  SetProperty(Variant(Vector3(0.3f, 0.3f, 0.3f)), light, "ColorNoise");
  // Read before the light is placed, so that the check after Place covers the addition to the
  // manager's list.
  uint64_t before = LightManager::GetChangeCount();
  LightInstance* instance = Place(light, Vector3(1, 0, 0));
  ASSERT_NE(instance, nullptr);
  EXPECT_GT(LightManager::GetChangeCount(), before) << "added";
  RecordingEntity* actor = m_aActors.back();
  // One frame in the order the other tests use: the actor's bounds first, then the light, whose
  // record depends on where the actor stands.
  const auto frame = [&] {
    actor->UpdateBoundingBox();
    instance->Update();
  };
  // One frame runs before the table, so that leftovers from placing the light are not counted
  // against the first step, which must change nothing.
  frame();
  struct Step {
    const char* name;
    std::function<void()> change;
    bool counted;
  };
  // The steps build on each other: switching on follows switching off, and the flicker step needs
  // the light to be active again. Reordering them changes what they test.
  const Step steps[] = {
      {"a frame with nothing changed", [] {}, false},
      {"moved", [&] { actor->SetPos(Vector3(3, 0, 0)); }, true},
      {"range of the master (its box)",
       [&] {
         SetProperty(Variant(8.0f), light, "Range");
         instance->UpdateBoundingBox();
       },
       true},
      {"mask of the master", [&] { SetProperty(Variant(2), light, "LightMask"); }, true},
      {"type of the master", [&] { SetProperty(Variant("2"), light, "Type"); }, true},
      {"switched off with its actor", [&] { actor->SetActive(false); }, true},
      {"switched on again", [&] { actor->SetActive(true); }, true},
      {"a later frame, flickering", [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    before = LightManager::GetChangeCount();
    step.change();
    frame();
    // Checks both directions: a counted step must move the count, by whatever amount, and an
    // uncounted one must leave it exactly the same.
    EXPECT_EQ(LightManager::GetChangeCount() != before, step.counted);
  }
  before = LightManager::GetChangeCount();
  actor->onRemoveFromScene();
  // The actor has just left the scene, so it is dropped from the list that TearDown walks through.
  m_aActors.pop_back();
  EXPECT_GT(LightManager::GetChangeCount(), before) << "removed";
}

TEST_F(LightTest, RayHitsAUnitSphereAroundTheLight) {
  Light* light = MakeLight(LIGHT_POINT, 10.0f);
  LightInstance* instance = Place(light, Vector3(5, 0, 0));
  ASSERT_NE(instance, nullptr);
  float t = -7.0f;
  // The unit sphere around x = 5 begins at x = 4, which is 4 / 10 = 0.4 of the way along the
  // segment. The result is a fraction of the segment, not a distance.
  EXPECT_TRUE(instance->IntersectRay(Vector3(0, 0, 0), Vector3(10, 0, 0), &t));
  EXPECT_NEAR(t, 0.4f, 1e-4f);
  // This line passes 5 away from the light. It would lie within the light's range of 10, so the
  // miss shows that the range plays no part in picking.
  EXPECT_FALSE(instance->IntersectRay(Vector3(0, 5, 0), Vector3(10, 5, 0), &t));
}

// A negative root is no hit, whatever its value; the parameter is left alone.
TEST_F(LightTest, RayMissesWhenTheRootIsNegative) {
  Light* light = MakeLight(LIGHT_POINT, 10.0f);
  LightInstance* instance = Place(light, Vector3(5, 0, 0));
  ASSERT_NE(instance, nullptr);
  struct Case {
    const char* name;
    Vector3 start, end;
    bool hit;
    float t;
  };
  // The nearer root decides. From inside at x = 5.5 it is (4 - 5.5) / 10 = -0.15, a miss even
  // though the ray leaves the sphere ahead. From the centre it is -1 for the unit segment and -0.5
  // for the long one. A root of exactly 0 is a hit, and so is the tangent at 0.5.
  const Case cases[] = {
      {"sphere wholly behind the start", Vector3(10, 0, 0), Vector3(20, 0, 0), false, 0.0f},
      {"start inside the sphere", Vector3(5.5f, 0, 0), Vector3(15.5f, 0, 0), false, 0.0f},
      {"start at the centre, unit segment", Vector3(5, 0, 0), Vector3(6, 0, 0), false, 0.0f},
      {"start at the centre, long segment", Vector3(5, 0, 0), Vector3(7, 0, 0), false, 0.0f},
      {"sphere ahead", Vector3(0, 0, 0), Vector3(10, 0, 0), true, 0.4f},
      {"start on the near surface", Vector3(4, 0, 0), Vector3(14, 0, 0), true, 0.0f},
      {"touching line", Vector3(0, 1, 0), Vector3(10, 1, 0), true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set to a value that no case expects and renewed for each case, so that a write on a miss
    // would be noticed.
    float t = -7.0f;
    EXPECT_EQ(instance->IntersectRay(c.start, c.end, &t), c.hit);
    if (c.hit)
      EXPECT_NEAR(t, c.t, 1e-4f);
    else
      EXPECT_EQ(t, -7.0f);
  }
}

// The application's timer drives the flicker: the time since its start, not
// the step of the last frame.
TEST_F(LightTest, FlickerFollowsTheApplicationTimersElapsedTime) {
  auto* app = new Application();
  app->Init();
  Light* light = MakeLight(LIGHT_POINT, 10.0f);
  SetProperty(Variant(3.0f), light, "NoiseFreq");
  SetProperty(Variant(Vector3(0.5f, 0.0f, 0.0f)), light, "ColorNoise");
  LightInstance* instance = Place(light, Vector3(0, 0, 0));
  ASSERT_NE(instance, nullptr);
  instance->SetSeed(3);
  std::vector<float> reds;
  for (int frame = 0; frame < 5; ++frame) {
    // Real time has to pass between frames, because the elapsed time read below comes from the
    // running timer and not from a fixed step.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The application goes first, since its update moves the timer on. The light and the
    // expectation below then read the same elapsed time.
    app->Update();
    instance->Update();
    // Microseconds become seconds, wrapped at 1000 so that the float passed to the noise keeps its
    // precision: 1000250000 microseconds become 0.25 s. The wrap is done in double, before the
    // narrowing.
    const double t = std::fmod(static_cast<double>(app->GetTimer()->GetElapsed()) * 0.000001, 1000.0);
    // The red channel worked out by hand, with frequency 3, seed 3 and amplitude 0.5. Had the
    // light used the length of the last frame instead, the values would not match.
    const float expected =
        1.0f + (2.0f * FractalNoise2D(3.0f * static_cast<float>(t) * 1.01f, 3.0f * 1.01f, 2.0f) - 1.0f) * 0.5f;
    EXPECT_NEAR(instance->GetRecord().vColor[0], expected, 1e-5f) << "frame " << frame << " at " << t << " s";
    reds.push_back(instance->GetRecord().vColor[0]);
  }
  std::sort(reds.begin(), reds.end());
  // After sorting, equal values are neighbours, so unique would shorten the range if any two
  // frames had the same red.
  EXPECT_EQ(std::unique(reds.begin(), reds.end()), reds.end()) << "the red channel repeats a value";
  app->Uninit();
  // Made with new and not known to the fixture, so the test has to shut the application down and
  // delete it itself.
  app->Delete();
}

TEST_F(LightTest, ShadowTemplateAcceptsOnlyRenderTextures) {
  Resource* shadow = m_pTextures->GetOrCreate("Shadow", "RenderTexture");
  ASSERT_NE(shadow, nullptr);
  Light* light = MakeLight(LIGHT_SPOT, 10.0f);
  // A box is a valid Scriptable but no render texture. The property ignores it, and the template
  // stays null.
  SetProperty(Variant(static_cast<Scriptable*>(MakeBox(Vector3(), Vector3(1, 1, 1), "notatexture"))), light,
              "ShadowTemplate");
  EXPECT_EQ(light->GetShadowTemplate(), nullptr);
  SetProperty(Variant(static_cast<Scriptable*>(shadow)), light, "ShadowTemplate");
  ASSERT_NE(light->GetShadowTemplate(), nullptr);
  // The light holds an instance of the texture rather than the texture itself, so the comparison
  // goes through GetMaster.
  EXPECT_EQ(light->GetShadowTemplate()->GetMaster(), shadow);
  // A texture instance stands for its render texture.
  Light* other = MakeLight(LIGHT_SPOT, 10.0f, "other");
  // What is passed here is the first light's instance. The second light must end up with the same
  // master behind its template, as if the texture itself had been given.
  SetProperty(Variant(static_cast<Scriptable*>(light->GetShadowTemplate())), other, "ShadowTemplate");
  ASSERT_NE(other->GetShadowTemplate(), nullptr);
  EXPECT_EQ(other->GetShadowTemplate()->GetMaster(), shadow);
}

TEST_F(LightTest, EachInstanceGetsItsOwnUnsavedShadowMapAndNoneRemovesAnother) {
  Resource* shadow = m_pTextures->GetOrCreate("Shadow", "RenderTexture");
  ASSERT_NE(shadow, nullptr);
  // Set before any light uses the template, so that the 512 found on the copies below can be
  // traced to it.
  SetProperty(Variant(512), shadow, "Size");
  Light* light = MakeLight(LIGHT_SPOT, 10.0f);
  SetProperty(Variant(static_cast<Scriptable*>(shadow)), light, "ShadowTemplate");
  std::vector<LightInstance*> instances;
  // Three instances of one master share the template but must each get a shadow map of their own.
  for (int i = 0; i < 3; ++i) instances.push_back(Place(light, Vector3(static_cast<float>(i), 0, 0)));
  std::vector<std::string> names;
  for (LightInstance* instance : instances) {
    ASSERT_NE(instance, nullptr);
    ResourceInstance* map = instance->GetShadowmap();
    ASSERT_NE(map, nullptr);
    Resource* master = map->GetMaster();
    ASSERT_NE(master, nullptr);
    // The map's master is a copy: drawing one light's shadows into the template itself would mix
    // it with the others.
    EXPECT_NE(master, shadow);
    const std::string name = master->GetName().c_str();
    // rfind with position 0 tests for a prefix: an instance with serial 12 needs a name that
    // starts with "tmp/Shadow_12_". What follows the prefix is left open.
    EXPECT_EQ(name.rfind("tmp/Shadow_" + std::to_string(instance->GetSerial()) + "_", 0), 0u) << name;
    // The copies are made at run time for single instances, so neither the texture nor its
    // instance may be written out with the resources.
    EXPECT_FALSE(master->IsSaveable());
    EXPECT_FALSE(map->IsSaveable());
    EXPECT_EQ(dynamic_cast<FakeRenderTexture*>(master)->m_iSize, 512);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // unique finds neighbours alone, hence the sort before it. Equal names would mean that two
  // lights draw into one map.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end()) << "two lights share a shadow map";
  // Every map is still filed: making one never removed another's.
  for (LightInstance* instance : instances)
    EXPECT_EQ(m_pTextures->Find(instance->GetShadowmap()->GetMaster()->GetName().c_str()),
              instance->GetShadowmap()->GetMaster());
}

// The shadow cameras a light keeps: where they stand, where they look and
// how they project.
class LightCameraTest : public LightTest {
 protected:
  // The world point seen at view-space (0, 0, 2) must be the camera's
  // position plus twice its forward direction.
  static void ExpectLooksAlong(const Camera* camera, const Vector3& pos, const Vector3& forward) {
    // Position and direction are checked together: a point two units ahead has to land on the
    // view's Z axis at depth 2. A turned camera would move it sideways and a shifted one would
    // change the depth or the sides. The forward vector has to have length 1.
    const Vector3 seen = Vector3TransformCoord(pos + forward * 2.0f, camera->GetViewMatrix());
    ExpectVec(seen, Vector3(0, 0, 2), 1e-3f);
  }
  // Counts live objects that are cameras, including classes derived from Camera, and leaves out
  // those already marked as deleted. Tests compare differences, since other cameras may exist.
  static size_t LiveCameras() {
    size_t n = 0;
    for (PluginNode* node : SnapshotLiveObjects())
      if (dynamic_cast<Camera*>(node) && !node->IsDeleted()) ++n;
    return n;
  }
  // Recognises a camera that no light has set up by its starting values. Tests that use it place
  // the light away from the origin, so that a position alone would give a set-up camera away.
  static bool Untouched(const Camera* camera) {
    return camera->GetFov() == 30.0f && camera->GetZFar() == 100.0f && camera->GetPos().x == 0.0f &&
           camera->GetPos().y == 0.0f && camera->GetPos().z == 0.0f;
  }
};

TEST_F(LightCameraTest, EachTypePlacesItsCamerasAtTheLight) {
  const float s = std::sqrt(0.5f);
  struct Case {
    int32_t iType;
    Vector3 vScale;
    float fFov;
    uint32_t uCameras;
    std::vector<Vector3> aForward;  // per camera; empty: the world matrix's Z axis
  };
  // A directional light and a spot use one camera along the light's own direction, a point light
  // uses six along the world axes, and a fill light uses none. The spot's field of view is 2.1
  // times its angle, here 63 degrees. Its uneven scale must affect neither direction nor
  // projection.
  const Case cases[] = {
      {LIGHT_DIRECTIONAL, Vector3(1, 1, 1), 0.0f, 1, {}},
      {LIGHT_SPOT, Vector3(2, 3, 0.5f), 30.0f * 2.1f, 1, {}},
      {LIGHT_POINT, Vector3(1, 1, 1), 90.0f, 6,
       {Vector3(1, 0, 0), Vector3(-1, 0, 0), Vector3(0, 1, 0), Vector3(0, -1, 0), Vector3(0, 0, 1), Vector3(0, 0, -1)}},
      {LIGHT_POINT_FILL, Vector3(1, 1, 1), 0.0f, 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(LIGHT_TYPE_NAMES[c.iType]);
    Light* light = MakeLight(c.iType, 15.0f, ("l" + std::to_string(n++)).c_str());
    SetProperty(Variant(30.0f), light, "SpotAngle");
    // These lights have no shadow map, so this property is what makes them keep their cameras up
    // to date.
    SetProperty(Variant(true), light, "UpdateCamera");
    LightInstance* instance = Place(light, Vector3(3, 4, 5));
    ASSERT_NE(instance, nullptr);
    RecordingEntity* actor = m_aActors.back();
    // Pitched 45 degrees, then turned 90 degrees about Y.
    actor->SetRot(QuaternionMultiply(QuaternionFromEulerDegrees(45.0f, 0.0f, 0.0f), Yaw(90.0f)));
    actor->SetScale(c.vScale);
    actor->UpdateBoundingBox();
    // The instance's 9 replaces the master's 15 in the record, and the cameras' far plane below
    // has to follow the record.
    SetProperty(Variant(9.0f), instance, "Range");
    instance->Update();
    const Matrix world = instance->GetWorldMatrix();
    // The spot's scale of 0.5 shortens this row of the matrix, so it is normalised before it
    // serves as a direction.
    const Vector3 z = Vector3Normalized(Vector3(world.m[2][0], world.m[2][1], world.m[2][2]));
    // A pitch of 45 degrees gives the direction a y part of 0.707. If the rotation had not
    // arrived, the direction checks below would prove little, so the test stops here.
    ASSERT_NEAR(std::fabs(z.y), s, 1e-4f) << "the pitch does not reach the world matrix";
    EXPECT_EQ(LightInstance::CameraCount(c.iType), c.uCameras);
    for (uint32_t i = 0; i < LightInstance::CAMERA_COUNT; ++i) {
      SCOPED_TRACE(i);
      const Camera* camera = instance->GetCamera(i);
      ASSERT_NE(camera, nullptr);
      // Every instance has all six cameras, but those beyond the count for its type must keep
      // their starting values.
      if (i >= c.uCameras) {
        EXPECT_TRUE(Untouched(camera));
        continue;
      }
      ExpectVec(camera->GetPos(), Vector3(3, 4, 5));
      EXPECT_FLOAT_EQ(camera->GetFov(), c.fFov);
      EXPECT_FLOAT_EQ(camera->GetAspect(), 1.0f);
      EXPECT_FLOAT_EQ(camera->GetZFar(), 9.0f);  // the record's range
      // A changed field of view or far plane marks the projection as outdated. The light must also
      // update the camera, or its matrices would still be the old ones.
      EXPECT_FALSE(camera->IsProjectionDirty()) << "the camera was not updated";
      ExpectLooksAlong(camera, Vector3(3, 4, 5), c.aForward.empty() ? z : c.aForward[i]);
      const Matrix& p = camera->GetProjectionMatrix();
      if (c.iType == LIGHT_DIRECTIONAL) {
        EXPECT_TRUE(camera->IsCentered());
        EXPECT_FLOAT_EQ(camera->GetOrthoWidth(), 128.0f);
        EXPECT_FLOAT_EQ(camera->GetOrthoHeight(), 128.0f);
        // An orthographic projection scales by 2 / width: 128 units across give 0.015625. The 1 in
        // the last corner, checked below, keeps w constant, so there is no perspective.
        EXPECT_NEAR(p.m[0][0], 2.0f / 128.0f, 1e-6f);
        EXPECT_NEAR(p.m[3][0], 0.0f, 1e-6f);  // centred
        EXPECT_NEAR(p.m[3][3], 1.0f, 1e-6f);
      } else {
        // A perspective projection scales by the cotangent of half the angle: 1 for the point
        // light's 90 degrees and about 1.63 for the spot's 63. With an aspect of 1 it is the same
        // in both directions.
        const float cot = 1.0f / std::tan(c.fFov * 0.5f * 0.017453292f);
        EXPECT_NEAR(p.m[0][0], cot, 1e-4f);
        EXPECT_NEAR(p.m[1][1], cot, 1e-4f);
        // Copies the view depth into w, which is what makes distant things smaller.
        EXPECT_NEAR(p.m[2][3], 1.0f, 1e-6f);
      }
    }
  }
}

TEST_F(LightCameraTest, CamerasStayWithoutShadowMapTextureOrUpdateCamera) {
  Light* light = MakeLight(LIGHT_POINT, 10.0f);
  LightInstance* instance = Place(light, Vector3(1, 2, 3));
  ASSERT_NE(instance, nullptr);
  instance->Update();
  // With neither a shadow map nor UpdateCamera the light leaves its cameras alone, even though its
  // record is written.
  EXPECT_FALSE(instance->KeepsCameras());
  for (uint32_t i = 0; i < LightInstance::CAMERA_COUNT; ++i) {
    ASSERT_NE(instance->GetCamera(i), nullptr);
    EXPECT_TRUE(Untouched(instance->GetCamera(i))) << i;
  }
  // One past the last index gives null instead of a camera, so a caller may probe the bound.
  EXPECT_EQ(instance->GetCamera(LightInstance::CAMERA_COUNT), nullptr);
  // Switched on later, they follow from the next update.
  SetProperty(Variant(true), light, "UpdateCamera");
  instance->Update();
  // Index 5 is the last of the point light's six, so reaching it shows that the update went
  // through the whole set.
  ExpectVec(instance->GetCamera(5)->GetPos(), Vector3(1, 2, 3));
}

TEST_F(LightCameraTest, AShadowMapKeepsTheCamerasFollowingTheLightAndItsRange) {
  Resource* shadow = m_pTextures->GetOrCreate("Shadow", "RenderTexture");
  ASSERT_NE(shadow, nullptr);
  Light* light = MakeLight(LIGHT_SPOT, 10.0f);
  SetProperty(Variant(static_cast<Scriptable*>(shadow)), light, "ShadowTemplate");
  LightInstance* instance = Place(light, Vector3(0, 0, 0));
  ASSERT_NE(instance, nullptr);
  ASSERT_NE(instance->GetShadowmap(), nullptr);
  // UpdateCamera is not set in this test; the shadow map alone makes the light keep its cameras.
  EXPECT_TRUE(instance->KeepsCameras());
  Camera* camera = instance->GetCamera(0);
  ASSERT_NE(camera, nullptr);
  EXPECT_FLOAT_EQ(camera->GetZFar(), 10.0f);
  // The default spot angle of 45 degrees times 2.1 is 94.5.
  EXPECT_FLOAT_EQ(camera->GetFov(), 45.0f * 2.1f);
  // This entry of the matrix depends on the far plane, so it reveals whether a new range was
  // carried into the projection and not just stored in the camera.
  const float before = camera->GetProjectionMatrix().m[2][2];

  RecordingEntity* actor = m_aActors.back();
  actor->SetPos(Vector3(-2, 7, 1));
  actor->UpdateBoundingBox();
  SetProperty(Variant(30.0f), instance, "Range");
  instance->Update();
  // The pointer was taken before the move: the light repositions the camera it has and does not
  // replace it.
  ExpectVec(camera->GetPos(), Vector3(-2, 7, 1));
  EXPECT_FLOAT_EQ(camera->GetZFar(), 30.0f);
  EXPECT_NE(camera->GetProjectionMatrix().m[2][2], before) << "the new range did not reach the projection";
  ExpectLooksAlong(camera, Vector3(-2, 7, 1), Vector3(0, 0, 1));

  // An inactive entity leaves record and cameras where they were.
  actor->SetActive(false);
  actor->SetPos(Vector3(50, 50, 50));
  actor->UpdateBoundingBox();
  instance->Update();
  ExpectVec(camera->GetPos(), Vector3(-2, 7, 1));
}

TEST_F(LightCameraTest, InstancesOwnSixCamerasAndTheMasterNodeNone) {
  LightInstance* node = dynamic_cast<LightInstance*>(m_pLights->GetChild("LightInstance"));
  ASSERT_NE(node, nullptr);
  // The node registered under the manager serves to make instances and does not light anything, so
  // it holds no cameras.
  for (uint32_t i = 0; i < LightInstance::CAMERA_COUNT; ++i) EXPECT_EQ(node->GetCamera(i), nullptr);
  const size_t before = LiveCameras();
  LightInstance* a = Make<LightInstance>("LightInstance");
  LightInstance* b = Make<LightInstance>("LightInstance");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Two instances with six cameras each add 12 objects.
  EXPECT_EQ(LiveCameras(), before + 12);
  EXPECT_NE(a->GetCamera(0), b->GetCamera(0));
  a->Delete();
  // Deleting an instance takes its own six cameras along and leaves those of the other alone;
  // after the second deletion the count is back where it began.
  EXPECT_EQ(LiveCameras(), before + 6);
  b->Delete();
  EXPECT_EQ(LiveCameras(), before);
}

}  // namespace
