// The gameplay camera and its nodes over fixed frame steps: blending towards
// a node, cuts, shakes and their envelope, the pause, the node properties
// reached through the camera, the top-down node's placement and its pad lead.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/CameraPath.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/GameCameraHost.h"
#include "engine/resources/MapRegistry.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// Stands in for the followed player: it can be entered in the MapRegistry as a GameActor, and it
// answers the camera's questions through ICameraPlayer. The getters return the public fields
// directly, so a test changes a field and the next camera step reads the new value.
class FakePlayer : public GameActor, public ICameraPlayer {
  CV_CLASS(FakePlayer, GameActor)
  CV_TYPE_NAME("FakePlayer")
  CV_MASTER(FakePlayer)

 public:
  ICameraPlayer* AsCameraPlayer() override { return this; }
  uint8_t GetInputDevice() const override { return m_uDevice; }
  Vector3 GetMouseAimPoint() const override { return m_vAim; }
  Vector3 GetTargetPos() const override { return m_vTarget; }
  float GetCameraZoomFactor() const override { return m_fZoom; }
  uint8_t m_uDevice = 0;
  Vector3 m_vAim, m_vTarget;
  float m_fZoom = 1.0f;
};

// The host the camera asks for its surroundings. It offers one camera, one default node and the
// network ID to follow, and reports no watchable players and no creature, so with m_iFollowed left
// at 0 and no player registered nothing competes with the default node.
class FakeGame : public IGameCameraHost {
 public:
  GameCamera* GetGameCamera() override { return m_pCamera; }
  CameraNode* GetDefaultCameraNode() override { return m_pNode; }
  int32_t GetFollowedNetworkID() override { return m_iFollowed; }
  int32_t GetGameType() override { return 0; }
  bool FollowedSlotHasCreature() override { return false; }
  std::vector<WatchedPlayer> GetWatchablePlayers() override { return {}; }
  void ShowNotice(const std::string&, float) override {}
  bool DrivesGameCamera() override { return true; }
  GameCamera* m_pCamera = nullptr;
  CameraNode* m_pNode = nullptr;
  int32_t m_iFollowed = 0;
};

class GameCameraTest : public TreeTest {
 protected:
  // The order matters: m_pRoot must exist before plugins are registered, the type matrix is built
  // once all of them are in, and objects are made by type name after that. The host is set last,
  // when both of its pointers are filled in.
  void SetUp() override {
    TreeTest::SetUp();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    RegisterPlugin<Camera>(m_pRoot);
    RegisterPlugin<GameCamera>(m_pRoot);
    RegisterPlugin<CameraNode>(m_pRoot);
    RegisterPlugin<GameCameraNode>(m_pRoot);
    RegisterPlugin<UltraCameraNode>(m_pRoot);
    RegisterPlugin<FakePlayer>(m_pRoot);
    BuildTypeMatrix();
    m_pApp->Init();
    // Steps are in microseconds: 100000 is 0.1 s, so ten steps make one second of game time unless
    // a test calls SetStep again.
    SetStep(100000);
    m_pCamera = Make<GameCamera>("GameCamera");
    m_pCamera->SetActiveView(true);
    m_pNode = Make<GameCameraNode>("GameCameraNode");
    m_Game.m_pCamera = m_pCamera;
    m_Game.m_pNode = m_pNode;
    SetGameCameraHost(&m_Game);
  }
  // The global host pointer is cleared first, because m_Game is a member of this fixture and
  // points to the camera and node that the loop deletes next.
  void TearDown() override {
    SetGameCameraHost(nullptr);
    for (PluginNode* node : m_aOwned) node->Delete();
    m_aOwned.clear();
    TreeTest::TearDown();
  }
  // Creates an object by its registered type name and hands its ownership to m_aOwned. An unknown
  // name or a wrong T gives a null result and a failed expectation, but the test runs on. A test
  // that deletes such an object itself must also erase it from m_aOwned.
  template <class T>
  T* Make(const char* typeName) {
    T* object = dynamic_cast<T*>(GetPluginByName(typeName));
    EXPECT_NE(object, nullptr) << typeName;
    if (object) m_aOwned.push_back(object);
    return object;
  }
  void SetStep(int64_t micros) { m_pApp->GetTimer()->SetDeltaForTest(micros); }
  // Runs n camera updates of the current step length without any real waiting. Application::Update
  // is not called here, so the step stays at what SetStep last set.
  void Steps(int n) {
    for (int i = 0; i < n; ++i) GameCamera::UpdateCamera(m_pCamera);
  }
  // A fixed view point.
  CameraNode* FixedNode(const Vector3& pos, float yaw, float fov) {
    // Pitch and roll are zero and the yaw is in degrees, so a yaw of 0 gives an unrotated view.
    CameraNode* node = Make<CameraNode>("CameraNode");
    node->SetPos(pos);
    node->SetRot(QuaternionFromEulerDegrees(0.0f, yaw, 0.0f));
    node->SetFov(fov);
    return node;
  }

  Corvane::Test::ScopedLogCapture m_Log;
  FakeGame m_Game;
  Application* m_pApp = nullptr;
  GameCamera* m_pCamera = nullptr;
  GameCameraNode* m_pNode = nullptr;
  std::vector<PluginNode*> m_aOwned;
};

float Distance(const Vector3& a, const Vector3& b) { return Vector3Length(a - b); }
// For two unit quaternions this is 1 or -1 when they describe the same rotation, since q and -q
// turn alike. Callers therefore compare its absolute value.
float Dot(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

TEST_F(GameCameraTest, ACutCopiesTheNodeInTheNextStep) {
  CameraNode* node = FixedNode(Vector3(10, 20, 30), 90.0f, 60.0f);
  // A rate of 0 asks for a cut. The active view moves to the node within this call, while the
  // camera's own position, rotation and field of view follow in the next step.
  GameCamera::SetCamera(m_pCamera, node, 0.0f);
  EXPECT_TRUE(node->IsActiveView());
  Steps(1);
  EXPECT_LT(Distance(m_pCamera->GetPos(), Vector3(10, 20, 30)), 1e-5f);
  EXPECT_NEAR(std::fabs(Dot(m_pCamera->GetRot(), node->GetRot())), 1.0f, 1e-5f);
  EXPECT_FLOAT_EQ(m_pCamera->GetFov(), 60.0f);
  EXPECT_FLOAT_EQ(m_pCamera->GetProgress(), 1.0f);
}

TEST_F(GameCameraTest, ABlendAtRateAFifthTakesFiveSecondsOfGameTime) {
  CameraNode* node = FixedNode(Vector3(0, 0, 100), 0.0f, 45.0f);
  // At a rate of 0.2 per second a step of 0.1 s adds 0.02: 49 steps give 0.98, still below the
  // 0.99 checked in the loop, and 50 steps give 1.
  GameCamera::SetCamera(m_pCamera, node, 0.2f);
  // Larger than any distance in this scene, so the first comparison passes; from then on the
  // remaining distance may shrink or stay, but not grow.
  float previous = 1e9f;
  for (int step = 1; step <= 50; ++step) {
    Steps(1);
    const float left = Distance(m_pCamera->GetPos(), node->GetPos());
    EXPECT_LE(left, previous) << step;
    previous = left;
    if (step == 49) { EXPECT_LT(m_pCamera->GetProgress(), 0.99f); }
  }
  EXPECT_NEAR(m_pCamera->GetProgress(), 1.0f, 1e-5f);
  // The loop's last step checks the progress alone. The camera's position is compared with the
  // node's after one further step.
  Steps(1);
  EXPECT_LT(Distance(m_pCamera->GetPos(), node->GetPos()), 1e-4f);
}

TEST_F(GameCameraTest, SwitchingNodesHandsOverTheActiveView) {
  CameraNode* first = FixedNode(Vector3(1, 0, 0), 0.0f, 45.0f);
  CameraNode* second = FixedNode(Vector3(2, 0, 0), 0.0f, 45.0f);
  GameCamera::SetCamera(m_pCamera, first, 0.0f);
  // Taking over a second node must also withdraw the active view from the first, or two nodes
  // would claim it at once.
  GameCamera::SetCamera(m_pCamera, second, 0.0f);
  EXPECT_FALSE(first->IsActiveView());
  EXPECT_TRUE(second->IsActiveView());
  // Not a camera node: refused, nothing changes.
  Camera* plain = Make<Camera>("Camera");
  // A plain Camera can be passed here but is not a CameraNode. It costs one logged error, and the
  // node chosen before stays in place.
  GameCamera::SetCamera(m_pCamera, plain, 0.0f);
  EXPECT_EQ(m_Log.CountContaining("Invalid camera node", LOG_ERROR), 1u);
  EXPECT_EQ(m_pCamera->GetNode(), second);
  // Null means the game's default node.
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  EXPECT_EQ(m_pCamera->GetNode(), m_pNode);
  // A deleted node falls back to the default one.
  GameCamera::SetCamera(m_pCamera, second, 0.0f);
  second->Delete();
  // TearDown deletes what is left in m_aOwned, so the node deleted by hand has to leave the list
  // or it would be deleted twice.
  m_aOwned.erase(std::find(m_aOwned.begin(), m_aOwned.end(), second));
  Steps(1);
  EXPECT_EQ(m_pCamera->GetNode(), m_pNode);
}

TEST_F(GameCameraTest, ShakesStartAtNothingAndAllExpiredOnesGoTogether) {
  // With the node at the origin, the length of the camera's position is exactly the displacement
  // caused by the shakes.
  CameraNode* node = FixedNode(Vector3(0, 0, 0), 0.0f, 45.0f);
  GameCamera::SetCamera(m_pCamera, node, 0.0f);
  Steps(3);  // let the running time grow, so that the noise is not at a lattice point
  // Two equal short shakes stand next to each other on purpose: a removal loop that skips the
  // element after an erased one would leave two shakes at the later check instead of one.
  m_pCamera->AddShake(2.0f, 0.1f);
  m_pCamera->AddShake(2.0f, 0.1f);
  m_pCamera->AddShake(2.0f, 0.5f);
  // With 0.05 s per step the short shakes last two steps and the long one ten: two steps bring it
  // from 0.5 to 0.4, and the eight in the loop bring it to 0.
  SetStep(50000);
  Steps(1);
  EXPECT_LT(Vector3Length(m_pCamera->GetPos()), 1e-5f) << "a shake adds nothing in its first frame";
  EXPECT_EQ(m_pCamera->GetShakes().size(), 3u);
  Steps(1);  // remaining 0.05 -> 0: both short ones expire together
  EXPECT_EQ(m_pCamera->GetShakes().size(), 1u);
  float moved = 0.0f;
  for (int i = 0; i < 8; ++i) {
    Steps(1);
    // The largest displacement is kept because the noise may pass close to zero in a single frame.
    moved = std::max(moved, Vector3Length(m_pCamera->GetPos()));
  }
  EXPECT_GT(moved, 1e-3f) << "a running shake moves the camera";
  EXPECT_TRUE(m_pCamera->GetShakes().empty());
}

TEST_F(GameCameraTest, PausedTheCameraNeitherBlendsNorShakesButRefreshesItsMatrices) {
  CameraNode* node = FixedNode(Vector3(0, 0, 50), 0.0f, 45.0f);
  // Without the pause, ten steps of 0.1 s at this rate would bring the progress to 0.5, and the
  // one-second shake would have run out. Both checks below would then fail.
  GameCamera::SetCamera(m_pCamera, node, 0.5f);
  m_pCamera->AddShake(5.0f, 1.0f);
  m_pApp->SetTimeFactor(0.0f);
  // Moved by hand during the pause, so that a view matrix left over from before can be told from a
  // refreshed one.
  m_pCamera->SetPos(Vector3(3, 4, 5));
  Steps(10);
  EXPECT_LT(Distance(m_pCamera->GetPos(), Vector3(3, 4, 5)), 1e-6f);
  EXPECT_FLOAT_EQ(m_pCamera->GetProgress(), 0.0f);
  EXPECT_EQ(m_pCamera->GetShakes().size(), 1u);
  const Matrix& view = m_pCamera->GetViewMatrix();
  // Row 3 holds the translation. The camera is unrotated, so it is simply the negated position: x
  // 3 gives -3 and z 5 gives -5.
  EXPECT_NEAR(view.m[3][0], -3.0f, 1e-4f);
  EXPECT_NEAR(view.m[3][2], -5.0f, 1e-4f);
  m_pApp->SetTimeFactor(1.0f);
}

TEST_F(GameCameraTest, NodePropertiesAreReachedThroughTheCamera) {
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  // Rotation belongs to the current node, here the default one. The camera looks the name up there
  // and returns a uid that works for reading and writing through the camera.
  const PropertyInfo rotation = m_pCamera->FindDynamicProperty("Rotation");
  ASSERT_EQ(rotation.name, "Rotation");
  m_pCamera->SetDynamicValue(rotation.uid, 0, Variant(90.0f));
  EXPECT_TRUE(m_pNode->IsTurning()) << "the write starts a turn";
  // Quarter-second steps put the first check at 0.5 s, in the middle of the turn, and the second
  // at 1 s, where it has ended.
  SetStep(250000);
  Steps(2);
  EXPECT_GT(m_pNode->GetRotation(), 0.0f);
  EXPECT_LT(m_pNode->GetRotation(), 90.0f);
  Steps(2);
  EXPECT_FLOAT_EQ(m_pNode->GetRotation(), 90.0f) << "one second, then it ends on the target";
  EXPECT_FALSE(m_pNode->IsTurning());
  EXPECT_FLOAT_EQ(m_pCamera->GetDynamicValue(rotation.uid, 0).ToFloat(), 90.0f);
  // An unknown name is reported by a PropertyInfo with an empty name, which callers have to test
  // before using the uid.
  EXPECT_TRUE(m_pCamera->FindDynamicProperty("NoSuchThing").name.empty());
}

TEST_F(GameCameraTest, TheTopDownNodeWithoutAMapStandsAtFifteenAndFifteen) {
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  Steps(30);
  const Vector3 pos = m_pNode->GetPos();
  // The square root of 450 is the length of (0, 15, -15). With y and z checked below, this length
  // leaves x no room but about 0.
  EXPECT_NEAR(Vector3Length(pos), std::sqrt(450.0f), 1e-3f);
  EXPECT_NEAR(pos.y, 15.0f, 1e-3f);
  EXPECT_NEAR(pos.z, -15.0f, 1e-3f);
  EXPECT_LT(Distance(m_pCamera->GetPos(), pos), 1e-4f);
}

// The turned view looks from its offset toward the focus, and the rotation's
// ground forward (what walking follows) points the same way.
TEST_F(GameCameraTest, ATurnedViewsForwardPointsFromItsOffsetToTheFocus) {
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  for (float yaw : {0.0f, 90.0f, -135.0f}) {
    m_pNode->SetRotation(yaw, 0.5f);
    SetStep(250000);
    // Eight steps of 0.25 s give the turn two seconds, then 120 steps of 0.1 s give the view
    // twelve more to settle before it is measured.
    Steps(8);
    SetStep(100000);
    Steps(120);
    const Quaternion q = m_pCamera->GetRot();
    // The x and z parts of the local Z axis after rotation by q. For a yaw of 90 degrees q is (0,
    // 0.707, 0, 0.707), which gives fx = 1 and fz = 0.
    const float fx = 2.0f * (q.x * q.z + q.w * q.y), fz = 1.0f - 2.0f * (q.x * q.x + q.y * q.y);
    const float length = std::hypot(fx, fz);
    // A view straight down has no ground direction. This stops the test before the divisions by
    // length below.
    ASSERT_GT(length, 0.1f) << yaw;
    const Vector3 pos = m_pCamera->GetPos();
    // No player is followed and no map is loaded, so the focus is the origin and the negated
    // position points to it.
    const float toX = -pos.x, toZ = -pos.z;
    const float toLength = std::hypot(toX, toZ);
    ASSERT_GT(toLength, 1.0f) << yaw;
    // The normalised dot product is the cosine of the angle between both directions; 0.999 allows
    // about 2.5 degrees.
    EXPECT_GT((fx * toX + fz * toZ) / (length * toLength), 0.999f) << "yaw " << yaw;
    const float rad = yaw * 0.017453293f;
    // The heading of a yaw is (sin, cos) in x and z: 0 gives (0, 1), 90 gives (1, 0) and -135
    // gives about (-0.707, -0.707).
    EXPECT_GT((fx * std::sin(rad) + fz * std::cos(rad)) / length, 0.999f) << "the heading is the yaw " << yaw;
    // Seen through the view: the focus and a step along that forward both lie
    // on the screen's vertical centre line, the step further away.
    const Matrix& view = m_pCamera->GetViewMatrix();
    const Vector3 focus = Vector3TransformCoord(Vector3(0.0f, 0.0f, 0.0f), view);
    const Vector3 ahead = Vector3TransformCoord(Vector3(fx / length, 0.0f, fz / length), view);
    EXPECT_NEAR(focus.x, 0.0f, 1e-2f) << yaw;
    EXPECT_NEAR(ahead.x, 0.0f, 1e-2f) << "walking forward goes straight up the screen, yaw " << yaw;
    EXPECT_GT(ahead.z, focus.z) << yaw;
  }
}

TEST_F(GameCameraTest, APadPlayersAimLeadsTheViewBeyondItsDeadDistance) {
  FakePlayer* player = Make<FakePlayer>("FakePlayer");
  player->SetNetworkID(5);
  player->Update();
  MapRegistry::RegisterGameActor(player);
  // Must equal the player's network ID, the link by which the camera's side finds the registered
  // actor.
  m_Game.m_iFollowed = 5;
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  struct Case {
    float distance;
    bool leads;
  };
  // (5.2 lies within a float's rounding of the dead distance plus 0.1.)
  const Case cases[] = {{5.25f, true}, {5.15f, false}, {20.0f, true}, {0.0f, false}};
  for (const Case& c : cases) {
    player->m_vTarget = Vector3(c.distance, 0.0f, 0.0f);
    const float before = std::fabs(m_pNode->GetPadOffsetX());
    Steps(1);
    const float after = std::fabs(m_pNode->GetPadOffsetX());
    if (c.leads)
      EXPECT_GT(after, before) << c.distance;
    else
      EXPECT_LE(after, before) << c.distance;
  }
  MapRegistry::UnregisterGameActor(player);
}

TEST_F(GameCameraTest, AFollowedMousePlayerIsLookedAtWithItsAimLead) {
  FakePlayer* player = Make<FakePlayer>("FakePlayer");
  player->SetNetworkID(6);
  player->SetPos(Vector3(10, 0, 20));
  player->Update();
  player->m_uDevice = ICameraPlayer::DEVICE_KEYBOARD_MOUSE;
  // The aim differs from the player's position in x alone, so the aim lead shows in the focus's x
  // and the fixed shift of -4 in its z.
  player->m_vAim = Vector3(20, 0, 20);
  MapRegistry::RegisterGameActor(player);
  m_Game.m_iFollowed = 6;
  GameCamera::SetCamera(m_pCamera, nullptr, 0.0f);
  Steps(30);
  // Facing +z: focus = p + (0, 1) x -4 + 0.3 x (aim - p).
  EXPECT_NEAR(m_pNode->GetFocus().x, 13.0f, 1e-3f);
  EXPECT_NEAR(m_pNode->GetFocus().z, 16.0f, 1e-3f);
  MapRegistry::UnregisterGameActor(player);
}

TEST_F(GameCameraTest, ANodeWithAZeroBoxGetsASmallOne) {
  CameraNode* zero = Make<CameraNode>("CameraNode");
  // Adding the node to the scene is what replaces an empty box; the second node shows that a box
  // with a size is kept as it is.
  zero->onAddToScene();
  EXPECT_FLOAT_EQ(zero->GetBoundingBox().vMax.x, 0.3f);
  CameraNode* large = Make<CameraNode>("CameraNode");
  large->SetBoundingBox(BoundingBox{Vector3(-2, -2, -2), Vector3(2, 2, 2)});
  large->onAddToScene();
  EXPECT_FLOAT_EQ(large->GetBoundingBox().vMax.x, 2.0f);
}

// Entering play deletes every camera path instance: the ultra node that
// played one lets it go instead of reading it again.
TEST_F(GameCameraTest, TheUltraNodeLetsGoOfAnInstanceDeletedWithAllOthers) {
  UltraCameraNode* ultra = Make<UltraCameraNode>("UltraCameraNode");
  CameraPath path;
  CameraPathInstance* instance = CameraPath::CreateCameraPathInstance(&path, nullptr);
  ultra->SetPath(instance, nullptr);
  // The node is updated directly, not through the game camera, and one update must already advance
  // the instance's time.
  ultra->Update();
  EXPECT_GT(instance->m_fTime, 0.0f) << "the node plays its instance";
  // From here on instance points to a deleted object. The test no longer reads it and checks
  // instead that the node's own pointer became null in its update.
  CameraPath::DeleteAllCameraPathInstances();
  ultra->Update();
  EXPECT_EQ(ultra->GetPath(), nullptr);
}

}  // namespace
}  // namespace CorvaneTest
