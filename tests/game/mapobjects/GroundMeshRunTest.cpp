// Ground meshes in the program as wyx wires it, on the demo mission: the
// ground-quad service the characters draw their circles through turns the
// texture by degrees; the queue draws plain materials by id before particle
// materials by priority; a GroundMesh joins lying on the terrain, fades over
// its last second and leaves the scene when its
// life is over; one whose Material is not a material instance draws nothing
// and says so.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/Resource.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/GroundMesh.h"

using namespace Corvane;

namespace {

bool InGame() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady();
}

TEST(GroundMeshRun, QuadsTurnByDegreesAndPlainMaterialsComeFirst) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  std::vector<GroundMeshEntry> quads;
  std::vector<uint64_t> keys;
  uint64_t plainKey = 0, particleKey = 0;
  int32_t priority = 0;
  bool done = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    MaterialManager* materials = MaterialManager::Get();
    auto* plain = materials ? dynamic_cast<Material*>(materials->Find("Demo/Beam")) : nullptr;
    auto* particle = materials ? dynamic_cast<Material*>(materials->Find("Demo/FireParticle")) : nullptr;
    IGroundMarks* marks = GetGroundMarks();
    if (!plain || !particle || !marks) return false;
    GroundMesh::ClearGroundMeshes();
    // A particle material first: the queue's order is still by key.
    GroundMesh::QueueGroundMesh(Vector2(1.0f, 1.0f), Vector2(0.0f, 0.0f), particle->GetSerial(), 0.0f, 0.0f, nullptr,
                                nullptr, 1.0f, 1.0f, 1.0f, 1.0f);
    // The hostage's circle: from (x - 1, z - 1) to (x + 1, z + 1), turned by 90 degrees.
    marks->QueueGroundQuad(plain, 4.0f, 6.0f, 6.0f, 8.0f, 90.0f, 1.5f, 1.0f, 1.0f, 0.0f, 1.0f);
    plainKey = GroundMesh::MaterialKey(plain);
    particleKey = GroundMesh::MaterialKey(particle);
    priority = GetProperty(particle, "Priority").ToInt();
    quads = GroundMesh::GetQueuedEntries(plainKey);
    keys = GroundMesh::GetQueueKeys();
    GroundMesh::ClearGroundMeshes();
    done = true;
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(done);
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_NEAR(quads[0].fAngle, -1.5707964f, 1e-6f) << "90 degrees, as minus radians";
  EXPECT_FLOAT_EQ(quads[0].afMin[0], 4.0f);
  EXPECT_FLOAT_EQ(quads[0].afMin[1], 6.0f);
  EXPECT_FLOAT_EQ(quads[0].afMax[0], 6.0f);
  EXPECT_FLOAT_EQ(quads[0].afMax[1], 8.0f);
  EXPECT_TRUE(quads[0].bHasHeight);
  EXPECT_FLOAT_EQ(quads[0].fHeight, 1.5f);
  EXPECT_EQ(plainKey >> 32, 0u);
  EXPECT_EQ(particleKey >> 32, static_cast<uint64_t>(static_cast<uint32_t>(priority + 0x7FFFFFFF)));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], plainKey);
  EXPECT_EQ(keys[1], particleKey);
}

TEST(GroundMeshRun, AMarkLiesOnTheGroundFadesAndLeaves) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, JOINING, LIVING, DONE };
  Phase phase = WAITING;
  GroundMesh* mark = nullptr;
  GroundMesh* wrong = nullptr;
  float terrainY = -1000.0f, markY = 1000.0f;
  bool attached = false, easedUp = true, linearFade = true, sawLastSecond = false;
  float total = 0.0f;
  bool invalidSeen = false, leftScene = false;
  int32_t frames = 0;
  CorvaneTest::WaitLimit joinWait, wait;
  float lastAlpha = 0.0f;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    SceneManager* scenes = SceneManager::Get();
    if (phase == WAITING) {
      MaterialManager* materials = MaterialManager::Get();
      Resource* beam = materials ? materials->Find("Demo/Beam") : nullptr;
      TextureManager* textures = TextureManager::Get();
      Resource* picture = textures ? textures->Find("Demo/Gradient") : nullptr;
      mark = scenes ? dynamic_cast<GroundMesh*>(scenes->CreateByTypeName("GroundMesh", "testMark", "")) : nullptr;
      wrong = scenes ? dynamic_cast<GroundMesh*>(scenes->CreateByTypeName("GroundMesh", "wrongMark", "")) : nullptr;
      if (!beam || !picture || !mark || !wrong) return false;
      SetProperty(Variant(static_cast<Scriptable*>(beam)), mark, "Material");
      SetProperty(Variant(Vector2(2.0f, 3.0f)), mark, "Size");
      SetProperty(Variant(2.0f), mark, "LifeTime");
      mark->SetPos(Vector3(3.3f, 50.0f, -4.6f));
      mark->AddRef();
      // A texture where a material instance belongs.
      SetProperty(Variant(static_cast<Scriptable*>(picture)), wrong, "Material");
      // Under the player, where the camera looks.
      if (auto* player = dynamic_cast<Entity*>(Game::Get()->GetSlot(0).GetCharacter())) wrong->SetPos(player->GetPos());
      phase = JOINING;
      return true;
    }
    if (phase == JOINING) {
      if (!mark->IsInScene()) return joinWait.Waiting("the mark in the scene");
      attached = mark->GetAttach();
      markY = mark->GetPos().y;
      terrainY = GroundMesh::TerrainHeight(3.3f, -4.6f);
      total = mark->GetTotalLifeTime();
      phase = LIVING;
      return true;
    }
    if (phase == LIVING) {
      const float life = mark->GetLifeTime(), alpha = mark->GetColor().w;
      if (life > 1.0f) easedUp = easedUp && alpha >= lastAlpha;
      if (life > 0.0f && life < 1.0f) {
        sawLastSecond = true;
        linearFade = linearFade && std::fabs(alpha - life) < 1e-5f;
      }
      lastAlpha = alpha;
      // The wrong one stays under the player until it has been drawn.
      if (auto* player = dynamic_cast<Entity*>(Game::Get()->GetSlot(0).GetCharacter())) wrong->SetPos(player->GetPos());
      if (!invalidSeen)
        for (const std::string& text : log.Texts())
          invalidSeen = invalidSeen || text.find("GroundMesh::Render(575)->ERROR: Invalid material") != std::string::npos;
      if (mark->IsInScene()) return ++frames < 30 * 20;
      leftScene = true;
      // Drawn once the game renderer's shadow maps have loaded.
      if (!invalidSeen) return wait.Waiting("the wrong mark drawn");
      phase = DONE;
      return false;
    }
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  // The run's end freed the mark: what it showed was read during the run.
  EXPECT_TRUE(leftScene) << "the mark left the scene when its life was over";
  EXPECT_TRUE(attached) << "joining the scene lays it on the terrain";
  EXPECT_NEAR(markY, terrainY, 1e-4f);
  EXPECT_TRUE(easedUp);
  EXPECT_TRUE(sawLastSecond);
  EXPECT_TRUE(linearFade) << "over the last second the alpha is the life left";
  EXPECT_FLOAT_EQ(total, 2.0f) << "the life time's setter keeps the total the fade runs over";
  EXPECT_TRUE(invalidSeen) << "a mark without a material instance draws nothing and says so";
  mark->Release();
}

// A mark queued with a height over the demo's wall box (a static body well
// above the terrain) lies flat on its top; with the physics off it follows
// the terrain under it. Without a height it follows the terrain.
TEST(GroundMeshRun, AMarkWithAHeightLiesOnTheRoofUnderIt) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 30);
  std::vector<float> onRoof, physicsOff, noHeight;
  float terrain = 0.0f;
  bool done = false;
  int32_t frames = 0;
  auto heights = [](const float* height) {
    std::vector<Vector3> p(64);
    const int32_t n = GroundMesh::BuildGroundGrid(nullptr, p.data(), nullptr, 10.6f, -19.4f, 11.4f, -18.6f, 0.0f, height);
    std::vector<float> out;
    for (int32_t i = 0; i < n; ++i) out.push_back(p[i].y);
    return out;
  };
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!InGame()) return true;
    PhysicManager* physics = PhysicManager::Get();
    if (!physics) return false;
    physics->SetEnabled(true);
    // The bodies join the world a frame or two after the switch.
    if (++frames < 5) return true;
    const float h = 5.0f;
    onRoof = heights(&h);
    noHeight = heights(nullptr);
    terrain = GroundMesh::TerrainHeight(11.0f, -19.0f);
    physics->SetEnabled(false);
    physicsOff = heights(&h);
    done = true;
    return false;
  }, 60);
  Application::SetFixedFrameStep(0);
  ASSERT_TRUE(done);
  ASSERT_FALSE(onRoof.empty());
  const float lift = 0.02f;
  for (float y : onRoof) EXPECT_NEAR(y, onRoof[0], 1e-5f) << "flat on the roof";
  EXPECT_GT(onRoof[0], terrain + 1.0f) << "on the box, not on the ground";
  ASSERT_EQ(physicsOff.size(), noHeight.size());
  for (size_t i = 0; i < noHeight.size(); ++i) {
    EXPECT_FLOAT_EQ(physicsOff[i], noHeight[i]) << "with the physics off it follows the terrain";
    EXPECT_LT(noHeight[i], terrain + 1.0f + lift);
  }
}

}  // namespace
