// Doors in the program as wyx wires it, on the demo mission: "Use" toggles a
// door (its integer ignored) and its body's mask follows (0 open, 58 shut);
// a door forced shut refuses to open and stays shut when the force goes; a
// restart lifts the force before taking InitialState; an automatic door opens
// for a player within 2 m (holding its Key when one is set) and shuts
// OpenedTime seconds after the last one left; leaves glide 5 % of the way a
// frame; a compound body is refused with a warning. The network manager
// hears each state change.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/QuaternionLerp.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/Inventory.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

using namespace Corvane;

namespace {

ActionableDoor* MakeDoor(Scene* scene, const char* name, const Vector3& pos) {
  auto* door = dynamic_cast<ActionableDoor*>(GetPluginByName("ActionableDoor"));
  if (!door) return nullptr;
  door->SetName(name);
  door->SetPos(pos);
  SetProperty(Variant(static_cast<Scriptable*>(PhysicManager::Get()->Find("Demo/DoorBody"))), door, "Body");
  SetProperty(Variant(static_cast<Scriptable*>(MeshResourceManager::Get()->Find("Demo/DoorLeaf"))), door, "Dynamics");
  scene->AddObject(door);
  return door;
}

int32_t BodyMask(ActionableDoor* door) {
  return door->GetBody() ? GetProperty(door->GetBody(), "ColMask").ToInt() : -1;
}

struct NearCase {
  float distance;
  const char* key;
  bool holds;
  bool opens;
};

const NearCase kNear[] = {{1.9f, "", false, true},
                          {2.05f, "", false, false},
                          {1.9f, "RedKey", false, false},
                          {1.9f, "RedKey", true, true}};

TEST(DoorRun, DoorsOpenByUseForceAndNearPlayers) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  int32_t phase = 0;
  // The player's and the doors' entry are waited for by the clock.
  CorvaneTest::WaitLimit wait;
  Player* player = nullptr;
  Player* made = nullptr;
  PluginNode* before = nullptr;
  ActionableDoor* doors[3] = {};
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    CorvaneTest::HoldCreatures(game);
    PlayerSlot& slot = game->GetSlot(0);
    if (phase == 0) {
      before = slot.pCharacter;
      player = dynamic_cast<Player*>(slot.GetCharacter());
      if (!player) {
        made = dynamic_cast<Player*>(GetPluginByName("Player"));
        if (!made) return false;
        scene->AddObject(made);
        made->AddRef();
        slot.pCharacter = made;
        player = made;
      }
      // The player's inventory, for the key.
      player->OnWeaponHeld();
      const Vector3 at = player->GetPos();
      const char* names[] = {"testDoorA", "testDoorB", "testDoorC"};
      for (int32_t i = 0; i < 3; ++i) doors[i] = MakeDoor(scene, names[i], at + Vector3(30.0f + 10.0f * i, 0.0f, 0.0f));
      phase = 1;
      return true;
    }
    if (phase == 1) {
      bool in = player->IsInScene();
      for (ActionableDoor* door : doors) in = in && door && door->IsInScene();
      if (!in) return wait.Waiting("the player and the doors in the scene");
      phase = 2;
      return true;
    }
    auto* inventory = dynamic_cast<Inventory*>(player->GetInventory());
    check(inventory != nullptr, "the player has no inventory");
    if (!inventory) return false;
    ActionableDoor* a = doors[0];
    ActionableDoor* b = doors[1];
    ActionableDoor* c = doors[2];
    check(a->GetBody() != nullptr && a->GetLeaf(0) != nullptr, "the door's body or leaf is missing");
    check(a->FindProperty("Resource") == nullptr && a->FindProperty("Statics") != nullptr,
          "the door keeps the map actor's Resource slots");
    // The network manager hears the doors' state changes from start-up.
    auto* net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
    check(net && ServiceSlot<IDoorStateHook>::Get() == static_cast<IDoorStateHook*>(net),
          "the network manager does not hear the doors");
    if (!net) return false;
    // The changes heard since the last look, and the last one.
    uint32_t heardBefore = net->GetDoorStateChanges();
    auto Heard = [&] {
      const NetworkManager::DoorState& last = net->GetLastDoorState();
      const uint32_t changes = net->GetDoorStateChanges() - heardBefore;
      heardBefore = net->GetDoorStateChanges();
      return std::to_string(changes) + ", " + std::to_string(last.iNetworkID) + (last.bOpen ? " open" : " shut") +
             (last.bForceClosed ? " forced" : "");
    };
    check(!a->IsOpen() && BodyMask(a) == 58, "a new door is not shut and blocking");
    const std::string id = std::to_string(a->GetNetworkID());

    // "Use" from a script toggles; its integer does nothing.
    CorvaneTest::RunLine("gSceneManager.Find('testDoorA').Use(7)");
    check(a->IsOpen() && BodyMask(a) == 0, "Use did not open the door and free its body");
    check(Heard() == "1, " + id + " open", "the network manager did not hear the door open");
    CorvaneTest::RunLine("gSceneManager.Find('testDoorA').Use(0)");
    check(!a->IsOpen() && BodyMask(a) == 58, "Use did not shut the door");
    check(Heard() == "1, " + id + " shut", "the network manager did not hear the door shut");

    // Forced shut: refuses to open; lifting the force does not open it.
    a->SetOpen(true);
    SetProperty(Variant(true), a, "ForceClosed");
    check(!a->IsOpen() && a->IsForceClosed() && BodyMask(a) == 58, "forcing did not shut the door");
    a->Use();
    SetProperty(Variant(true), a, "Open");
    check(!a->IsOpen(), "a door forced shut opened");
    SetProperty(Variant(false), a, "ForceClosed");
    check(!a->IsOpen() && !a->IsForceClosed(), "lifting the force opened the door");
    // A restart lifts the force before it takes InitialState.
    SetProperty(Variant(true), a, "InitialState");
    SetProperty(Variant(true), a, "ForceClosed");
    a->Restart();
    check(a->IsOpen() && !a->IsForceClosed(), "a restart left a forced door shut");
    SetProperty(Variant(false), a, "InitialState");
    a->Restart();
    check(!a->IsOpen(), "a restart with InitialState 0 left the door open");

    // Automatic: near players open it, with the key when one is asked.
    SetProperty(Variant(true), b, "Automatic");
    for (const NearCase& n : kNear) {
      b->SetOpen(false);
      SetProperty(Variant(n.key), b, "Key");
      if (n.holds)
        inventory->AddItem(String(n.key));
      else
        inventory->RemoveItem(String("RedKey"));
      player->SetPos(b->GetPos() + Vector3(0.0f, 0.0f, n.distance));
      b->Step(0.02f);
      check(b->IsOpen() == n.opens, "a player " + std::to_string(n.distance) + " m off with key '" + n.key +
                                        (n.holds ? "' held" : "' not held") + (n.opens ? " did not open" : " opened"));
    }
    inventory->RemoveItem(String("RedKey"));
    SetProperty(Variant(""), b, "Key");

    // OpenedTime 3 after the last player left; stepping in again re-arms it.
    player->SetPos(b->GetPos() + Vector3(0.5f, 0.0f, 0.0f));
    b->Step(0.02f);
    player->SetPos(b->GetPos() + Vector3(10.0f, 0.0f, 0.0f));
    float shutAfter = -1.0f;
    for (int32_t i = 1; i <= 60 && shutAfter < 0.0f; ++i) {
      b->Step(0.1f);
      if (i == 20) {
        player->SetPos(b->GetPos() + Vector3(1.0f, 0.0f, 0.0f));
        b->Step(0.0f);
        player->SetPos(b->GetPos() + Vector3(10.0f, 0.0f, 0.0f));
      }
      if (!b->IsOpen()) shutAfter = 0.1f * static_cast<float>(i - 20);
    }
    check(std::fabs(shutAfter - 3.0f) < 0.15f, "shut " + std::to_string(shutAfter) + " s after the player left");
    // A door opened by Use on an automatic door stays open its OpenedTime
    // (nobody near), then the timer shuts it.
    b->Use();
    for (int32_t i = 0; i < 25; ++i) b->Step(0.1f);
    check(b->IsOpen(), "an automatic door opened by Use shut before its OpenedTime");
    for (int32_t i = 0; i < 15; ++i) b->Step(0.1f);
    check(!b->IsOpen(), "an automatic door opened by Use stayed open");

    // The leaves: 5 % of the remaining way a frame, then at rest.
    auto* leaf = dynamic_cast<TransformableEntityResourceInstance*>(c->GetLeaf(0));
    check(leaf != nullptr, "no leaf");
    if (leaf) {
      for (int32_t i = 0; i < 300 && c->IsMoving(); ++i) c->Step(0.0f);
      const Quaternion shut = leaf->GetRot();
      const Quaternion open = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
      c->SetOpen(true);
      c->Step(0.0f);
      const Quaternion first = QuaternionNormalized(QuaternionLerp(shut, open, 0.05f));
      check(std::fabs(leaf->GetRot().y - first.y) < 1e-5f && std::fabs(leaf->GetRot().w - first.w) < 1e-5f,
            "the first frame is not 5 % of the way");
      int32_t frames = 1;
      for (; frames < 400 && c->IsMoving(); ++frames) c->Step(0.0f);
      float yaw = 0.0f;
      QuaternionToEuler(leaf->GetRot(), nullptr, &yaw, nullptr);
      check(!c->IsMoving() && std::fabs(std::fabs(yaw) - 90.0f) < 2.0f,
            "the leaf rests at " + std::to_string(yaw) + " degrees after " + std::to_string(frames) + " frames");
      check(frames > 30, "the leaf jumped in " + std::to_string(frames) + " frames");
      c->SetOpen(false);
      for (int32_t i = 0; i < 400 && c->IsMoving(); ++i) c->Step(0.0f);
      check(std::fabs(leaf->GetRot().w) > 0.9999f, "the leaf did not turn back shut");
    }

    // A compound body is refused with the warning; the door then blocks nothing.
    const size_t lines = log.Lines().size();
    const int32_t threshold = GetLogThreshold();
    SetLogThreshold(LOG_WARNING);
    SetProperty(Variant(static_cast<Scriptable*>(PhysicManager::Get()->Find("Demo/CrateBody"))), c, "Body");
    SetLogThreshold(threshold);
    check(c->GetBody() == nullptr, "a compound body was taken");
    bool warned = false;
    for (size_t i = lines; i < log.Texts().size(); ++i)
      warned = warned || log.Texts()[i].find("Door body shouldn't be a compound shape") != std::string::npos;
    check(warned, "no warning for the compound body");
    c->SetOpen(true);
    check(c->IsOpen(), "a bodiless door does not open");
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (made) {
    if (Game* game = Game::Get()) game->GetSlot(0).pCharacter = before;
    made->Release();
  }
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_GE(phase, 2) << "the doors never stood in the mission";
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
