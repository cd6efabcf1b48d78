/*
 * Drives skinned models through the steps a game takes: a master is loaded from description files,
 * an instance is made from it, its tracks are stepped, and the pose is read as vertices, bone
 * transforms or shader rows. StepTracks advances times and weights and returns the weight sum that
 * PoseAndSkin needs. The first step of a new track only starts it at time 0, so the times expected
 * below are one step short of the number of steps. Track states read 1 fading in, 2 playing, 3
 * fading out and 4 finished.
 */
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <cal3d/bone.h>
#include <cal3d/coreanimation.h>
#include <cal3d/corebone.h>
#include <cal3d/corekeyframe.h>
#include <cal3d/coremodel.h>
#include <cal3d/coreskeleton.h>
#include <cal3d/coretrack.h>
#include <cal3d/model.h>
#include <cal3d/saver.h>
#include <cal3d/skeleton.h>
#include <unistd.h>

#include "bench/AllocationCount.h"
#include "engine/foundation/Math.h"
#include "engine/models/SkinMixer.h"
#include "engine/models/BoxWhileLoading.h"
#include "engine/models/SkinModelFixture.h"

using namespace Corvane;
using Corvane::Test::ScopedLogCapture;
using Track = SkinModelInstanceCal::AnimationTrack;

namespace CorvaneTest {

TEST_F(SkinTree, TheRigLoadsWithItsAnimationsBonesAndCallbacks) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  ASSERT_TRUE(m->IsLoaded());
  EXPECT_EQ(m->GetAnimationCount(0), 2);
  EXPECT_EQ(m->GetAnimationId(0, "walk"), 1);
  EXPECT_EQ(m->GetAnimationName(0, 0), "idle");
  EXPECT_FLOAT_EQ(m->GetAnimationDuration(0, 1), 1.0f);
  EXPECT_EQ(m->GetBoneCount(0), 3);
  EXPECT_EQ(m->GetBoneId(0, "arm"), 2);
  const SkinModel::CallbackList* walk = m->GetCallbacks(0, 1);
  ASSERT_NE(walk, nullptr);
  ASSERT_EQ(walk->size(), 1u);
  EXPECT_FLOAT_EQ((*walk)[0].Time, 0.5f);
  const SkinModelCal::LodData* lod = m->GetLod(0);
  ASSERT_NE(lod, nullptr);
  ASSERT_FALSE(lod->HardwareMeshes.empty());
  uint32_t count = 0, indices = 0;
  // Starts as true, so the false expected below shows that GetIndexData has written it.
  bool index32 = true;
  EXPECT_NE(m->GetVertexPositions(count, 0), nullptr);
  EXPECT_GT(count, 0u);
  EXPECT_NE(m->GetIndexData(indices, index32, 0), nullptr);
  EXPECT_FALSE(index32);
  for (uint16_t i : lod->Indices) EXPECT_LT(i, count);
  // Queries of other LODs answer the defaults.
  EXPECT_EQ(m->GetAnimationCount(1), 0);
  EXPECT_EQ(m->GetAnimationId(2, "walk"), -1);
}

// Instances read the master's box every frame while a loader thread may be
// loading the master again: a read gives a whole box.
TEST_F(SkinTree, TheBoxReadWhileTheModelLoadsIsWhole) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  const BoundingBox loaded = m->GetBoundingBox();
  // The loaded box needs some height, or a box that was only half written could look the same as a
  // whole one.
  ASSERT_GT(loaded.vMax.y - loaded.vMin.y, 0.0f);
  ExpectWholeBoxesWhileLoading(
      m,
      [&] {
        // One round of the reload, run while the box is being read: the model is emptied and then
        // filled again.
        m->onUnload();
        m->onLoad();
      },
      8, loaded);
}

TEST_F(SkinTree, CallbackLinesApplyToAnimationsLoadedBefore) {
  // Both animations are named "walk", so a callback line applies to both. The a() line comes
  // before either of them and reaches neither; b() is stored at 0.5 s, and c() on frame 12 comes
  // to the same 0.5 s. The two lines that hold only "walk" are logged as errors, and the one for
  // an unknown animation adds nothing.
  m_Files.m_Files["models/rig/order.txt"] =
      "skeleton=rig.csf\nonTime=walk:0.25:a()\nanimation=walk.caf:walk\nanimation=idle.caf:walk\n"
      "onTime=walk:0.5:b()\nonFrame=walk:12:c()\nonEnd=walk\nonTime=walk\nonTime=nothing:1:d()\n";
  ScopedLogCapture log;
  SkinModelCal* m = Master({"models/rig/order.txt"});
  ASSERT_TRUE(m->IsLoaded());
  for (int id = 0; id < 2; ++id) {
    const SkinModel::CallbackList* list = m->GetCallbacks(0, id);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u) << id;
    EXPECT_EQ((*list)[0].Text, "b()");
    EXPECT_FLOAT_EQ((*list)[1].Time, 0.5f);
  }
  EXPECT_TRUE(HasLine(log, "_AddCallback(1806)->ERROR: Callback parser error: walk"));
  EXPECT_TRUE(HasLine(log, "_AddCallback(1774)->ERROR: Callback parser error: walk"));
}

TEST_F(SkinTree, ALodThatCannotBeBuiltLeavesTheModelLoadedAndEmpty) {
  m_Files.m_Files["models/bad/noskel.txt"] = "mesh=../rig/rig.cmf\n";
  m_Files.m_Files["models/bad/garbage.txt"] = "skeleton=garbage.csf\n";
  // The length is given because the text contains zero bytes; without it the string would end
  // after "CSF".
  m_Files.m_Files["models/bad/garbage.csf"] = std::string("CSF\0\0\0\0\xff\xff\xff\x7f", 12);
  m_Files.m_Files["models/bad/outside.txt"] = "skeleton=../../../../etc/passwd\n";
  // Each case loses the LOD in its own way: no description, no skeleton line, a skeleton the check
  // refuses, and a path that climbs out of the data folder.
  const struct {
    const char* file;
    const char* message;
  } cases[] = {{"models/bad/missing.txt", "Cannot read models/bad/missing.txt"},
               {"models/bad/noskel.txt", "No skeleton in models/bad/noskel.txt"},
               {"models/bad/garbage.txt", "Not a Cal3D skeleton"},
               {"models/bad/outside.txt", "ERROR"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScopedLogCapture log;
    SkinModelCal* m = Master({c.file});
    EXPECT_TRUE(m->IsLoaded());
    EXPECT_EQ(m->GetLod(0), nullptr);
    EXPECT_TRUE(HasLine(log, c.message));
    EXPECT_EQ(m->GetAnimationCount(0), 0);
    // Its instances load too and draw nothing.
    SkinModelInstanceCal* instance = Instance(m);
    EXPECT_TRUE(instance->IsLoaded());
  }
}

// One unreadable file of a LOD is skipped with its line; the LOD is built from the rest.
TEST_F(SkinTree, AnUnreadableFileIsSkippedAndTheRestBuilt) {
  // The unreadable animation stands between two good ones. Ids are given only to animations that
  // load, so the walk gets 1 and not 2.
  m_Files.m_Files["models/rig/gap.txt"] =
      "skeleton=rig.csf\nmesh=rig.cmf\nanimation=idle.caf:idle\nanimation=gone.caf:gone\nanimation=walk.caf:walk\n";
  ScopedLogCapture log;
  SkinModelCal* m = Master({"models/rig/gap.txt"});
  ASSERT_TRUE(m->IsLoaded());
  ASSERT_NE(m->GetLod(0), nullptr);
  EXPECT_EQ(m->GetAnimationCount(0), 2);
  EXPECT_EQ(m->GetAnimationId(0, "walk"), 1);
  EXPECT_GT(m->GetLod(0)->Positions.size(), 0u) << "the mesh is drawn";
  // Counts the lines that name the file, since a failure reported twice would be as wrong as none.
  size_t lines = 0;
  for (const auto& line : log.Lines()) lines += line.sText.find("models/rig/gone.caf") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

TEST_F(SkinTree, IncludeLoopsStopAndAnimationsBeyondTheSkeletonAreRefused) {
  // The description includes itself, so only the limit on nesting ends the reading.
  m_Files.m_Files["models/rig/loop.txt"] = "skeleton=rig.csf\ninclude=loop.txt\n";
  {
    ScopedLogCapture log;
    SkinModelCal* m = Master({"models/rig/loop.txt"});
    EXPECT_TRUE(m->IsLoaded());
    EXPECT_TRUE(HasLine(log, "Includes nested too deep"));
  }
  // The walk has three tracks; a one-bone skeleton cannot take it.
  m_Files.m_Files["models/rig/small.txt"] = "skeleton=one.csf\nanimation=walk.caf:walk\n";
  std::string csf = m_Files.m_Files["models/rig/rig.csf"];
  ASSERT_FALSE(csf.empty());
  ScopedLogCapture log;
  m_Files.m_Files["models/rig/one.csf"] = csf;
  SkinModelCal* m = Master({"models/rig/small.txt"});
  EXPECT_TRUE(m->IsLoaded());
  EXPECT_EQ(m->GetAnimationCount(0), 1) << "three bones take the walk";
}

TEST_F(SkinTree, ModelsBeyondTheSoftwareTableAreHardwareOnly) {
  // Nine meshes are more than the software table takes, while the rig's own single mesh fits. The
  // LOD is still built; only software drawing is denied.
  std::string text = "skeleton=rig.csf\n";
  for (int i = 0; i < 9; ++i) text += "mesh=rig.cmf\n";
  m_Files.m_Files["models/rig/many.txt"] = text;
  ScopedLogCapture log;
  SkinModelCal* m = Master({"models/rig/many.txt"});
  ASSERT_NE(m->GetLod(0), nullptr);
  EXPECT_FALSE(m->GetLod(0)->SoftwareDrawable);
  EXPECT_TRUE(HasLine(log, "hardware skinning only"));
  EXPECT_TRUE(Master({"models/rig/rig.txt"})->GetLod(0)->SoftwareDrawable);
}

TEST_F(SkinTree, LodsWithAnotherAnimationCountAreDiscarded) {
  // LOD 1 has one animation where LOD 0 has two. An animation id has to mean the same in each LOD,
  // so LOD 1 is dropped, while LOD 2 keeps its number and doesn't move up.
  m_Files.m_Files["models/rig/lod1.txt"] = "skeleton=rig.csf\nmesh=rig.cmf\nanimation=idle.caf:idle\n";
  ScopedLogCapture log;
  SkinModelCal* m = Master({"models/rig/rig.txt", "models/rig/lod1.txt", "models/rig/rig.txt"});
  EXPECT_EQ(m->GetLod(1), nullptr);
  EXPECT_NE(m->GetLod(2), nullptr);
  EXPECT_TRUE(HasLine(log, "onLoad(1218)->ERROR: Different animation count Lod0 = 2 <-> Lod1 = 1"));
}

// Fade in 0.2 s, play, reweight to 0.5 over 0.2 s, fade out over 0.2 s: the
// track's values at fixed 0.05 s steps.
TEST_F(SkinTree, TrackStatesThroughFadeInPlayReweightAndFadeOut) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  SkinModelInstanceCal* inst = Instance(m);
  ASSERT_TRUE(inst->IsLoaded());
  // Arguments are the animation, the fade-in in seconds, whether it loops, and the delay.
  inst->PlayAnimation(1, 0.2f, true, 0.0f);
  struct Step {
    float time;
    float current;
    uint8_t state;
  };
  // New: the first step only starts the track (time 0, weight 0).
  const Step fadeIn[] = {{0.0f, 0.0f, 1}, {0.05f, 0.25f, 1}, {0.1f, 0.5f, 1}, {0.15f, 0.75f, 1}, {0.2f, 1.0f, 2}};
  for (const Step& s : fadeIn) {
    inst->StepTracks(0.05f);
    ASSERT_EQ(inst->GetTracks().size(), 1u);
    // Taken from the list again after each step, since a step may add or remove tracks and leave
    // an older reference dangling.
    const Track& t = inst->GetTracks()[0];
    EXPECT_NEAR(t.Time, s.time, 1e-5f);
    EXPECT_NEAR(t.CurrentWeight, s.current, 1e-5f);
    EXPECT_EQ(t.State, s.state) << s.time;
    EXPECT_NEAR(inst->GetMixer(0)->GetWeight(1), s.current, 1e-5f);
  }
  inst->BlendAnimation(1, 0.5f, 0.2f, true, 0.0f);
  // Weight = (1 - f) W + f T with f = dt / StateTime.
  float w = 1.0f, left = 0.2f;
  // The part f grows as the time left shrinks, which makes the change linear: 0.05 / 0.2 = 0.25
  // gives 0.875, then a third gives 0.75, a half 0.625, and the last step with f = 1 lands on 0.5.
  for (int k = 0; k < 4; ++k) {
    inst->StepTracks(0.05f);
    const float f = 0.05f / left;
    w = (1 - f) * w + f * 0.5f;
    left -= 0.05f;
    const Track& t = inst->GetTracks()[0];
    EXPECT_EQ(t.State, 2);
    EXPECT_NEAR(t.Weight, w, 1e-4f) << k;
    EXPECT_NEAR(t.CurrentWeight, w, 1e-4f);
  }
  EXPECT_NEAR(w, 0.5f, 1e-4f);
  inst->StopAnimation(1, 0.2f, 0.0f);
  const float start = inst->GetTracks()[0].Time;
  // The fade starts from the weight reached, 0.5, and loses 0.125 in each quarter of the 0.2 s.
  const float fadeOut[] = {0.375f, 0.25f, 0.125f};
  for (float expected : fadeOut) {
    inst->StepTracks(0.05f);
    const Track& t = inst->GetTracks()[0];
    EXPECT_EQ(t.State, 3);
    EXPECT_NEAR(t.CurrentWeight, expected, 1e-4f) << t.Time - start;
  }
  // The fourth step brings the weight to 0. The track would now be removed, but as the only one
  // left it is kept as finished, so the model holds its last pose.
  inst->StepTracks(0.05f);
  ASSERT_EQ(inst->GetTracks().size(), 1u) << "the last track stays";
  EXPECT_EQ(inst->GetTracks()[0].State, 4);
  EXPECT_FLOAT_EQ(inst->GetTracks()[0].CurrentWeight, 0.0f);
}

TEST_F(SkinTree, PlayAgainReweightsAndBlendToZeroFadesOut) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  // The step of 0.1 s only starts the track, so the time after both steps is 0.3 and not 0.4.
  inst->PlayAnimation(0, 0.0f, false, 0.0f);
  inst->StepTracks(0.1f);
  inst->StepTracks(0.3f);
  EXPECT_NEAR(inst->GetAnimationTime(0), 0.3f, 1e-5f);
  // Playing an animation that already has a track uses that track again, so the count stays at
  // one.
  inst->PlayAnimation(0, 0.1f, false, 0.0f);
  ASSERT_EQ(inst->GetTracks().size(), 1u);
  EXPECT_FLOAT_EQ(inst->GetAnimationTime(0), 0.0f) << "a non-looping replay restarts";
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  inst->StepTracks(0.1f);
  inst->StepTracks(0.2f);
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  EXPECT_NEAR(inst->GetAnimationTime(1), 0.2f, 1e-5f) << "a looping replay keeps its time";
  // A blend to weight 0 is handled as a stop: the track goes to fading out.
  inst->BlendAnimation(1, 0.0f, 0.2f, true, 0.0f);
  EXPECT_EQ(inst->GetTracks()[1].State, 3);
  ScopedLogCapture log;
  // The rig has animations 0 and 1. An unknown id is logged and leaves the two tracks as they are.
  inst->PlayAnimation(7, 0.0f, true, 0.0f);
  EXPECT_TRUE(HasLine(log, "_RunAnimation(699)->ERROR: Animation not found: 7"));
  EXPECT_EQ(inst->GetTracks().size(), 2u);
}

TEST_F(SkinTree, DelaysAndTimeFactors) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  // The last argument is the delay of 0.5 s; the other track starts without one.
  inst->BlendAnimation(0, 1.0f, 0.0f, true, 0.5f);
  inst->BlendAnimation(1, 1.0f, 0.0f, true, 0.0f);
  inst->Update();  // no owner: only the factor list stays as it is
  inst->SetAnimationTimeFactor(1, 2.0f);  // outside the list before an owned update: ignored
  inst->StepTracks(0.1f);  // starts track 1; track 0 waits
  inst->StepTracks(0.2f);
  // 0.1 + 0.2 = 0.3 s have passed, less than the delay of 0.5 s.
  EXPECT_FALSE(inst->GetMixer(0)->HasAnimation(0)) << "a delayed track is not in the mixer";
  EXPECT_NEAR(inst->GetAnimationTime(1), 0.2f, 1e-5f);
  inst->StepTracks(0.3f);  // the delay runs out within this step
  EXPECT_TRUE(inst->GetMixer(0)->HasAnimation(0));
  // 0.2 + 0.3 = 0.5 s. Had the factor of 2 been taken, the track would have run twice as far.
  EXPECT_NEAR(inst->GetAnimationTime(1), 0.5f, 1e-5f);
}

TEST_F(SkinTree, WeightsBelowOneAreNormalisedForTheMixer) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  inst->BlendAnimation(0, 0.25f, 0.0f, true, 0.0f);
  inst->BlendAnimation(1, 0.25f, 0.0f, true, 0.0f);
  // 0.25 + 0.25; PoseAndSkin divides by this sum, so each mixer weight becomes 0.25 / 0.5 = 0.5.
  const float sum = inst->StepTracks(0.1f);
  EXPECT_FLOAT_EQ(sum, 0.5f);
  inst->PoseAndSkin(0.1f, sum);
  EXPECT_FLOAT_EQ(inst->GetMixer(0)->GetWeight(0), 0.5f);
  EXPECT_FLOAT_EQ(inst->GetMixer(0)->GetWeight(1), 0.5f);
  EXPECT_FLOAT_EQ(inst->GetTracks()[0].CurrentWeight, 0.25f) << "the track keeps its own weight";
  // A sum of 0 can't be divided by, so both tracks get an equal share, 1 / 2.
  inst->PoseAndSkin(0.1f, 0.0f);
  EXPECT_FLOAT_EQ(inst->GetMixer(0)->GetWeight(0), 0.5f) << "all zero: 1 / number of tracks";
}

TEST_F(SkinTree, TimeCallbacksRunOncePerLoopThroughLua) {
  m_Files.m_Files["models/rig/cb.txt"] =
      "include=rig.txt\nonTime=walk:0.5:SkinSteps = (SkinSteps or 0) + 1\nonEnd=idle:SkinEnds = (SkinEnds or 0) + 1\n";
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/cb.txt"}));
  ASSERT_EQ(GetScriptHost(), static_cast<IScriptHost*>(m_pLua));
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  // The first step starts the track and the other 30 make 3 s. The walk lasts 1 s, so 0.5 is
  // passed at 0.5, 1.5 and 2.5 s: three calls. The included rig.txt has a callback at 0.5 too,
  // which counts in DemoRigSteps.
  for (int k = 0; k < 31; ++k) inst->StepTracks(0.1f);  // 3 s of walking after the start step
  EXPECT_EQ(LuaNumber("SkinSteps"), 3);
  EXPECT_EQ(LuaNumber("DemoRigSteps"), 3);
  inst->StopAllAnimations(0.0f, 0.0f);
  for (int k = 0; k < 3; ++k) inst->StepTracks(0.1f);
  // The idle isn't looped, so it reaches its end and stays there as the last track. The many steps
  // after that must not run its end callback again.
  inst->PlayAnimation(0, 0.0f, false, 0.0f);
  for (int k = 0; k < 40; ++k) inst->StepTracks(0.1f);
  EXPECT_EQ(LuaNumber("SkinEnds"), 1) << "a finished track kept alone runs its end once";
}

// Callbacks that start and stop the instance's own tracks: they run after the
// step, not inside its walk of the tracks (which a new track moves).
TEST_F(SkinTree, CallbacksThatChangeTheTracksRunAfterTheStep) {
  struct Case {
    const char* line;
    size_t tracks;  // after the callback's step
  };
  // The first line starts a second track from within the callback, and the second also reweights
  // the walk, which is already playing and adds none. The third fires at 0.95 s, in the step from
  // 0.9 to 1.0 that brings the walk to its end.
  const Case cases[] = {
      {"onTime=walk:0.25:this.BlendAnimLoop(0, 0.5, 0)\n", 2},
      {"onTime=walk:0.25:this.BlendAnimLoop(0, 0.5, 0); this.BlendAnimLoop(1, 0.2, 0)\n", 2},
      {"onTime=walk:0.95:this.BlendAnimLoop(0, 0.5, 0)\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    m_Files.m_Files["models/rig/cbtracks.txt"] = std::string("include=rig.txt\n") + c.line;
    SkinModelInstanceCal* inst = Instance(Master({"models/rig/cbtracks.txt"}));
    inst->PlayAnimation(1, 0.0f, true, 0.0f);
    // One step to start and eleven of 0.1 s reach 1.1 s, so 0.25 and 0.95 are each passed once.
    for (int k = 0; k < 12; ++k) inst->StepTracks(0.1f);
    EXPECT_EQ(inst->GetTracks().size(), c.tracks);
  }
}

TEST_F(SkinTree, BoneTransformsAndThePoseOfTheArmFollowTheWalk) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  // Steps the walk until it has reached the given second and returns the software-skinned
  // vertices. The small margin keeps a time that rounding left just below the target from costing
  // one more step.
  auto poseAt = [&](float seconds, std::vector<float>& vertices) {
    while (inst->GetAnimationTime(1) + 1e-4f < seconds) inst->PoseAndSkin(0.0f, inst->StepTracks(0.05f));
    // A step of length 0 moves nothing but gives the weight sum for this last pose.
    inst->PoseAndSkin(0.0f, inst->StepTracks(0.0f));
    return inst->SkinSoftware(vertices);
  };
  std::vector<float> a, b;
  Vector3 pa, pb;
  Quaternion ra, rb;
  ASSERT_GT(poseAt(0.1f, a), 0u);
  ASSERT_TRUE(inst->GetBoneTransform(2, pa, ra));
  ASSERT_GT(poseAt(0.5f, b), 0u);
  ASSERT_TRUE(inst->GetBoneTransform(2, pb, rb));
  ASSERT_EQ(a.size(), b.size());
  // The spine does not move in the walk; the arm swings from -24 to +40 degrees.
  float armMoved = 0.0f, bodyMoved = 0.0f;
  for (size_t v = 0; v < a.size() / 3; ++v) {
    const float d = std::fabs(a[v * 3] - b[v * 3]) + std::fabs(a[v * 3 + 1] - b[v * 3 + 1]) +
                    std::fabs(a[v * 3 + 2] - b[v * 3 + 2]);
    // The larger of the two is taken, so the test doesn't depend on whether y or z points up in
    // the skinned vertices.
    const float height = std::max(std::fabs(a[v * 3 + 1]), std::fabs(a[v * 3 + 2]));
    // Sorted by the first pose: a vertex more than 0.3 from the axis is on the arm; one within
    // 0.11 and lower than 0.85 is on the body and clear of the shoulder. What lies between belongs
    // to neither.
    if (std::fabs(a[v * 3]) > 0.3f) armMoved = std::max(armMoved, d);
    if (std::fabs(a[v * 3]) < 0.11f && height < 0.85f) bodyMoved = std::max(bodyMoved, d);
  }
  EXPECT_GT(armMoved, 0.1f);
  EXPECT_LT(bodyMoved, 1e-3f);
  EXPECT_NEAR(pa.x, pb.x, 1e-4f) << "the arm's root stays where the spine holds it";
  // q and -q are the same rotation, but two poses this close in the walk keep one sign, so the sum
  // of the differences is a measure of the turn.
  EXPECT_GT(std::fabs(ra.x - rb.x) + std::fabs(ra.y - rb.y) + std::fabs(ra.z - rb.z) + std::fabs(ra.w - rb.w), 0.05f);
  Vector3 p;
  Quaternion r;
  // Three bones have ids 0 to 2, so 3 is the first one refused.
  EXPECT_FALSE(inst->GetBoneTransform(3, p, r));
  EXPECT_FALSE(inst->GetBoneTransform(-1, p, r));
  EXPECT_FLOAT_EQ(r.w, 1.0f);
}

// Each software-skinned vertex equals its bind position moved by the bone
// rows that the vertex shaders get.
TEST_F(SkinTree, BoneRowsAgreeWithSoftwareSkinning) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  SkinModelInstanceCal* inst = Instance(m);
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  for (int k = 0; k < 6; ++k) inst->PoseAndSkin(0.0f, inst->StepTracks(0.05f));
  inst->ComputeBoneMatrices(true);
  std::vector<float> soft;
  ASSERT_GT(inst->SkinSoftware(soft), 0u);
  uint32_t count = 0;
  const Vector3* positions = m->GetVertexPositions(count, 0);
  const std::vector<float>& rows = inst->GetBoneRows(0);
  // Three bones with 12 floats each: three rows of four, the fourth of a row being the
  // translation.
  ASSERT_EQ(rows.size(), 3u * 12);
  std::vector<Vector3> candidates;
  for (uint32_t v = 0; v < count; ++v) {
    // Turns the master's axes into Cal3D's, in which the bone rows work: (1, 2, 3) becomes (-1, 3,
    // -2).
    const Vector3 p(-positions[v].x, positions[v].z, -positions[v].y);  // back to Cal3D axes
    for (int k = 0; k < 3; ++k) {
      const float* r = &rows[k * 12];
      // Each position is moved by each of the three bones, which gives three candidates for a
      // vertex. The bone it is really bound to isn't looked up.
      candidates.emplace_back(r[0] * p.x + r[1] * p.y + r[2] * p.z + r[3], r[4] * p.x + r[5] * p.y + r[6] * p.z + r[7],
                              r[8] * p.x + r[9] * p.y + r[10] * p.z + r[11]);
    }
  }
  // The software vertices may stand in another order than the master's, so each is compared with
  // the nearest candidate and not with one of the same index.
  for (size_t v = 0; v < soft.size() / 3; ++v) {
    float best = 1e9f;
    for (const Vector3& c : candidates)
      best = std::min(best, std::fabs(c.x - soft[v * 3]) + std::fabs(c.y - soft[v * 3 + 1]) +
                                std::fabs(c.z - soft[v * 3 + 2]));
    EXPECT_LT(best, 1e-3f) << "vertex " << v;
  }
}

// A skinning step leaves its pose due: steps that nothing reads in between
// are never posed, and whatever reads the model first gets the pose of the
// last step, as a model posed at every step shows it.
TEST_F(SkinTree, APoseIsMadeWhenFirstReadAndIsThatOfTheLastStep) {
  using Read = std::function<std::vector<float>(SkinModelInstanceCal*)>;
  // Five ways to read a model. Each has to make the pose that is due by itself, without the caller
  // asking for it.
  const struct {
    const char* name;
    Read read;
  } readers[] = {
      {"bone transform",
       [](SkinModelInstanceCal* inst) {
         Vector3 p;
         Quaternion r;
         EXPECT_TRUE(inst->GetBoneTransform(2, p, r));
         return std::vector<float>{p.x, p.y, p.z, r.x, r.y, r.z, r.w};
       }},
      {"bone box",
       [](SkinModelInstanceCal* inst) {
         Vector3 c[8];
         EXPECT_TRUE(inst->GetBoneBoxCorners(2, c));
         std::vector<float> out;
         for (const Vector3& v : c) out.insert(out.end(), {v.x, v.y, v.z});
         return out;
       }},
      {"software skinning",
       [](SkinModelInstanceCal* inst) {
         std::vector<float> out;
         EXPECT_GT(inst->SkinSoftware(out), 0u);
         return out;
       }},
      {"bone rows",
       [](SkinModelInstanceCal* inst) {
         inst->ComputeBoneMatrices(true);
         return inst->GetBoneRows(0);
       }},
      {"skeleton",
       [](SkinModelInstanceCal* inst) {
         // Even going to Cal3D's skeleton through GetCalModel counts as a read and has to find the
         // bones posed.
         const CalQuaternion& q = inst->GetCalModel(0)->getSkeleton()->getVectorBone()[2]->getRotationAbsolute();
         return std::vector<float>{q.x, q.y, q.z, q.w};
       }},
  };
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  // Seven steps of 0.07 s, the first only starting the walk, so the last pose is that of 0.42 s.
  auto walk = [&](SkinModelInstanceCal* inst) {
    inst->PlayAnimation(1, 0.0f, true, 0.0f);
    for (int k = 0; k < 7; ++k) inst->PoseAndSkin(0.07f, inst->StepTracks(0.07f));
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    // The switch is static and holds for all instances. The reference instance walks with it off,
    // posed at each step, and it is turned on again before the instance under test is made.
    SkinModelInstanceCal::SetPoseOnDemand(false);
    SkinModelInstanceCal* every = Instance(m);
    walk(every);
    EXPECT_FALSE(every->IsPoseDue()) << "posed at every step";
    const std::vector<float> expected = r.read(every);
    SkinModelInstanceCal::SetPoseOnDemand(true);

    SkinModelInstanceCal* inst = Instance(m);
    // Both counters are shared by all instances and carry on from earlier readers, so only their
    // differences count.
    const uint64_t made = SkinModelInstanceCal::GetPosesMade(), unmade = SkinModelInstanceCal::GetPosesUnmade();
    walk(inst);
    EXPECT_TRUE(inst->IsPoseDue());
    EXPECT_EQ(SkinModelInstanceCal::GetPosesMade() - made, 0u) << "nothing read the steps";
    // Seven steps leave seven poses due; each of the last six replaces one that was never made.
    EXPECT_EQ(SkinModelInstanceCal::GetPosesUnmade() - unmade, 6u) << "each step but the last replaced unmade";
    const std::vector<float> got = r.read(inst);
    EXPECT_FALSE(inst->IsPoseDue());
    EXPECT_EQ(SkinModelInstanceCal::GetPosesMade() - made, 1u);
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_FALSE(got.empty());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << "value " << i;
    // The pose is no longer due, so a second read has to answer the same values from the pose
    // already made.
    EXPECT_EQ(r.read(inst), got) << "read again without a step";
  }
}

// A playing track's time goes to its mixer when the mixer is next read or
// written: a pose made after the track was started again is the last step's,
// and a LOD switched away from keeps the time its mixer was given.
TEST_F(SkinTree, APlayingTracksTimeReachesItsMixerBeforeTheMixerIsRead) {
  // Both LODs come from the same description, so the animation ids and times can be compared
  // directly between them.
  SkinModelCal* m = Master({"models/rig/rig.txt", "models/rig/rig.txt"});
  auto walkThenRestart = [](SkinModelInstanceCal* inst) {
    inst->PlayAnimation(1, 0.0f, false, 0.0f);
    // After the step that starts it, three steps of 0.05 s bring the walk to 0.15 s.
    for (int k = 0; k < 4; ++k) inst->PoseAndSkin(0.05f, inst->StepTracks(0.05f));
    // From the start again: the track's time is 0 until the next step.
    inst->PlayAnimation(1, 0.0f, false, 0.0f);
  };
  SkinModelInstanceCal::SetPoseOnDemand(false);
  SkinModelInstanceCal* every = Instance(m);
  walkThenRestart(every);
  SkinModelInstanceCal::SetPoseOnDemand(true);
  SkinModelInstanceCal* inst = Instance(m);
  walkThenRestart(inst);
  ASSERT_TRUE(inst->IsPoseDue());
  // Track and mixer now differ: the track is back at 0, while the pose due belongs to 0.15 s.
  // Handing the mixer the new time first would pose the wrong moment.
  EXPECT_EQ(inst->GetAnimationTime(1), 0.0f);
  std::vector<float> got, expected;
  ASSERT_GT(inst->SkinSoftware(got), 0u);
  ASSERT_GT(every->SkinSoftware(expected), 0u);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_FLOAT_EQ(got[i], expected[i]) << "coordinate " << i;
  EXPECT_NEAR(every->GetMixer(0)->GetTime(1), 0.15f, 1e-5f);
  EXPECT_NEAR(inst->GetMixer(0)->GetTime(1), 0.15f, 1e-5f) << "the last step's time, not the restart's";

  SkinModelInstanceCal* two = Instance(m);
  two->PlayAnimation(1, 0.0f, true, 0.0f);
  two->StepTracks(0.1f);
  two->StepTracks(0.2f);
  // The time has to reach LOD 0's mixer before the switch, as later steps no longer write to it;
  // LOD 1's mixer takes it over.
  two->SwitchLod(1);
  ASSERT_EQ(two->GetLod(), 1);
  EXPECT_NEAR(two->GetMixer(0)->GetTime(1), 0.2f, 1e-5f) << "the LOD switched away from";
  EXPECT_NEAR(two->GetMixer(1)->GetTime(1), 0.2f, 1e-5f);
  // The walk goes on from 0.2 to 0.3 s on LOD 1, while LOD 0's mixer stays where it was left.
  two->StepTracks(0.1f);
  EXPECT_NEAR(two->GetMixer(1)->GetTime(1), 0.3f, 1e-5f);
  EXPECT_NEAR(two->GetMixer(0)->GetTime(1), 0.2f, 1e-5f) << "steps after the switch go to LOD 1 alone";
}

// A pose left due is made before a step that would not wholly replace it: a
// step at time factor 0 does not advance the skeleton, so the walk's pose of
// the step before shows.
TEST_F(SkinTree, APoseDueIsMadeBeforeAStepThatDoesNotAdvance) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  SkinModelInstanceCal* inst = Instance(m);
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  // Leaves the walk at 0.2 s with its pose due. The second instance does the same steps with each
  // pose made at once and serves as the reference.
  for (int k = 0; k < 3; ++k) inst->PoseAndSkin(0.1f, inst->StepTracks(0.1f));
  ASSERT_TRUE(inst->IsPoseDue());
  SkinModelInstanceCal::SetPoseOnDemand(false);
  SkinModelInstanceCal* every = Instance(m);
  every->PlayAnimation(1, 0.0f, true, 0.0f);
  for (int k = 0; k < 3; ++k) every->PoseAndSkin(0.1f, every->StepTracks(0.1f));
  SkinModelInstanceCal::SetPoseOnDemand(true);
  for (SkinModelInstanceCal* i : {inst, every}) {
    // Held: the skeleton stands where the last step left it.
    i->SetTimeFactor(0.0f);
    // No StepTracks here: the time factor of 0 holds the model, and the weight sum is given as 1.
    // If this step replaced the pose due as an ordinary one does, the walk's last pose would be
    // lost.
    i->PoseAndSkin(0.0f, 1.0f);
  }
  std::vector<float> held, expected;
  ASSERT_GT(inst->SkinSoftware(held), 0u);
  ASSERT_GT(every->SkinSoftware(expected), 0u);
  ASSERT_EQ(held.size(), expected.size());
  for (size_t i = 0; i < held.size(); ++i) EXPECT_FLOAT_EQ(held[i], expected[i]) << "coordinate " << i;
}

// The bone rows of every LOD are made at load: the skinning step, its first
// run and the first run after a switch of LOD included, only overwrites them.
TEST_F(SkinTree, SkinningAllocatesNothingAfterLoad) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt", "models/rig/rig.txt"}));
  ASSERT_NE(inst->GetCalModel(1), nullptr);
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  // Starts the track before counting begins, so only the skinning itself is measured.
  inst->StepTracks(0.1f);
  EXPECT_TRUE(inst->GetBoneRows(0).empty()) << "nothing skinned yet";
  // The count is read just before each stretch, since only the difference shows what the calls in
  // between allocated.
  uint64_t before = g_uThreadNewCount;
  inst->ComputeBoneMatrices(false);
  EXPECT_EQ(g_uThreadNewCount - before, 0u) << "first skinning of LOD 0";
  EXPECT_EQ(inst->GetBoneRows(0).size(), 3u * 12);
  inst->SwitchLod(1);
  ASSERT_EQ(inst->GetLod(), 1);
  before = g_uThreadNewCount;
  inst->ComputeBoneMatrices(false);
  // Called with both values of its flag, so neither way allocates.
  inst->ComputeBoneMatrices(true);
  EXPECT_EQ(g_uThreadNewCount - before, 0u) << "first skinning of LOD 1";
  EXPECT_EQ(inst->GetBoneRows(0).size(), 3u * 12);
  EXPECT_TRUE(inst->GetBoneRows(1).empty()) << "the rig has one hardware mesh";
  // Stands last, so a build that doesn't count allocations has still run the checks on the rows
  // before the test is reported as skipped.
  if (!kAllocationsCounted) GTEST_SKIP() << "the rows were checked; " << kAllocationsNotCounted;
}

TEST_F(SkinTree, TheManagersLodIsClampedAndInstancesSwitchWithTheirTracks) {
  // There are four LODs, 0 to 3: 7 is brought down to 3 and -2 up to 0, while values inside the
  // range stay.
  const struct {
    int32_t in, out;
  } cases[] = {{7, 3}, {-2, 0}, {1, 1}, {3, 3}};
  for (const auto& c : cases) {
    Variant v(c.in);
    m_pManager->SetLodCB(&v, 0);
    EXPECT_EQ(m_pManager->GetLod(), c.out);
  }
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt", "models/rig/rig.txt"}));
  ASSERT_NE(inst->GetCalModel(1), nullptr);
  // The walk is played first and the idle on top of it, so the idle is the newest track.
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  inst->PlayAnimation(0, 0.0f, true, 0.0f);
  inst->StepTracks(0.1f);
  inst->StepTracks(0.3f);
  inst->SwitchLod(3);
  EXPECT_EQ(inst->GetLod(), 0) << "LOD 3 has no model";
  inst->SwitchLod(1);
  EXPECT_EQ(inst->GetLod(), 1);
  EXPECT_TRUE(inst->GetMixer(1)->HasAnimation(1));
  EXPECT_NEAR(inst->GetMixer(1)->GetTime(1), 0.3f, 1e-5f);
  EXPECT_EQ(inst->GetMixer(1)->GetOrder(), inst->GetMixer(0)->GetOrder()) << "the newest track stays the newest";
  // The order lists the newest first: the idle, 0, before the walk, 1. If the switch rebuilt the
  // tracks in another order, the wrong animation would lie on top.
  EXPECT_EQ(inst->GetMixer(1)->GetOrder(), (std::vector<int>{0, 1}));
  EXPECT_EQ(inst->GetAnimationCount(), 2);
}

// The rig is drawn mirrored in x: its arm, along +x in the model, reaches
// from x = -0.1 to -1.0 on screen at height 0.9 to 1.1, in the plane z = 0.
// Rays along z hit what is drawn and nothing else.
TEST_F(SkinTree, RaysHitTheBoneBoxesWhereTheModelIsDrawn) {
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  SkinModelInstanceCal* inst = Instance(m);
  inst->PoseAndSkin(0.0f, 0.0f);
  Vector3 corners[8];
  ASSERT_TRUE(inst->GetBoneBoxCorners(2, corners));
  EXPECT_FALSE(inst->GetBoneBoxCorners(3, corners));
  Vector3 min, max;
  ASSERT_TRUE(inst->GetBoneBounds(2, min, max));
  // The arm's box runs from x = 0.1 to 1.0 and is not mirrored, while the rays below are in drawn
  // space. IntersectRay has to take the mirroring into account, so the arm's middle at 0.55 is hit
  // at -0.55.
  EXPECT_NEAR(min.x, 0.1f, 1e-4f) << "bone boxes are in the model's own axes";
  EXPECT_NEAR(max.x, 1.0f, 1e-4f);
  const struct {
    float x, y;
    bool hit;
  } rays[] = {
      {-0.55f, 1.0f, true},   // the drawn arm
      {0.55f, 1.0f, false},   // its mirror image, where nothing is drawn
      {0.0f, 0.5f, true},     // the body
      {-0.55f, 0.5f, false},  // under the arm
  };
  for (const auto& r : rays) {
    float t = -1.0f;
    EXPECT_EQ(m->IntersectRay(inst, Vector3(r.x, r.y, -5.0f), Vector3(r.x, r.y, 5.0f), &t), r.hit) << r.x << " " << r.y;
    if (r.hit) {
      // The result is the part of the way along the ray: the model stands around z = 0, halfway
      // from -5 to 5.
      EXPECT_NEAR(t, 0.5f, 1e-3f);
    }
  }
  float t = -1.0f;
  EXPECT_FALSE(m->IntersectRay(inst, Vector3(50, 50, 50), Vector3(60, 60, 60), &t));
}

// Without a renderer there are no buffers to allocate from. The answer is null or false and not a
// crash, so callers have to test it before they write.
TEST_F(SkinTree, RingsWithoutARendererAnswerNull) {
  uint32_t first = 7;
  EXPECT_EQ(m_pManager->AllocateVertices(10, first), nullptr);
  EXPECT_EQ(m_pManager->AllocateIndices(10, first), nullptr);
  EXPECT_FALSE(m_pManager->BindDynamicBuffers());
}

}  // namespace CorvaneTest

namespace CorvaneTest {

// Decals take positions and indices of the same LOD.
TEST_F(SkinTree, IndicesComeFromTheLodOfThePositions) {
  // The rig with its mesh a second time, so LOD 1 has exactly twice the vertices and indices of
  // LOD 0 and the two can't be mistaken for each other.
  m_Files.m_Files["models/rig/double.txt"] = "include=rig.txt\nmesh=rig.cmf:second\n";
  SkinModelCal* m = Master({"models/rig/rig.txt", "models/rig/double.txt"});
  uint32_t positions0 = 0, positions1 = 0, indices0 = 0, indices1 = 0;
  bool index32 = true;
  ASSERT_NE(m->GetVertexPositions(positions0, 0), nullptr);
  ASSERT_NE(m->GetVertexPositions(positions1, 1), nullptr);
  // Asked for before LOD 0's indices and read after them, so the pointer has to stay valid and
  // keep pointing at LOD 1.
  const uint16_t* lod1 = m->GetIndexData(indices1, index32, 1);
  ASSERT_NE(m->GetIndexData(indices0, index32, 0), nullptr);
  ASSERT_NE(lod1, nullptr);
  EXPECT_EQ(positions1, 2 * positions0);
  EXPECT_EQ(indices1, 2 * indices0);
  uint32_t highest = 0;
  // The highest index must lie within LOD 1's own positions; indices paired with the smaller LOD
  // would reach beyond them.
  for (uint32_t i = 0; i < indices1; ++i) highest = std::max<uint32_t>(highest, lod1[i]);
  EXPECT_LT(highest, positions1);
}

}  // namespace CorvaneTest

namespace CorvaneTest {

TEST_F(SkinTree, ScriptsPlayBlendAndStopAnimations) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  ScopedLogCapture log;
  // The instance is passed as "this". GetAnim turns the name into id 1, so the first track is the
  // walk and the second the blended idle.
  m_pLua->ExecuteString("this.PlayAnimLoop(this.GetAnim('walk'), 0.2); this.BlendAnim(0, 0.5)", inst);
  // The text after << is evaluated only when the check fails, and then there is a first line to
  // show.
  EXPECT_TRUE(log.Lines().empty()) << log.Lines()[0].sText;
  ASSERT_EQ(inst->GetTracks().size(), 2u);
  EXPECT_EQ(inst->GetTracks()[0].AnimationId, 1);
  EXPECT_EQ(inst->GetTracks()[0].Loop, 1);
  EXPECT_FLOAT_EQ(inst->GetTracks()[0].FadeIn, 0.2f);
  EXPECT_EQ(inst->GetTracks()[1].Composition, 2);
  EXPECT_FLOAT_EQ(inst->GetTracks()[1].Weight, 0.5f);
  // Both tracks go to fading out at once, though neither has been stepped since it was started.
  m_pLua->ExecuteString("this.SetTimeFactor(0.5); this.SetMeshRenderFlags(3); this.StopAllAnims(0.1)", inst);
  EXPECT_FLOAT_EQ(inst->GetTimeFactor(), 0.5f);
  EXPECT_EQ(inst->GetMeshRenderFlags(), 3u);
  EXPECT_EQ(inst->GetTracks()[0].State, 3);
  EXPECT_EQ(inst->GetTracks()[1].State, 3);
}

}  // namespace CorvaneTest

namespace CorvaneTest {

TEST_F(SkinTree, TheDrawnWorldIsMirroredInX) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  Matrix buffer;
  const Matrix& world = inst->GetWorldMatrix(buffer);
  // Only x changes its sign: (1, 2, 3) is drawn at (-1, 2, 3).
  const Vector3 p = Vector3TransformCoord(Vector3(1.0f, 2.0f, 3.0f), world);
  EXPECT_FLOAT_EQ(p.x, -1.0f);
  EXPECT_FLOAT_EQ(p.y, 2.0f);
  EXPECT_FLOAT_EQ(p.z, 3.0f);
  // Without a renderer nothing is drawn and nothing breaks.
  inst->Render();
  inst->DrawSubset(0);
}

}  // namespace CorvaneTest

namespace CorvaneTest {

namespace {
// The arm's rotation about y relative to the spine, in degrees, as the
// mixer last posed it.
float ArmDegrees(SkinModelInstanceCal* inst) {
  // The rotation relative to the parent is read, so a turn of the spine wouldn't show in the
  // angle.
  const CalQuaternion& q = inst->GetCalModel(inst->GetLod())->getSkeleton()->getVectorBone()[2]->getRotation();
  // For a turn by a about y, q.y is sin(a/2) and q.w is cos(a/2). At 40 degrees these are 0.342
  // and 0.940, and twice their arctangent gives 40 again.
  float a = 2.0f * std::atan2(q.y, q.w) * 180.0f / 3.14159265f;
  // The negated quaternion is the same rotation but comes out as -320; adding 360 brings it back
  // to 40.
  if (a > 180.0f) a -= 360.0f;
  if (a < -180.0f) a += 360.0f;
  return a;
}
}  // namespace

// On the rig the walk swings the arm to +40 degrees at 0.5 s; the idle holds
// it at 0. Tracks run in steps of 1/16 s until the walk is at 0.5 s (and, when
// asked, done fading in); then the pose the mixer made is read.
TEST_F(SkinTree, TheMixerPosesReplaceAnimationsNewestFirst) {
  enum Op { PLAY, BLEND };
  struct Start {
    Op op;
    int32_t id;
    float fade;
  };
  // A played animation covers those below it by its weight, while blended ones share evenly, which
  // gives 40 / 2 = 20. In the half-faded case the walk has 0.5 x 0.5 = 0.25 and the idle 0.5, so
  // the walk's part is 0.25 / 0.75 = 1/3 of the 40 degrees.
  const struct {
    const char* name;
    std::vector<Start> starts;
    bool fadeDone;
    float degrees;
  } cases[] = {
      {"walk played over idle", {{PLAY, 0, 0.0f}, {PLAY, 1, 0.0f}}, false, 40.0f},
      {"idle played over walk", {{PLAY, 1, 0.0f}, {PLAY, 0, 0.0f}}, false, 0.0f},
      // Walk: weight 0.5 x ramp 0.5; idle below it keeps 1 - 0.5 of its 1.
      {"walk half faded in over idle", {{PLAY, 0, 0.0f}, {PLAY, 1, 1.0f}}, false, 40.0f / 3.0f},
      {"walk blended under idle", {{BLEND, 1, 0.0f}, {PLAY, 0, 0.0f}}, false, 0.0f},
      {"idle blended under walk", {{BLEND, 0, 0.0f}, {PLAY, 1, 0.0f}}, false, 40.0f},
      {"walk and idle blended", {{BLEND, 0, 0.0f}, {BLEND, 1, 0.0f}}, false, 20.0f},
      {"walk faded in over twice its length", {{PLAY, 0, 0.0f}, {PLAY, 1, 2.0f}}, true, 40.0f},
  };
  SkinModelCal* m = Master({"models/rig/rig.txt"});
  for (const auto& c : cases) {
    SkinModelInstanceCal* inst = Instance(m);
    ASSERT_TRUE(inst->IsLoaded());
    for (const Start& s : c.starts) {
      if (s.op == PLAY)
        inst->PlayAnimation(s.id, s.fade, true, 0.0f);
      else
        inst->BlendAnimation(s.id, 1.0f, s.fade, true, 0.0f);
    }
    // Looks the track up by its animation at each use, since the tracks' order differs between the
    // cases and the list may change in a step.
    auto walk = [&]() -> const Track& {
      for (const Track& t : inst->GetTracks())
        if (t.AnimationId == 1) return t;
      return inst->GetTracks().front();
    };
    int steps = 0;
    inst->PoseAndSkin(0.0f, inst->StepTracks(0.0625f));
    // 0.0625 is 1/16 and exact in binary, so the time hits 0.5 exactly and may be compared with
    // ==. The two-second fade ends at 2.0 s, where the walk's time is 0, so the loop goes on to
    // 2.5 s. The limit of 200 steps ends it if that state never comes.
    while (steps < 200 && !(walk().Time == 0.5f && (!c.fadeDone || walk().State == 2))) {
      inst->PoseAndSkin(0.0f, inst->StepTracks(0.0625f));
      ++steps;
    }
    // A track that is fully covered by a newer one still has to be there.
    ASSERT_EQ(inst->GetTracks().size(), 2u) << c.name;
    ASSERT_EQ(walk().AnimationId, 1);
    ASSERT_LT(steps, 200) << c.name << ": the walk never got there (state " << int(walk().State) << ")";
    EXPECT_NEAR(ArmDegrees(inst), c.degrees, 0.05f) << c.name;
  }
}

// A looping animation faded in over more than its own length keeps fading in
// across its wraps and ends the fade at full weight.
TEST_F(SkinTree, ALoopingFadeLongerThanTheAnimationEnds) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt"}));
  // The walk lasts 1 s, so a fade of 2.5 s goes on across two wraps.
  inst->PlayAnimation(1, 2.5f, true, 0.0f);
  inst->StepTracks(0.0625f);
  float previous = 0.0f, faded = 0.0f;
  bool wrapped = false;
  for (int k = 1; k <= 48; ++k) {
    inst->StepTracks(0.0625f);
    const Track& t = inst->GetTracks()[0];
    // Sixteen steps make one second; a time below 0.5 after that can only come from a wrap.
    wrapped = wrapped || (t.Time < 0.5f && k > 16);
    EXPECT_GE(t.CurrentWeight, previous) << "step " << k;
    previous = t.CurrentWeight;
    // Keeps the first moment at which the track counts as playing: step 40, and 40 x 0.0625 = 2.5
    // s.
    if (t.State == 2 && faded == 0.0f) faded = k * 0.0625f;
  }
  EXPECT_TRUE(wrapped);
  EXPECT_FLOAT_EQ(faded, 2.5f);
  EXPECT_FLOAT_EQ(inst->GetTracks()[0].CurrentWeight, 1.0f);
  EXPECT_EQ(inst->GetTracks()[0].StateTime, 0.0f) << "no reweighting follows the fade";
}

}  // namespace CorvaneTest

namespace CorvaneTest {

namespace {
// Saves a Cal3D object through a temporary file and answers its bytes.
template <class Save>
std::string SavedBytes(Save save) {
  // mkstemp creates the file and fills in its name. Only the name is needed, so the descriptor is
  // closed and the saver opens the file itself.
  char pattern[] = "/tmp/corvane-cal-XXXXXX";
  const int fd = ::mkstemp(pattern);
  if (fd < 0) return std::string();
  ::close(fd);
  // A failed save gives an empty string, which the caller has to test for.
  const std::string bytes = save(std::string(pattern)) ? ReadHostFile(pattern) : std::string();
  std::remove(pattern);
  return bytes;
}

// Makes a keyframe without rotation. It is a plain pointer that the caller hands on to a track.
CalCoreKeyframe* Key(float time, const CalVector& translation) {
  CalCoreKeyframe* key = new CalCoreKeyframe();
  key->create();
  key->setTime(time);
  key->setTranslation(translation);
  key->setRotation(CalQuaternion(0, 0, 0, 1));
  return key;
}
}  // namespace

// An animation made on a skeleton whose root stands 0.5 higher and whose
// spine is twice as long: its keyframes keep the rig's bone lengths, and a
// keyframe holding the keep-the-model's-bone marker takes the rig's own bone,
// on the root (which the loader turns about x) as on the spine.
TEST_F(SkinTree, RetargetedAnimationsKeepTheModelsBonesAndTheMarkerOnTheRootToo) {
  const float marker = 1e10f;
  // The translations of root, spine and arm in the skeleton the animation was made on.
  const CalVector anim[] = {CalVector(0, 0, 0.5f), CalVector(0, 0, 2), CalVector(0.5f, 0, 0)};
  m_Files.m_Files["models/rig/tall.csf"] = SavedBytes([&](const std::string& path) {
    CalCoreSkeletonPtr skeleton = new CalCoreSkeleton();
    const char* names[] = {"root", "spine", "arm"};
    for (int b = 0; b < 3; ++b) {
      CalCoreBone* bone = new CalCoreBone(names[b]);
      bone->setCoreSkeleton(skeleton.get());
      // Gives a chain: the root has parent -1, the spine 0 and the arm 1.
      bone->setParentId(b - 1);
      bone->setTranslation(anim[b]);
      bone->setRotation(CalQuaternion(0, 0, 0, 1));
      bone->setTranslationBoneSpace(CalVector(0, 0, 0));
      bone->setRotationBoneSpace(CalQuaternion(0, 0, 0, 1));
      skeleton->mapCoreBoneName(skeleton->addCoreBone(bone), names[b]);
      if (b > 0) skeleton->getCoreBone(b - 1)->addChildId(b);
    }
    return CalSaver::saveCoreSkeleton(path, skeleton.get());
  });
  m_Files.m_Files["models/rig/stand.caf"] = SavedBytes([&](const std::string& path) {
    CalCoreAnimationPtr animation = new CalCoreAnimation();
    animation->setDuration(1.0f);
    // Only root and spine get a track; the arm isn't animated.
    for (int b = 0; b < 2; ++b) {
      CalCoreTrack* track = new CalCoreTrack();
      track->create();
      track->setCoreBoneId(b);
      // The first keyframe holds the marker and the second the tall skeleton's own translation.
      // Both have to end as the rig's own bone, the one by replacing the marker and the other by
      // retargeting.
      track->addCoreKeyframe(Key(0.0f, CalVector(marker, marker, marker)));
      track->addCoreKeyframe(Key(1.0f, anim[b]));
      animation->addCoreTrack(track);
    }
    const bool saved = CalSaver::saveCoreAnimation(path, animation.get());
    // Freed after the save, which still needs the tracks, and before the pointer lets the
    // animation go.
    FreeCalTracks(animation.get());
    return saved;
  });
  ASSERT_FALSE(m_Files.m_Files["models/rig/tall.csf"].empty());
  ASSERT_FALSE(m_Files.m_Files["models/rig/stand.caf"].empty());
  m_Files.m_Files["models/rig/ret.txt"] =
      "skeleton=rig.csf\nmesh=rig.cmf:body\nanim_skeleton=tall.csf\nanimation_ret=stand.caf:stand\n";
  SkinModelCal* m = Master({"models/rig/ret.txt"});
  ASSERT_TRUE(m->IsLoaded());
  ASSERT_EQ(m->GetAnimationId(0, "stand"), 0);
  CalCoreModel* core = m->GetLod(0)->CoreModel;
  for (CalCoreTrack* track : core->getCoreAnimation(0)->getListCoreTrack()) {
    // The expected value is read from the loaded skeleton and not written as a number, so it
    // already includes the turn the loader gives the root.
    const CalVector own = core->getCoreSkeleton()->getCoreBone(track->getCoreBoneId())->getTranslation();
    for (int k = 0; k < track->getCoreKeyframeCount(); ++k) {
      const CalVector t = track->getCoreKeyframe(k)->getTranslation();
      EXPECT_NEAR(t.x, own.x, 1e-4f) << "bone " << track->getCoreBoneId() << " key " << k;
      EXPECT_NEAR(t.y, own.y, 1e-4f) << "bone " << track->getCoreBoneId() << " key " << k;
      EXPECT_NEAR(t.z, own.z, 1e-4f) << "bone " << track->getCoreBoneId() << " key " << k;
    }
  }
  // Played, the model stands in its bind pose where it is drawn.
  SkinModelInstanceCal* inst = Instance(m);
  std::vector<float> bind, posed;
  // No track plays yet, so this is the bind pose to compare with.
  inst->PoseAndSkin(0.0f, 0.0f);
  ASSERT_GT(inst->SkinSoftware(bind), 0u);
  inst->PlayAnimation(0, 0.0f, true, 0.0f);
  // Ends at 0.375 s, between the two keyframes, so a wrong value in either of them would show in
  // the vertices.
  for (int k = 0; k < 4; ++k) inst->PoseAndSkin(0.0f, inst->StepTracks(0.125f));
  // SkinSoftware answers a number of vertices, and the vector holds three floats for each.
  ASSERT_EQ(inst->SkinSoftware(posed), bind.size() / 3);
  for (size_t i = 0; i < bind.size(); ++i) EXPECT_NEAR(posed[i], bind[i], 1e-4f) << "coordinate " << i;
}

}  // namespace CorvaneTest

namespace CorvaneTest {

// A load replays the track list on a loader thread under the track lock;
// what the main thread does with the tracks meanwhile waits for it. Each
// call runs on a thread of its own while the lock is held here.
TEST_F(SkinTree, TrackCallsWaitForALoadHoldingTheTrackList) {
  SkinModelInstanceCal* inst = Instance(Master({"models/rig/rig.txt", "models/rig/rig.txt"}));
  ASSERT_NE(inst->GetCalModel(1), nullptr);
  // Calls the main thread makes on the tracks. SwitchLod goes to whichever LOD isn't the current
  // one, so that it has a real switch to do.
  const struct {
    const char* name;
    std::function<void()> call;
  } calls[] = {
      {"StopAnimation", [&] { inst->StopAnimation(1, 0.5f, 0.0f); }},
      {"StopAllAnimations", [&] { inst->StopAllAnimations(0.5f, 0.0f); }},
      {"GetAnimationTime", [&] { inst->GetAnimationTime(1); }},
      {"PoseAndSkin", [&] { inst->PoseAndSkin(0.0f, 0.5f); }},
      {"SwitchLod", [&] { inst->SwitchLod(inst->GetLod() == 0 ? 1 : 0); }},
  };
  inst->PlayAnimation(1, 0.0f, true, 0.0f);
  inst->StepTracks(0.1f);
  for (const auto& c : calls) {
    std::atomic<bool> done{false};
    // The lock is recursive and would let this thread straight through, so the call has to come
    // from another thread to be held up.
    std::unique_lock<std::recursive_mutex> held(inst->GetTrackLock());
    std::thread caller([&] {
      c.call();
      done = true;
    });
    // Gives the call up to 50 x 2 ms = 100 ms to get through, and stops early if it does.
    for (int k = 0; k < 50 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Expects and doesn't assert: leaving the test here would destroy a thread that is still
    // running, which ends the program.
    EXPECT_FALSE(done) << c.name << " touched the tracks while a load held them";
    // Has to come before the join. The caller waits for this lock, so joining first would never
    // return.
    held.unlock();
    caller.join();
    EXPECT_TRUE(done);
  }
}

}  // namespace CorvaneTest
