// Teleporters in the program as wyx wires it, on the demo mission: a player
// character inside the (scaled, three-dimensional) sphere is sent to the
// destination's position through its teleport action, and is not sent back
// until it has stepped out of the destination's sphere and in again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Plugins.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionNetwork.h"
#include "game/mapobjects/Teleporter.h"
#include "host/Waits.h"

using namespace Corvane;

namespace {

// Runs the real game and, from a per-frame callback, drives teleporters by hand against a player
// character. The callback works in stages: it waits for a loaded map, builds the destination and
// one source per table row, waits until they are in the scene, then does every check within a
// single call. Checks append text to a shared list instead of asserting, and the list is examined
// once the game has ended. The helper below sets name, position, scale and destination before the
// object joins the current scene.
Teleporter* MakeTeleporter(const char* name, const Vector3& pos, float scale, const char* destination) {
  auto* teleporter = dynamic_cast<Teleporter*>(GetPluginByName("Teleporter"));
  if (!teleporter) return nullptr;
  teleporter->SetName(name);
  teleporter->SetPos(pos);
  teleporter->SetScale(Vector3(scale, scale, scale));
  SetProperty(Variant(destination), teleporter, "Destination");
  SceneManager::Get()->GetCurrentScene()->AddObject(teleporter);
  return teleporter;
}

// The game events a teleporter sends, recorded.
struct EventRecorder : Actions::IActionSender {
  void SendCharacterActions(int32_t, Actions::ActionRunner&, uint64_t) override {}
  void SendCharacterState(int32_t, const Actions::ActionRunner&) override {}
  void SendGameEvent(int32_t event, int32_t first, int32_t second) override {
    events.push_back(std::to_string(event) + " " + std::to_string(first) + " " + std::to_string(second));
  }
  void IncrementStat(const char*) override {}
  std::vector<std::string> events;
};

// One placement of the player relative to a source: the offset from its centre, the source's
// uniform scale, and whether a teleport must follow.
struct Case {
  Vector3 offset;
  float scale;
  bool sent;
};

// At scale 1 an offset of 1.4 is inside and 1.5 is outside. 2.9 counts as inside only because
// scale 2 enlarges the sphere. The last row is offset purely in height, so a test of ground
// distance alone would see 0 and wrongly send the player.
const Case kCases[] = {{Vector3(1.4f, 0.0f, 0.0f), 1.0f, true},
                       {Vector3(0.0f, 0.0f, 1.5f), 1.0f, false},
                       {Vector3(2.9f, 0.0f, 0.0f), 2.0f, true},
                       {Vector3(0.0f, 2.0f, 0.0f), 1.0f, false}};

TEST(TeleporterRun, PlayersInsideAreSentOnceAndNotStraightBack) {
  // Declared first so that it is destroyed last, after the game has run and shut down.
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  std::vector<std::string> failures;
  Character* player = nullptr;
  Character* made = nullptr;
  PluginNode* before = nullptr;
  Teleporter* destination = nullptr;
  std::vector<Teleporter*> sources;
  // The teleporters' and the player's entry are waited for by the clock.
  CorvaneTest::WaitLimit wait;
  // Set only once the checks are reached; without it a run that gave up early would pass with an
  // empty failure list.
  bool ran = false;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    PlayerSlot& slot = game->GetSlot(0);
    // The destination pointer doubles as the flag that setup is done, so this block is skipped on
    // later frames.
    if (!destination) {
      before = slot.pCharacter;
      player = dynamic_cast<Character*>(slot.GetCharacter());
      if (!player) {
        made = dynamic_cast<Character*>(GetPluginByName("Character"));
        if (!made) return false;
        SceneManager::Get()->GetCurrentScene()->AddObject(made);
        // This reference is paired with the Release at the end of the callback, when the slot gets
        // its former pointer back.
        made->AddRef();
        slot.pCharacter = made;
        player = made;
      }
      destination = MakeTeleporter("testTeleportEnd", Vector3(40.0f, 0.0f, 40.0f), 1.0f, "");
      // Sources stand at x = 50, 60, 70 and 80, far enough apart that no offset in the table
      // reaches a neighbouring sphere.
      for (size_t i = 0; i < std::size(kCases); ++i)
        sources.push_back(MakeTeleporter(("testTeleport" + std::to_string(i)).c_str(),
                                         Vector3(40.0f + 10.0f * float(i + 1), 0.0f, 0.0f), kCases[i].scale,
                                         "testTeleportEnd"));
      return true;
    }
    bool inScene = destination->IsInScene() && player->IsInScene();
    for (Teleporter* source : sources) inScene = inScene && source->IsInScene();
    if (!inScene) return wait.Waiting("the player and the teleporters in the scene");
    ran = true;
    const int32_t id = player->GetNetworkID();
    for (size_t i = 0; i < sources.size(); ++i) {
      Teleporter* source = sources[i];
      // Clears the visit left by an earlier case; otherwise a row expecting no teleport could find
      // an old one.
      destination->Restart();
      player->SetPos(source->GetPos() + kCases[i].offset);
      SetProperty(Variant(true), source, "Enabled");
      // Stepped directly and enabled only around the call, so the outcome belongs to this one
      // position.
      source->Step();
      SetProperty(Variant(false), source, "Enabled");
      // A teleport records the player's visit on both ends, so both must agree with the table.
      if (source->HasVisit(id) != kCases[i].sent || destination->HasVisit(id) != kCases[i].sent)
        failures.push_back("case " + std::to_string(i) + " sent state wrong");
      if (i == 0) {
        uint32_t x = 0, z = 0;
        float fx = 0, fz = 0;
        if (!player->GetRunner().GetRequestParams(Teleporter::ACTION_TELEPORT, &x, &z))
          failures.push_back("no teleport action requested");
        // The action carries its coordinates as the raw bits of floats in 32-bit integers, so they
        // are copied back bytewise. 40 is exactly representable, which makes the exact comparison
        // valid.
        std::memcpy(&fx, &x, 4);
        std::memcpy(&fz, &z, 4);
        if (fx != 40.0f || fz != 40.0f) failures.push_back("slot 0 lands on the destination");
        // Arriving inside the destination: not sent back; out and in again: sent.
        SetProperty(Variant("testTeleport0"), destination, "Destination");
        // The destination now leads back to source 0, so it could return the player if the visit
        // did not hold it back.
        SetProperty(Variant(true), destination, "Enabled");
        player->SetPos(destination->GetPos());
        destination->Step();
        if (source->HasVisit(id) != true || !destination->FindVisit(id)->bSeenInside)
          failures.push_back("the arrival is not marked seen inside");
        // 5 units is well outside a sphere of scale 1, so this step must drop the visit and allow
        // a new teleport.
        player->SetPos(destination->GetPos() + Vector3(5.0f, 0.0f, 0.0f));
        destination->Step();
        if (destination->HasVisit(id)) failures.push_back("stepping out keeps the visit");
        player->SetPos(destination->GetPos());
        destination->Step();
        if (!destination->HasVisit(id) || !source->HasVisit(id)) failures.push_back("stepping in again sends nobody");
        SetProperty(Variant(false), destination, "Enabled");
        source->Restart();
        destination->Restart();
      }
    }
    // Switching sends game event 5 with the id and the state; a player another
    // peer controls is left to that peer.
    EventRecorder recorder;
    // The recorder lives on the stack, so the previous sender has to be put back before the
    // callback returns.
    Actions::IActionSender* previous = ServiceSlot<Actions::IActionSender>::Get();
    ServiceSlot<Actions::IActionSender>::Set(&recorder);
    Teleporter* source = sources[0];
    const int32_t ownId = source->GetNetworkID();
    source->SetNetworkID(77);
    SetProperty(Variant(true), source, "Enabled");
    SetProperty(Variant(false), source, "Enabled");
    // With a negative id, switching on is reported with state -1 instead of 1, hence the expected
    // "5 -3 -1".
    source->SetNetworkID(-3);
    SetProperty(Variant(true), source, "Enabled");
    ServiceSlot<Actions::IActionSender>::Set(previous);
    source->SetNetworkID(ownId);
    if (recorder.events != std::vector<std::string>{"5 77 1", "5 77 0", "5 -3 -1"})
      failures.push_back("events " + ::testing::PrintToString(recorder.events));
    Actions::ActionRunner& runner = player->GetRunner();
    // The player may be the slot's own character, so both flags are saved and restored.
    const bool wasRemote = runner.IsRemote, wasLocal = runner.IsLocalPlayer;
    runner.IsRemote = true;
    runner.IsLocalPlayer = false;
    source->Restart();
    destination->Restart();
    SetProperty(Variant(true), source, "Enabled");
    // The same offset was sent in case 0, so only the changed ownership flags can account for the
    // player staying put.
    player->SetPos(source->GetPos() + kCases[0].offset);
    source->Step();
    if (source->HasVisit(id)) failures.push_back("a remote player was sent");
    runner.IsRemote = wasRemote;
    runner.IsLocalPlayer = wasLocal;
    SetProperty(Variant(false), source, "Enabled");
    if (made) {
      slot.pCharacter = before;
      made->Release();
    }
    return false;
  });
  // Undoes the fixed step set at the start, which would otherwise outlast this test.
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
