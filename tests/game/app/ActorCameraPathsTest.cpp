/*
 * Exercises ActorCameraPaths against in-memory .cam files and a recording camera switch, without
 * real characters or a real camera node. The fixture loads a path for a stage and creature type,
 * creates an instance over it and plays that instance for an actor. The tests then check who may
 * interrupt whom and when paths and instances are destroyed. Paths, instances and the camera node
 * point at each other, so the order of letting go and deleting is the main thing being checked.
 */
#include "game/app/ActorCameraPaths.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/script/ScriptFixture.h"

using namespace Corvane;

namespace {

// A character as far as the fly-throughs see it: its creature type.
class FakeCharacter : public PluginNode {
  CV_CLASS(FakeCharacter, PluginNode)
  CV_TYPE_NAME("FakeCharacter")
  CV_MASTER(FakeCharacter)

 public:
  void RegisterProperties(const char* typeName) override {
    PluginNode::RegisterProperties(typeName);
    // The tests hand actors over as plain PluginNode pointers, so the creature type is exposed as
    // a named property instead of through a cast to this class.
    RegisterProperty(typeName, PropertyInfo(PT_ENUM, "CreatureType", CV_OFFSET(m_iCreatureType), 1));
  }
  int32_t m_iCreatureType = 5;
};

// Plays the instance it is shown as the ultra camera node does: it must be let
// go while it still lives.
class RecordingCameras : public ActorCameraPaths::ICameraSwitch {
 public:
  void ShowActorPath(CameraPathInstance* instance, PluginNode* actor, float blend) override {
    m_aShown.push_back(actor);
    m_fBlend = blend;
    // Overwrites the old pointer without recording it. If a replaced instance was not released
    // through ClearActorPath first, m_aLetGo ends up one entry short.
    m_pNodePath = instance;
  }
  void ShowDefaultCamera(float blend) override {
    ++m_iDefault;
    ClearActorPath();
  }
  void ClearActorPath() override {
    // The listing is checked at the moment of release, so an instance deleted too early records
    // false. With no path shown nothing is recorded, which keeps repeated clears from adding
    // entries.
    if (m_pNodePath) m_aLetGo.push_back(CameraPath::IsListed(m_pNodePath));
    m_pNodePath = nullptr;
  }
  std::vector<PluginNode*> m_aShown;
  int m_iDefault = 0;
  float m_fBlend = 0.0f;
  CameraPathInstance* m_pNodePath = nullptr;
  // Per instance the node let go of: whether it was still listed then.
  std::vector<bool> m_aLetGo;
};

// Two blocks of position, target, up and fov match Duration=2, and a successful load is expected
// to give two frames.
const char* const kCam = "Fps=30\nDuration=2\ncam_pos=[0,0,0]\ncam_target_pos=[0,10,0]\ncam_up=[0,0,1]\nfov=40\n"
                         "cam_pos=[1,0,0]\ncam_target_pos=[1,10,0]\ncam_up=[1,0,1]\nfov=41\n";

class GameCameraPaths : public CorvaneTest::TreeTest {
 protected:
  // The fake type is registered before the type matrix is built. File access is global, so the
  // previous one is saved here and put back in TearDown. Only the four files listed exist; any
  // other name fails to read.
  void SetUp() override {
    TreeTest::SetUp();
    RegisterPlugin<FakeCharacter>(m_pRoot);
    BuildTypeMatrix();
    m_pPreviousFiles = GetFileAccess();
    SetFileAccess(&m_Files);
    for (const char* name : {"models/comunista/Attack_power_A_Cam.cam", "models/americano/Attack_power_A_Cam.cam",
                             "models/Boss_Marte/spawn.cam", "models/Boss_Farm/Spawn_A.cam"})
      m_Files.m_Files[name] = kCam;
    m_Paths.SetCameraSwitch(&m_Cameras);
  }
  // Paths are cleared while the cameras, actors and files are still there. File access must be
  // restored before the fixture goes, or the global pointer would refer to the destroyed m_Files.
  void TearDown() override {
    m_Paths.Clear();
    CameraPath::DeleteAllCameraPathInstances();
    for (PluginNode* actor : m_aActors) actor->Delete();
    SetFileAccess(m_pPreviousFiles);
    TreeTest::TearDown();
  }
  // The fixture keeps each actor and deletes it in TearDown, so tests must not delete one
  // themselves.
  PluginNode* Actor(int32_t creatureType) {
    auto* actor = static_cast<FakeCharacter*>(GetPluginByName("FakeCharacter"));
    actor->m_iCreatureType = creatureType;
    m_aActors.push_back(actor);
    return actor;
  }

  CorvaneTest::MemoryFiles m_Files;
  IFileAccess* m_pPreviousFiles = nullptr;
  RecordingCameras m_Cameras;
  // Declared after m_Cameras and therefore destroyed before it, so the switch it points to
  // outlives it.
  ActorCameraPaths m_Paths;
  std::vector<PluginNode*> m_aActors;
};

}  // namespace

// For the player types, stages 0 and -3 both select MissionFail, and 2 and 9 both select the
// attack file. Each boss has its own stages: death is 4 for type 28 but 3 for type 30. An empty
// name means there is no file for that pair.
TEST(GameCameraPathFiles, FilesByCreatureTypeAndStage) {
  const struct {
    int32_t stage, type;
    const char* file;
  } cases[] = {
      {0, 0, "models/comunista/MissionFail.cam"},   {-3, 1, "models/americano/MissionFail.cam"},
      {1, 2, "models/Ingles/MissionEnd.cam"},        {2, 3, "models/china/Attack_power_A_Cam.cam"},
      {9, 0, "models/comunista/Attack_power_A_Cam.cam"}, {0, 28, "models/Boss_Marte/spawn.cam"},
      {2, 28, "models/Boss_Marte/change_stage_2.cam"}, {4, 28, "models/Boss_Marte/death.cam"},
      {0, 30, "models/Boss_Cemetery/spawn.cam"},     {3, 30, "models/Boss_Cemetery/Death_Cam.cam"},
      {0, 35, "models/Boss_Farm/Spawn_A.cam"},       {1, 35, ""},
      {0, 7, ""},                                    {0, 36, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ActorCameraPaths::GetPathFile(c.stage, c.type), c.file) << c.type << "/" << c.stage;
  // The type sits in the low 16 bits and the stage above them: 28 + 3 * 65536 = 196636.
  EXPECT_EQ(ActorCameraPaths::GetKey(3, 28), 28u | (3u << 16));
}

TEST_F(GameCameraPaths, LoadingAgainGivesANewPathAndAMissingFileGivesNull) {
  CameraPath* first = m_Paths.LoadActionCameraPath(2, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_aFrames.size(), 2u);
  // No instance uses the first path, so this load destroys it and first must not be dereferenced
  // afterwards. The addresses are not compared, because the new path may reuse the old one's
  // memory.
  CameraPath* second = m_Paths.LoadActionCameraPath(2, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(m_Paths.FindCached(2, 0), second);
  EXPECT_EQ(m_Paths.GetRetiredCount(), 0u) << "an unused path is destroyed at once";

  ASSERT_NE(m_Paths.LoadActionCameraPath(0, 35), nullptr);
  EXPECT_EQ(m_Paths.LoadActionCameraPath(1, 35), nullptr) << "no file for the stage";
  EXPECT_EQ(m_Paths.FindCached(1, 35), nullptr);

  // The file is named but does not read: not handed out as a path, nothing cached.
  Corvane::Test::ScopedLogCapture log;
  EXPECT_EQ(m_Paths.LoadActionCameraPath(0, 2), nullptr);
  EXPECT_EQ(m_Paths.FindCached(0, 2), nullptr);
  // Replaces the text of a file that already loaded, so the next load fails while a good path for
  // the same key is cached.
  m_Files.m_Files["models/comunista/Attack_power_A_Cam.cam"] = "no frame rate here";
  EXPECT_EQ(m_Paths.LoadActionCameraPath(2, 0), nullptr);
  EXPECT_EQ(m_Paths.FindCached(2, 0), nullptr) << "the old path went and a broken one took no place";
  EXPECT_GE(log.Count(), 1u);
}

TEST_F(GameCameraPaths, AReloadKeepsThePathOfAPlayingInstance) {
  CameraPath* first = m_Paths.LoadActionCameraPath(2, 0);
  ASSERT_NE(first, nullptr);
  PluginNode* player = Actor(0);
  CameraPathInstance* instance = CameraPath::CreateCameraPathInstance(first, nullptr);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, instance));
  // Loading the same key replaces the cached path, but the playing instance still points at the
  // first one, which is retired instead of destroyed.
  CameraPath* second = m_Paths.LoadActionCameraPath(2, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(m_Paths.GetRetiredCount(), 1u) << "the playing instance still reads the first path";
  // The instance plays on over its own path (under ASan a freed path would show here).
  EXPECT_TRUE(m_Paths.UpdateActorCameraPath(player));
  EXPECT_EQ(instance->m_pPath, first);
  EXPECT_EQ(first->m_aFrames.size(), 2u);
  // Once it ends, the old path goes.
  EXPECT_TRUE(m_Paths.PlayActorCameraPath(player, nullptr));
  // Playing null ended the instance, the last user of the first path, so both pointers are dead
  // from here on. The second path stays cached.
  EXPECT_EQ(m_Paths.GetRetiredCount(), 0u);
  EXPECT_EQ(m_Paths.GetPlayingInstance(), nullptr);
  EXPECT_EQ(m_Cameras.m_iDefault, 1);
}

TEST_F(GameCameraPaths, ABossFlyThroughIsNotCutByAPlayers) {
  CameraPath* path = m_Paths.LoadActionCameraPath(0, 28);
  ASSERT_NE(path, nullptr);
  PluginNode* boss = Actor(28);
  PluginNode* player = Actor(0);
  PluginNode* otherPlayer = Actor(1);
  CameraPathInstance* bossSpawn = CameraPath::CreateCameraPathInstance(path, nullptr);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(boss, bossSpawn));
  EXPECT_EQ(bossSpawn->m_pOwner, boss);
  EXPECT_EQ(m_Paths.GetTrackedActor(), boss);
  ASSERT_EQ(m_Cameras.m_aShown.size(), 1u);
  EXPECT_FLOAT_EQ(m_Cameras.m_fBlend, 0.2f);

  CameraPathInstance* ultra = CameraPath::CreateCameraPathInstance(path, nullptr);
  // A takeover needs a creature type at least as high as the playing actor's: 0 against 28 is
  // refused, 0 against 0 and 1 against 0 succeed. A refused instance is not deleted, so ultra can
  // be played further down.
  EXPECT_FALSE(m_Paths.PlayActorCameraPath(player, ultra));
  EXPECT_EQ(m_Paths.GetPlayingInstance(), bossSpawn);
  EXPECT_FALSE(m_Paths.UpdateActorCameraPath(player)) << "the player owns nothing that plays";
  EXPECT_TRUE(m_Paths.UpdateActorCameraPath(boss));
  EXPECT_FALSE(m_Paths.PlayActorCameraPath(nullptr, ultra));

  // When the boss's ends, a player's plays, and a second player's of the same rank replaces it.
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(boss, nullptr));
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, ultra));
  CameraPathInstance* second = CameraPath::CreateCameraPathInstance(path, nullptr);
  // The takeover deletes ultra, leaving second as the one listed instance.
  EXPECT_TRUE(m_Paths.PlayActorCameraPath(player, second)) << "equal types take over";
  EXPECT_EQ(m_Paths.GetPlayingInstance(), second);
  EXPECT_EQ(CameraPath::GetInstances().size(), 1u) << "the replaced instance was deleted";
  EXPECT_TRUE(m_Paths.PlayActorCameraPath(otherPlayer, CameraPath::CreateCameraPathInstance(path, nullptr)))
      << "a higher type takes over a lower one";
}

TEST_F(GameCameraPaths, ClearingEndsTheInstancesOfItsPaths) {
  CameraPath* path = m_Paths.LoadActionCameraPath(2, 1);
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(Actor(1), CameraPath::CreateCameraPathInstance(path, nullptr)));
  m_Paths.Clear();
  EXPECT_TRUE(CameraPath::GetInstances().empty());
  EXPECT_EQ(m_Paths.GetPlayingInstance(), nullptr);
  EXPECT_EQ(m_Paths.FindCached(2, 1), nullptr);
  // Instances deleted with all others (entering play) are forgotten, not deleted twice.
  path = m_Paths.LoadActionCameraPath(2, 1);
  PluginNode* player = Actor(1);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, CameraPath::CreateCameraPathInstance(path, nullptr)));
  // Deletes the instance without going through m_Paths, which must notice that its playing
  // instance is gone. Updating then reports false, and ending it still succeeds.
  CameraPath::DeleteAllCameraPathInstances();
  EXPECT_FALSE(m_Paths.UpdateActorCameraPath(player));
  EXPECT_TRUE(m_Paths.PlayActorCameraPath(player, nullptr));
}

// The node never holds an instance that is gone: replacing, ending (mission
// end) and clearing let it go while the instance still lives.
TEST_F(GameCameraPaths, TheNodeLetsGoOfAnInstanceBeforeItIsDeleted) {
  CameraPath* path = m_Paths.LoadActionCameraPath(2, 0);
  ASSERT_NE(path, nullptr);
  PluginNode* player = Actor(0);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, CameraPath::CreateCameraPathInstance(path, nullptr)));
  CameraPathInstance* second = CameraPath::CreateCameraPathInstance(path, nullptr);
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, second));
  EXPECT_EQ(m_Cameras.m_pNodePath, second);
  // Ends the instance but keeps the path loaded, so the same path can be played again below.
  m_Paths.StopPlaying();
  EXPECT_EQ(m_Cameras.m_pNodePath, nullptr) << "mission end";
  EXPECT_TRUE(CameraPath::GetInstances().empty());
  ASSERT_TRUE(m_Paths.PlayActorCameraPath(player, CameraPath::CreateCameraPathInstance(path, nullptr)));
  m_Paths.Clear();
  EXPECT_EQ(m_Cameras.m_pNodePath, nullptr) << "clearing the paths";
  // One entry for each release: the first instance when replaced, the second at StopPlaying, the
  // third at Clear. Each was still listed when the node let it go.
  EXPECT_EQ(m_Cameras.m_aLetGo, std::vector<bool>({true, true, true}));
}
