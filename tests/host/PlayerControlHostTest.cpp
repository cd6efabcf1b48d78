// The local player driven through the program's real input on the demo
// mission: keys and the mouse pushed as SDL events into the window, a pad set
// through a fake pad back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/resources/Actor.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/Input.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/characters/actions/CombatOwner.h"
#include "game/weapons/ShootManager.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

TEST(PlayerControlHost, WalksAlongTheCameraAimsAtTheMouseAndEscapePausesAndResumes) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOptions();
  enum Phase { SETTLE, WALK, STOPPING, AIM, PAUSE, PAUSED, RESUME, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Vector3 start, end, mouseTarget;
  Vector2 cameraForward;
  uint64_t walkFrom = 0;
  float speed = 0.0f, walkedSeconds = 0.0f, aimError = 1e9f;
  int width = 0, height = 0;
  std::vector<float> aimErrors;
  std::vector<Vector3> targets;
  bool paused = false, resumed = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (frame > 4500) return false;
    CorvaneTest::HoldCreatures(game);  // the demo's creatures would shoot the player and knock it about
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        start = player->GetPos();
        cameraForward = CameraForward(game);
        speed = player->GetSpeed();
        walkFrom = player->GetLifeTime();
        PushKey(SDL_SCANCODE_W, true);
        phase = WALK;
        return true;
      case WALK:
        walkedSeconds = float(player->GetLifeTime() - walkFrom) * 1e-6f;
        if (walkedSeconds < 1.0f) return true;
        PushKey(SDL_SCANCODE_W, false);
        phase = STOPPING;
        frames = 0;
        return true;
      case STOPPING: {
        if (++frames < 5) return true;
        end = player->GetPos();
        if (!ProgramWindowSize(&width, &height)) return false;
        PushMouseMove(width / 8, height / 2);
        frames = 0;
        phase = AIM;
        return true;
      }
      case AIM: {
        mouseTarget = player->GetTargetPos();
        const Vector2 to(mouseTarget.x - player->GetPos().x, mouseTarget.z - player->GetPos().z);
        const Vector2 f = player->GetForward();
        const float cosine = (to.x * f.x + to.y * f.y) / std::max(1e-6f, std::hypot(to.x, to.y));
        aimError = std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 57.29578f;
        if (aimError > 5.0f && ++frames < 300) return true;
        aimErrors.push_back(aimError);
        targets.push_back(mouseTarget);
        if (targets.size() < 2) {
          // Then the other side of the window.
          PushMouseMove(width * 7 / 8, height / 2);
          frames = 0;
          return true;
        }
        PushKey(SDL_SCANCODE_ESCAPE, true);
        phase = PAUSE;
        return true;
      }
      case PAUSE:
        PushKey(SDL_SCANCODE_ESCAPE, false);
        phase = PAUSED;
        frames = 0;
        return true;
      case PAUSED:
        if (++frames < 5) return true;
        paused = game->IsPaused();
        PushKey(SDL_SCANCODE_ESCAPE, true);
        phase = RESUME;
        frames = 0;
        return true;
      case RESUME:
        if (frames++ == 1) PushKey(SDL_SCANCODE_ESCAPE, false);
        if (frames < 6) return true;
        resumed = !game->IsPaused();
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  ASSERT_GE(phase, AIM);
  const Vector2 moved(end.x - start.x, end.z - start.z);
  const float distance = std::hypot(moved.x, moved.y);
  EXPECT_NEAR(distance, speed * walkedSeconds, speed * 0.25f) << "W held 1 s walks about Speed";
  EXPECT_GT((moved.x * cameraForward.x + moved.y * cameraForward.y) / std::max(distance, 1e-6f), 0.97f)
      << "along the camera's forward";
  ASSERT_EQ(targets.size(), 2u);
  for (float error : aimErrors) EXPECT_LT(error, 5.0f) << "the player turns to the point under the mouse";
  EXPECT_GT(std::hypot(targets[1].x - targets[0].x, targets[1].z - targets[0].z), 2.0f)
      << "the two mouse positions give two aim points";
  EXPECT_TRUE(paused) << "Escape pauses";
  EXPECT_TRUE(resumed) << "Escape again resumes";
  if (player) player->Release();
}

// The held weapon's stock as the combat actions see it.
Actions::WeaponValues HeldWeapon(Player* player) {
  Actions::WeaponValues v;
  Actions::IActionWeapons* weapons = Actions::GetActionWeapons();
  if (player && player->GetWeapon() && weapons) weapons->Describe(player->GetWeapon(), &v);
  return v;
}

// The direction of a live bullet the player fired, when there is one.
bool PlayerBullet(Player* player, Vector3* direction) {
  ShootManager* shots = ShootManager::Get();
  if (!shots) return false;
  for (uint32_t i = 0; i < ShootManager::BULLET_COUNT; ++i) {
    if (!shots->IsBulletLive(i) || shots->GetBullet(i).iOwnerId != player->GetNetworkID()) continue;
    *direction = shots->GetBullet(i).vDirection;
    return true;
  }
  return false;
}

// The demo player holds the pistol of slot 0 with the shotgun in slot 1: the
// left button held fires bullets toward the point under the mouse and the clip
// drops, R fills it again after the reload time, and Q takes slot 1's weapon;
// the reticle shows on the aim point.
TEST(PlayerControlHost, TheLeftButtonFiresAtTheMouseRReloadsAndQSwitchesWeapons) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOptions();
  enum Phase { SETTLE, AIM, FIRE, RELOAD, SWITCH, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  int width = 0, height = 0;
  int32_t slotAtStart = -2, nextAtStart = -2, slotAfterQ = -2, clipSize = 0, clipAfterFire = -1, clipAfterReload = -1;
  int32_t ammoAtStart = 0;
  bool sawBullet = false, reticleActive = false;
  float bulletError = 1e9f, reticleGap = 1e9f;
  Vector3 lastTarget(1e9f, 0.0f, 1e9f);
  const Corvane::PluginNode* weaponAtStart = nullptr;
  const Corvane::PluginNode* weaponAfterQ = nullptr;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    CorvaneTest::HoldCreatures(game);  // the demo's creatures would shoot the player and knock it about
    if (frame > 4500) return false;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        slotAtStart = player->GetCurrentWeaponSlot();
        nextAtStart = player->GetNextWeaponSlot();
        weaponAtStart = player->GetWeapon();
        const Actions::WeaponValues v = HeldWeapon(player);
        clipSize = v.iClipSize;
        ammoAtStart = v.iClip;
        if (!ProgramWindowSize(&width, &height)) return false;
        PushMouseMove(width / 8, height / 2);
        phase = AIM;
        return true;
      }
      case AIM: {
        const Vector3 target = player->GetTargetPos();
        const Vector2 to(target.x - player->GetPos().x, target.z - player->GetPos().z);
        const Vector2 f = player->GetForward();
        const float cosine = (to.x * f.x + to.y * f.y) / std::max(1e-6f, std::hypot(to.x, to.y));
        // The camera leans toward the mouse, which moves the point under it for a
        // while: wait until that point stays put and the player faces it.
        const bool targetStill = std::hypot(target.x - lastTarget.x, target.z - lastTarget.z) < 0.01f;
        lastTarget = target;
        if ((!targetStill || cosine < 0.9995f) && ++frames < 300) return true;
        if (Corvane::Actor* reticle = player->GetReticle()) {
          reticleActive = reticle->IsActive();
          reticleGap = std::hypot(reticle->GetPos().x - target.x, reticle->GetPos().z - target.z);
        }
        PushMouseButton(SDL_BUTTON_LEFT, true, width / 8, height / 2);
        frames = 0;
        phase = FIRE;
        return true;
      }
      case FIRE: {
        Vector3 direction;
        if (!sawBullet && PlayerBullet(player, &direction)) {
          sawBullet = true;
          // From the muzzle toward the shot target: the point under the mouse, or
          // an enemy standing across the aim.
          const Vector3 target = player->GetShotTarget();
          const Vector3 muzzle = HeldWeapon(player).vShotOrigin;
          const Vector2 to(target.x - muzzle.x, target.z - muzzle.z);
          const float cosine = (to.x * direction.x + to.y * direction.z) /
                               std::max(1e-6f, std::hypot(to.x, to.y) * std::hypot(direction.x, direction.z));
          bulletError = std::acos(std::clamp(cosine, -1.0f, 1.0f)) * 57.29578f;
        }
        const Actions::WeaponValues v = HeldWeapon(player);
        if ((v.iClip > ammoAtStart - 3 || !sawBullet) && ++frames < 900) return true;
        clipAfterFire = v.iClip;
        PushMouseButton(SDL_BUTTON_LEFT, false, width / 8, height / 2);
        PushKey(SDL_SCANCODE_R, true);
        frames = 0;
        phase = RELOAD;
        return true;
      }
      case RELOAD: {
        if (frames == 2) PushKey(SDL_SCANCODE_R, false);
        const Actions::WeaponValues v = HeldWeapon(player);
        if (v.iClip < clipSize && ++frames < 600) return true;
        clipAfterReload = v.iClip;
        PushKey(SDL_SCANCODE_Q, true);
        frames = 0;
        phase = SWITCH;
        return true;
      }
      case SWITCH:
        if (frames == 2) PushKey(SDL_SCANCODE_Q, false);
        if (player->GetCurrentWeaponSlot() != 1 && ++frames < 300) return true;
        slotAfterQ = player->GetCurrentWeaponSlot();
        weaponAfterQ = player->GetWeapon();
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_EQ(slotAtStart, 0) << "the pistol of slot 0 is held";
  EXPECT_EQ(nextAtStart, 1) << "the shotgun waits in slot 1";
  EXPECT_GT(clipSize, 3);
  EXPECT_EQ(ammoAtStart, clipSize) << "a full clip to start";
  EXPECT_TRUE(reticleActive) << "the local mouse player's reticle shows";
  EXPECT_LT(reticleGap, 0.01f) << "on the point under the mouse";
  EXPECT_TRUE(sawBullet) << "the left button fires";
  EXPECT_LT(bulletError, 3.0f) << "toward the aim point";
  EXPECT_LE(clipAfterFire, ammoAtStart - 3) << "the clip drops";
  EXPECT_EQ(clipAfterReload, clipSize) << "R fills the clip";
  EXPECT_EQ(slotAfterQ, 1) << "Q takes slot 1's weapon";
  EXPECT_NE(weaponAfterQ, weaponAtStart);
  if (player) player->Release();
}

// A pad through the fake back end: touching pad 0 while on the keyboard
// switches to it ("Joystick ON"), a stick deflection of the dead zone (8000)
// stays put and 8001 walks, a key switches back ("Joystick OFF"), and
// unplugging the pad falls back to the keyboard ("Joystick disconnected").
TEST(PlayerControlHost, APadSwitchesInWalksPastTheDeadZoneAndFallsBackToTheKeyboard) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  HostOptions options = ProgramOptions();
  FakePads pads;
  enum Phase { SETTLE, CONNECTING, TOUCH, DEADZONE, PAST, KEY, KEY_UP, RETOUCH, UNPLUG, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Vector3 from;
  float deadzoneMoved = -1.0f, pastMoved = -1.0f;
  int32_t deviceOn = -1, deviceOff = -1, deviceUnplugged = -1, slotDeviceOn = -1, slotDeviceUnplugged = -1;
  uint64_t since = 0;
  auto seconds = [&] { return float(player->GetLifeTime() - since) * 1e-6f; };
  auto stick = [&](int16_t y) {
    Platform::PadData data;
    data.iThumbLY = y;
    pads.Set(0, data);
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    Corvane::Input* input = Corvane::Input::Get();
    if (frame > 4500 || !input) return false;
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        pads.Connect(0, true);
        input->SetPadBackend(&pads);
        phase = CONNECTING;
        return true;
      case CONNECTING: {
        if (!input->IsPadConnected(0)) return true;
        Platform::PadData back;
        back.uButtons = Platform::PAD_BACK;
        pads.Set(0, back);
        phase = TOUCH;
        frames = 0;
        return true;
      }
      case TOUCH:
        if (player->GetInputDevice() != 0 && ++frames < 60) return true;
        deviceOn = player->GetInputDevice();
        slotDeviceOn = game->GetSlot(0).uInputDevice;
        stick(8000);
        from = player->GetPos();
        since = player->GetLifeTime();
        phase = DEADZONE;
        return true;
      case DEADZONE:
        if (seconds() < 0.5f) return true;
        deadzoneMoved = std::hypot(player->GetPos().x - from.x, player->GetPos().z - from.z);
        stick(8001);
        from = player->GetPos();
        since = player->GetLifeTime();
        phase = PAST;
        return true;
      case PAST:
        if (seconds() < 0.5f) return true;
        pastMoved = std::hypot(player->GetPos().x - from.x, player->GetPos().z - from.z);
        stick(0);
        PushKey(SDL_SCANCODE_K, true);
        phase = KEY;
        frames = 0;
        return true;
      case KEY:
        if (player->GetInputDevice() != 4 && ++frames < 60) return true;
        deviceOff = player->GetInputDevice();
        PushKey(SDL_SCANCODE_K, false);
        phase = KEY_UP;
        frames = 0;
        return true;
      case KEY_UP: {
        if (++frames < 3) return true;
        Platform::PadData back;
        back.uButtons = Platform::PAD_BACK;
        pads.Set(0, back);
        phase = RETOUCH;
        frames = 0;
        return true;
      }
      case RETOUCH:
        if (player->GetInputDevice() != 0 && ++frames < 60) return true;
        pads.Connect(0, false);
        phase = UNPLUG;
        frames = 0;
        return true;
      case UNPLUG:
        if (player->GetInputDevice() != 4 && ++frames < 60) return true;
        deviceUnplugged = player->GetInputDevice();
        slotDeviceUnplugged = game->GetSlot(0).uInputDevice;
        input->SetPadBackend(nullptr);
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_EQ(phase, DONE);
  EXPECT_EQ(deviceOn, 0) << "pad 0's button switched the player to it";
  EXPECT_EQ(slotDeviceOn, 0) << "the slot keeps the device";
  EXPECT_LT(deadzoneMoved, 0.05f) << "8000 is inside the dead zone";
  EXPECT_GT(pastMoved, 1.0f) << "8001 walks at full speed";
  EXPECT_EQ(deviceOff, 4) << "a key switches back to the keyboard";
  EXPECT_EQ(deviceUnplugged, 4);
  EXPECT_EQ(slotDeviceUnplugged, 4);
  EXPECT_GE(log.CountContaining("Joystick ON"), 2u);
  EXPECT_EQ(log.CountContaining("Joystick OFF"), 1u);
  EXPECT_EQ(log.CountContaining("Joystick disconnected"), 1u);
  if (player) player->Release();
}

// The script method DropWeapon on the local player, as a mission script
// calls it: the held pistol leaves slot 0 with its stock and tumbles down as
// a pick-up model for two seconds; the shotgun stays in slot 1.
TEST(PlayerControlHost, AScriptThrowsTheHeldWeaponAwayAsATumblingPickUp) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOptions();
  enum Phase { SETTLE, THROWN, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Corvane::Entity* drop = nullptr;
  int32_t slot0 = -2, slot1Before = -2, slot1 = -2;
  bool stockLeft = true, modelShown = false, gone = false;
  float startY = 0.0f, lowestY = 1e9f;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    CorvaneTest::HoldCreatures(game);
    if (frame > 4500) return false;
    switch (phase) {
      case SETTLE: {
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        slot1Before = player->GetNextWeaponSlot();
        if (Corvane::ScriptManager* scripts = Corvane::ScriptManager::Get())
          scripts->RunString("gGame.GetLocalPlayer().DropWeapon()", nullptr, 0, 0.0f);
        stockLeft = HeldWeapon(player).bStock;
        Corvane::Scene* scene = Corvane::SceneManager::Get()->GetMainScene();
        drop = scene ? scene->Find("ZTemp/fx/weapon_drop") : nullptr;
        if (!drop) return false;
        drop->AddRef();
        startY = drop->GetPos().y;
        modelShown = Corvane::GetProperty(drop, "Resource", 0).ToObject() != nullptr;
        phase = THROWN;
        return true;
      }
      case THROWN:
        if (drop->IsInScene()) lowestY = std::min(lowestY, drop->GetPos().y);
        if (drop->IsInScene() && ++frames < 600) return true;
        gone = !drop->IsInScene();
        slot0 = player->GetCurrentWeaponSlot();
        slot1 = player->GetNextWeaponSlot();
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_FALSE(stockLeft) << "the held weapon lets go of the stock that went";
  ASSERT_NE(drop, nullptr) << "the pistol falls as a pick-up";
  EXPECT_TRUE(modelShown);
  EXPECT_LT(lowestY, startY - 0.1f) << "it falls";
  EXPECT_GT(lowestY, player->GetPos().y - 0.5f) << "onto the ground, not through it";
  EXPECT_TRUE(gone) << "and is gone after its two seconds";
  EXPECT_EQ(slot0, -1) << "no slot holds the thrown weapon";
  EXPECT_EQ(slot1Before, 1);
  EXPECT_EQ(slot1, 1) << "the shotgun of slot 1 waits";
  drop->Release();
  if (player) player->Release();
}

// The local mouse player's reticle is drawn: the crosshair mesh with the
// "reticle" material (grey through walls) stands in the render scene, in the
// game camera's view, on the point under the mouse.
TEST(PlayerControlHost, TheReticleIsDrawnUnderTheMouse) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOptions();
  enum Phase { SETTLE, AIM, SHOWN, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  int width = 0, height = 0, mouseX = 0, mouseY = 0;
  std::string meshName, materialName;
  bool occluded = false, active = false, queued = false, inView = false;
  float gap = 1e9f;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    CorvaneTest::HoldCreatures(game);
    if (frame > 4500) return false;
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        if (!ProgramWindowSize(&width, &height)) return false;
        mouseX = width * 3 / 8;
        mouseY = height / 2;
        PushMouseMove(mouseX, mouseY);
        phase = AIM;
        return true;
      case AIM: {
        Corvane::Actor* reticle = player->GetReticle();
        const Vector3 target = player->GetTargetPos();
        const Vector2 to(target.x - player->GetPos().x, target.z - player->GetPos().z);
        const Vector2 f = player->GetForward();
        const float cosine = (to.x * f.x + to.y * f.y) / std::max(1e-6f, std::hypot(to.x, to.y));
        if ((!reticle || !reticle->IsActive() || cosine < 0.999f) && ++frames < 300) return true;
        if (!reticle) return false;
        active = reticle->IsActive();
        Corvane::ResourceInstance* mesh = reticle->GetResource(0);
        Corvane::Resource* master = mesh ? mesh->GetMaster() : nullptr;
        meshName = master ? master->GetName().c_str() : "";
        auto* material = dynamic_cast<Corvane::ResourceInstance*>(
            mesh ? Corvane::GetProperty(mesh, "Material").ToObject() : nullptr);
        materialName = material && material->GetMaster() ? material->GetMaster()->GetName().c_str() : "";
        occluded = material && Corvane::GetProperty(material, "RenderOccluded").ToBool();
        gap = std::hypot(reticle->GetPos().x - target.x, reticle->GetPos().z - target.z);
        frames = 0;
        phase = SHOWN;
        return true;
      }
      case SHOWN:
        // A few frames drawn with the reticle standing still.
        if (++frames < 10) return true;
        if (Corvane::Renderer* renderer = Corvane::Renderer::Get()) {
          auto* mesh = dynamic_cast<Corvane::IRenderable*>(player->GetReticle()->GetResource(0));
          Corvane::RenderScene* scene = renderer->GetDefaultRenderScene();
          if (mesh && scene)
            for (Corvane::IRenderable* renderable : scene->CopyRenderables()) queued = queued || renderable == mesh;
          Corvane::IRenderCamera* camera = scene ? scene->GetCamera() : nullptr;
          inView = mesh && camera && camera->IsBoxInFrustum(mesh->GetBoundingCorners());
        }
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(active);
  EXPECT_EQ(meshName, "gui/Player_Crosshair");
  EXPECT_EQ(materialName, "reticle");
  EXPECT_TRUE(occluded) << "the reticle shows through walls";
  EXPECT_LT(gap, 0.01f) << "on the point under the mouse";
  EXPECT_TRUE(queued) << "the crosshair mesh is queued for drawing";
  EXPECT_TRUE(inView);
  player->Release();
}

}  // namespace
}  // namespace CorvaneTest
