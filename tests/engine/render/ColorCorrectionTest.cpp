// Colour corrections: their properties in order with their defaults, and the
// post process told to apply the level's correction again on every change
// once it is set up, and only then.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/MapRenderHost.h"
#include "engine/render/PostProcess.h"
#include "RenderTestTree.h"

namespace CorvaneTest {
namespace {

class CountingPostProcess : public PostProcess {
  CV_CLASS(CountingPostProcess, PostProcess)

 public:
  void ApplyColorCorrection() override { ++m_iApplied; }
  int m_iApplied = 0;
};

class ColorCorrectionTest : public RendererTree {
 protected:
  void RegisterExtra() override {
    m_pPost = RegisterPlugin<CountingPostProcess>(m_pRoot);
    m_pMaster = RegisterPlugin<ColorCorrection>(m_pRoot);
  }
  ColorCorrection* NewCorrection() {
    auto* correction = dynamic_cast<ColorCorrection*>(GetPlugin<ColorCorrection>());
    if (correction) m_aObjects.push_back(correction);
    return correction;
  }
  CountingPostProcess* m_pPost = nullptr;
  ColorCorrection* m_pMaster = nullptr;
};

TEST_F(ColorCorrectionTest, PropertiesComeInOrderWithTheirDefaults) {
  ColorCorrection* correction = NewCorrection();
  ASSERT_NE(correction, nullptr);
  EXPECT_NE(m_pMaster->GetChild("ColorCorrectionInstance"), nullptr) << "its instance class under the master";
  std::vector<std::string> names;
  for (const PropertyInfo& info : GetPropertyList(FindTypeId("ColorCorrection"))) names.push_back(info.name);
  const std::vector<std::string> layer0 = {"Layer_0", "Enabled_0", "Colorize_0", "Opacity_0", "Contrast_0",
                                           "Brightness_0", "Gamma_0", "Hue_0", "Sat_0", "Lum_0"};
  const std::vector<std::string> bloom = {"Bloom", "BloomFullscreenFactor", "BloomIntensity", "BloomSize",
                                          "BloomThreshold"};
  auto at = [&names](const std::string& name) { return std::find(names.begin(), names.end(), name) - names.begin(); };
  ASSERT_LT(at("Bloom"), static_cast<long>(names.size()));
  for (size_t i = 0; i < bloom.size(); ++i) EXPECT_EQ(names[at("Bloom") + i], bloom[i]);
  for (size_t i = 0; i < layer0.size(); ++i) EXPECT_EQ(names[at("Bloom") + bloom.size() + i], layer0[i]);
  EXPECT_EQ(at("Layer_3"), at("Layer_0") + 30) << "four layers of nine values and a heading";
  EXPECT_EQ(names.back(), "Lum_3");

  struct Default {
    const char* name;
    float value;
  };
  const Default defaults[] = {{"BloomFullscreenFactor", 0.25f}, {"BloomIntensity", 1.0f}, {"BloomSize", 1.5f},
                              {"BloomThreshold", 0.95f},        {"Opacity_0", 0.0f},     {"Contrast_2", 1.0f},
                              {"Brightness_1", 0.0f},           {"Gamma_0", 0.0f},       {"Gamma_1", 1.0f},
                              {"Gamma_2", 1.0f},                {"Gamma_3", 1.0f},       {"Sat_3", 0.0f}};
  for (const Default& d : defaults) EXPECT_FLOAT_EQ(GetProperty(correction, d.name).ToFloat(), d.value) << d.name;
  EXPECT_FALSE(GetProperty(correction, "Enabled_2").ToBool());
  EXPECT_FALSE(GetProperty(correction, "Colorize_0").ToBool());
}

// Before the post process is set up a change is only stored; afterwards each
// one asks it to apply the level's correction again; after shut-down begins,
// again only stored.
TEST_F(ColorCorrectionTest, ChangesReachThePostProcessOnlyWhileItIsSetUp) {
  ColorCorrection* correction = NewCorrection();
  ASSERT_NE(correction, nullptr);
  SetProperty(Variant(true), correction, "Enabled_2");
  EXPECT_TRUE(correction->GetLayer(2).enabled);
  EXPECT_EQ(m_pPost->m_iApplied, 0);

  StartDevice();
  ASSERT_TRUE(m_pPost->IsInitialised());
  SetProperty(Variant(0.5f), correction, "Opacity_2");
  SetProperty(Variant(2.0f), correction, "BloomSize");
  SetProperty(Variant(true), correction, "Colorize_3");
  EXPECT_EQ(m_pPost->m_iApplied, 3);
  EXPECT_FLOAT_EQ(correction->GetLayer(2).opacity, 0.5f);
  EXPECT_FLOAT_EQ(correction->GetBloom().size, 2.0f);
  EXPECT_TRUE(correction->GetLayer(3).colorize);
  EXPECT_FALSE(correction->GetLayer(1).colorize) << "each setter writes its own layer";

  m_pPost->onPreUninit();
  SetProperty(Variant(0.1f), correction, "Hue_1");
  EXPECT_EQ(m_pPost->m_iApplied, 3);
  EXPECT_FLOAT_EQ(correction->GetLayer(1).hue, 0.1f);
}

// The level map asks through the renderer's side of the map; the post
// process hears it only while it is set up.
TEST_F(ColorCorrectionTest, TheMapsRequestsReachThePostProcessOnlyWhileItIsSetUp) {
  MapRenderHost::Instance().ApplyColorCorrection();
  EXPECT_EQ(m_pPost->m_iApplied, 0);
  StartDevice();
  MapRenderHost::Instance().ApplyColorCorrection();
  EXPECT_EQ(m_pPost->m_iApplied, 1);
  m_pPost->onPreUninit();
  MapRenderHost::Instance().ApplyColorCorrection();
  EXPECT_EQ(m_pPost->m_iApplied, 1);
}

// Values that are not finite numbers are refused with one line naming the
// preset, the property and the value; an opacity outside 0..1 is clamped.
TEST_F(ColorCorrectionTest, BadValuesAreRefusedOrClampedNamingThem) {
  ColorCorrection* correction = NewCorrection();
  ASSERT_NE(correction, nullptr);
  correction->SetName("Test/Preset");
  struct Case {
    const char* property;
    Variant value;
    const char* logged;  // in the one line logged, or null for none
  };
  const Case cases[] = {
      {"BloomIntensity", Variant(std::nanf("")), "Test/Preset.BloomIntensity"},
      {"BloomSize", Variant("inf"), "Test/Preset.BloomSize"},
      {"Gamma_2", Variant(-INFINITY), "Test/Preset.Gamma_2"},
      {"Opacity_1", Variant(1.5f), "Test/Preset.Opacity_1"},
      {"Opacity_3", Variant(-0.5f), "Test/Preset.Opacity_3"},
      {"Contrast_0", Variant(1e6f), nullptr},
  };
  for (const Case& c : cases) {
    Corvane::Test::ScopedLogCapture log;
    SetProperty(c.value, correction, c.property);
    const std::vector<std::string> lines = log.Texts();
    if (c.logged) {
      ASSERT_EQ(lines.size(), 1u) << c.property;
      EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty()) << c.property;
    }
  }
  EXPECT_FLOAT_EQ(correction->GetBloom().intensity, 1.0f) << "kept";
  EXPECT_FLOAT_EQ(correction->GetBloom().size, 1.5f) << "kept";
  EXPECT_FLOAT_EQ(correction->GetLayer(2).gamma, 1.0f) << "kept";
  EXPECT_FLOAT_EQ(correction->GetLayer(1).opacity, 1.0f) << "clamped";
  EXPECT_FLOAT_EQ(correction->GetLayer(3).opacity, 0.0f) << "clamped";
  EXPECT_FLOAT_EQ(correction->GetLayer(0).contrast, 1e6f);
}

}  // namespace
}  // namespace CorvaneTest
