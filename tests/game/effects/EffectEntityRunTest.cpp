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
#include "engine/foundation/Variant.h"
#include "engine/resources/Light.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/effects/EffectEntity.h"

using namespace Corvane;

namespace {

using EffectRun::Global;
using EffectRun::InGame;
using EffectRun::kDt;
using EffectRun::kStep;

bool SlotOn(EffectEntity* effect, uint32_t slot) {
  auto* light = dynamic_cast<LightInstance*>(effect->GetResource(slot));
  return light && light->IsEnabled();
}

EffectEntity* Spawn(const char* name, float life, const char* onEnd) {
  EffectEntity* effect = EffectEntity::CreateFromTemplate(nullptr, name);
  if (!effect) return nullptr;
  effect->AddRef();
  SetProperty(Variant(onEnd), effect, "OnEnd");
  SetProperty(Variant(life), effect, "TotalLifeTime");
  return effect;
}

struct SlotCase {
  uint32_t slot;
  float start, end;
};
// Slot 9 and up lie beyond the eight slots of older data.
const SlotCase kSlots[] = {{0, 0.0f, 0.0f}, {1, 0.5f, 1.0f}, {9, 1.0f, 2.0f}, {15, 2.0f, 1.0f}};

struct Sample {
  float time;
  bool on[4];
};
const Sample kSamples[] = {
    {0.25f, {true, false, false, false}}, {0.75f, {true, true, false, false}},
    {1.25f, {true, false, true, false}},  {2.5f, {true, false, false, true}},
    {3.5f, {true, false, false, true}},
};

}  // namespace

TEST(EffectEntityRun, SlotClocksProgressStopsAndEnds) {
  Application::SetFixedFrameStep(kStep);
  EffectEntity *clocked = nullptr, *stopped = nullptr, *fading = nullptr, *unlimited = nullptr;
  std::string clockedName;
  int frame = -1;
  std::map<int, std::vector<bool>> seen;
  float progressAtOne = -1.0f, stoppedLife = -1.0f, fadingLife = -1.0f, unlimitedLife = 0.0f;
  float unlimitedProgress = -1.0f;
  bool clockedInScene = false, clockedGoneAtEnd = false, stoppedGone = false, fadingGone = false;
  int initsAtEnd = -1, endsAtEnd = -1, endsAfter = -1, stoppedEnds = -1;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    if (frame < 0) {
      CorvaneTest::RunLine("fxInit = 0; fxEnded = 0; fxStopEnded = 0");
      clocked = EffectEntity::CreateFromTemplate(nullptr, "Test/Clocked");
      if (!clocked) return false;
      clocked->AddRef();
      clockedName = clocked->GetName().c_str();
      LightManager* lights = LightManager::Get();
      Resource* torch = lights ? lights->Find("Demo/Torch") : nullptr;
      if (!torch) return false;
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
      progressAtOne = clocked->GetProgress();
      clockedInScene = clocked->IsInScene();
      // Stop(2) on 10 s of life leaves 2 s.
      stopped->StopEffect(2.0f);
      stoppedLife = stopped->GetLifeTime();
      // Stop from a script on an unlimited effect: a 5 s fade.
      ScriptManager::Get()->RunString("this.Stop()", unlimited, 0, 0.0f);
    }
    if (frame == 16) unlimitedProgress = unlimited->GetProgress();
    if (frame == 33) unlimitedLife = unlimited->GetLifeTime();
    if (frame == 32 * 3 + 16) {
      // In the fade: 0.5 s left; a 2 s stop keeps the shorter life.
      fading->StopEffect(2.0f);
      fadingLife = fading->GetLifeTime();
    }
    if (frame == 32 * 3 + 2) stoppedGone = !stopped->IsInScene();
    if (frame == 32 * 4 + 2) {
      clockedGoneAtEnd = !clocked->IsInScene();
      fadingGone = !fading->IsInScene();
      initsAtEnd = Global("fxInit");
      endsAtEnd = Global("fxEnded");
    }
    if (t < 5.0f + kDt) return true;
    endsAfter = Global("fxEnded");
    stoppedEnds = Global("fxStopEnded");
    return false;
  });
  Application::SetFixedFrameStep(0);
  ASSERT_NE(clocked, nullptr);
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
  for (EffectEntity* e : {clocked, stopped, fading, unlimited})
    if (e) e->Release();
}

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
