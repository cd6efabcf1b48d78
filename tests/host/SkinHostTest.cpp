// The skinned demo on the null device, through the program's lists: the
// rig's pose as the mixer makes it while the scene updates it, and rays
// picking it where it is drawn.
#include <gtest/gtest.h>

#include <cal3d/bone.h>
#include <cal3d/model.h>
#include <cal3d/skeleton.h>

#include <chrono>
#include <cmath>
#include <string>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/Entity.h"
#include "game/app/RendererTalvor.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "host/HostRuns.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// The arm's rotation about y relative to the spine, in degrees.
float ArmDegrees(SkinModelInstanceCal* rig) {
  CalModel* model = rig->GetCalModel(rig->GetLod());
  if (!model) return 1000.0f;
  const CalQuaternion& q = model->getSkeleton()->getVectorBone()[2]->getRotation();
  float a = 2.0f * std::atan2(q.y, q.w) * 180.0f / 3.14159265f;
  if (a > 180.0f) a -= 360.0f;
  if (a < -180.0f) a += 360.0f;
  return a;
}

// The walk alone: the arm from -40 degrees up to 40 at half a second and back.
float WalkDegrees(float t) { return t <= 0.5f ? -40.0f + 160.0f * t : 40.0f - 160.0f * (t - 0.5f); }

// The demo rig walks from its initial animation. The idle played over it
// hides the walk's arm; the walk played again after it hides the idle. Both
// poses are read where the walk alone would swing the arm by more than 10
// degrees. Then rays along z through the drawn arm (mirrored to -x) hit the
// rig's entity and rays through its mirror image miss.
TEST(EngineHostSkins, TheNewestReplaceAnimationPosesTheRigAndRaysPickItWhereItIsDrawn) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.script = "gScriptManager.Run('skins')";
  options.frames = 100000000;
  int phase = 0, frames = 0;
  int32_t idle = -1, walk = -1;
  float idleOver = 1000.0f, walkOver = 1000.0f, walkTime = -1.0f;
  bool armHit = false, mirrorHit = true, bodyHit = false;
  WaitLimit limit(std::chrono::seconds(60));
  options.onFrame = [&](uint64_t) {
    if (!limit.Waiting("the rig loaded and posed")) return false;
    Scene* scene = CurrentScene();
    Entity* entity = scene ? scene->Find("rig") : nullptr;
    auto* rig = AttachedTo<SkinModelInstanceCal>("rig");
    if (!entity || !rig || !rig->IsLoaded() || !rig->IsActive()) return true;
    walk = rig->GetAnimationId("walk");
    idle = rig->GetAnimationId("idle");
    // The rig is posed only in frames that follow one where it was seen; a
    // busy machine's late terrain can hide it for a while.
    if (!entity->IsVisible()) {
      frames = 0;
      return true;
    }
    ++frames;
    switch (phase) {
      case 0:
        if (frames < 3) return true;
        rig->PlayAnimation(idle, 0.0f, true, 0.0f);
        phase = 1;
        frames = 0;
        return true;
      case 1:
        if (frames < 3 || std::fabs(WalkDegrees(rig->GetAnimationTime(walk))) < 10.0f) return true;
        idleOver = ArmDegrees(rig);
        rig->StopAnimation(walk, 0.0f, 0.0f);
        phase = 2;
        frames = 0;
        return true;
      case 2:
        if (frames < 3) return true;
        rig->PlayAnimation(walk, 0.0f, true, 0.0f);
        phase = 3;
        frames = 0;
        return true;
      case 3:
        walkTime = rig->GetAnimationTime(walk);
        if (frames < 3 || std::fabs(WalkDegrees(walkTime)) < 10.0f) return true;
        walkOver = ArmDegrees(rig);
        break;
    }
    const Matrix world = rig->GetWorldMatrix();
    auto ray = [&](float x, float y) {
      float t = -1.0f;
      return entity->IntersectRay(Vector3TransformCoord(Vector3(x, y, -5.0f), world),
                                  Vector3TransformCoord(Vector3(x, y, 5.0f), world), &t);
    };
    armHit = ray(-0.55f, 1.0f);
    mirrorHit = ray(0.55f, 1.0f);
    bodyHit = ray(0.0f, 0.5f);
    phase = 4;
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, 4) << "the rig never got through its animations (phase " << phase << ")";
  EXPECT_NEAR(idleOver, 0.0f, 0.1f) << "the idle played last hides the walk";
  EXPECT_NEAR(walkOver, WalkDegrees(walkTime), 0.1f) << "the walk played last hides the idle, at " << walkTime << " s";
  EXPECT_TRUE(armHit) << "a ray through the drawn arm";
  EXPECT_FALSE(mirrorHit) << "a ray through the arm's mirror image, where nothing is drawn";
  EXPECT_TRUE(bodyHit);
}

// The demo rig walks on OpenGL at a fixed step of 1/64 s. Moved far out of
// every camera's view (the sun's shadow cameras' too) it stays in the scene,
// updated, but is not posed: each frame's pose is replaced unmade by the
// next. Moved back a quarter of its walk later, it is drawn in the pose the
// walk has reached: with time held since it was moved back, that frame is the
// same as one drawn with the model posed in its update. (A frame draws what the scene's update of
// the frame before placed: the rig leaves the picture, and comes back to it,
// a frame after it is moved.)
TEST(EngineHostSkins, ARigOutOfViewIsNotPosedAndIsDrawnInItsWalksPoseWhenBack) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = true;
  options.script = "gScriptManager.Run('skins')";
  options.frames = kUntilTheTestEnds;
  options.frameStepUs = 15625;
  constexpr int kAway = 16;
  const Vector3 home(0.0f, 0.0f, 0.0f), far(400.0f, 0.0f, 400.0f);
  int phase = 0, steps = 0, hiddenAway = 0;
  uint64_t made = 0, unmade = 0, madeAway = 1000, unmadeAway = 0;
  float leftAt = -1.0f, backAt = -1.0f;
  HostResult sides[2];
  BusyWatch busy;
  WaitLimit limit(std::chrono::seconds(90));
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the rig drawn out of view and back")) return false;
    Scene* scene = CurrentScene();
    Entity* entity = scene ? scene->Find("rig") : nullptr;
    auto* rig = AttachedTo<SkinModelInstanceCal>("rig");
    if (!entity || !rig || !rig->IsLoaded() || !rig->IsActive() || !rig->IsSkinningReady()) return true;
    const int32_t walk = rig->GetAnimationId("walk");
    auto picture = [&](HostResult& side) {
      side.pixels = ReadBackBufferPixels(::RendererTalvor::Get()->GetDevice(), side.width, side.height);
    };
    switch (phase) {
      case 0: {
        // Settled, and early in the walk: a quarter later the arm stands elsewhere.
        const float t = rig->GetAnimationTime(walk);
        if (!busy.QuietFor(frame, 5) || !entity->IsVisible() || t < 0.05f || t > 0.15f) return true;
        leftAt = t;
        entity->SetPos(far);
        phase = 1;
        return true;
      }
      case 1:
        // The first frame still drew it where it stood.
        if (++steps == 1) {
          made = SkinModelInstanceCal::GetPosesMade();
          unmade = SkinModelInstanceCal::GetPosesUnmade();
        }
        // Still visible to the scene: not left unposed by the rule for hidden owners.
        hiddenAway += entity->IsVisible() ? 0 : 1;
        if (steps < kAway) return true;
        madeAway = SkinModelInstanceCal::GetPosesMade() - made;
        unmadeAway = SkinModelInstanceCal::GetPosesUnmade() - unmade;
        made = SkinModelInstanceCal::GetPosesMade();
        entity->SetPos(home);
        // Time held from here on (the next step may still be a whole one).
        Application::SetFixedFrameStep(1);
        phase = 2;
        return true;
      case 2:
        // The first frame that draws it again makes its pose.
        if (SkinModelInstanceCal::GetPosesMade() == made) return ++steps < kAway + 8;
        backAt = rig->GetAnimationTime(walk);
        picture(sides[0]);
        SkinModelInstanceCal::SetPoseOnDemand(false);
        phase = 3;
        return true;
      case 3:
        // This frame drew the pose the last update left due; the next draws one made in its update.
        phase = 4;
        return true;
      default:
        picture(sides[1]);
        phase = 5;
        return false;
    }
  };
  const HostResult result = RunHost(options);
  SkinModelInstanceCal::SetPoseOnDemand(true);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_EQ(phase, 5) << "the rig never got out of view and drawn back (phase " << phase << ")";
  EXPECT_EQ(hiddenAway, 0);
  EXPECT_EQ(madeAway, 0u) << "posed while out of view";
  EXPECT_EQ(unmadeAway, uint64_t(kAway - 1)) << "each frame's pose replaced unmade";
  EXPECT_GT(std::fabs(WalkDegrees(backAt) - WalkDegrees(leftAt)), 20.0f)
      << "the arm moved while away (" << leftAt << " s to " << backAt << " s)";
  for (int side = 0; side < 2; ++side)
    WritePNG((std::filesystem::temp_directory_path() / ("corvane-host-rig-back-side" + std::to_string(side) + ".png"))
                 .string(),
             sides[side].width, sides[side].height, sides[side].pixels);
  EXPECT_LE(ChangedPixelShare(sides[0].pixels, sides[1].pixels, 2), 0.0f)
      << "see corvane-host-rig-back-side0.png and -side1.png in the temporary folder";
  // The rig covers part of the picture: a stale arm would differ there.
  const uint32_t clear = sides[1].pixels.empty() ? 0 : sides[1].pixels.front();
  EXPECT_GT(ChangedPixelShare(sides[1].pixels, std::vector<uint32_t>(sides[1].pixels.size(), clear), 2), 0.01f);
}

}  // namespace
}  // namespace CorvaneTest
