// Decals, spot lights and the post process drawn on the OpenGL device through
// the program's lists, read back from the back buffer: a decal on the decals
// scene's floor shows its image only inside its box and is gone after its
// life; a spot light lights its cone and nothing outside it, and a narrower
// cone lights less; colour correction grades the picture by the level's
// preset and leaves it as it was without layers; bloom spreads light past the
// edge of a bright patch; the comparison mode shows half the picture ungraded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/render/ColorCorrection.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/render/RenderTexture.h"
#include "engine/models/MeshResource.h"
#include "engine/render/dx9/RenderTextureDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Light.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/UserData.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "engine/ui/GUIRect.h"
#include "game/menus/GameGUI.h"
#include "game/effects/BloodEffects.h"
#include "game/weapons/ShotRecords.h"
#include "game/characters/Character.h"
#include "game/effects/FiredPostProcess.h"
#include "game/effects/SpotLight.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/MapRoad.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/Weapon.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/HostRuns.h"
#include "host/Steering.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"
#include "game/characters/CharacterServices.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

struct Picture {
  std::vector<uint32_t> pixels;
  uint32_t width = 0, height = 0;
  uint32_t At(int x, int y) const {
    x = std::clamp(x, 0, int(width) - 1);
    y = std::clamp(y, 0, int(height) - 1);
    return pixels[size_t(y) * width + x];
  }
  bool Empty() const { return pixels.empty(); }
};

Picture Capture() {
  Picture p;
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  p.pixels = ReadBackBufferPixels(renderer ? renderer->GetDevice() : nullptr, p.width, p.height);
  return p;
}

int Channel(uint32_t pixel, int shift) { return int((pixel >> shift) & 0xFF); }
int Green(uint32_t pixel) { return Channel(pixel, 8); }

// The mean green of the 5 x 5 pixels round (x, y).
float MeanGreen(const Picture& p, int x, int y) {
  float sum = 0.0f;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) sum += float(Green(p.At(x + dx, y + dy)));
  return sum / 25.0f;
}

struct ScreenPoint {
  float x = 0, y = 0;
};

ScreenPoint Project(const Vector3& world, const Matrix& viewProjection, uint32_t width, uint32_t height) {
  const Vector3 p = Vector3TransformCoord(world, viewProjection);
  return {(p.x + 1.0f) * 0.5f * float(width), (1.0f - p.y) * 0.5f * float(height)};
}

Camera* ActiveCamera() {
  Scene* scene = CurrentScene();
  return scene ? dynamic_cast<Camera*>(scene->GetActiveCamera()) : nullptr;
}

// The decals scene is drawn: its camera, its floor and the floor's material.
bool DecalSceneDrawn() {
  Camera* camera = ActiveCamera();
  MeshResourceManager* meshes = MeshResourceManager::Get();
  MaterialManager* materials = MaterialManager::Get();
  Resource* floor = meshes ? meshes->Find("Demo/FloorGrid") : nullptr;
  Resource* material = materials ? materials->Find("Demo/LitFloor") : nullptr;
  return camera && std::string(camera->GetName().c_str()) == "decalEye" && floor && floor->IsLoaded() && material &&
         material->IsLoaded();
}

// Steps of a run: each waits for its state (ready), then acts once the engine
// has been quiet for a few frames. The whole run is bounded by the clock.
struct Step {
  std::function<bool()> ready;
  std::function<void()> act;
};

// programSize: the window keeps the program's own size (checks placed in its pixels).
// atEnd runs in the frame that ends the run, while the engine still lives.
HostResult RunSteps(const std::string& script, std::vector<Step> steps, const char* waitingFor,
                    const char* commandLine = "-nogame", int seconds = 120, bool programSize = false,
                    const std::function<void()>& atEnd = nullptr) {
  HostOptions options;
  if (programSize) options.width = options.height = 0;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = commandLine;
  options.script = script;
  options.frames = kUntilTheTestEnds;
  WaitLimit limit{std::chrono::seconds(seconds)};
  BusyWatch busy;
  size_t next = 0;
  uint64_t readySince = 0;
  auto step = [&](uint64_t frame) {
    if (!limit.Waiting(waitingFor)) return false;
    if (next >= steps.size()) return false;
    const bool quiet = busy.QuietFor(frame, 6);
    if (!steps[next].ready()) {
      readySince = 0;
      return true;
    }
    if (!readySince) readySince = frame;
    if (!quiet || frame < readySince + 6) return true;
    steps[next].act();
    ++next;
    readySince = 0;
    return next < steps.size();
  };
  options.onFrame = [&](uint64_t frame) {
    const bool more = step(frame);
    if (!more && atEnd) atEnd();
    return more;
  };
  return RunHost(options);
}

FiredDecal* MakeDecal(const char* name, const char* material, float radius, const Vector3& at, float life) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = CurrentScene();
  MaterialManager* materials = MaterialManager::Get();
  Entity* floor = scene ? scene->Find("decalFloor") : nullptr;
  Resource* master = materials ? materials->Find(material) : nullptr;
  auto* decal = scenes && floor && master ? scenes->Create<FiredDecal>(name, "") : nullptr;
  if (!decal) return nullptr;
  decal->AddRef();
  decal->SetMaterial(master);
  SetProperty(Variant(radius), decal, "Radius");
  decal->SetPos(at);
  decal->SetLifeTimes(life, life, false);
  decal->SetProjectionTarget(floor);
  return decal;
}

TEST(DecalPostHost, ADecalShowsItsImageOnlyInsideItsBoxAndGoesAfterItsLife) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture before, during, after;
  FiredDecal* decal = nullptr;
  Matrix viewProjection;
  float lifeAtCapture = -1.0f;
  uint32_t triangles = 0;
  const Vector3 centre(0.0f, 0.0f, 0.0f);
  const float radius = 1.5f;
  std::vector<Step> steps = {
      {DecalSceneDrawn,
       [&] {
         before = Capture();
         viewProjection = ActiveCamera()->GetViewProjectionMatrix();
         decal = MakeDecal("ZTemp/_decal/host_1", "FX/Decals/Blood", radius, centre, 5.0f);
       }},
      // Drawn, past its fade in.
      {[&] { return decal && decal->GetLastFirstIndex() >= 0 && decal->GetTimeLeft() < 4.2f; },
       [&] {
         during = Capture();
         lifeAtCapture = decal->GetTimeLeft();
         triangles = decal->GetTriangleCount();
       }},
      {[&] { return decal && !decal->IsInScene(); }, [&] { after = Capture(); }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('decals')", steps, "the decal placed, drawn and gone");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(before.Empty()) << "the decals scene was never drawn";
  ASSERT_NE(decal, nullptr);
  ASSERT_FALSE(during.Empty()) << "the decal was never drawn";
  ASSERT_FALSE(after.Empty()) << "the decal never left";
  // Read while the run lasted: its end freed the decal.
  EXPECT_GT(triangles, 0u);
  EXPECT_GT(lifeAtCapture, 1.0f) << "captured before its fade out";

  // The box's corners on screen.
  float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
  for (int i = 0; i < 4; ++i) {
    const Vector3 corner = centre + Vector3((i & 1) ? radius : -radius, 0.0f, (i & 2) ? radius : -radius);
    const ScreenPoint s = Project(corner, viewProjection, before.width, before.height);
    left = std::min(left, s.x), right = std::max(right, s.x), top = std::min(top, s.y), bottom = std::max(bottom, s.y);
  }
  ASSERT_GT(right - left, 20.0f) << "the box is seen on screen";
  uint32_t outsideChanged = 0, insideRed = 0;
  int worstAfter = 0;
  for (uint32_t y = 0; y < before.height; ++y)
    for (uint32_t x = 0; x < before.width; ++x) {
      const uint32_t b = before.At(int(x), int(y)), d = during.At(int(x), int(y));
      const bool inside = float(x) >= left - 2 && float(x) <= right + 2 && float(y) >= top - 2 && float(y) <= bottom + 2;
      if (!inside && ColourDistance(b, d) > 1) ++outsideChanged;
      if (inside && Channel(d, 16) > Channel(b, 16) - 5 && Channel(d, 16) > Green(d) + 40 && Green(b) > Green(d) + 20)
        ++insideRed;
      worstAfter = std::max(worstAfter, ColourDistance(b, after.At(int(x), int(y))));
    }
  EXPECT_EQ(outsideChanged, 0u) << "the decal changed pixels outside its box";
  EXPECT_GT(insideRed, 50u) << "the blood image inside the box";
  EXPECT_LE(worstAfter, 1) << "after its life the picture is as it was";
  decal->Release();
}

// A map actor with the demo's crate mesh at (x, 0, z), made by the mission's script.
void PlaceCrate(const char* name, float x, float z) {
  char line[320];
  std::snprintf(line, sizeof(line),
                "local c = gSceneManager.Create('%s', 'MapActor') "
                "if type(c) ~= 'number' then c.Pos = Vector3(%g, 0, %g) c.ActivationType = 2 "
                "c.Resource[0] = gMeshResourceManager['Demo/Crate'] end",
                name, double(x), double(z));
  if (ScriptManager* scripts = ScriptManager::Get()) scripts->RunString(line, nullptr, 0, 0.0f);
}

// Decals in the demo mission through the game's blood service, the clock
// stopped: on a creature and a crate in view of the start's camera, and on a
// crate and one of the mission's own creatures out of its view. Those out of view are not drawn and those
// in view are; drawing those out of view as well changes no pixel.
TEST(DecalPostHost, DecalsOutOfViewAreLeftOutAndThePictureStaysTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  struct Placed {
    const char* what;
    bool inView;
    FiredDecal* decal = nullptr;
    uint32_t drawsCulled = 0, drawsAll = 0;
  };
  std::vector<Placed> placed = {{"a creature in view", true}, {"the crate in view", true},
                                {"the crate out of view", false}, {"a creature out of view", false}};
  Picture bare, culled, all;
  HostOptions options = ProgramOptions();
  options.frames = kUntilTheTestEnds;
  options.script = "DemoUltraOff = true";
  WaitLimit limit(std::chrono::seconds(120));
  BusyWatch busy;
  enum Phase { LOADING, CRATES, DECALS, CULLED, ALL } phase = LOADING;
  uint64_t phaseFrame = 0;
  auto settled = [&](uint64_t frame) { return busy.QuietFor(frame, 5) && frame >= phaseFrame + 10; };
  Character* spawned = nullptr;
  auto loaded = [](Character* c) { return c && c->IsInScene() && c->GetSkinModel() && c->GetSkinModel()->IsLoaded(); };
  // One of the mission's own creatures, all of which stand out of sight of the start.
  auto missionCreature = [&](Game* game) -> Character* {
    for (GameActor* actor : game->GetCharacters()) {
      auto* c = dynamic_cast<Character*>(actor);
      if (c != spawned && loaded(c) && !c->IsPlayer()) return c;
    }
    return nullptr;
  };
  auto crate = [](const char* name) -> Entity* {
    Scene* scene = CurrentScene();
    MeshResourceManager* meshes = MeshResourceManager::Get();
    Resource* mesh = meshes ? meshes->Find("Demo/Crate") : nullptr;
    Entity* found = scene ? scene->Find(name) : nullptr;
    return found && found->IsInScene() && mesh && mesh->IsLoaded() ? found : nullptr;
  };
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the demo mission's decals drawn with and without those out of view")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    HoldCreatures(game);
    switch (phase) {
      case LOADING:
        Application::Get()->SetTimeFactor(0.0f);
        // The start's camera looks north and down at the ground round the
        // origin: by the first crate (5, 0, 3) in view, far south out of it.
        PlaceCrate("DecalCrateSeen", 2.0f, 3.0f);
        PlaceCrate("DecalCrateUnseen", 5.0f, -60.0f);
        spawned = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-2.0f, 2.0f), 180.0f, 0, 0, 0));
        if (!spawned) return false;
        spawned->AddRef();
        phase = CRATES, phaseFrame = frame;
        return true;
      case CRATES: {
        Entity* seen = crate("DecalCrateSeen");
        Entity* unseen = crate("DecalCrateUnseen");
        Character* creature = missionCreature(game);
        if (!loaded(spawned) || !seen || !unseen || !creature || !settled(frame)) return true;
        bare = Capture();
        IBloodEffects* bloods = GetBloodEffects();
        MaterialManager* materials = MaterialManager::Get();
        Resource* blood = materials ? materials->Find("FX/Decals/Blood") : nullptr;
        if (!bloods || !blood) return false;
        const std::pair<Entity*, Vector3> targets[] = {
            {spawned, spawned->GetPos() + Vector3(0.0f, 1.0f, 0.0f)},
            {seen, seen->GetPos() + Vector3(0.0f, 0.5f, -1.0f)},
            {unseen, unseen->GetPos() + Vector3(0.0f, 0.5f, -1.0f)},
            {creature, creature->GetPos() + Vector3(0.0f, 1.0f, 0.0f)}};
        for (size_t i = 0; i < placed.size(); ++i) {
          // Past its fade in, long before its fade out.
          Entity* decal = bloods->CreateDecal(("ZTemp/_decal/host_view_" + std::to_string(i)).c_str(), blood, 1.0f,
                                              targets[i].second, targets[i].first, 3.0f, 5.0f);
          placed[i].decal = dynamic_cast<FiredDecal*>(decal);
          if (!placed[i].decal) return false;
          placed[i].decal->AddRef();
        }
        phase = DECALS, phaseFrame = frame;
        return true;
      }
      case DECALS:
        for (const Placed& p : placed)
          if (!p.decal->GetTriangleCount()) return true;
        if (!settled(frame)) return true;
        culled = Capture();
        for (Placed& p : placed) p.drawsCulled = p.decal->GetDrawCount();
        FiredDecal::SetDrawnOutOfView(true);
        phase = CULLED, phaseFrame = frame;
        return true;
      case CULLED:
        if (!settled(frame)) return true;
        all = Capture();
        for (Placed& p : placed) p.drawsAll = p.decal->GetDrawCount() - p.drawsCulled;
        phase = ALL;
        return false;
      case ALL:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  FiredDecal::SetDrawnOutOfView(false);
  for (Placed& p : placed)
    if (p.decal) p.decal->Release();
  if (spawned) spawned->Release();
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(phase, ALL) << "the decals were not drawn both ways";
  for (const Placed& p : placed) {
    if (p.inView) {
      EXPECT_GT(p.drawsCulled, 0u) << "the decal on " << p.what << " is drawn";
    } else {
      EXPECT_EQ(p.drawsCulled, 0u) << "the decal on " << p.what << " is left out";
    }
    EXPECT_GT(p.drawsAll, 0u) << "the decal on " << p.what << " drawn with those out of view";
  }
  ASSERT_FALSE(bare.Empty());
  ASSERT_EQ(culled.pixels.size(), all.pixels.size());
  const char* names[] = {"corvane-host-decals-bare.png", "corvane-host-decals-culled.png",
                         "corvane-host-decals-all.png"};
  const Picture* pictures[] = {&bare, &culled, &all};
  for (size_t i = 0; i < 3; ++i)
    WritePNG((std::filesystem::temp_directory_path() / names[i]).string(), pictures[i]->width, pictures[i]->height,
             pictures[i]->pixels);
  EXPECT_GT(ChangedPixelShare(bare.pixels, culled.pixels, 8), 0.001f) << "the decals in view show";
  EXPECT_LE(ChangedPixelShare(culled.pixels, all.pixels, 2), 0.0002f)
      << "see " << names[1] << " and " << names[2] << " in the temporary folder";
}

TEST(DecalPostHost, ASpotLightLightsItsConeAndANarrowerConeLightsLess) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture dark, lit, narrow;
  SpotLight* spot = nullptr;
  Matrix viewProjection;
  bool coneCleared = false;
  std::vector<Step> steps = {
      {DecalSceneDrawn,
       [&] {
         dark = Capture();
         viewProjection = ActiveCamera()->GetViewProjectionMatrix();
         spot = SceneManager::Get()->Create<SpotLight>("ZTempHostSpot", "");
         spot->AddRef();
         spot->SetPos(Vector3(0.0f, 4.0f, 0.0f));
         spot->SetRot(Quaternion(0.707107f, 0.0f, 0.0f, 0.707107f));
         SetProperty(Variant(30.0f), spot, "Fov");
         SetProperty(Variant(5.0f), spot, "Range");
       }},
      // In the scene: its cone mesh taken off, so only the light shows.
      {[&] { return spot && spot->IsInScene() && spot->GetInternalLight(); },
       [&] {
         SpotLight::SetConeValue(spot, nullptr);
         coneCleared = spot->GetConeInstance() == nullptr;
       }},
      {[&] { return true; },
       [&] {
         lit = Capture();
         SetProperty(Variant(10.0f), spot, "Fov");
       }},
      {[&] { return true; }, [&] { narrow = Capture(); }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('decals')", steps, "the spot light placed and drawn");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(narrow.Empty()) << "the run ended before the narrow cone was drawn";
  EXPECT_TRUE(coneCleared);
  const ScreenPoint centre = Project(Vector3(0, 0, 0), viewProjection, dark.width, dark.height);
  const ScreenPoint rim = Project(Vector3(1.5f, 0, 0), viewProjection, dark.width, dark.height);
  const ScreenPoint outside = Project(Vector3(4.0f, 0, 0), viewProjection, dark.width, dark.height);
  const float litCentre = MeanGreen(lit, int(centre.x), int(centre.y));
  const float litOutside = MeanGreen(lit, int(outside.x), int(outside.y));
  EXPECT_GT(litCentre - litOutside, 20.0f) << "inside the cone brighter than outside";
  EXPECT_GT(litCentre - MeanGreen(dark, int(centre.x), int(centre.y)), 20.0f) << "the light lights the floor";
  EXPECT_NEAR(litOutside, MeanGreen(dark, int(outside.x), int(outside.y)), 1.0f) << "nothing lit outside its cone";
  EXPECT_GT(MeanGreen(lit, int(rim.x), int(rim.y)) - MeanGreen(narrow, int(rim.x), int(rim.y)), 20.0f)
      << "a narrower cone leaves its old rim dark";
  if (spot) spot->Release();
}

// The level's preset in the map fog demo is "Demo/Grade".
ColorCorrection* DemoGrade() {
  UserDataManager* userData = UserDataManager::Get();
  return userData ? dynamic_cast<ColorCorrection*>(userData->Find("Demo/Grade")) : nullptr;
}

bool MapFogDrawn() {
  Camera* camera = ActiveCamera();
  return camera && std::string(camera->GetName().c_str()) == "eye" && DemoGrade() && FiredPostProcess::Get();
}

TEST(DecalPostHost, ColourCorrectionGradesByThePresetAndWithoutLayersChangesNothing) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture plain, graded, identity, half;
  ColorCorrectionLayer layers[4];
  Picture early;
  std::vector<Step> steps = {
      {MapFogDrawn, [&] { early = Capture(); }},
      {[&] { return true; },
       [&] {
         plain = Capture();
         FiredPostProcess::Get()->SetColorCorrectionEnabled(true);
         for (uint32_t i = 0; i < 4; ++i) layers[i] = FiredPostProcess::Get()->GetLayer(i);
       }},
      {[&] { return true; },
       [&] {
         graded = Capture();
         // The comparison copy: the picture without the grade, taken with the grade off.
         for (const char* name : {"Enabled_0", "Enabled_1", "Enabled_2", "Enabled_3"})
           SetProperty(Variant(false), DemoGrade(), name);
       }},
      {[&] { return true; },
       [&] {
         identity = Capture();
         SetProperty(Variant(true), DemoGrade(), "Enabled_0");
         FiredPostProcess::Get()->SetColorCorrectionEnabled(false);
       }},
      {[&] { return true; },
       [&] {
         FiredPostProcess::Get()->SetColorCorrectionEnabled(true);
         FiredPostProcess::Get()->SetComparisonMode(true);
       }},
      {[&] { return true; }, [&] { half = Capture(); }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('mapfog')", steps, "the map fog demo graded");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(half.Empty()) << "the run ended early";
  ASSERT_TRUE(layers[0].enabled) << "the preset's first layer";
  int worstGrade = 0, worstIdentity = 0, worstEarly = 0;
  for (uint32_t i = 0; i < plain.pixels.size(); ++i)
    worstEarly = std::max(worstEarly, ColourDistance(plain.pixels[i], early.pixels[i]));
  ASSERT_LE(worstEarly, 1) << "the picture was steady before the post process came on";
  uint32_t changed = 0;
  for (uint32_t y = 0; y < plain.height; ++y)
    for (uint32_t x = 0; x < plain.width; ++x) {
      const uint32_t p = plain.At(int(x), int(y));
      const Vector3 c(Channel(p, 16) / 255.0f, Channel(p, 8) / 255.0f, Channel(p, 0) / 255.0f);
      const Vector3 e = FiredPostProcess::GradeColour(layers, c);
      const uint32_t g = graded.At(int(x), int(y));
      const int d = std::max({std::abs(Channel(g, 16) - int(std::lround(e.x * 255))),
                              std::abs(Channel(g, 8) - int(std::lround(e.y * 255))),
                              std::abs(Channel(g, 0) - int(std::lround(e.z * 255)))});
      worstGrade = std::max(worstGrade, d);
      if (ColourDistance(p, g) > 10) ++changed;
      worstIdentity = std::max(worstIdentity, ColourDistance(p, identity.At(int(x), int(y))));
    }
  EXPECT_GT(changed, plain.pixels.size() / 4) << "the grade changes the picture";
  EXPECT_LE(worstGrade, 3) << "each pixel graded as the preset's layers say";
  EXPECT_LE(worstIdentity, 1) << "no layer: the picture as it was";
  // Comparison mode: the left half without the grade, the right half graded.
  uint32_t leftPlain = 0, leftPixels = 0, rightGraded = 0, rightPixels = 0;
  for (uint32_t y = 0; y < half.height; y += 3)
    for (uint32_t x = 0; x < half.width; x += 3) {
      if (x + 2 >= half.width / 2 && x <= half.width / 2 + 2) continue;
      const uint32_t h = half.At(int(x), int(y));
      if (x < half.width / 2) {
        ++leftPixels;
        if (ColourDistance(h, plain.At(int(x), int(y))) <= 2) ++leftPlain;
      } else {
        ++rightPixels;
        if (ColourDistance(h, graded.At(int(x), int(y))) <= 2) ++rightGraded;
      }
    }
  EXPECT_GT(leftPlain, leftPixels * 95 / 100) << "the left half shows the picture without the grade";
  EXPECT_GT(rightGraded, rightPixels * 95 / 100) << "the right half stays graded";
}

// A bright spot light straight down on the decals scene's floor (a counted reference).
SpotLight* BrightSpot(const char* name) {
  auto* spot = SceneManager::Get()->Create<SpotLight>(name, "");
  spot->AddRef();
  spot->SetPos(Vector3(0.0f, 4.0f, 0.0f));
  spot->SetRot(Quaternion(0.707107f, 0.0f, 0.0f, 0.707107f));
  SetProperty(Variant(Vector3(2.0f, 2.0f, 2.0f)), spot, "Color");
  return spot;
}

// Bloom on, with a low threshold and a strong, wide glow.
void StrongBloom() {
  FiredPostProcess* post = FiredPostProcess::Get();
  SetProperty(Variant(0.3f), post, "BloomThreshold");
  SetProperty(Variant(3.0f), post, "BloomIntensity");
  SetProperty(Variant(1.0f), post, "BloomFactor");
  SetProperty(Variant(1.5f), post, "BloomSize");
  post->EnableBloom(true);
}

TEST(DecalPostHost, BloomSpreadsABrightPatchPastItsEdgeAndOffDoesNot) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture plain, bloomed, off;
  SpotLight* spot = nullptr;
  uint32_t blurDraws = 0, passDraws = 0;
  std::vector<Step> steps = {
      {DecalSceneDrawn, [&] { spot = BrightSpot("ZTempBloomSpot"); }},
      {[&] { return spot && spot->IsInScene(); }, [&] { SpotLight::SetConeValue(spot, nullptr); }},
      {[&] { return true; },
       [&] {
         plain = Capture();
         StrongBloom();
       }},
      {[&] { return true; },
       [&] {
         bloomed = Capture();
         blurDraws = FiredPostProcess::Get()->GetLastBlurDraws();
         passDraws = FiredPostProcess::Get()->GetLastPassDraws();
         FiredPostProcess::Get()->EnableBloom(false);
       }},
      {[&] { return true; }, [&] { off = Capture(); }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('decals')", steps, "the bright patch drawn with bloom");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(off.Empty()) << "the run ended early";
  // Floor pixels with a pixel of the lit patch 4 px to their side: brighter with bloom.
  uint32_t edges = 0, spread = 0, far = 0, farChanged = 0;
  int worstOff = 0;
  for (int y = 4; y < int(plain.height) - 4; ++y)
    for (int x = 4; x < int(plain.width) - 4; ++x) {
      const uint32_t p = plain.At(x, y);
      worstOff = std::max(worstOff, ColourDistance(p, off.At(x, y)));
      const bool dark = Green(p) < 80;
      if (!dark) continue;
      const bool brightNear = Green(plain.At(x + 4, y)) > 110 || Green(plain.At(x - 4, y)) > 110;
      if (brightNear) {
        ++edges;
        if (Green(bloomed.At(x, y)) > Green(p) + 3) ++spread;
      }
    }
  // Far from every bright pixel (by rows of the picture's top, above the floor's lit patch).
  for (int y = 2; y < int(plain.height) / 8; ++y)
    for (int x = 0; x < int(plain.width); ++x) {
      ++far;
      if (ColourDistance(plain.At(x, y), bloomed.At(x, y)) > 1) ++farChanged;
    }
  EXPECT_EQ(blurDraws, 12u) << "six passes of two blur draws";
  EXPECT_EQ(passDraws, 15u) << "threshold, blur, the mix into PP/CC and the final pass";
  ASSERT_GT(edges, 20u) << "the lit patch has an edge on screen";
  EXPECT_GT(spread, edges * 8 / 10) << "the glow reaches 4 px past the bright edge";
  EXPECT_LT(farChanged, far / 50) << "far from any bright pixel the picture stays";
  EXPECT_LE(worstOff, 1) << "bloom off: the picture as without it";
  if (spot) spot->Release();
}

// The blur targets at a quarter of the back buffer's size ("PP/Blur0", "PP/Blur1")
// give the glow of full-size ones within a small tolerance: the same frame
// with them made full size again.
TEST(DecalPostHost, BloomOnQuarterSizeBlurTargetsMatchesFullSize) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture half, full;
  SpotLight* spot = nullptr;
  uint32_t halfWidth = 0, backWidth = 0;
  auto blurTargets = [] {
    FiredPostProcess* post = FiredPostProcess::Get();
    return std::vector<RenderTexture*>{post->GetTarget(FiredPostProcess::BLUR0),
                                       post->GetTarget(FiredPostProcess::BLUR1)};
  };
  std::vector<Step> steps = {
      {DecalSceneDrawn, [&] { spot = BrightSpot("ZTempHalfBloomSpot"); }},
      {[&] { return spot && spot->IsInScene(); },
       [&] {
         SpotLight::SetConeValue(spot, nullptr);
         StrongBloom();
       }},
      {[&] { return FiredPostProcess::Get()->GetLastBlurDraws() > 0; },
       [&] {
         half = Capture();
         halfWidth = blurTargets()[0]->GetWidth();
         backWidth = Renderer::Get()->GetBackBufferWidth();
         for (RenderTexture* target : blurTargets()) {
           SetProperty(Variant(1.0f), target, "Width");
           SetProperty(Variant(1.0f), target, "Height");
           if (auto* dx = dynamic_cast<DX9::RenderTextureDX*>(target)) dx->OnDeviceResized();
         }
       }},
      {[&] {
         for (RenderTexture* target : blurTargets())
           if (!target->IsCreated() || target->GetWidth() != Renderer::Get()->GetBackBufferWidth()) return false;
         return FiredPostProcess::Get()->GetLastBlurDraws() > 0;
       },
       [&] {
         full = Capture();
         for (RenderTexture* target : blurTargets()) {
           SetProperty(Variant(0.25f), target, "Width");
           SetProperty(Variant(0.25f), target, "Height");
           if (auto* dx = dynamic_cast<DX9::RenderTextureDX*>(target)) dx->OnDeviceResized();
         }
         FiredPostProcess::Get()->EnableBloom(false);
       }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('decals')", steps, "bloom on half and full blur targets");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(full.Empty()) << "the run ended early";
  EXPECT_EQ(halfWidth, backWidth / 4) << "the blur targets are a quarter of the back buffer's size";
  int worst = 0;
  double sum = 0.0;
  for (size_t i = 0; i < half.pixels.size(); ++i) {
    const int d = ColourDistance(half.pixels[i], full.pixels[i]);
    worst = std::max(worst, d);
    sum += d;
  }
  EXPECT_LE(worst, 24) << "no pixel far from the full-size glow";
  EXPECT_LE(sum / double(half.pixels.size()), 0.75) << "on average within a level";
  if (spot) spot->Release();
}

// The glow is mixed in a pass of its own, with or without the comparison mode
// (whose left half is drawn from the mixed picture); the comparison's graded
// right half is the same picture within a level.
TEST(DecalPostHost, TheGlowMixedInItsOwnPassIsTheSameWithTheComparisonMode) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture merged, separate, off;
  uint32_t mergedDraws = 0, separateDraws = 0;
  SpotLight* spot = nullptr;
  std::vector<Step> steps = {
      {DecalSceneDrawn, [&] { spot = BrightSpot("ZTempMixSpot"); }},
      {[&] { return spot && spot->IsInScene(); },
       [&] {
         SpotLight::SetConeValue(spot, nullptr);
         StrongBloom();
         FiredPostProcess::Get()->SetColorCorrectionEnabled(true);
       }},
      {[&] { return FiredPostProcess::Get()->GetLastBlurDraws() > 0; },
       [&] {
         merged = Capture();
         mergedDraws = FiredPostProcess::Get()->GetLastPassDraws();
         FiredPostProcess::Get()->SetComparisonMode(true);
       }},
      {[&] { return FiredPostProcess::Get()->GetLastBlurDraws() > 0; },
       [&] {
         separate = Capture();
         separateDraws = FiredPostProcess::Get()->GetLastPassDraws();
         FiredPostProcess::Get()->SetComparisonMode(false);
         FiredPostProcess::Get()->EnableBloom(false);
       }},
      {[&] { return FiredPostProcess::Get()->GetLastBlurDraws() == 0; },
       [&] {
         off = Capture();
         FiredPostProcess::Get()->SetColorCorrectionEnabled(false);
       }},
  };
  const HostResult result = RunSteps("gScriptManager.Run('decals')", steps, "the glow mixed in its own pass");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(off.Empty()) << "the run ended early";
  EXPECT_EQ(mergedDraws, 15u) << "threshold, twelve blur draws, the mix and the final pass";
  EXPECT_EQ(separateDraws, 15u) << "the comparison mode mixes the same way";
  int worst = 0;
  uint32_t glowing = 0;
  for (int y = 0; y < int(merged.height); ++y)
    for (int x = int(merged.width) / 2 + 3; x < int(merged.width); ++x) {
      worst = std::max(worst, ColourDistance(merged.At(x, y), separate.At(x, y)));
      if (ColourDistance(merged.At(x, y), off.At(x, y)) > 3) ++glowing;
    }
  EXPECT_LE(worst, 1) << "the same picture as the mix pass gave";
  EXPECT_GT(glowing, 100u) << "the glow is in the picture";
  if (spot) spot->Release();
}

// ---------------------------------------------------------------- the demo mission

// The demo mission in play with its creatures held still; null before.
Game* DemoInPlay() {
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return nullptr;
  return StillCreatures(game) ? game : nullptr;
}

Entity* LocalPlayer(Game* game) {
  return game ? dynamic_cast<Entity*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter()) : nullptr;
}

// A point on the ground `distance` ahead of the player, along the camera's view.
Vector3 AheadOfPlayer(Game* game, float distance) {
  const Vector3 player = LocalPlayer(game)->GetPos();
  const Matrix eye = ActiveCamera()->GetWorldMatrix();
  Vector3 ahead(eye.m[2][0], 0.0f, eye.m[2][2]);
  const float length = Vector3Length(ahead);
  ahead = length > 1e-3f ? ahead * (1.0f / length) : Vector3(0.0f, 0.0f, 1.0f);
  return player + ahead * distance;
}

// The barrel's drawn mesh; null before it has one.
EntityResourceInstance* BarrelMesh(Entity* barrel) {
  auto* actor = dynamic_cast<MapActor*>(barrel);
  auto* mesh = actor ? dynamic_cast<EntityResourceInstance*>(actor->GetResource(0)) : nullptr;
  if (!mesh && actor) mesh = dynamic_cast<EntityResourceInstance*>(actor->GetDestroyableMesh(0));
  return mesh;
}

// The barrel's drawn mesh has followed it to at.
bool MeshFollowed(Entity* barrel, const Vector3& at) {
  EntityResourceInstance* mesh = BarrelMesh(barrel);
  const Matrix world = mesh ? mesh->GetWorldMatrix() : Matrix();
  return mesh && Vector3Length(Vector3(world.m[3][0], world.m[3][1], world.m[3][2]) - at) < 1e-3f;
}

// Time stands still while frozen: two pictures differ only by what a test
// changed between them. The lights' flicker follows the wall clock (a torch
// flickers in a paused game), so it is held too while time stands still.
std::vector<std::pair<Light*, float>>& HeldLights() {
  static std::vector<std::pair<Light*, float>> held;
  return held;
}

void Freeze(bool frozen) {
  if (Application* app = Application::Get()) app->SetTimeFactor(frozen ? 0.0f : 1.0f);
  std::vector<std::pair<Light*, float>>& held = HeldLights();
  if (!frozen) {
    for (auto& [light, frequency] : held) {
      SetProperty(Variant(frequency), light, "NoiseFreq");
      light->Release();
    }
    held.clear();
    return;
  }
  if (LightManager* lights = LightManager::Get())
    for (Resource* resource : lights->CopyResources())
      if (auto* light = dynamic_cast<Light*>(resource); light && light->GetNoiseFreq() != 0.0f) {
        light->AddRef();
        held.emplace_back(light, light->GetNoiseFreq());
        SetProperty(Variant(0.0f), light, "NoiseFreq");
      }
}

HostResult RunDemoSteps(std::vector<Step> steps, const char* waitingFor, bool programSize = false) {
  const HostResult result =
      RunSteps("", std::move(steps), waitingFor, "+map demo", 240, programSize, [] { Freeze(false); });
  // A run that ended otherwise freed the lights still held: they are only forgotten.
  HeldLights().clear();
  return result;
}

bool Loaded(Entity* entity, uint32_t slot) {
  auto* actor = dynamic_cast<Actor*>(entity);
  ResourceInstance* instance = actor ? actor->GetResource(slot) : nullptr;
  return instance && instance->IsLoaded();
}

// The current map's terrain, drawn with the terrain material; null before.
IMapTerrain* DrawnTerrain() {
  Map* map = Map::GetCurrent();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  ResourceInstance* material = map ? map->GetMaterial() : nullptr;
  if (!terrain || !terrain->IsReady() || !material || !dynamic_cast<HeightmapMaterial*>(material->GetMaster()))
    return nullptr;
  return terrain;
}

// The terrain's surface under base + offset (x and z of the offset).
Vector3 OnTerrain(IMapTerrain* terrain, const Vector3& base, float dx, float dz) {
  const float x = base.x + dx, z = base.z + dz;
  return Vector3(x, terrain->GetHeight(x, z), z);
}

// The points of a picture on screen, each (x, y) of a projected world point.
std::vector<ScreenPoint> OnScreen(const std::vector<Vector3>& points, const Matrix& viewProjection,
                                  const Picture& p) {
  std::vector<ScreenPoint> out;
  for (const Vector3& w : points) {
    const ScreenPoint s = Project(w, viewProjection, p.width, p.height);
    if (s.x >= 4 && s.y >= 4 && s.x < float(p.width) - 4 && s.y < float(p.height) - 4) out.push_back(s);
  }
  return out;
}

// The ground's distance from the nearest road band's edge (large without roads).
float OffRoad(const Vector3& at) {
  float nearest = 1e9f;
  for (Entity* object : CurrentScene()->GetObjects())
    if (auto* road = dynamic_cast<MapRoad*>(object); road && road->GetPoints().size() >= 2)
      for (int i = 0; i <= 200; ++i) {
        const Vector3 p = road->GetPoint(float(i) / 200.0f);
        nearest = std::min(nearest, std::hypot(p.x - at.x, p.z - at.z) - 0.5f * road->GetWidth());
      }
  return nearest;
}

// Points round centre on the terrain: count of them, radius away.
std::vector<Vector3> Ring(IMapTerrain* terrain, const Vector3& centre, float radius, int count) {
  std::vector<Vector3> ring;
  for (int i = 0; i < count; ++i) {
    const float a = 6.2831853f * float(i) / float(count);
    ring.push_back(OnTerrain(terrain, centre, radius * std::cos(a), radius * std::sin(a)));
  }
  return ring;
}

// Whether (x, y) lies inside the polygon of screen points.
bool InsidePolygon(const std::vector<ScreenPoint>& polygon, float x, float y) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const ScreenPoint& a = polygon[i];
    const ScreenPoint& b = polygon[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Open ground before the player, in view, 2 m round it clear of the roads
// (the road's material takes no lights).
bool OpenGroundAhead(Game* game, IMapTerrain* terrain, Vector3& out) {
  const Matrix viewProjection = ActiveCamera()->GetViewProjectionMatrix();
  const Matrix eye = ActiveCamera()->GetWorldMatrix();
  Vector3 right(eye.m[0][0], 0.0f, eye.m[0][2]);
  right = right * (1.0f / std::max(Vector3Length(right), 1e-3f));
  Renderer* renderer = Renderer::Get();
  Picture screen;
  screen.width = renderer->GetBackBufferWidth();
  screen.height = renderer->GetBackBufferHeight();
  for (float distance : {4.0f, 5.0f, 6.0f, 3.0f, 7.0f, 8.0f, 9.0f, 10.0f})
    for (float side : {0.0f, -2.0f, 2.0f, -4.0f, 4.0f, -6.0f, 6.0f}) {
      const Vector3 flat = AheadOfPlayer(game, distance) + right * side;
      const Vector3 at = OnTerrain(terrain, flat, 0.0f, 0.0f);
      if (OffRoad(at) < 3.0f) continue;
      if (OnScreen(Ring(terrain, at, 2.0f, 8), viewProjection, screen).size() != 8u) continue;
      out = at;
      return true;
    }
  return false;
}

// The barrel, moved before the player on open ground and shot, explodes; its
// effect's spot light, found in the scene, lights the terrain inside its cone
// and nothing away from it (grass included): the picture with time held is
// compared with the same frame with the spot's colour at black.
TEST(DecalPostHost, TheBarrelsExplosionLightsTheGroundInsideItsCone) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture lit, dark;
  Entity* barrel = nullptr;
  IMapTerrain* terrain = nullptr;  // the map's: gone with the run
  SpotLight* spot = nullptr;
  bool fromTemplate = false;  // its spot light, above the barrel
  bool open = false;
  Vector3 base;
  Matrix viewProjection;
  // The ground 2 m and 7 m round the barrel's foot, read while the map is there.
  std::vector<Vector3> nearRing, farRing;
  std::vector<Step> steps = {
      {[&] {
         return DemoInPlay() && LocalPlayer(DemoInPlay()) && CurrentScene()->Find("barrel01") &&
                (terrain = DrawnTerrain()) != nullptr;
       },
       [&] {
         barrel = CurrentScene()->Find("barrel01");
         // The barrel stands off the start, out of view: it comes before the player.
         open = OpenGroundAhead(Game::Get(), terrain, base);
         if (!open) base = AheadOfPlayer(Game::Get(), 4.0f);
         barrel->SetPos(base);
       }},
      {[&] { return MeshFollowed(barrel, base); },
       [&] {
         if (auto* actor = dynamic_cast<MapActor*>(barrel)) actor->TakeDamage(1000.0f, base, 0.0f, -1, false, false);
       }},
      // The explosion's spot light: time stops as soon as it shines.
      {[&] {
         Resource* flash = UserDataManager::Get()->Find("FX/SpotLight/BarrelFlash");
         if (!spot)
           for (Entity* object : CurrentScene()->GetVolatileObjects())
             if (auto* s = dynamic_cast<SpotLight*>(object);
                 s && s->GetTemplateMaster() == flash && s->GetLightInstance() && s->IsInScene()) {
               spot = s;
               spot->AddRef();
               Freeze(true);
             }
         return spot != nullptr;
       },
       [&] {
         fromTemplate = spot->GetPos().y > base.y + 3.0f;
         SpotLight::SetConeValue(spot, nullptr);
         viewProjection = ActiveCamera()->GetViewProjectionMatrix();
         nearRing = Ring(terrain, base, 2.0f, 8);
         farRing = Ring(terrain, base, 7.0f, 24);
         // The screens over the mission animate in stopped time: off for the two pictures.
         if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(false);
       }},
      {[&] { return true; },
       [&] {
         lit = Capture();
         SetProperty(Variant(Vector3(0.0f, 0.0f, 0.0f)), spot, "Color");
       }},
      {[&] { return true; }, [&] { dark = Capture(); }},
  };
  const HostResult result = RunDemoSteps(steps, "the barrel's explosion and its spot light");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_TRUE(open) << "no open ground in view before the player";
  ASSERT_FALSE(dark.Empty()) << "the run ended before the spot light was seen";
  ASSERT_NE(spot, nullptr);
  EXPECT_TRUE(fromTemplate) << "the explosion's spot light shines from above the barrel";
  // The terrain 2 m round the barrel's foot, well inside the cone (45 degrees from 4 m up).
  const std::vector<ScreenPoint> inside = OnScreen(nearRing, viewProjection, lit);
  ASSERT_EQ(inside.size(), 8u) << "the barrel's surroundings are in view";
  int brighter = 0;
  for (const ScreenPoint& s : inside)
    brighter += MeanGreen(lit, int(s.x), int(s.y)) - MeanGreen(dark, int(s.x), int(s.y)) > 20.0f;
  // The flying debris may hide a point or two.
  EXPECT_GE(brighter, 6) << "the terrain round the barrel lit inside the cone";
  // Away from the cone's 4 m on the ground (its edge spreads over the
  // terrain's lit vertices), nothing changes: not the ground, not the grass.
  std::vector<ScreenPoint> reach;
  for (const Vector3& w : farRing) reach.push_back(Project(w, viewProjection, lit.width, lit.height));
  int changedAway = 0, away = 0;
  for (uint32_t y = 0; y < lit.height; y += 2)
    for (uint32_t x = 0; x < lit.width; x += 2) {
      if (InsidePolygon(reach, float(x), float(y))) continue;
      ++away;
      changedAway += ColourDistance(lit.At(int(x), int(y)), dark.At(int(x), int(y))) > 6;
    }
  ASSERT_GT(away, int(lit.width * lit.height / 16)) << "a good part of the picture lies away from the cone";
  // A lit tuft of grass alone changes a few hundred samples; a few move in
  // held time at the picture's edge.
  EXPECT_LE(changedAway, 30) << "nothing lit away from the cone";
  if (spot) spot->Release();
}

// Shots of the flamer at a barrel moved before the player leave its scorch
// marks through the shot decals: the barrel's pixels where they are differ
// from the same frame without them, and nothing else changes (time held,
// the torch's flicker with it, the screens over the mission off). Where the player stands, and so what grass
// stands before the barrel, varies from run to run: the marks are looked for
// where the barrel shows (the pixels that change again without the barrel).
TEST(DecalPostHost, ShotsAtABarrelLeaveScorchMarks) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture scorched, clean, bare;
  MeshResourceInstance* barrelDrawn = nullptr;
  Entity* barrel = nullptr;
  Vector3 at;
  Matrix viewProjection;
  size_t placed = 0;
  // The decals cut from the barrel.
  auto scorches = [&barrel] {
    std::vector<FiredDecal*> found;
    for (Entity* object : CurrentScene()->GetObjects())
      if (auto* decal = dynamic_cast<FiredDecal*>(object);
          decal && decal->IsInScene() && decal->GetTriangleCount() && decal->GetTarget() == barrel)
        found.push_back(decal);
    return found;
  };
  std::vector<Step> steps = {
      {[&] { return DemoInPlay() && LocalPlayer(DemoInPlay()) && CurrentScene()->Find("barrel02"); },
       [&] {
         barrel = CurrentScene()->Find("barrel02");
         at = AheadOfPlayer(Game::Get(), 4.0f);
         barrel->SetPos(at);
       }},
      {[&] { return MeshFollowed(barrel, at); },
       [&] {
         Weapon* flamer = WeaponManager::Get()->FindWeapon("Demo/Flamer");
         IShotDecals* decals = GetShotDecals();
         if (!flamer || !decals || !flamer->GetDecal()) return;
         // Two shots' marks on the barrel's body.
         decals->PlaceScorch(barrel, flamer->GetDecal(), at + Vector3(0.0f, 0.5f, 0.0f), 0.8f);
         decals->PlaceScorch(barrel, flamer->GetDecal(), at + Vector3(0.0f, 0.9f, 0.0f), 0.8f);
       }},
      // Time stops once the marks are fully in.
      {[&] {
         const std::vector<FiredDecal*> found = scorches();
         for (FiredDecal* decal : found)
           if (decal->GetDrawAlpha() < 1.0f) return false;
         if (found.size() < 2) return false;
         Freeze(true);
         return true;
       },
       [&] {
         viewProjection = ActiveCamera()->GetViewProjectionMatrix();
         placed = scorches().size();
         // The screens over the mission animate in stopped time: off for the pictures.
         if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(false);
       }},
      {[&] { return true; },
       [&] {
         scorched = Capture();
         for (FiredDecal* decal : scorches()) SceneManager::Get()->Remove(decal);
       }},
      {[&] { return true; },
       [&] {
         clean = Capture();
         // The same frame without the barrel.
         barrelDrawn = dynamic_cast<MeshResourceInstance*>(BarrelMesh(barrel));
         if (barrelDrawn) barrelDrawn->SetActive(false);
       }},
      {[&] { return true; },
       [&] {
         bare = Capture();
         if (barrelDrawn) barrelDrawn->SetActive(true);
       }},
  };
  const HostResult result = RunDemoSteps(steps, "the flamer's scorch marks on the barrel", true);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(clean.Empty()) << "the run ended before the marks were drawn";
  ASSERT_NE(barrelDrawn, nullptr) << "the barrel's drawn mesh";
  ASSERT_FALSE(bare.Empty()) << "the run ended before the frame without the barrel was drawn";
  EXPECT_GE(placed, 2u) << "a decal for each shot";
  const std::vector<ScreenPoint> body =
      OnScreen({at + Vector3(0.0f, 0.5f, 0.0f), at + Vector3(0.0f, 0.9f, 0.0f)}, viewProjection, scorched);
  ASSERT_EQ(body.size(), 2u) << "the barrel is in view";
  // The marks' own colour over the barrel's (a dark barrel shows the grey of
  // the scorch): of the 9 x 9 pixels round each mark, those where the barrel
  // shows (a tuft of grass may stand before a mark); more than half of them
  // take the mark (the image has gaps of its own).
  for (const ScreenPoint& s : body) {
    int shown = 0, changed = 0;
    for (int dy = -4; dy <= 4; ++dy)
      for (int dx = -4; dx <= 4; ++dx) {
        const int x = int(s.x) + dx, y = int(s.y) + dy;
        if (ColourDistance(clean.At(x, y), bare.At(x, y)) <= 2) continue;
        ++shown;
        changed += ColourDistance(scorched.At(x, y), clean.At(x, y)) > 2;
      }
    EXPECT_GE(shown, 12) << "the barrel shows round " << s.x << ", " << s.y;
    EXPECT_GT(changed * 2, shown) << "the scorch shows on the barrel at " << s.x << ", " << s.y << " (" << changed
                                  << " of the " << shown << " pixels where the barrel shows)";
  }
  // Away from the barrel (more than its height on screen from it) the picture is the same.
  const ScreenPoint foot = Project(at, viewProjection, clean.width, clean.height);
  const ScreenPoint top = Project(at + Vector3(0.0f, 1.5f, 0.0f), viewProjection, clean.width, clean.height);
  const float reach = 2.0f * std::fabs(foot.y - top.y) + 8.0f;
  int changedElsewhere = 0;
  for (uint32_t y = 0; y < clean.height; y += 2)
    for (uint32_t x = 0; x < clean.width; x += 2) {
      if (std::hypot(float(x) - foot.x, float(y) - (foot.y + top.y) * 0.5f) < reach) continue;
      changedElsewhere += ColourDistance(clean.At(int(x), int(y)), scorched.At(int(x), int(y))) > 2;
    }
  // A mark drawn astray changes hundreds of samples; a few move in held time at the picture's edge.
  EXPECT_LE(changedElsewhere, 30) << "only the barrel changes";
}

// Joins the decals' pass among them and, when asked, notes a change of the
// lights as it is walked; it draws nothing and leaves the renderer as it was.
class LightNoter : public IRenderable {
 public:
  LightNoter() {
    for (int i = 0; i < 8; ++i) m_aCorners[i] = Vector3((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f);
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {
    if (m_bNote) LightManager::NoteChange();
  }
  void DrawSubset(uint32_t) override {}
  const Vector3* GetBoundingCorners() override { return m_aCorners; }
  bool m_bNote = false;

 private:
  Matrix m_mWorld;
  Vector3 m_aCorners[8];
};

// A row of decals of one material, two of them tinted, each of its own size:
// drawn as one run their shader keys are chosen once a walk, again after a
// light changes between two of them, for each decal when every draw sets its
// material up in full; the picture is the same in all three.
TEST(DecalPostHost, ARowOfDecalsChoosesItsKeysOncePerRunAndLooksTheSame) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  constexpr int kRow = 6;
  struct Case {
    const char* name;
    bool runs, noteLight;
    uint64_t choicesPerWalk;
  };
  const Case cases[] = {
      {"every decal set up in full", false, false, kRow},
      {"one run", true, false, 1},
      {"a light changed after the third decal", true, true, 2},
  };
  constexpr size_t kCases = sizeof(cases) / sizeof(cases[0]);
  std::vector<FiredDecal*> decals;
  LightNoter noter;
  FiredMaterial* material = nullptr;
  Picture bare;
  Matrix viewProjection;
  Picture pictures[kCases];
  uint64_t choices[kCases] = {}, frames[kCases] = {};
  uint64_t counted = 0, start = 0;
  auto place = [&](int first, int last) {
    for (int i = first; i < last; ++i) {
      const std::string name = "ZTemp/_decal/row_" + std::to_string(i);
      FiredDecal* decal = MakeDecal(name.c_str(), "FX/Decals/Scorch", 0.45f + 0.05f * float(i),
                                    Vector3(-2.5f + float(i), 0.0f, 0.0f), 1000.0f);
      if (!decal) continue;
      if (i == 1 || i == 4)
        if (auto* fired = dynamic_cast<FiredMaterialInstance*>(decal->GetMaterial()))
          fired->m_vColor = Vector4(1.0f, 0.4f, 0.2f, 1.0f);
      decals.push_back(decal);
    }
  };
  auto shown = [&](size_t count) {
    if (decals.size() < count) return false;
    for (FiredDecal* decal : decals)
      if (decal->GetLastFirstIndex() < 0 || decal->GetDrawAlpha() < 1.0f) return false;
    return true;
  };
  std::vector<Step> steps = {
      {DecalSceneDrawn,
       [&] {
         bare = Capture();
         viewProjection = ActiveCamera()->GetViewProjectionMatrix();
         material = dynamic_cast<FiredMaterial*>(MaterialManager::Get()->Find("FX/Decals/Scorch"));
         place(0, kRow / 2);
       }},
      // The noter joins after the first half, with their sort key: the second half follows it.
      {[&] { return shown(kRow / 2); },
       [&] {
         noter.m_uSortKey = decals.front()->m_uSortKey;
         noter.m_uRenderMask = FiredDecal::RENDER_MASK;
         Renderer::Get()->GetDefaultRenderScene()->AddRenderable(&noter);
         place(kRow / 2, kRow);
       }},
      {[&] { return shown(kRow); }, [&] { Freeze(true); }},
  };
  for (size_t c = 0; c < kCases; ++c) {
    steps.push_back({[] { return true; },
                     [&, c] {
                       Renderer::Get()->SetApplyRuns(cases[c].runs);
                       noter.m_bNote = cases[c].noteLight;
                     }});
    steps.push_back({[] { return true; },
                     [&] {
                       start = material ? material->GetKeyChoiceCount() : 0;
                       counted = 0;
                     }});
    // Called once a frame until it acts: the frames walked since the count began.
    steps.push_back({[&] { return ++counted > 0; },
                     [&, c] {
                       choices[c] = material ? material->GetKeyChoiceCount() - start : 0;
                       frames[c] = counted;
                       pictures[c] = Capture();
                     }});
  }
  const HostResult result =
      RunSteps("gScriptManager.Run('decals')", steps, "a row of decals drawn three ways", "-nogame", 120, false,
               [&] {
                 Freeze(false);
                 if (Renderer* renderer = Renderer::Get()) renderer->SetApplyRuns(true);
                 if (noter.m_pRenderScene) noter.m_pRenderScene->RemoveRenderable(&noter);
               });
  HeldLights().clear();
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_EQ(decals.size(), size_t(kRow));
  ASSERT_NE(material, nullptr);
  ASSERT_FALSE(pictures[kCases - 1].Empty()) << "the run ended before the row was drawn three ways";
  for (size_t c = 0; c < kCases; ++c) {
    SCOPED_TRACE(cases[c].name);
    ASSERT_GT(frames[c], 0u);
    EXPECT_EQ(choices[c], cases[c].choicesPerWalk * frames[c]) << "over " << frames[c] << " frames";
    int worst = 0;
    for (size_t i = 0; i < pictures[c].pixels.size() && i < pictures[0].pixels.size(); ++i)
      worst = std::max(worst, ColourDistance(pictures[c].pixels[i], pictures[0].pixels[i]));
    EXPECT_LE(worst, 1) << "the same picture as with every decal set up in full";
  }
  // The row is there: each decal changes the floor round its centre.
  for (int i = 0; i < kRow; ++i) {
    const ScreenPoint s = Project(Vector3(-2.5f + float(i), 0.0f, 0.0f), viewProjection, bare.width, bare.height);
    int changed = 0;
    for (int dy = -2; dy <= 2; ++dy)
      for (int dx = -2; dx <= 2; ++dx)
        changed += ColourDistance(bare.At(int(s.x) + dx, int(s.y) + dy), pictures[1].At(int(s.x) + dx, int(s.y) + dy)) > 8;
    EXPECT_GT(changed, 15) << "decal " << i << " shows at " << s.x << ", " << s.y;
  }
  for (FiredDecal* decal : decals) decal->Release();
}

// The summed channel differences of two pictures, pixels within 2 left out.
double PictureDifference(const Picture& a, const Picture& b) {
  double sum = 0.0;
  for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i) {
    if (ColourDistance(a.pixels[i], b.pixels[i]) <= 2) continue;
    for (int shift : {0, 8, 16}) sum += std::abs(Channel(a.pixels[i], shift) - Channel(b.pixels[i], shift));
  }
  return sum;
}

// A creature shot dead before the player leaves its blood on a crate behind
// it; the blood fades over the end of its life: with time held, the picture
// with the blood differs from the same frame with the blood at nothing, about
// half as much a half second before its end as at full strength, and the
// blood leaves at the end of its life. Every shot that hits leaves its own
// splat on the crate; the first one found is measured, the others taken away.
TEST(DecalPostHost, AKilledCreaturesBloodFadesOverItsLife) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture full, fullWithout, half, halfWithout;
  Character* creature = nullptr;
  Entity* crate = nullptr;
  std::vector<FiredDecal*> bloods;  // the splat on the crate
  float halfAlpha = -1.0f;
  bool gone = false;
  std::string seen;  // the creature and the decals, as last seen while shooting
  int hits = 0;
  float timeLeft = 0.0f;
  auto setLeft = [&](float left) {
    for (FiredDecal* blood : bloods) blood->SetLifeTimes(left, blood->GetLifeTime(), true);
  };
  // A capture pair with time held: the blood as it is, then at nothing; then its life runs on.
  auto withAndWithout = [&](Picture& with, Picture& without) {
    return std::vector<Step>{
        {[&] { return true; },
         [&] {
           with = Capture();
           setLeft(1e-4f);
         }},
        {[&] { return true; },
         [&] {
           without = Capture();
           setLeft(timeLeft);
           Freeze(false);
         }},
    };
  };
  std::vector<Step> steps = {
      {[&] { return DemoInPlay() && LocalPlayer(DemoInPlay()); },
       [&] {
         const Vector3 at = AheadOfPlayer(Game::Get(), 4.0f), behind = AheadOfPlayer(Game::Get(), 6.0f);
         char script[512];
         std::snprintf(script, sizeof(script),
                       "local c = gSceneManager.Create('ZTempBloodCrate', 'MapActor'); c.Pos = Vector3(%g, %g, %g); "
                       "c.ActivationType = 2; c.Resource[0] = gMeshResourceManager['Demo/Crate']; "
                       "c.Resource[1] = gPhysicManager['Demo/CrateBody']; "
                       "local t = gGame.Spawn('Zombie_Bayonet', Vector3(%g, %g, %g), 0); "
                       "ZTempBloodTarget = type(t) ~= 'number' and t.Name or ('spawn gave ' .. tostring(t))",
                       behind.x, behind.y, behind.z, at.x, at.y, at.z);
         ScriptManager::Get()->ExecuteString(script, nullptr);
       }},
      // The creature in play, its AI off; then shot along the view until it has left.
      {[&] {
         Scene* scene = CurrentScene();
         Variant name;
         if (!creature && ScriptManager::Get()->Evaluate(name, "ZTempBloodTarget", nullptr) &&
             name.GetType() == PT_STRING)
           if ((creature = dynamic_cast<Character*>(scene->Find(name.ToStdString().c_str())))) creature->AddRef();
         if (!crate && (crate = scene->Find("ZTempBloodCrate"))) crate->AddRef();
         const bool still = StillCreatures(Game::Get());
         seen = std::string("waiting: creature ") + (creature ? "found" : name.ToStdString().c_str()) +
                (creature && LoadedInPlay(creature) ? " in play" : "") + ", crate " + (crate ? "found" : "missing") +
                (crate && Loaded(crate, 0) ? " loaded" : "") + (still ? ", creatures still" : "");
         return creature && crate && LoadedInPlay(creature) && still;
       },
       [] {}},
      {[&] {
         Weapon* gun = WeaponManager::Get()->FindWeapon("Demo/UltraGun");
         if (gun && creature->IsInScene() && creature->GetHealth() > 0.0f) {
           const Vector3 eye = LocalPlayer(Game::Get())->GetPos();
           Vector3 along = creature->GetPos() - eye;
           along.y = 0.0f;
           BulletRecord bullet;
           bullet.pWeapon = gun;
           bullet.vPosition = creature->GetPos() + Vector3(0.0f, 0.5f, 0.0f);
           bullet.vDirection = along * (1.0f / std::max(Vector3Length(along), 1e-3f));
           creature->OnHit(HIT_SHOT, &bullet, 0);
           bullet.pWeapon = nullptr;
           ++hits;
         }
         seen = "health " + std::to_string(creature->GetHealth()) + (creature->IsInScene() ? " in play" : " gone");
         std::vector<FiredDecal*> found;
         for (Entity* object : CurrentScene()->GetObjects())
           if (auto* decal = dynamic_cast<FiredDecal*>(object); decal && decal->GetTarget()) {
             seen += std::string(", decal on ") + decal->GetTarget()->GetName().c_str();
             if (decal->IsInScene() && decal->GetTarget() == crate && decal->GetTriangleCount()) found.push_back(decal);
           }
         if (found.empty() || creature->IsInScene()) return false;
         for (FiredDecal* decal : found)
           if (decal->GetDrawAlpha() < 1.0f) return false;
         Freeze(true);
         for (FiredDecal* decal : found) decal->AddRef();
         bloods = found;
         return true;
       },
       [&] {
         // Stacked half-faded splats add up to nearly a whole one: one is kept.
         for (size_t i = 1; i < bloods.size(); ++i) {
           SceneManager::Get()->Remove(bloods[i]);
           bloods[i]->Release();
         }
         bloods.resize(1);
         // Its life runs on from its last 1.5 s: half a second at full
         // strength, then the 1 s fade (the time before it only costs frames).
         timeLeft = std::min(bloods.front()->GetTimeLeft(), 1.5f);
         if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(false);
         Freeze(true);
       }},
  };
  for (Step& step : withAndWithout(full, fullWithout)) steps.push_back(step);
  // Half a second before its end, by its own clock.
  steps.push_back({[&] {
                     if (bloods.front()->GetTimeLeft() > 0.55f) return false;
                     Freeze(true);
                     return true;
                   },
                   [&] {
                     halfAlpha = bloods.front()->GetDrawAlpha();
                     timeLeft = bloods.front()->GetTimeLeft();
                     setLeft(timeLeft);
                   }});
  for (Step& step : withAndWithout(half, halfWithout)) steps.push_back(step);
  steps.push_back({[&] {
                     for (FiredDecal* blood : bloods)
                       if (blood->IsInScene()) return false;
                     return true;
                   },
                   [&] { gone = true; }});
  const HostResult result = RunDemoSteps(steps, "the killed creature's blood to fade and leave");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(bloods.empty()) << "the shots left no blood on the crate: " << hits << " hits, " << seen;
  ASSERT_FALSE(halfWithout.Empty()) << "the run ended before the blood faded";
  const double atFull = PictureDifference(full, fullWithout), atHalf = PictureDifference(half, halfWithout);
  EXPECT_GT(atFull, 2000.0) << "the blood shows on the crate";
  EXPECT_NEAR(halfAlpha, 0.5f, 0.1f);
  EXPECT_GT(atHalf, atFull * 0.25) << "half faded: " << atHalf << " against " << atFull;
  EXPECT_LT(atHalf, atFull * 0.75) << "half faded: " << atHalf << " against " << atFull;
  EXPECT_TRUE(gone) << "the blood leaves at the end of its life";
  EXPECT_GT(hits, 0);
  for (PluginNode* n : std::initializer_list<PluginNode*>{creature, crate})
    if (n) n->Release();
  for (FiredDecal* blood : bloods) blood->Release();
}

// The console demo "grade" switches the mission's cold layer on: the same
// frame before and after differs over most of the picture, bluer.
TEST(DecalPostHost, TheGradeDemoChangesTheMissionsPicture) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Picture plain, graded;
  std::vector<Step> steps = {
      {[&] { return DemoInPlay() && LocalPlayer(DemoInPlay()) && FiredPostProcess::Get(); },
       [&] {
         Freeze(true);
       }},
      {[&] { return true; },
       [&] {
         plain = Capture();
         ScriptManager::Get()->ExecuteString("gScriptManager.Run('grade')", nullptr);
       }},
      {[&] { return FiredPostProcess::Get()->IsColorCorrectionEnabled(); }, [&] { graded = Capture(); }},
  };
  const HostResult result = RunDemoSteps(steps, "the mission graded by the grade demo");
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_FALSE(graded.Empty()) << "the run ended before the graded picture";
  uint32_t changed = 0;
  double blueShift = 0.0;
  for (size_t i = 0; i < plain.pixels.size(); ++i) {
    changed += ColourDistance(plain.pixels[i], graded.pixels[i]) > 3;
    blueShift += (Channel(graded.pixels[i], 0) - Channel(graded.pixels[i], 16)) -
                 (Channel(plain.pixels[i], 0) - Channel(plain.pixels[i], 16));
  }
  EXPECT_GT(changed, plain.pixels.size() / 2) << "the grade changes most of the picture";
  EXPECT_GT(blueShift / double(plain.pixels.size()), 2.0) << "the cold layer turns it bluer";
}

}  // namespace
}  // namespace CorvaneTest
