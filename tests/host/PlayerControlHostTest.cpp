// The local player driven through the program's real input on the demo
// mission: keys and the mouse pushed as SDL events into the window, a pad set
// through a fake pad back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Actor.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "engine/ui/Input.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/characters/actions/CombatOwner.h"
#include "game/menus/GUIMinimap.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/GameGUI.h"
#include "game/menus/GUINotice.h"
#include "game/menus/GUIPause.h"
#include "menuframework/FlashItem.h"
#include "game/weapons/ShootManager.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"
#include "tools/makedemo/DemoGui.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector2;
using Corvane::Vector3;

TEST(PlayerControlHost, WalksAlongTheCameraAimsAtTheMouseAndEscapePausesAndResumes) {
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  WaitLimit limit(std::chrono::seconds(100));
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
    if (!limit.Waiting("the player settled, walking, aiming and pausing")) return false;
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
      case PAUSED: {
        // The pause screen takes Escape once its panel has opened.
        GameGUI* gui = GameGUI::Get();
        Corvane::GUIPause* pause = gui ? gui->GetPauseScreen() : nullptr;
        const bool open = pause && pause->IsShown() && pause->GetMainPanel() &&
                          pause->GetMainPanel()->IsAnimationFinished();
        if (++frames < 5 || (!open && frames < 600)) return true;
        paused = game->IsPaused();
        PushKey(SDL_SCANCODE_ESCAPE, true);
        phase = RESUME;
        frames = 0;
        return true;
      }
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

// A script (or the console) writing gGame.Paused pauses as Escape does: the
// pause screen opens, the world stands still (time factor 0, physics paused);
// Escape on the screen resumes, Escape pauses again, Continue resumes.
TEST(PlayerControlHost, AScriptsPauseIsEscapesPause) {
  HostOptions options = NullProgramOptions();
  WaitLimit limit(std::chrono::seconds(100));
  enum Phase { SETTLE, WALK, SCRIPT, STILL, RESUMING, PAUSE_AGAIN, CONTINUE, WALKING_AGAIN, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Vector3 first, second, resumedFrom;
  uint64_t walkFrom = 0, matchFirst = 0, matchSecond = 0;
  float factorBefore = -1.0f, factorPaused = -1.0f, factorResumed = -1.0f, walkedAfterContinue = -1.0f;
  bool screenShown = false, physicsPaused = false, gamePaused = false, resumedByEscape = false,
       physicsResumed = false, pausedByEscape = false, resumedByContinue = false;
  auto pauseScreen = [] {
    GameGUI* gui = GameGUI::Get();
    return gui ? gui->GetPauseScreen() : nullptr;
  };
  auto settled = [&] {
    Corvane::GUIPause* pause = pauseScreen();
    return pause && pause->IsShown() && pause->GetMainPanel() && pause->GetMainPanel()->IsAnimationFinished();
  };
  // A key pressed for one frame: let go at the start of the next.
  SDL_Scancode tapped = SDL_SCANCODE_UNKNOWN;
  auto tap = [&](SDL_Scancode key, Phase next) {
    PushKey(key, true);
    tapped = key;
    phase = next;
    frames = 0;
  };
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    Corvane::Application* app = Corvane::Application::Get();
    Corvane::PhysicManager* physics = Corvane::PhysicManager::Get();
    if (!limit.Waiting("the script's pause, Escape and Continue")) return false;
    if (tapped != SDL_SCANCODE_UNKNOWN) PushKey(tapped, false);
    tapped = SDL_SCANCODE_UNKNOWN;
    CorvaneTest::HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        walkFrom = player->GetLifeTime();
        PushKey(SDL_SCANCODE_W, true);
        phase = WALK;
        return true;
      case WALK:
        if (player->GetLifeTime() - walkFrom < 300000) return true;
        factorBefore = app->GetTimeFactor();
        Corvane::ScriptManager::Get()->RunString("gGame.Paused = true", nullptr, 0, 0.0f);
        phase = SCRIPT;
        frames = 0;
        return true;
      case SCRIPT:
        // Walking was under way: the world stands from the next frame on.
        if (++frames < 2) return true;
        first = player->GetPos();
        matchFirst = game->GetPlayMicroseconds();
        phase = STILL;
        frames = 0;
        return true;
      case STILL:
        if (++frames < 20 || !settled()) return true;
        second = player->GetPos();
        matchSecond = game->GetPlayMicroseconds();
        gamePaused = game->IsPaused();
        screenShown = pauseScreen()->GetParent() != nullptr;
        factorPaused = app->GetTimeFactor();
        physicsPaused = physics && physics->IsPaused();
        tap(SDL_SCANCODE_ESCAPE, RESUMING);
        return true;
      case RESUMING:
        if (game->IsPaused() && ++frames < 300) return true;
        resumedByEscape = !game->IsPaused();
        factorResumed = app->GetTimeFactor();
        physicsResumed = physics && !physics->IsPaused();
        if (pauseScreen()->GetParent() && ++frames < 300) return true;  // its closing animation
        tap(SDL_SCANCODE_ESCAPE, PAUSE_AGAIN);
        return true;
      case PAUSE_AGAIN:
        if (!settled() && ++frames < 300) return true;
        pausedByEscape = game->IsPaused() && settled();
        // The panel opens with CONTINUE focused.
        tap(SDL_SCANCODE_RETURN, CONTINUE);
        return true;
      case CONTINUE:
        if (game->IsPaused() && ++frames < 300) return true;
        resumedByContinue = !game->IsPaused();
        resumedFrom = player->GetPos();
        phase = WALKING_AGAIN;
        frames = 0;
        return true;
      case WALKING_AGAIN:
        if (++frames < 20) return true;
        walkedAfterContinue = std::hypot(player->GetPos().x - resumedFrom.x, player->GetPos().z - resumedFrom.z);
        PushKey(SDL_SCANCODE_W, false);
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
  EXPECT_TRUE(gamePaused);
  EXPECT_TRUE(screenShown) << "the script's pause shows the pause screen";
  EXPECT_EQ(factorPaused, 0.0f);
  EXPECT_TRUE(physicsPaused);
  EXPECT_EQ(first.x, second.x) << "the walking player stands still";
  EXPECT_EQ(first.z, second.z);
  EXPECT_EQ(matchFirst, matchSecond) << "the match time stands";
  EXPECT_TRUE(resumedByEscape) << "Escape on the pause screen resumes";
  EXPECT_EQ(factorResumed, factorBefore) << "the time factor comes back";
  EXPECT_TRUE(physicsResumed);
  EXPECT_TRUE(pausedByEscape) << "Escape pauses again afterwards";
  EXPECT_TRUE(resumedByContinue) << "Continue resumes";
  EXPECT_GT(walkedAfterContinue, 0.1f) << "play goes on: W still walks";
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
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  WaitLimit limit(std::chrono::seconds(100));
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
    if (!limit.Waiting("the player settled, firing, reloading and switching")) return false;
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
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  WaitLimit limit(std::chrono::seconds(100));
  FakePads pads;
  enum Phase { SETTLE, CONNECTING, TOUCH, DEADZONE, PAST, SIDEWAYS, DASH, DASHING, KEY, KEY_UP, RETOUCH, UNPLUG,
               DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Vector3 from;
  float deadzoneMoved = -1.0f, pastMoved = -1.0f, dashHeading = -1.0f, moveHeading = 0.0f;
  Vector2 move, facing, dashed;
  int32_t deviceOn = -1, deviceOff = -1, deviceUnplugged = -1, slotDeviceOn = -1, slotDeviceUnplugged = -1;
  uint64_t since = 0;
  auto seconds = [&] { return float(player->GetLifeTime() - since) * 1e-6f; };
  Platform::PadData sideways;
  auto stick = [&](int16_t y) {
    Platform::PadData data;
    data.iThumbLY = y;
    pads.Set(0, data);
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    Corvane::Input* input = Corvane::Input::Get();
    if (!input || !limit.Waiting("the player settled and the pad's steps")) return false;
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
        // The left stick to the camera's right, the right stick (the aim) ahead.
        sideways.iThumbLX = 32767;
        sideways.iThumbRY = 32767;
        pads.Set(0, sideways);
        since = player->GetLifeTime();
        phase = SIDEWAYS;
        return true;
      case SIDEWAYS: {
        // Walking sideways, turned to aim ahead, then A: a dash.
        if (seconds() < 0.6f) return true;
        move = player->GetRunner().MoveDirection;
        facing = player->GetForward();
        moveHeading = std::atan2(move.x, move.y) * 57.29578f;
        if (moveHeading < 0.0f) moveHeading += 360.0f;
        Platform::PadData dash = sideways;
        dash.uButtons = Platform::PAD_A;
        pads.Set(0, dash);
        phase = DASH;
        frames = 0;
        return true;
      }
      case DASH: {
        const Actions::RunningAction* entry = player->GetRunner().FindRunningAction(3);
        if (!entry && ++frames < 60) return true;
        if (entry) std::memcpy(&dashHeading, &entry->Param0, sizeof(dashHeading));
        pads.Set(0, sideways);
        from = player->GetPos();
        since = player->GetLifeTime();
        phase = DASHING;
        return true;
      }
      case DASHING:
        if (seconds() < 0.2f) return true;
        dashed = Vector2(player->GetPos().x - from.x, player->GetPos().z - from.z);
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
  EXPECT_LT(std::fabs(move.x * facing.x + move.y * facing.y), 0.5f) << "walking sideways to where the player faces";
  EXPECT_NEAR(dashHeading, moveHeading, 0.5f) << "A dashes along the move";
  const float dashedLength = std::max(std::hypot(dashed.x, dashed.y), 1e-6f);
  EXPECT_GT(dashedLength, 0.5f);
  EXPECT_GT((dashed.x * move.x + dashed.y * move.y) / dashedLength, 0.95f) << "the dash moves sideways";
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
  // Reads no pixels: the null device does the same engine work.
  HostOptions options = NullProgramOptions();
  WaitLimit limit(std::chrono::seconds(100));
  enum Phase { SETTLE, THROWN, DONE } phase = SETTLE;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  Corvane::Entity* drop = nullptr;
  int32_t slot0 = -2, slot1Before = -2, slot1 = -2;
  bool stockLeft = true, modelShown = false, gone = false, entered = false;
  float startY = 0.0f, lowestY = 1e9f, playerY = 0.0f;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    CorvaneTest::HoldCreatures(game);
    if (!limit.Waiting("the player settled and the thrown weapon gone")) return false;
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
        // In the scene once its model has loaded; then two seconds of tumbling.
        entered = entered || drop->IsInScene();
        if (!entered) return true;
        if (drop->IsInScene()) lowestY = std::min(lowestY, drop->GetPos().y);
        if (drop->IsInScene() && ++frames < 600) return true;
        gone = !drop->IsInScene();
        playerY = player->GetPos().y;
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
  // Read while the run lasted: its end freed the player.
  EXPECT_GT(lowestY, playerY - 0.5f) << "onto the ground, not through it";
  EXPECT_TRUE(gone) << "and is gone after its two seconds";
  EXPECT_EQ(slot0, -1) << "no slot holds the thrown weapon";
  EXPECT_EQ(slot1Before, 1);
  EXPECT_EQ(slot1, 1) << "the shotgun of slot 1 waits";
  drop->Release();
  if (player) player->Release();
}

// Pixels of the reticle's colour in the back buffer within radius of the
// window point (x, y): the crosshair's magenta, allowing for the post effects.
// The picture goes to the temporary folder under png when one is named.
int32_t ReticlePixelsNear(int x, int y, int windowWidth, int windowHeight, int radius, const char* png = nullptr) {
  auto* renderer = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
  uint32_t width = 0, height = 0;
  const std::vector<uint32_t> pixels =
      ReadBackBufferPixels(renderer ? renderer->GetDevice() : nullptr, width, height);
  if (pixels.empty() || windowWidth <= 0 || windowHeight <= 0) return -1;
  if (png) WritePNG((std::filesystem::temp_directory_path() / png).string(), width, height, pixels);
  const int cx = int(int64_t(x) * width / windowWidth), cy = int(int64_t(y) * height / windowHeight);
  int32_t count = 0;
  for (int py = std::max(0, cy - radius); py <= std::min(int(height) - 1, cy + radius); ++py)
    for (int px = std::max(0, cx - radius); px <= std::min(int(width) - 1, cx + radius); ++px) {
      const uint32_t p = pixels[size_t(py) * width + px];
      if (ColourDistance(p, (uint32_t(DEMO_RETICLE[0]) << 16) | (uint32_t(DEMO_RETICLE[1]) << 8) | DEMO_RETICLE[2]) <
          70)
        ++count;
    }
  return count;
}

// Whether the reticle at height stands plainly over (x, z): the ground within
// half a unit lies above the water and at least 0.2 below it.
bool PlainGround(Corvane::Map* map, float x, float z, float height) {
  Corvane::IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  if (!terrain) return false;
  const float water = Corvane::GetProperty(map, "WaterLevel").ToFloat();
  for (float dx : {-0.5f, 0.0f, 0.5f})
    for (float dz : {-0.5f, 0.0f, 0.5f}) {
      const float ground = terrain->GetHeight(x + dx, z + dz);
      if (ground < water + 0.2f || ground > height - 0.2f) return false;
    }
  return true;
}

// A place within 20 units of the player with ground well above the water (not
// in a pool, where the reticle stands at the water line).
bool DryPlace(Game* game, Player* player, Vector2* out) {
  Corvane::Map* map = game->GetMap();
  Corvane::IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  if (!terrain) return false;
  const float water = Corvane::GetProperty(map, "WaterLevel").ToFloat();
  const Vector3 p = player->GetPos();
  for (float distance = 4.0f; distance <= 20.0f; distance += 2.0f)
    for (int step = 0; step < 32; ++step) {
      const float angle = float(step) * 0.19635f;
      const Vector2 at(p.x + std::sin(angle) * distance, p.z + std::cos(angle) * distance);
      const float ground = terrain->GetHeight(at.x, at.y);
      if (ground < water + 1.0f || !PlainGround(map, at.x, at.y, ground + 0.8f)) continue;
      *out = at;
      return true;
    }
  return false;
}

// Whether the camera sees the point past every body but the player's.
bool InSight(Corvane::GameCamera* camera, Player* player, const Vector3& point) {
  Corvane::PhysicManager* physics = Corvane::PhysicManager::Get();
  Corvane::PhysicManager::RaycastResult hit;
  return physics && !physics->RaycastClosest(camera->GetPos(), point, Corvane::PhysicManager::FILTER_BITS,
                                             Corvane::PhysicManager::FILTER_BITS, &hit, player);
}

// How far around a window point the reticle's colour is looked for: the whole
// crosshair at 5 units (its ring some 25 pixels round), not only its centre,
// which a grass tuft standing in front may hide.
constexpr int kReticleRadius = 24;

// Whether the window point (x, y) lies within radius of a HUD panel drawn over
// the scene: the notice (where a mission's dialogue line shows for five
// seconds), the minimap and the players' panels.
bool UnderHud(int x, int y, int radius, int width, int height) {
  GameGUI* gui = GameGUI::Get();
  Corvane::Renderer* renderer = Corvane::Renderer::Get();
  if (!gui || !renderer || width <= 0 || height <= 0) return false;
  // The panels are laid out in back-buffer pixels.
  const float bx = float(x) * float(renderer->GetBackBufferWidth()) / float(width);
  const float by = float(y) * float(renderer->GetBackBufferHeight()) / float(height);
  // The notice spans the screen; what it drew is its text or its speech box.
  if (Corvane::GUINotice* notice = gui->GetNotice(); notice && notice->GetParent() && notice->IsDrawn()) {
    const Corvane::GUIRectF& a = notice->GetDrawnArea();
    if (bx + radius >= a.x && bx - radius <= a.x + a.w && by + radius >= a.y && by - radius <= a.y + a.h) return true;
  }
  std::vector<Corvane::GUIBase*> panels = {gui->GetMinimap()};
  for (uint32_t k = 0; k < 4; ++k) panels.push_back(gui->GetPlayerHud(k));
  for (Corvane::GUIBase* panel : panels)
    if (panel && panel->GetParent() && bx + radius >= panel->GetX() && bx - radius <= panel->GetX() + panel->GetWidth() &&
        by + radius >= panel->GetY() && by - radius <= panel->GetY() + panel->GetHeight())
      return true;
  return false;
}

// A window point 5 units from the player whose reticle stands plainly over the
// ground, away from the HUD's panels and at least 200 pixels from avoid; false
// when there is none. The reticle stands on the aim plane at the muzzle's
// height, and the camera leans towards the aim, so the point under the mouse
// moves on: the ground from 4 to 7.5 units out and a unit to either side is
// plain and in the camera's sight on that plane too.
bool ReticleSpot(Game* game, Player* player, int width, int height, const int* avoid, int* out) {
  Corvane::GameCamera* camera = game->GetGameCamera();
  if (!camera) return false;
  const Vector3 p = player->GetPos();
  // The aim plane: where the reticle stands once the mouse has set a target.
  Corvane::Actor* reticle = player->GetReticle();
  const float aimY = reticle && reticle->GetPos().y > p.y + 0.5f ? reticle->GetPos().y : p.y + 1.4f;
  for (int step = 0; step < 16; ++step) {
    const float angle = float(step) * 0.3927f, dx = std::sin(angle), dz = std::cos(angle);
    const Vector3 s = Corvane::Vector3TransformCoord(Vector3(p.x + dx * 5.0f, aimY, p.z + dz * 5.0f),
                                                     camera->GetViewProjectionMatrix());
    const int sx = int((s.x + 1.0f) * 0.5f * float(width)), sy = int((1.0f - s.y) * 0.5f * float(height));
    bool plain = true;
    for (float reach = 4.0f; reach <= 7.5f && plain; reach += 0.5f)
      for (float side = -1.0f; side <= 1.0f && plain; side += 1.0f) {
        const Vector3 at(p.x + dx * reach + dz * side, aimY, p.z + dz * reach - dx * side);
        plain = PlainGround(game->GetMap(), at.x, at.z, at.y) && InSight(camera, player, at);
      }
    if (!plain) continue;
    if (sx < width / 10 || sx > width * 9 / 10 || sy < height / 10 || sy > height * 9 / 10) continue;
    if (UnderHud(sx, sy, kReticleRadius, width, height)) continue;
    if (avoid && std::hypot(float(sx - avoid[0]), float(sy - avoid[1])) < 200.0f) continue;
    out[0] = sx, out[1] = sy;
    return true;
  }
  return false;
}

// The local mouse player's reticle is drawn: the crosshair mesh with the
// "reticle" material (grey through walls) stands in the render scene, in the
// game camera's view, and its colour shows in the back buffer under the mouse;
// the mouse moved elsewhere takes it along.
TEST(PlayerControlHost, TheReticleIsDrawnUnderTheMouse) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOptions();
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(240));
  enum Phase { SETTLE, SETTLE_DRY, AIM, SHOWN, MOVED, DONE } phase = SETTLE;
  Vector2 dry;
  int32_t settledFrames = 0, frames = 0;
  Player* player = nullptr;
  int width = 0, height = 0;
  int spots[2][2] = {};
  std::string meshName, materialName;
  bool occluded = false, active = false, queued = false, inView = false, noSpot = false;
  float gap = 1e9f;
  // Where the reticle stood on screen and where the game had the mouse when the wait for the moved mouse ended.
  std::string movedAt;
  // Reticle pixels at the first and the second mouse point while the mouse is at the first, then the second.
  int32_t atFirst[2] = {-1, -1}, atSecond[2] = {-1, -1};
  constexpr int kRadius = kReticleRadius;
  auto aimedAtMouse = [&] {
    Corvane::Actor* reticle = player->GetReticle();
    const Vector3 target = player->GetTargetPos();
    const Vector2 to(target.x - player->GetPos().x, target.z - player->GetPos().z);
    const Vector2 f = player->GetForward();
    const float cosine = (to.x * f.x + to.y * f.y) / std::max(1e-6f, std::hypot(to.x, to.y));
    return reticle && reticle->IsActive() && cosine >= 0.999f;
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    CorvaneTest::HoldCreatures(game);
    if (!limit.Waiting("the player settled and the reticle shown where the mouse goes")) return false;
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        player->AddRef();
        if (!ProgramWindowSize(&width, &height)) return false;
        // The mouse in the middle of the window, where a player's is at the start: the
        // camera leans towards the aim, and a mouse left in the corner takes it off the player.
        PushMouseMove(width / 2, height / 2);
        if (!DryPlace(game, player, &dry)) {
          noSpot = true;
          return false;
        }
        player->CombatWarpTo(dry.x, dry.y);
        settledFrames = 0;
        phase = SETTLE_DRY;
        return true;
      case SETTLE_DRY:
        // On the dry place, settled, with the camera come after it.
        if (std::hypot(player->GetPos().x - dry.x, player->GetPos().z - dry.y) > 0.5f || !SettledPlayer(game, &settledFrames))
          return ++frames < 600;
        frames = 0;
        if (!ReticleSpot(game, player, width, height, nullptr, spots[0]) ||
            !ReticleSpot(game, player, width, height, spots[0], spots[1])) {
          noSpot = true;
          return false;
        }
        PushMouseMove(spots[0][0], spots[0][1]);
        phase = AIM;
        return true;
      case AIM: {
        if (!aimedAtMouse() && ++frames < 300) return true;
        Corvane::Actor* reticle = player->GetReticle();
        if (!reticle) return false;
        active = reticle->IsActive();
        Corvane::ResourceInstance* mesh = reticle->GetResource(0);
        Corvane::Resource* master = mesh ? mesh->GetMaster() : nullptr;
        meshName = master ? master->GetName().c_str() : "";
        auto* material = dynamic_cast<Corvane::ResourceInstance*>(
            mesh ? Corvane::GetProperty(mesh, "Material").ToObject() : nullptr);
        materialName = material && material->GetMaster() ? material->GetMaster()->GetName().c_str() : "";
        occluded = material && Corvane::GetProperty(material, "RenderOccluded").ToBool();
        const Vector3 target = player->GetTargetPos();
        gap = std::hypot(reticle->GetPos().x - target.x, reticle->GetPos().z - target.z);
        frames = 0;
        phase = SHOWN;
        return true;
      }
      case SHOWN: {
        // Until the reticle's colour shows under the mouse (its texture may still be
        // loading, its shaders compiling): bounded by the run's clock.
        atFirst[0] = ReticlePixelsNear(spots[0][0], spots[0][1], width, height, kRadius);
        if (atFirst[0] <= 0) return true;
        atFirst[1] = ReticlePixelsNear(spots[1][0], spots[1][1], width, height, kRadius, "corvane-host-reticle.png");
        if (Corvane::Renderer* renderer = Corvane::Renderer::Get()) {
          auto* mesh = dynamic_cast<Corvane::IRenderable*>(player->GetReticle()->GetResource(0));
          Corvane::RenderScene* scene = renderer->GetDefaultRenderScene();
          if (mesh && scene)
            for (Corvane::IRenderable* renderable : scene->CopyRenderables()) queued = queued || renderable == mesh;
          Corvane::IRenderCamera* camera = scene ? scene->GetCamera() : nullptr;
          inView = mesh && camera && camera->IsBoxInFrustum(mesh->GetBoundingCorners());
        }
        PushMouseMove(spots[1][0], spots[1][1]);
        frames = 0;
        phase = MOVED;
        return true;
      }
      case MOVED:
        atSecond[1] = ReticlePixelsNear(spots[1][0], spots[1][1], width, height, kRadius);
        if ((atSecond[1] <= 0 || !aimedAtMouse()) && ++frames < 300) return true;
        atSecond[0] = ReticlePixelsNear(spots[0][0], spots[0][1], width, height, kRadius);
        if (atSecond[1] <= 0) {
          ReticlePixelsNear(spots[1][0], spots[1][1], width, height, kRadius, "corvane-host-reticle-moved.png");
          const Vector3 at = player->GetReticle()->GetPos();
          const Vector3 s = Corvane::Vector3TransformCoord(at, game->GetGameCamera()->GetViewProjectionMatrix());
          float mx = -1.0f, my = -1.0f;
          if (Corvane::Input* input = Corvane::Input::Get()) input->GetMousePosition(&mx, &my);
          movedAt = "spots " + std::to_string(spots[0][0]) + "," + std::to_string(spots[0][1]) + " and " +
                    std::to_string(spots[1][0]) + "," + std::to_string(spots[1][1]) + "; reticle on screen at " +
                    std::to_string((s.x + 1.0f) * 0.5f * float(width)) + "," +
                    std::to_string((1.0f - s.y) * 0.5f * float(height)) + ", the game's mouse at " +
                    std::to_string(mx) + "," + std::to_string(my) + ", aimed " + std::to_string(aimedAtMouse()) +
                    ", in sight " + std::to_string(InSight(game->GetGameCamera(), player, at)) +
                    " (picture: corvane-host-reticle-moved.png)";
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
  ASSERT_FALSE(noSpot) << "a dry place near the player and two points in view around it";
  ASSERT_EQ(phase, DONE);
  EXPECT_TRUE(active);
  EXPECT_EQ(meshName, "gui/Player_Crosshair");
  EXPECT_EQ(materialName, "reticle");
  EXPECT_TRUE(occluded) << "the reticle shows through walls";
  EXPECT_LT(gap, 0.01f) << "on the point under the mouse";
  EXPECT_TRUE(queued) << "the crosshair mesh is queued for drawing";
  EXPECT_TRUE(inView);
  EXPECT_GT(atFirst[0], 0) << "the reticle's colour under the mouse";
  EXPECT_EQ(atFirst[1], 0) << "and not where the mouse is not";
  EXPECT_GT(atSecond[1], 0) << "the moved mouse takes the reticle along: " << movedAt;
  EXPECT_EQ(atSecond[0], 0) << "and it leaves the first point";
  player->Release();
}

}  // namespace
}  // namespace CorvaneTest
