// The level map: its clamped settings, the one current map of a scene, and
// how it drives its terrain (made through the installed creator).
#include <gtest/gtest.h>

#include "engine/resources/MapCharacter.h"
#include "engine/resources/MapObjects.h"
#include "engine/resources/SceneFixture.h"

using namespace Corvane;

namespace CorvaneTest {

// Counts what the map asks of its terrain.
class CountingTerrain : public ILoadable, public IMapTerrain {
  CV_CLASS(CountingTerrain, ILoadable)

 public:
  const char* GetTypeName() const override { return "CountingTerrain"; }
  int32_t GetNodeKind() const override { return NODE_PLAIN; }
  // The terrain is its own loadable, so its loading state is the one that the loader drives and
  // IsReady reads.
  ILoadable* GetLoadable() override { return this; }
  void Update() override { ++m_iUpdates; }
  void CullBlocks(Camera*) override { ++m_iCulls; }
  void Render() override { ++m_iRenders; }
  void RenderWater() override { ++m_iWater; }
  void PlantGrass() override { ++m_iPlants; }
  void OnMaterialChanged() override { ++m_iMaterialChanges; }
  // Ready follows the real loading state, so tests have to pump frames until the loader is done
  // with the terrain.
  bool IsReady() override { return GetLoadingState() == LS_LOADED; }
  float GetHeight(float, float) override { return 0.0f; }
  Vector3 GetNormal(int32_t, int32_t) override { return Vector3(0.0f, 1.0f, 0.0f); }
  int32_t GetCurrentBlock() const override { return -1; }
  Resource* GetWeightTexture() const override { return nullptr; }
  Resource* GetColorTexture() const override { return nullptr; }

  int32_t m_iUpdates = 0, m_iCulls = 0, m_iRenders = 0, m_iWater = 0, m_iPlants = 0, m_iMaterialChanges = 0;
};

// Makes a new terrain on each call and keeps no pointer to it; the count shows how often a map
// asked for one.
class CountingTerrainCreator : public IMapTerrainCreator {
 public:
  IMapTerrain* CreateTerrain(Map*) override {
    ++m_iMade;
    return new CountingTerrain();
  }
  int32_t m_iMade = 0;
};

class MapTest : public SceneTest {
 protected:
  // The creator is installed before the scene is set up, and in TearDown it is removed after the
  // scene has ended. It is a member of the fixture, so the pointer must not stay installed beyond
  // that.
  void SetUp() override {
    SetMapTerrainCreator(&m_Creator);
    SceneTest::SetUp();
  }
  void TearDown() override {
    SceneTest::TearDown();
    SetMapTerrainCreator(nullptr);
  }
  Map* AddMap(const char* name) { return Add<Map>(name); }
  // Gives null when the map has no terrain, as happens before it joins the scene as current map or
  // without a creator. Callers assert on the result before they use it.
  static CountingTerrain* TerrainOf(Map* map) { return dynamic_cast<CountingTerrain*>(map->GetTerrain()); }

  CountingTerrainCreator m_Creator;
};

// One setting to write and the value to read back. The type of the expected value decides how they
// are compared: a Vector2 by its two components, anything else as an integer.
struct MapSettingCase {
  const char* sProperty;
  Variant value;
  Variant expected;
};

class MapSettings : public MapTest, public ::testing::WithParamInterface<MapSettingCase> {};

TEST_P(MapSettings, AreKeptWithinTheirRanges) {
  const MapSettingCase& c = GetParam();
  // This map is made directly and does not enter the scene, so the setters must work without a
  // terrain. It also means that the test has to delete it itself.
  Map* map = dynamic_cast<Map*>(GetPluginByName("Map"));
  ASSERT_NE(map, nullptr);
  SetProperty(c.value, map, c.sProperty);
  const Variant read = GetProperty(map, c.sProperty);
  if (c.expected.GetType() == PT_VECTOR2) {
    EXPECT_FLOAT_EQ(read.ToVector2().x, c.expected.ToVector2().x);
    EXPECT_FLOAT_EQ(read.ToVector2().y, c.expected.ToVector2().y);
  } else {
    EXPECT_EQ(read.ToInt(), c.expected.ToInt());
  }
  map->Delete();
}

// BlockSize is held between 4 and 128 and each side of Size between 32 and 1024, so (10, 2000)
// becomes (32, 1024): one side raised, the other cut. GrassDensity has no such range, and -3 comes
// back as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, MapSettings,
    ::testing::Values(MapSettingCase{"BlockSize", Variant(int32_t(2)), Variant(int32_t(4))},
                      MapSettingCase{"BlockSize", Variant(int32_t(500)), Variant(int32_t(128))},
                      MapSettingCase{"BlockSize", Variant(int32_t(32)), Variant(int32_t(32))},
                      MapSettingCase{"Size", Variant(Vector2(10, 2000)), Variant(Vector2(32, 1024))},
                      MapSettingCase{"Size", Variant(Vector2(256, 256)), Variant(Vector2(256, 256))},
                      MapSettingCase{"GrassDensity", Variant(int32_t(-3)), Variant(int32_t(-3))}));

TEST_F(MapTest, FirstMapInTheSceneIsCurrentAndLoadsItsTerrain) {
  Map* first = AddMap("Level");
  Frame();
  ASSERT_EQ(m_Creator.m_iMade, 1);
  EXPECT_EQ(Map::GetCurrent(), first);
  // It was added as "Level": the current map takes the name "Map" when it joins.
  EXPECT_EQ(first->GetName().ToStdString(), "Map");
  EXPECT_TRUE(first->IsActive());
  CountingTerrain* terrain = TerrainOf(first);
  ASSERT_NE(terrain, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return terrain->IsReady(); }));

  Map* second = AddMap("Other");
  Frame();
  // A later map does not replace the current one; it has to leave by itself over the next frames.
  EXPECT_EQ(Map::GetCurrent(), first);
  EXPECT_FALSE(second->IsCurrent());
  // The second map left again; the first one, its "SunLight" and its "Sky" stay.
  ASSERT_TRUE(PumpUntil([&] { return m_pScene->GetObjects().size() == 3; }));

  m_pScene->RemoveObject(first);
  Frame();
  EXPECT_EQ(Map::GetCurrent(), nullptr);
  // The map is gone after one frame, but its terrain unloads through the loader, which may take
  // several more.
  ASSERT_TRUE(PumpUntil([&] { return terrain->GetLoadingState() == LS_NONE; }));
}

// Counts the map's calls into the roads and ground meshes.
class CountingMapObjects : public IMapObjectsDrawing {
 public:
  void RenderMapRoads() override { ++m_iRoads; }
  void ReleaseAllRoads() override { ++m_iReleases; }
  void RenderGroundMeshes() override { ++m_iGround; }
  void ClearGroundMeshes() override { ++m_iClears; }
  int32_t m_iRoads = 0, m_iReleases = 0, m_iGround = 0, m_iClears = 0;
};

TEST_F(MapTest, DrawsEachPartInItsPasses) {
  CountingMapObjects objects;
  // Installed before the map joins, as the release of the roads on joining is to be counted too.
  SetMapObjectsDrawing(&objects);
  Map* map = AddMap("Map");
  Frame();
  CountingTerrain* terrain = TerrainOf(map);
  ASSERT_NE(terrain, nullptr);
  EXPECT_EQ(objects.m_iReleases, 1) << "joining the scene lets the roads go";
  // Running totals after each step.
  struct Step {
    uint32_t mask;
    bool colorWrites;
    int32_t terrain, roads, ground, clears, water;
  };
  // Bit 1 draws the terrain, and the roads too if colour is written. Bit 2 draws the ground
  // meshes; bit 8 draws them, clears them and draws the water, both with colour writes alone. Bit
  // 4 and an empty mask draw nothing. Mask 11 holds bits 2 and 8, yet the ground total goes from 2
  // to 3: one draw serves both.
  const Step steps[] = {
      {1, true, 1, 1, 0, 0, 0},   {1, false, 2, 1, 0, 0, 0},  {2, true, 2, 1, 1, 0, 0},  {2, false, 2, 1, 1, 0, 0},
      {8, true, 2, 1, 2, 1, 1},   {8, false, 2, 1, 2, 1, 1},  {4, true, 2, 1, 2, 1, 1},  {9, false, 3, 1, 2, 1, 1},
      {11, true, 4, 2, 3, 2, 2},  {0, true, 4, 2, 3, 2, 2},
  };
  for (const Step& step : steps) {
    map->Render(step.mask, step.colorWrites);
    SCOPED_TRACE(testing::Message() << "mask " << step.mask << (step.colorWrites ? " with" : " without")
                                    << " colour writes");
    EXPECT_EQ(terrain->m_iRenders, step.terrain);
    EXPECT_EQ(objects.m_iRoads, step.roads);
    EXPECT_EQ(objects.m_iGround, step.ground);
    EXPECT_EQ(objects.m_iClears, step.clears);
    EXPECT_EQ(terrain->m_iWater, step.water);
  }
  map->CullBlocks(nullptr);
  EXPECT_EQ(terrain->m_iCulls, 1);
  m_pScene->RemoveObject(map);
  Frame();
  EXPECT_EQ(objects.m_iReleases, 2) << "leaving it too";
  // The counter is a local object, so the map code must not keep the pointer after this test.
  SetMapObjectsDrawing(nullptr);
}

// Counts the colour-correction applies the map asks of the renderer's side.
class CountingRenderHost : public IMapRenderHost {
 public:
  void AddMap(Map*) override { ++m_iAdded; }
  void RemoveMap(Map*) override { ++m_iRemoved; }
  void ApplyColorCorrection() override { ++m_iApplied; }
  int32_t m_iAdded = 0, m_iRemoved = 0, m_iApplied = 0;
};

TEST_F(MapTest, ThePostProcessAppliesTheColourCorrectionWhenTheMapJoinsAndThePresetChanges) {
  CountingRenderHost host;
  SetMapRenderHost(&host);
  Map* map = AddMap("Map");
  Frame();
  EXPECT_EQ(host.m_iAdded, 1);
  EXPECT_EQ(host.m_iApplied, 1) << "joining the scene";
  // A text is no object: nothing attaches, the correction is applied again all the same.
  SetProperty(Variant("Demo/Grade"), map, "ColorCorrectionPreset");
  EXPECT_EQ(map->GetColorCorrectionPreset(), nullptr);
  // Joining made the first apply and this write the second, although the preset stayed null.
  EXPECT_EQ(host.m_iApplied, 2);
  // The cast makes this an object value that is null. Clearing a preset that is already empty
  // still counts as a change.
  SetProperty(Variant(static_cast<Scriptable*>(nullptr)), map, "ColorCorrectionPreset");
  EXPECT_EQ(host.m_iApplied, 3);
  m_pScene->RemoveObject(map);
  Frame();
  // Leaving the scene is reported once, to match the one AddMap on joining.
  EXPECT_EQ(host.m_iRemoved, 1);
  SetMapRenderHost(nullptr);
}

// A bullet for the registry to hold, so that the load of the map has something to empty.
class NumberedBullet : public IMapBullet {
 public:
  uint32_t GetBulletID() const override { return 7; }
};

// "EnabledFP" sets the plane mask at once; every camera setting and the
// map's first update after its load apply it again, whatever was written to
// the mask in between.
TEST_F(MapTest, FakePerspectiveHoldsThroughCameraSettingsAndTheLoad) {
  Map* map = dynamic_cast<Map*>(GetPluginByName("Map"));
  ASSERT_NE(map, nullptr);
  struct Step {
    uint8_t maskBefore;  // written by someone else before the setting
    const char* property;
    Variant value;
    uint8_t mask;
  };
  // 207 is 255 without the bits 16 and 32. While EnabledFP is on, each camera setting has to turn
  // 255 back into 207; once it is off, CameraHeight turns a leftover 207 into 255. The steps share
  // one map, so the switch set in the first row holds until the eighth.
  const Step steps[] = {
      {255, "EnabledFP", Variant(true), 207},          {255, "CameraHeight", Variant(20.0f), 207},
      {255, "CameraOffset", Variant(12.0f), 207},      {255, "CameraFov", Variant(50.0f), 207},
      {255, "OrigCameraHeight", Variant(16.0f), 207},  {255, "OrigCameraOffset", Variant(14.0f), 207},
      {255, "OrigCameraFov", Variant(40.0f), 207},     {207, "EnabledFP", Variant(false), 255},
      {207, "CameraHeight", Variant(25.0f), 255},
  };
  for (const Step& step : steps) {
    // Overwritten before each setting, so the expected mask can come from nothing but the setter
    // under test.
    Camera::PlaneMask = step.maskBefore;
    SetProperty(step.value, map, step.property);
    EXPECT_EQ(Camera::PlaneMask, step.mask) << step.property;
    EXPECT_FLOAT_EQ(GetProperty(map, step.property).ToFloat(), step.value.ToFloat()) << step.property;
  }
  // Height is 25 from the last step, not 20. Offset and field of view kept 12 and 50, so the three
  // Orig settings did not write into them.
  EXPECT_FLOAT_EQ(map->GetCameraHeight(), 25.0f);
  EXPECT_FLOAT_EQ(map->GetCameraOffset(), 12.0f);
  EXPECT_FLOAT_EQ(map->GetCameraFov(), 50.0f);

  SetProperty(Variant(true), map, "EnabledFP");
  // Undoes what the line above did to the mask. If 207 is seen later, the map itself put it back
  // after its load.
  Camera::PlaneMask = 255;
  NumberedBullet bullet;
  MapRegistry::RegisterBullet(&bullet);
  ASSERT_EQ(MapRegistry::GetBulletCount(), 1u);
  // The map was not made through AddMap, so it gets its name here before it is added.
  map->SetName("Map");
  m_pScene->AddObject(map);
  ASSERT_TRUE(PumpUntil([&] { return map->IsLoaded(); }));
  // One frame more than the load needs, so that the map has had its first update as a loaded map.
  Frame();
  EXPECT_EQ(Camera::PlaneMask, 207) << "the update after the load applies the fake perspective again";
  EXPECT_EQ(MapRegistry::GetBulletCount(), 0u) << "the load empties the bullet list";
  m_pScene->RemoveObject(map);
  ASSERT_TRUE(PumpUntil([&] { return Map::GetCurrent() == nullptr; }));
  // The mask is static and would carry over into other tests.
  Camera::PlaneMask = 255;
}

TEST_F(MapTest, SettersTellTheTerrain) {
  Map* map = AddMap("Map");
  Frame();
  CountingTerrain* terrain = TerrainOf(map);
  ASSERT_NE(terrain, nullptr);
  map->SetGrassDensity(3);
  EXPECT_EQ(terrain->m_iPlants, 1);
  EXPECT_EQ(map->GetGrassDensity(), 3);
  // A material of null must reach the terrain as well, so that it can drop the old one.
  SetProperty(Variant(static_cast<Scriptable*>(nullptr)), map, "Material");
  EXPECT_EQ(terrain->m_iMaterialChanges, 1);
}

TEST_F(MapTest, WithoutACreatorTheMapHasNoTerrainAndStillRuns) {
  // Takes out the creator that SetUp installed. This has to come before the map joins, which is
  // when it asks for its terrain.
  SetMapTerrainCreator(nullptr);
  Map* map = AddMap("Map");
  Frame();
  EXPECT_EQ(map->GetTerrain(), nullptr);
  EXPECT_EQ(Map::GetCurrent(), map);
  // Mask 11 with colour writes asks for every part the map can draw, with neither a terrain nor a
  // drawer for roads and ground installed.
  map->Render(11, true);
  map->CullBlocks(nullptr);
  m_pScene->RemoveObject(map);
  Frame();
  EXPECT_EQ(Map::GetCurrent(), nullptr);
}

}  // namespace CorvaneTest
