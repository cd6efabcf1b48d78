// Effect actors in the program as wyx wires it, on the demo mission: slots
// switched by their clocks, the progress over the whole life, OnInit and OnEnd
// once each, stops and fades, and the effect leaving the scene at its end.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "EffectRun.h"
#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Light.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/effects/EffectEntity.h"

using namespace Corvane;

namespace {

using EffectRun::Global;
using EffectRun::InGame;
using EffectRun::kDt;
using EffectRun::kStep;

// False covers three cases: the slot holds nothing, what it holds is not a light (dynamic_cast
// then gives null), or the light is disabled. A false alone therefore does not prove that the
// clock switched the slot off.
bool SlotOn(EffectEntity* effect, uint32_t slot) {
  auto* light = dynamic_cast<LightInstance*>(effect->GetResource(slot));
  return light && light->IsEnabled();
}

// Returns null when the spawn fails, so the caller must check before using the effect. The test
// releases the effects it gets from here when it is done with them. The life is in seconds, and a
// negative one stands for an unlimited life.
EffectEntity* Spawn(const char* name, float life, const char* onEnd) {
  EffectEntity* effect = EffectRun::SpawnPlain(name);
  if (!effect) return nullptr;
  SetProperty(Variant(onEnd), effect, "OnEnd");
  SetProperty(Variant(life), effect, "TotalLifeTime");
  return effect;
}

// Clock times are in seconds of the effect's life. The samples below expect an end that is not
// after the start to leave the slot on: slot 0 (0 to 0) is on in every sample, and slot 15 (2 to
// 1) stays on from 2 s. Slot 9 (1 to 2) is on at 1.25 s and off again at 2.5 s.
struct SlotCase {
  uint32_t slot;
  float start, end;
};
// Slot 9 and up lie beyond the eight slots of older data.
const SlotCase kSlots[] = {{0, 0.0f, 0.0f}, {1, 0.5f, 1.0f}, {9, 1.0f, 2.0f}, {15, 2.0f, 1.0f}};

// on[i] goes with kSlots[i], not with slot number i: on[2] is slot 9 and on[3] is slot 15. The two
// tables must keep the same order and length.
struct Sample {
  float time;
  bool on[4];
};
// Each time is a whole number of 1/32 s frames, so the conversion to a frame is exact: 0.75 s is
// frame 24 and 3.5 s is frame 112. Each also lies at least 0.25 s from any start or end in kSlots,
// so a switch that comes one frame late does not change the result.
const Sample kSamples[] = {
    {0.25f, {true, false, false, false}}, {0.75f, {true, true, false, false}},
    {1.25f, {true, false, true, false}},  {2.5f, {true, false, false, true}},
    {3.5f, {true, false, false, true}},
};

}  // namespace

// Four effects run side by side in one game run. The callback spawns them on the first frame in
// play, acts and measures at fixed frames, and stores the results in locals; the expectations come
// after the run. The locals start at values that fail their expectations, so a measurement that
// never happened shows up as a failure.
TEST(EffectEntityRun, SlotClocksProgressStopsAndEnds) {
  // With a fixed step the frame count is the clock: 32 frames make one second, however fast the
  // machine runs.
  Application::SetFixedFrameStep(kStep);
  EffectEntity *clocked = nullptr, *stopped = nullptr, *fading = nullptr, *unlimited = nullptr;
  std::string clockedName;
  int frame = -1;
  // Keyed by frame number. A sample that was never taken reads back as an empty vector, which the
  // size check after the run reports before any element is touched.
  std::map<int, std::vector<bool>> seen;
  float progressAtOne = -1.0f, stoppedLife = -1.0f, fadingLife = -1.0f, unlimitedLife = 0.0f;
  float unlimitedProgress = -1.0f;
  bool clockedInScene = false, clockedGoneAtEnd = false, stoppedGone = false, fadingGone = false;
  int initsAtEnd = -1, endsAtEnd = -1, endsAfter = -1, stoppedEnds = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    // Frames before play do not count: frame stays at -1 until the effects exist.
    if (!InGame()) return true;
    if (frame < 0) {
      // The counters must exist and be zero before the effects get their scripts, because OnInit
      // and OnEnd add to them.
      CorvaneTest::RunLine("fxInit = 0; fxEnded = 0; fxStopEnded = 0");
      clocked = EffectRun::SpawnPlain("Test/Clocked");
      if (!clocked) return false;
      clockedName = clocked->GetName().c_str();
      LightManager* lights = LightManager::Get();
      Resource* torch = lights ? lights->Find("Demo/Torch") : nullptr;
      if (!torch) return false;
      // The same torch goes into all four slots, so any difference between them comes from their
      // clocks alone.
      for (const SlotCase& s : kSlots) {
        SetProperty(Variant(static_cast<Scriptable*>(torch)), clocked, "Resource", s.slot);
        SetProperty(Variant(s.start), clocked, "StartTime", s.slot);
        SetProperty(Variant(s.end), clocked, "EndTime", s.slot);
      }
      SetProperty(Variant("fxInit = fxInit + 1"), clocked, "OnInit");
      SetProperty(Variant("fxEnded = fxEnded + 1"), clocked, "OnEnd");
      SetProperty(Variant(false), clocked, "FadeDeath");
      SetProperty(Variant(4.0f), clocked, "TotalLifeTime");
      stopped = Spawn("Test/Stopped", 10.0f, "fxStopEnded = fxStopEnded + 1");
      fading = Spawn("Test/Fading", 4.0f, "");
      unlimited = Spawn("Test/Unlimited", -1.0f, "");
      if (!stopped || !fading || !unlimited) return false;
      // Set only once all four effects are there. An earlier failure ends the run with frame still
      // at -1, so the code below never meets a null effect.
      frame = 0;
      return true;
    }
    ++frame;
    const float t = frame * kDt;
    for (const Sample& sample : kSamples)
      if (frame == static_cast<int>(sample.time * 32.0f)) {
        std::vector<bool>& on = seen[frame];
        for (const SlotCase& s : kSlots) on.push_back(SlotOn(clocked, s.slot));
      }
    if (frame == 32) {
      // Frame 32 is 1 s into a 4 s life, hence a progress of 0.25.
      progressAtOne = clocked->GetProgress();
      clockedInScene = clocked->IsInScene();
      // Stop(2) on 10 s of life leaves 2 s.
      stopped->StopEffect(2.0f);
      // Read in the same callback as the stop, before another step counts the life down, so it is
      // exactly 2 s.
      stoppedLife = stopped->GetLifeTime();
      // Stop from a script on an unlimited effect: a 5 s fade.
      ScriptManager::Get()->RunString("this.Stop()", unlimited, 0, 0.0f);
    }
    // Must be read before frame 32, where the script's stop gives this effect a limited life.
    if (frame == 16) unlimitedProgress = unlimited->GetProgress();
    // Read one frame after the stop, so one step is already gone; the expectation adds kDt back to
    // reach 5 s.
    if (frame == 33) unlimitedLife = unlimited->GetLifeTime();
    if (frame == 32 * 3 + 16) {
      // In the fade: 0.5 s left; a 2 s stop keeps the shorter life.
      fading->StopEffect(2.0f);
      fadingLife = fading->GetLifeTime();
    }
    // Stopped at frame 32 with 2 s left, the effect ends at frame 96; two more frames give it time
    // to leave the scene.
    if (frame == 32 * 3 + 2) stoppedGone = !stopped->IsInScene();
    // The 4 s lives end at frame 128, again with two frames to spare.
    if (frame == 32 * 4 + 2) {
      clockedGoneAtEnd = !clocked->IsInScene();
      fadingGone = !fading->IsInScene();
      initsAtEnd = Global("fxInit");
      endsAtEnd = Global("fxEnded");
    }
    // The run goes on to frame 161, about a second past the first reading of fxEnded, so a second
    // call of OnEnd would be counted.
    if (t < 5.0f + kDt) return true;
    endsAfter = Global("fxEnded");
    stoppedEnds = Global("fxStopEnded");
    return false;
  });
  // Reset before the first ASSERT, which leaves the function on failure and would otherwise carry
  // the fixed step into later tests.
  Application::SetFixedFrameStep(0);
  ASSERT_NE(clocked, nullptr);
  // rfind with position 0 matches only at the start, so this is a prefix test. The rest of the
  // name is left open.
  EXPECT_EQ(0u, clockedName.rfind("ZTempTest/Clocked/", 0)) << clockedName;
  EXPECT_TRUE(clockedInScene);
  for (const Sample& sample : kSamples) {
    const std::vector<bool>& on = seen[static_cast<int>(sample.time * 32.0f)];
    ASSERT_EQ(4u, on.size()) << sample.time;
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(sample.on[i], on[i]) << "slot " << kSlots[i].slot << " at " << sample.time << " s";
  }
  EXPECT_FLOAT_EQ(0.25f, progressAtOne) << "1 s of a 4 s life";
  EXPECT_FLOAT_EQ(2.0f, stoppedLife);
  EXPECT_FLOAT_EQ(5.0f, unlimitedLife + kDt) << "the script's Stop fades for 5 s";
  EXPECT_NEAR(0.5f, fadingLife, 1e-4f);
  EXPECT_TRUE(stoppedGone) << "a stopped effect leaves after its fade";
  EXPECT_TRUE(fadingGone) << "a stop in the fade does not lengthen the life";
  EXPECT_TRUE(clockedGoneAtEnd);
  EXPECT_EQ(1, initsAtEnd);
  EXPECT_EQ(1, endsAtEnd);
  EXPECT_EQ(1, endsAfter) << "OnEnd runs once";
  EXPECT_EQ(1, stoppedEnds) << "OnEnd runs once after a stop";
  EXPECT_FLOAT_EQ(0.0f, unlimitedProgress) << "an unlimited life keeps the progress at 0";
  // Some of these are null when the setup stopped halfway.
  for (EffectEntity* e : {clocked, stopped, fading, unlimited})
    if (e) e->Release();
}

namespace {

// A value given to a template or an effect from a file or a script.
struct ValueCase {
  const char* property;
  // The slot for StartTime and EndTime; LifeTime uses 0.
  uint32_t element;
  const char* value;  // as the text of a list or scene file
  float kept;         // what the property holds afterwards
  bool refused;       // one line naming the owner and the value
};
// The order matters, because a refused row expects the value that an earlier row left. LifeTime
// takes 2.5, keeps it through nan, inf and -inf, then accepts -1; StartTime refuses its negative
// value. EndTime 15 starts with a refusal and expects 0, so the owner must not have had that slot
// set before.
const ValueCase kValues[] = {
    {"LifeTime", 0, "2.5", 2.5f, false},   {"LifeTime", 0, "nan", 2.5f, true},
    {"LifeTime", 0, "inf", 2.5f, true},    {"LifeTime", 0, "-inf", 2.5f, true},
    {"LifeTime", 0, "-1", -1.0f, false},   {"StartTime", 3, "0.5", 0.5f, false},
    {"StartTime", 3, "nan", 0.5f, true},   {"StartTime", 3, "-2", 0.5f, true},
    {"EndTime", 15, "inf", 0.0f, true},    {"EndTime", 15, "1.5", 1.5f, false},
};

// Checks the table on owner; failures are added to failures.
void CheckValues(Scriptable* owner, const char* ownerName, std::vector<std::string>& failures) {
  for (const ValueCase& c : kValues) {
    // A new capture for each row, so the lines counted below belong to this one assignment.
    Corvane::Test::ScopedLogCapture log;
    SetProperty(Variant(c.value), owner, c.property, c.element);
    const float now = GetProperty(owner, c.property, c.element).ToFloat();
    const std::string label = std::string(ownerName) + " " + c.property + "[" + std::to_string(c.element) + "] = " + c.value;
    // Exact comparison is enough, as the kept values are exact in binary. A NaN that got through
    // differs from every number and is reported too.
    if (now != c.kept) failures.push_back(label + ": holds " + std::to_string(now));
    const std::vector<std::string> lines = log.Texts();
    if (!c.refused && !lines.empty()) failures.push_back(label + ": logged " + lines[0]);
    // A refusal must log exactly one line, and that line must hold the owner's name, the property
    // and the value as it was written.
    if (c.refused && (lines.size() != 1 || lines[0].find(ownerName) == std::string::npos ||
                      lines[0].find(c.property) == std::string::npos || lines[0].find(c.value) == std::string::npos))
      failures.push_back(label + ": " + std::to_string(lines.size()) + " lines" + (lines.empty() ? "" : ", " + lines[0]));
  }
}

// Searches the current scene's own list by pointer, which is a separate check from the entity's
// IsVolatile. Without a scene manager or a current scene the answer is false.
bool Volatile(Entity* entity) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (!scene) return false;
  for (Entity* e : scene->GetVolatileObjects())
    if (e == entity) return true;
  return false;
}

}  // namespace

// Bad times are refused where they are read and every effect ends; spawned
// effects are volatile objects of the current scene, leave it at the end of
// their life (OnEnd then), and one switched off stays with its slots off.
TEST(EffectEntityRun, ValuesAreCheckedEffectsAreVolatileAndOneSwitchedOffStays) {
  Application::SetFixedFrameStep(kStep);
  std::vector<std::string> failures;
  EffectEntity *ending = nullptr, *off = nullptr, *badLife = nullptr;
  int frame = -1;
  // nullMade starts as true so that a run which never tries the null template fails its
  // expectation.
  bool nullMade = true, endingVolatile = false, endingListed = false, offStays = false, offSlotOff = false;
  bool offSlotOnBefore = false, endingGone = false, badLifeGone = false;
  std::vector<std::string> scriptLines;
  int endsAtGone = -1, endsAfter = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (frame < 0) {
      UserDataManager* userData = UserDataManager::Get();
      Resource* bad = userData ? userData->GetOrCreate("Test/BadValues", "EffectEntityTemplate") : nullptr;
      if (!bad) return false;
      CheckValues(bad, "Test/BadValues", failures);
      // A template whose script does not compile: its error line names the template.
      Resource* badScript = userData->GetOrCreate("Test/BadScript", "EffectEntityTemplate");
      if (!badScript) return false;
      SetProperty(Variant(int32_t(2)), badScript, "Version");
      // The first line is valid and the second is not, so the expected ":2:" in the message shows
      // that the line number is right as well as the template's name.
      SetProperty(Variant("this.FadeDeath = false\nthis.LifeTime = = 1"), badScript, "Data");
      {
        // The inner block ends the capture before the other effects are spawned, so only lines
        // from this template are counted. Creation may give an effect or null here; the test
        // accepts both.
        Corvane::Test::ScopedLogCapture log;
        if (EffectEntity* scripted = EffectEntity::CreateFromTemplate(badScript, "Test/Scripted"))
          scripted->StopEffect(0.0f);
        scriptLines = log.Texts();
      }
      nullMade = EffectEntity::CreateFromTemplate(nullptr, "Test/Null") != nullptr;
      ending = EffectRun::SpawnPlain("Test/Ending");
      off = EffectRun::SpawnPlain("Test/Off");
      badLife = EffectRun::SpawnPlain("Test/BadLife");
      LightManager* lights = LightManager::Get();
      Resource* torch = lights ? lights->Find("Demo/Torch") : nullptr;
      if (!ending || !off || !badLife || !torch) return false;
      // Runs before this effect's own setup because it leaves values behind, among them a LifeTime
      // of -1. The slot 0 clock and the 10 s life are set afterwards.
      CheckValues(off, off->GetName().c_str(), failures);
      CorvaneTest::RunLine("fxEnded = 0");
      SetProperty(Variant("fxEnded = fxEnded + 1"), ending, "OnEnd");
      // Half a second is 16 frames: the effect is still alive at the check on frame 4 and gone by
      // the one on frame 24.
      SetProperty(Variant(0.5f), ending, "TotalLifeTime");
      SetProperty(Variant(static_cast<Scriptable*>(torch)), off, "Resource", 0);
      SetProperty(Variant(0.0f), off, "StartTime", 0);
      SetProperty(Variant(0.0f), off, "EndTime", 0);
      // Longer than the 6 s run, so the end of its life can't explain a change in this effect.
      // Slot 0 has an end of 0 and does not switch off by its clock either, which leaves
      // EffectActive as the cause.
      SetProperty(Variant(10.0f), off, "TotalLifeTime");
      // A life that is no number is refused; a stop with one fades for the usual 5 s.
      SetProperty(Variant("nan"), badLife, "TotalLifeTime");
      badLife->StopEffect(std::nanf(""));
      frame = 0;
      return true;
    }
    ++frame;
    if (frame == 4) {
      endingVolatile = ending->IsVolatile();
      endingListed = Volatile(ending);
      // Read before EffectActive is cleared, to show that the slot really was on.
      offSlotOnBefore = SlotOn(off, 0);
      SetProperty(Variant(false), off, "EffectActive");
    }
    if (frame == 24) {
      endingGone = !ending->IsInScene() && !Volatile(ending);
      endsAtGone = Global("fxEnded");
    }
    // Nearly 3 s after the switch-off, so staying in the scene is more than a delay in leaving it.
    if (frame == 32 * 3) {
      offStays = off->IsInScene() && Volatile(off) && !off->IsEffectActive();
      offSlotOff = !SlotOn(off, 0);
    }
    // The 5 s fade of badLife ends around frame 160; waiting until 192 leaves a second to spare
    // and also gives a repeated OnEnd time to show.
    if (frame < 32 * 6) return true;
    badLifeGone = !badLife->IsInScene();
    endsAfter = Global("fxEnded");
    return false;
  });
  Application::SetFixedFrameStep(0);
  // Still -1 when play never began or when the setup gave up early. The results below would mean
  // nothing then, so the test stops here.
  ASSERT_GE(frame, 0) << "never in play";
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_FALSE(nullMade) << "no template, no effect";
  ASSERT_EQ(scriptLines.size(), 1u);
  EXPECT_NE(scriptLines[0].find("EffectEntityTemplate Test/BadScript:2:"), std::string::npos) << scriptLines[0];
  EXPECT_TRUE(endingVolatile);
  EXPECT_TRUE(endingListed) << "a volatile object of the current scene";
  EXPECT_TRUE(endingGone) << "a volatile effect leaves its scene at the end of its life";
  EXPECT_EQ(1, endsAtGone) << "OnEnd runs as it leaves";
  EXPECT_EQ(1, endsAfter) << "and once";
  EXPECT_TRUE(offSlotOnBefore);
  EXPECT_TRUE(offStays) << "switched off, it stays in the scene";
  EXPECT_TRUE(offSlotOff) << "with its slots off";
  EXPECT_TRUE(badLifeGone) << "an effect given a bad life still ends";
  for (EffectEntity* e : {ending, off, badLife})
    if (e) e->Release();
}

// The ends are fixed at 0 and 1 for each easing, so the middle tells them apart: In lags behind
// 0.5 and Out runs ahead. InOut meets linear at exactly 0.5, so the half value alone does not
// separate those two.
TEST(EffectEntity, EasingsAtHalfProgress) {
  struct Case {
    int easing;
    float half;
  } cases[] = {{EffectEntity::EASE_LINEAR, 0.5f},
               {EffectEntity::EASE_IN, 0.29375f},
               {EffectEntity::EASE_OUT, 0.7175f},
               {EffectEntity::EASE_IN_OUT, 0.5f}};
  for (const Case& c : cases) {
    EXPECT_NEAR(c.half, EffectEntity::Ease(c.easing, 0.5f), 1e-6f) << c.easing;
    EXPECT_NEAR(0.0f, EffectEntity::Ease(c.easing, 0.0f), 1e-6f) << c.easing;
    EXPECT_NEAR(1.0f, EffectEntity::Ease(c.easing, 1.0f), 1e-6f) << c.easing;
  }
  EXPECT_FLOAT_EQ(1.0f, EffectEntity::Ease(EffectEntity::EASE_IN_OUT, 1.5f)) << "InOut clamps";
}
