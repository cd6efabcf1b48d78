// The particle material's light order: kinds rank directional, spot, point,
// point fill; within a kind the smaller range comes first; no distance is used.
// Its constants carry the current level's hemisphere colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/render/GameRenderHost.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/Light.h"
#include "KeyShader.h"
#include "RenderTestTree.h"

namespace CorvaneTest {
namespace {

using Corvane::LightRecord;
using Corvane::ParticleMaterial;

// The light order is tested by calling the comparison directly and through a stable sort. The
// constants are tested by applying a loaded material and reading back the renderer's float
// registers. The fixture builds the managers and the material, then installs a host whose level
// each case can switch on or off. That host is a member of the fixture, so it is taken out again
// before the tree is torn down.
LightRecord Light(int32_t kind, float range, float x = 0.0f) {
  LightRecord r{};
  r.iType = kind;
  r.fRange = range;
  r.vPos[0] = x;
  return r;
}

TEST(ParticleMaterialLights, SortedByKindThenRange) {
  const LightRecord directional = Light(Corvane::LIGHT_DIRECTIONAL, 100.0f);
  const LightRecord spot = Light(Corvane::LIGHT_SPOT, 50.0f);
  const LightRecord point = Light(Corvane::LIGHT_POINT, 1.0f);
  const LightRecord fill = Light(Corvane::LIGHT_POINT_FILL, 0.5f);
  // The names refer to x: this light is at 0 with range 9, the other at 500 with range 2. The far
  // one must still come first, which shows that position plays no part.
  const LightRecord nearBigPoint = Light(Corvane::LIGHT_POINT, 9.0f, 0.0f);
  const LightRecord farSmallPoint = Light(Corvane::LIGHT_POINT, 2.0f, 500.0f);
  // Ranges fall from 100 for the directional light to 0.5 for the fill, so ordering by range alone
  // would reverse the kinds. Comparing a light with itself must give false, as std::stable_sort
  // needs a strict order.
  struct Case {
    const LightRecord* a;
    const LightRecord* b;
    bool first;
  } cases[] = {
      {&directional, &spot, true},  {&spot, &directional, false}, {&spot, &point, true},
      {&point, &fill, true},        {&fill, &point, false},       {&farSmallPoint, &nearBigPoint, true},
      {&nearBigPoint, &farSmallPoint, false}, {&point, &point, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParticleMaterial::CompareLights(c.a, c.b), c.first) << c.a->iType << "/" << c.a->fRange << " before "
                                                                 << c.b->iType << "/" << c.b->fRange;
  // Two directional lights: the one with the smaller range sorts first, so it is the one drawn.
  const LightRecord wide = Light(Corvane::LIGHT_DIRECTIONAL, 1000.0f), narrow = Light(Corvane::LIGHT_DIRECTIONAL, 10.0f);
  // The input is out of order in both kind and range. Sorting must give narrow (10), wide (1000),
  // point, fill.
  std::vector<const LightRecord*> list = {&fill, &wide, &point, &narrow};
  std::stable_sort(list.begin(), list.end(), &ParticleMaterial::CompareLights);
  EXPECT_EQ(list[0], &narrow);
  EXPECT_EQ(list[1], &wide);
  EXPECT_EQ(list[2], &point);
  EXPECT_EQ(list[3], &fill);
}

// A game whose current level the test decides.
class LevelHost : public Corvane::IGameRenderHost {
 public:
  Corvane::Camera* GetShadowmapCamera(uint32_t) override { return nullptr; }
  // Without a level the caller's values are left as they were, and the false result is the only
  // sign of it.
  bool GetLevel(Corvane::GameLevelValues& level) override {
    if (m_bLevel) level = m_Level;
    return m_bLevel;
  }
  bool m_bLevel = false;
  Corvane::GameLevelValues m_Level;
};

class ParticleConstants : public RendererTree {
 protected:
  // KeyShader's Bind only records the key and by default reports success. The particle material is
  // registered beneath the material manager, so it needs that manager to exist first.
  void RegisterExtra() override {
    Corvane::ShaderManager* shaders = RegisterPlugin<Corvane::ShaderManager>(m_pRoot);
    RegisterPlugin<KeyShader>(shaders);
    if (auto* materials = RegisterPlugin<Corvane::MaterialManager>(m_pRoot)) RegisterPlugin<ParticleMaterial>(materials);
  }
  void SetUp() override {
    RendererTree::SetUp();
    Corvane::RendererCaps* caps = m_pRenderer->GetCaps();
    caps->ShaderModel = caps->DeviceShaderModel = 3;
    ASSERT_NE(Corvane::ShaderManager::Get()->GetOrCreate("Fired/ParticleVS", "Shader"), nullptr);
    ASSERT_NE(Corvane::ShaderManager::Get()->GetOrCreate("Fired/ParticlePS", "Shader"), nullptr);
    // The cast gives null if the manager returns a material of another class, and the assertion
    // below catches that too.
    m_pMaterial = dynamic_cast<ParticleMaterial*>(
        Corvane::MaterialManager::Get()->GetOrCreate("Test/Particles", "ParticleMaterial"));
    ASSERT_NE(m_pMaterial, nullptr);
    m_pMaterial->onLoad();
    ASSERT_TRUE(m_pMaterial->IsLoaded());
    Corvane::SetGameRenderHost(&m_Host);
    m_pRenderer->SetColorWrite(1);
  }
  void TearDown() override {
    // The installed pointer refers to m_Host, which dies with the fixture, so it must be cleared
    // for later tests.
    Corvane::SetGameRenderHost(nullptr);
    RendererTree::TearDown();
  }
  // Stage 0 is the vertex shader and stage 1 the pixel shader. The result points at the register's
  // four floats.
  const float* Register(int stage, int reg) const { return m_pRenderer->m_aFloatRegisters[stage][reg]; }

  LevelHost m_Host;
  ParticleMaterial* m_pMaterial = nullptr;
};

TEST_F(ParticleConstants, TheLevelsHemisphereColoursBesideTheFactors) {
  // The two factors differ, so a swap between the fourth components of the two registers would
  // show.
  Corvane::SetProperty(Corvane::Variant(0.25f), m_pMaterial, "RefractionFactor");
  Corvane::SetProperty(Corvane::Variant(0.75f), m_pMaterial, "HemiSphereFactor");
  const struct {
    bool level;
    Corvane::Vector3 ground, sky;
  } cases[] = {
      {true, Corvane::Vector3(0.1f, 0.2f, 0.3f), Corvane::Vector3(0.6f, 0.7f, 0.8f)},
      {false, Corvane::Vector3(0.0f, 0.0f, 0.0f), Corvane::Vector3(0.0f, 0.0f, 0.0f)},
  };
  // The case with a level runs first and leaves colours in the registers. The second case
  // therefore also shows that Apply writes zeros over them rather than skipping the write.
  for (const auto& c : cases) {
    m_Host.m_bLevel = c.level;
    // The host's colours are filled in for both cases, so zeros without a level prove that the
    // material heeds the false result.
    m_Host.m_Level.HemiSphereGround = Corvane::Vector3(0.1f, 0.2f, 0.3f);
    m_Host.m_Level.HemiSphereSky = Corvane::Vector3(0.6f, 0.7f, 0.8f);
    ASSERT_TRUE(m_pMaterial->Apply(nullptr));
    // Vertex c22 and c23, pixel c7 and c8: (ground, refraction) and (sky, hemisphere factor).
    for (const auto& [stage, ground] : {std::pair<int, int>{0, 22}, std::pair<int, int>{1, 7}}) {
      // Row 0 is the ground register and row 1 the sky register after it. With a level c23 is
      // (0.6, 0.7, 0.8, 0.75); without one it is (0, 0, 0, 0.75), as the factor does not depend on
      // the level.
      const float expected[2][4] = {{c.ground.x, c.ground.y, c.ground.z, 0.25f}, {c.sky.x, c.sky.y, c.sky.z, 0.75f}};
      for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 4; ++k)
          EXPECT_FLOAT_EQ(Register(stage, ground + r)[k], expected[r][k])
              << (c.level ? "level" : "no level") << " stage " << stage << " c" << ground + r << "[" << k << "]";
    }
  }
}

// Any refraction factor but 0 reads the scene's copy (the factor bends the read).
TEST_F(ParticleConstants, AnyRefractionFactorButZeroReadsTheRefractionCopy) {
  // The negative factor rules out a test for greater than zero: -0.5 must ask for the copy just as
  // 0.25 does.
  for (const float factor : {0.0f, 0.25f, -0.5f}) {
    Corvane::SetProperty(Corvane::Variant(factor), m_pMaterial, "RefractionFactor");
    EXPECT_EQ(Corvane::Reads(m_pMaterial, Corvane::SceneRead::Refraction), factor != 0.0f) << factor;
    EXPECT_FALSE(Corvane::Reads(m_pMaterial, Corvane::SceneRead::Depth)) << factor << ": no soft particles";
  }
}

}  // namespace
}  // namespace CorvaneTest
