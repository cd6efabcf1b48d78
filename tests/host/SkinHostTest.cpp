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

#include "engine/foundation/Math.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/Entity.h"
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

}  // namespace
}  // namespace CorvaneTest
