// Creatures in the demo mission on the OpenGL device: the start script's
// creatures of three types stand on the terrain and animate, and one walks
// from the shore into the pool, where it wades, halts and wades again; halted
// once more until its splash has ended, it leaves the scene and takes the
// splash with it. The player is taken to the pool's south shore first, so
// that the camera shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/GUIRect.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GameGUI.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/SceneLeave.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterResource.h"
#include "game/characters/Player.h"
#include "game/effects/EffectEntity.h"
#include "engine/foundation/Plugins.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

// Whether a character is drawn where its position puts it: with its model
// taken out of the world's render scene for one frame, the pixels of the box
// its bounds project to change. The screens over the mission are off for it.
struct DrawnWhereItStands {
  enum Phase { SETTLE, WITHOUT, DONE } phase = SETTLE;
  uint64_t calls = 0;
  BusyWatch busy;
  std::vector<uint32_t> with;
  uint32_t width = 0, height = 0;
  int left = 0, top = 0, right = 0, bottom = 0;
  size_t changed = 0;
  bool inWorld = false, inView = false;
  Corvane::IRenderable* removed = nullptr;

  // True once measured.
  bool Step(Character* character) {
    auto* device = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* camera = scene ? dynamic_cast<Corvane::Camera*>(scene->GetActiveCamera()) : nullptr;
    auto* model = character ? dynamic_cast<Corvane::IRenderable*>(character->GetSkinModel()) : nullptr;
    if (!device || !camera || !model) return false;
    Corvane::RenderScene* world = device->GetDefaultRenderScene();
    if (phase == SETTLE) {
      if (Corvane::PluginNode* ai = Corvane::GetPluginNodeByName("AIManager"))
        Corvane::SetProperty(Corvane::Variant(false), ai, "Enabled");
      if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(false);
      if (!character->GetSkinModel()->IsLoaded() || !busy.QuietFor(++calls, 10)) return false;
      inWorld = model->m_pRenderScene == world;
      inView = camera->IsBoxInFrustum(model->GetBoundingCorners());
      const Corvane::Matrix viewProjection = camera->GetViewProjectionMatrix();
      with = ReadBackBufferPixels(device->GetDevice(), width, height);
      left = int(width), top = int(height), right = -1, bottom = -1;
      for (int k = 0; k < 8; ++k) {
        const Vector3 c = Corvane::Vector3TransformCoord(model->GetBoundingCorners()[k], viewProjection);
        const int x = int((c.x * 0.5f + 0.5f) * float(width)), y = int((0.5f - c.y * 0.5f) * float(height));
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
      left = std::max(left, 0), top = std::max(top, 0);
      right = std::min(right, int(width) - 1), bottom = std::min(bottom, int(height) - 1);
      if (model->m_pRenderScene) {
        removed = model;
        model->m_pRenderScene->RemoveRenderable(model);
      }
      phase = WITHOUT;
      return false;
    }
    if (phase == WITHOUT) {
      uint32_t w = 0, h = 0;
      const std::vector<uint32_t> without = ReadBackBufferPixels(device->GetDevice(), w, h);
      if (removed) world->AddRenderable(removed);
      if (w == width && h == height)
        for (int y = top; y <= bottom; ++y)
          for (int x = left; x <= right; ++x)
            changed += ColourDistance(with[size_t(y) * w + size_t(x)], without[size_t(y) * w + size_t(x)]) > 30;
      if (GameGUI* gui = GameGUI::Get(); gui && gui->GetRoot()) gui->GetRoot()->SetVisible(true);
      phase = DONE;
    }
    return true;
  }
  std::string Text() const {
    return "box (" + std::to_string(left) + ", " + std::to_string(top) + ") to (" + std::to_string(right) + ", " +
           std::to_string(bottom) + "), " + std::to_string(changed) + " pixels changed";
  }
};

// The demo mission started from the menus (the lobby draws its character
// preview through a render scene of its own while the mission loads), then
// again with "Restart mission" after a win: both times the hold-ground
// creature by the court's north wall and the player are in the world's
// render scene, in view and drawn where they stand, and the scene's ground
// mark is in the world's render scene too.
TEST(EngineHostCharacters, TheGuardAndThePlayerAreDrawnAfterAStartFromTheMenusAndARestart) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  KeyDriver keys;
  const auto press = [&keys](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  struct Run {
    DrawnWhereItStands guard, player;
    bool markInWorld = false;
  };
  Run runs[2];
  int32_t settled = 0;
  Player* warped = nullptr;
  const auto inPlay = [] {
    Game* game = Game::Get();
    return game->GetState() == GS_GAME && game->IsMapReady() && game->GetSlot(0).GetCharacter();
  };
  const auto guard = [] {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    return scene ? dynamic_cast<Character*>(scene->Find("guard")) : nullptr;
  };
  // The player taken beside the guard, three metres south of it, and settled
  // there; the creatures stand still meanwhile (a guard that has seen the
  // player charges, and the player, waiting, would lose the run's lives).
  std::string why;
  int warps = 0;
  bool warpTaken = false;
  const auto besideTheGuard = [&] {
    Game* game = Game::Get();
    Player* player = SettledPlayer(game, &settled);
    Character* g = guard();
    auto* slot = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    why = std::string(slot ? "a player" : "no player") + (slot && slot->IsInScene() ? " in the scene" : "") +
          (slot && slot->GetPhysicBody() ? " with a body" : "") + (g ? ", a guard" : ", no guard") +
          ", settled " + std::to_string(settled) + ", state " + std::to_string(game->GetState()) + ", scene " +
          (scene ? scene->GetSceneName().c_str() : "none") + ", menu " +
          std::to_string(Menu() ? int(Menu()->GetActiveState()) : -1) + ", warped " + std::to_string(warps) +
          (warpTaken ? " (taken)" : " (refused)") +
          (slot && g ? ", player at " + std::to_string(slot->GetPos().x) + " " + std::to_string(slot->GetPos().z) +
                           ", guard at " + std::to_string(g->GetPos().x) + " " + std::to_string(g->GetPos().z)
                     : std::string()) +
          ", time factor " + std::to_string(Corvane::Application::Get()->GetTimeFactor()) + ", paused " +
          std::to_string(game->IsPaused());
    if (!player || !g) return false;
    if (Corvane::PluginNode* ai = Corvane::GetPluginNodeByName("AIManager"))
      Corvane::SetProperty(Corvane::Variant(false), ai, "Enabled");
    if (warped != player) {
      warped = player;
      warpTaken = player->CombatWarpTo(g->GetPos().x, g->GetPos().z - 3.0f);
      ++warps;
      settled = 0;
      return false;
    }
    return std::hypot(player->GetPos().x - g->GetPos().x, player->GetPos().z - g->GetPos().z + 3.0f) < 0.5f;
  };
  const auto localPlayer = [] { return dynamic_cast<Character*>(Game::Get()->GetSlot(0).GetCharacter()); };
  // The demo scene's ground mark joined a render scene while the scene loaded.
  const auto markInWorld = [] {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    auto* mark = scene ? dynamic_cast<Corvane::IRenderable*>(scene->Find("scorchMark")) : nullptr;
    Corvane::Renderer* renderer = Corvane::Renderer::Get();
    return mark && renderer && mark->m_pRenderScene == renderer->GetDefaultRenderScene();
  };
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), Corvane::MMS_MAIN_MENU, 0); }, press(MENU_KEY_ENTER)},
      {"the campaign screen", [] { return Settled(Menu(), Corvane::MMS_CAMPAIGN, 3); }, press(MENU_KEY_DOWN)},
      {"the episode focused", [] { return Focused("EP_BTN"); }, press(MENU_KEY_ENTER)},
      {"NEXT_BTN focused", [] { return Focused("NEXT_BTN"); }, press(MENU_KEY_ENTER)},
      {"the lobby", [] { return Settled(Menu(), Corvane::MMS_LOBBY, 4) && Focused("READY"); }, press(MENU_KEY_ENTER)},
      {"the mission in play", inPlay, [&] { runs[0].markInWorld = markInWorld(); }},
      {"the player beside the guard", besideTheGuard, nullptr},
      {"the guard measured", [&] { return runs[0].guard.Step(guard()); }, nullptr},
      {"the player measured", [&] { return runs[0].player.Step(localPlayer()); }, nullptr},
      {"the mission won", [] { return WinTheMission(); }, nullptr},
      {"the results", [] { return Settled(Menu(), Corvane::MMS_MISSION_END, 6) && Game::Get()->GetState() == GS_MENU; },
       press(MENU_KEY_UP)},
      {"Restart mission focused", [] { return Focused("BACK_TO_LOBBY"); }, press(MENU_KEY_ENTER)},
      // The new player settles before it is taken to the guard, as in the
      // first run: the creatures' minds have had their first steps then.
      {"the mission in play again", inPlay, [&] {
         runs[1].markInWorld = markInWorld();
         warped = nullptr;
         settled = 0;
       }},
      {"the player beside the guard again", besideTheGuard, nullptr},
      {"the guard measured again", [&] { return runs[1].guard.Step(guard()); }, nullptr},
      {"the player measured again", [&] { return runs[1].player.Step(localPlayer()); }, nullptr},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached,
           [](HostOptions& options) {
             options.openGL = true;
             options.width = 640;
             options.height = 360;
           },
           240);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "")
                                   << " (" << why << ")";
  for (int r = 0; r < 2; ++r) {
    EXPECT_TRUE(runs[r].markInWorld) << "the ground mark in the world's render scene" << (r ? " after the restart" : "");
    for (const auto& [name, drawn] : {std::pair<const char*, const DrawnWhereItStands*>{"the guard", &runs[r].guard},
                                      {"the player", &runs[r].player}}) {
      SCOPED_TRACE(std::string(name) + (r ? " after the restart" : " at the first start"));
      EXPECT_TRUE(drawn->inWorld) << "in the world's render scene";
      EXPECT_TRUE(drawn->inView);
      EXPECT_GT(drawn->changed, 150u) << drawn->Text();
    }
  }
}

TEST(EngineHostCharacters, CreaturesStandAnimateAndWadeInThePool) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-characters.png").string();
  WaitLimit limit(std::chrono::seconds(90));
  Character* spawned = nullptr;
  Character* wader = nullptr;
  std::string spawnedName;
  float health = 0, yaw = 0, groundGap = 1e9f;
  size_t resources = 0, typesAnimating = 0;
  bool dryAtFirst = false, waded = false;
  // Frames the standing creature's transform stayed unmarked; the wader's
  // frames of moving and those of them that marked its transform moved.
  uint32_t standingUnmarked = 0, waderMoves = 0, waderMarked = 0;
  Vector3 waderLast(0.0f, 0.0f, 0.0f);
  bool waderSeen = false;
  // Wading, halting, wading again: the splash of the first wading is started
  // again. Halted again, the splash ends and waits, idle; the wader leaving
  // the scene takes it out too.
  enum WadePhase { FIRST_WADE, HALTED, WADING_AGAIN, HALTED_AGAIN, LEFT } wadePhase = FIRST_WADE;
  Corvane::Entity* firstSplash = nullptr;
  bool splashKeptWhileHalted = false, sameSplash = false, splashRunsAgain = false;
  bool splashIdleInScene = false, splashLeftWithTheWader = false;
  float animationStart[36] = {};
  bool animationSeen[36] = {};
  std::set<int32_t> animating;
  BusyWatch busy;
  // The player's place by the pool (dry ground between the crates and the shore).
  const Vector2 shore(2.0f, 6.0f);
  Player* player = nullptr;
  int32_t settledFrames = 0;
  bool onShore = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the creatures in the scene, wading and animating")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Corvane::Map* map = game->GetMap();
    // The creatures stand where they were put: no AI walks them off.
    if (Corvane::PluginNode* ai = Corvane::GetPluginNodeByName("AIManager"))
      Corvane::SetProperty(Corvane::Variant(false), ai, "Enabled");
    if (!player) {
      player = SettledPlayer(game, &settledFrames);
      if (!player) return true;
      player->AddRef();
      // The mouse in the window's middle: the camera leans towards the aim.
      int width = 0, height = 0;
      if (ProgramWindowSize(&width, &height)) PushMouseMove(width / 2, height / 2);
      player->CombatWarpTo(shore.x, shore.y);
      settledFrames = 0;
      return true;
    }
    if (!onShore) {
      onShore = std::hypot(player->GetPos().x - shore.x, player->GetPos().z - shore.y) < 0.5f &&
                SettledPlayer(game, &settledFrames);
      return true;
    }
    if (!spawned) {
      for (int32_t i = 0; i < 36; ++i) resources += gCharacterManager && gCharacterManager->FindType(i) ? 1 : 0;
      spawned = dynamic_cast<Character*>(game->SpawnCreature(Vector2(5.0f, 5.0f), 90.0f, 5, 0, 0));
      wader = dynamic_cast<Character*>(game->SpawnCreature(Vector2(4.6f, 20.0f), 180.0f, 5, 0, 0));
      if (!spawned || !wader) return false;
      spawned->AddRef();
      wader->AddRef();

      spawnedName = spawned->GetName().c_str();
      return true;
    }
    if (wadePhase == LEFT) {
      // Its removal stopped the idle splash: nothing was left to fade.
      splashLeftWithTheWader = !firstSplash->IsInScene();
      return false;
    }
    if (!spawned->IsInScene() || !wader->IsInScene() || !wader->GetPhysicBody()) return true;
    health = spawned->GetHealth();
    yaw = spawned->GetHeading();
    groundGap = std::fabs(spawned->GetPos().y - map->GetTerrain()->GetHeight(5.0f, 5.0f));
    // The wader starts on the shore and walks towards -z into the pool.
    const float ground = wader->GetPos().y - wader->GetModelOffset().y;
    if (!dryAtFirst && wader->GetLifeTime() == 0) return true;
    if (!dryAtFirst) dryAtFirst = ground >= map->GetWaterLevel();
    waded = waded || wader->IsWading();
    // Standing, its body hands back the pose it holds: nothing marks it moved.
    if (spawned->GetPreviousTransformBits() == 0 && spawned->GetTransformBits() == 0) ++standingUnmarked;
    if (!waderSeen) {
      waderSeen = true;
      waderLast = wader->GetPos();
    } else if (std::memcmp(&wader->GetPos(), &waderLast, sizeof(Vector3)) != 0) {
      ++waderMoves;
      if (wader->GetPreviousTransformBits() & Corvane::TRANSFORM_POS) ++waderMarked;
      waderLast = wader->GetPos();
    }
    Corvane::IGameEffects* effects = Corvane::GetGameEffects();
    if (wadePhase == FIRST_WADE && wader->IsWading() && wader->GetWadingSplash()) {
      firstSplash = wader->GetWadingSplash();
      firstSplash->AddRef();
      wadePhase = HALTED;
    } else if (wadePhase == HALTED && !wader->IsWading()) {
      splashKeptWhileHalted = wader->GetWadingSplash() == firstSplash && firstSplash->IsInScene();
      wadePhase = WADING_AGAIN;
    } else if (wadePhase == WADING_AGAIN && wader->IsWading() && sameSplash == false && !splashRunsAgain) {
      sameSplash = wader->GetWadingSplash() == firstSplash;
      splashRunsAgain = effects && firstSplash->IsInScene() && !effects->IsStopping(firstSplash);
    }
    const bool halted = wadePhase == HALTED || wadePhase == HALTED_AGAIN;
    wader->GetRunner().MoveDirection = halted ? Vector2(0.0f, 0.0f) : Vector2(0.0f, -1.0f);
    // Every creature type in the mission animates: its idle's time moves on.
    for (Corvane::GameActor* actor : game->GetCharacters()) {
      auto* character = dynamic_cast<Character*>(actor);
      Corvane::SkinModelInstance* model = character ? character->GetSkinModel() : nullptr;
      const int32_t type = character ? character->GetCreatureTypeValue() : -1;
      if (!model || type < 0 || type >= 36 || !model->IsLoaded()) continue;
      const float t = model->GetAnimationTime(0);
      if (!animationSeen[type]) {
        animationSeen[type] = true;
        animationStart[type] = t;
      } else if (t != animationStart[type]) {
        animating.insert(type);
      }
    }
    typesAnimating = animating.size();
    // The picture is read once shaders and loads have settled.
    const bool quiet = busy.QuietFor(frame, 5);
    const bool wadedTwice = wadePhase == WADING_AGAIN && (sameSplash || splashRunsAgain || wader->IsWading());
    if (wadedTwice && typesAnimating >= 3 && frame > 60 && quiet) wadePhase = HALTED_AGAIN;
    // Out of the water its splash fades over a second, then waits idle.
    auto* splash = dynamic_cast<::EffectEntity*>(firstSplash);
    if (wadePhase == HALTED_AGAIN && !wader->IsWading() && splash && !splash->IsEffectActive()) {
      splashIdleInScene = splash->IsInScene() && wader->GetWadingSplash() == firstSplash;
      Corvane::LeaveScene(wader);
      wadePhase = LEFT;
    }
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(onShore) << "out of time waiting for the player on the pool's shore";
  EXPECT_EQ(resources, 36u);
  EXPECT_EQ(spawnedName.rfind("ZTemp/creature_", 0), 0u) << spawnedName;
  EXPECT_FLOAT_EQ(health, 100.0f);
  EXPECT_NEAR(yaw, 90.0f, 0.5f);
  EXPECT_LT(groundGap, 1e-3f) << "the creature stands on the terrain";
  EXPECT_TRUE(dryAtFirst) << "the wader starts on the shore";
  EXPECT_TRUE(waded) << "walking into the pool it wades";
  EXPECT_TRUE(splashKeptWhileHalted) << "halting, the wader keeps its splash in the scene, idle";
  EXPECT_TRUE(sameSplash) << "wading again starts the same splash again";
  EXPECT_TRUE(splashRunsAgain) << "the splash runs again, not stopping";
  EXPECT_TRUE(splashIdleInScene) << "halted again, the splash ends and stays, idle";
  EXPECT_TRUE(splashLeftWithTheWader) << "the wader leaving the scene takes its idle splash out";
  EXPECT_GE(typesAnimating, 3u) << "creatures of three types animate";
  EXPECT_GT(standingUnmarked, 10u) << "a creature at rest keeps its transform";
  EXPECT_GT(waderMoves, 10u);
  EXPECT_EQ(waderMarked, waderMoves) << "a moving creature's transform is marked moved";
  // The zombies' purple skin is in the picture (nothing else in the level is purple).
  size_t purple = 0;
  for (uint32_t pixel : result.pixels) {
    const int r = int((pixel >> 16) & 0xFF), g = int((pixel >> 8) & 0xFF), b = int(pixel & 0xFF);
    purple += r > g + 40 && b > g + 40;
  }
  EXPECT_GT(purple, 200u) << "the creatures are drawn";
  if (spawned) spawned->Release();
  if (firstSplash) firstSplash->Release();
  if (wader) wader->Release();
  if (player) player->Release();
}

}  // namespace
}  // namespace CorvaneTest
