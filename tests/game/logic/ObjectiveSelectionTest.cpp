// The run's choice with a seeded generator (passes over Order, the
// percentage of each pass's primaries, the "Random" pools), and the client's
// side: the host's recorded message 133 and objective events applied on a
// client, from the host only and bounded by the objectives registered there.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ObjectiveKit.h"
#include "ProgramRun.h"
#include "RestoreLifetimes.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Plugins.h"
#include "game/app/Game.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"
#include "game/net/ObjectiveMessages.h"
#include "support/PeerWaits.h"
#include "support/RecordingObjectiveMessages.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using namespace ObjectiveKit;

namespace {

// Arguments for MakeObjective, in its order after the objective's kind, which the tests below fix
// to KILL. In the cases order 0 marks the "random" objectives, 1 and 2 the pass.
struct Spec {
  const char* name;
  bool primary;
  int32_t order;
};

struct SelectionCase {
  const char* name;
  std::vector<Spec> objectives;
  // On a scale of 0 to 100, applied to the primaries of each pass.
  float percentage;
  // The names chosen, in order; "a|b" where either may stand.
  std::vector<std::string> expected;
  // The index ChooseRun pairs with each objective, position by position with expected, so both
  // lists need the same length. Primaries and secondaries count separately from 1: p1a, p1b, s1,
  // p2 give 1, 2, 1, 3.
  std::vector<int32_t> indices;
};

// Compares the name with each alternative between bars as a whole, not as a prefix. For "p1a|p1b"
// the first turn compares "p1a" (bar at 3), the second starts at 4, finds no further bar and
// compares the rest, "p1b".
bool Matches(const std::string& pattern, const std::string& name) {
  size_t start = 0;
  for (;;) {
    const size_t bar = pattern.find('|', start);
    if (pattern.substr(start, bar == std::string::npos ? std::string::npos : bar - start) == name) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

// Writes each entry as name, '#', index and a space, for example "p1a#1 s1#1 ". The text serves as
// failure output and as the value by which two runs are compared, so it has to show the order and
// the indices.
std::string Describe(const std::vector<std::pair<Objective*, int32_t>>& run) {
  std::string text;
  for (const auto& [objective, index] : run)
    text += objective->GetName().ToStdString() + "#" + std::to_string(index) + " ";
  return text;
}

// The choice needs a running game, so the checks sit in the per-frame callback: returning true
// waits for another call, false ends the run. Mismatches are collected as text and asserted after
// the game has ended.
TEST(ObjectiveSelection, PassesPercentagesAndPoolsWithASeededGenerator) {
  RestoreLifetimes restore;
  // Expected values follow from the rules, not from a particular draw: 50 percent of 3 primaries
  // is 1.5 and the table expects 2, so a fraction goes up. With percentage 0 an empty run is
  // expected, although two primaries are on offer.
  const SelectionCase cases[] = {
      {"two primaries of pass 1, a secondary, a primary of pass 2",
       {{"p1a", true, 1}, {"p1b", true, 1}, {"s1", false, 1}, {"p2", true, 2}},
       100.0f,
       {"p1a|p1b", "p1a|p1b", "s1", "p2"},
       {1, 2, 1, 3}},
      {"two random primaries: one per pass without primaries",
       {{"r1", true, 0}, {"r2", true, 0}},
       100.0f,
       {"r1|r2", "r1|r2"},
       {1, 2}},
      {"percentage 0: no primary of the pass, no random one for it",
       {{"p1a", true, 1}, {"p1b", true, 1}},
       0.0f,
       {},
       {}},
      {"percentage 50 of 3 primaries: 2",
       {{"p1a", true, 1}, {"p1b", true, 1}, {"p1c", true, 1}},
       50.0f,
       {"p1a|p1b|p1c", "p1a|p1b|p1c"},
       {1, 2}},
      {"nothing chosen yet: the pass's secondary comes from the random pool",
       {{"s1", false, 1}, {"s0", false, 0}},
       100.0f,
       {"s0"},
       {1}},
      {"nothing chosen and no random secondary: nothing",
       {{"s1", false, 1}},
       100.0f,
       {},
       {}},
  };
  std::vector<std::string> failures;
  std::vector<std::string> sameSeed;
  bool ran = false;
  auto make = [](const Spec& spec) {
    Objective* objective = MakeObjective(spec.name, Objective::KILL, spec.primary, spec.order);
    // The test holds its own reference to each objective, matched by a Release once the run has
    // been checked.
    objective->AddRef();
    return objective;
  };
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    if (ran) return false;
    // Waits until both the game and the objective plugin exist.
    if (!Game::Get() || !GetPluginByName("Objective")) return true;
    for (const SelectionCase& c : cases) {
      // Each case has to hold for all three seeds, which is why expected allows alternatives where
      // the draw decides.
      for (unsigned seed : {1u, 7u, 12345u}) {
        std::vector<Objective*> objectives;
        for (const Spec& spec : c.objectives) objectives.push_back(make(spec));
        // Seeded after the objectives are made and directly before the choice, so that nothing in
        // between can use up numbers of the sequence.
        std::srand(seed);
        const auto run = ObjectiveSystem::ChooseRun(objectives, c.percentage);
        // The size is compared first because the loop uses the run's position to index expected
        // and indices; with a different size it is skipped.
        bool ok = run.size() == c.expected.size();
        // Catches an objective chosen twice: the patterns "p1a|p1b", "p1a|p1b" alone would accept
        // p1a in both places.
        std::vector<Objective*> seen;
        for (size_t i = 0; ok && i < run.size(); ++i) {
          ok = Matches(c.expected[i], run[i].first->GetName().ToStdString()) && run[i].second == c.indices[i] &&
               std::find(seen.begin(), seen.end(), run[i].first) == seen.end();
          seen.push_back(run[i].first);
        }
        if (!ok) failures.push_back(std::string(c.name) + " (seed " + std::to_string(seed) + "): " + Describe(run));
        // Released after Describe, since the run refers to these same objects by plain pointers.
        for (Objective* objective : objectives) objective->Release();
      }
    }
    // The same seed gives the same run.
    std::vector<Objective*> four;
    // Four equal primaries of one pass, so that the draw alone decides their order.
    for (const char* name : {"a", "b", "c", "d"}) four.push_back(make({name, true, 1}));
    // The same seed twice on purpose: each turn seeds the generator again, and the two
    // descriptions are compared at the end.
    for (unsigned seed : {3u, 3u}) {
      std::srand(seed);
      sameSeed.push_back(Describe(ObjectiveSystem::ChooseRun(four, 100.0f)));
    }
    for (Objective* objective : four) objective->Release();
    ran = true;
    return false;
  });
  EXPECT_EQ(status, EXIT_CLEAN);
  // Without this check an empty failure list would also pass when the callback did not get as far
  // as the cases.
  ASSERT_TRUE(ran);
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
  ASSERT_EQ(sameSeed.size(), 2u);
  EXPECT_EQ(sameSeed[0], sameSeed[1]);
  // One '#' stands for one objective: at 100 percent all four are chosen, so the equality above
  // does not compare two empty runs.
  EXPECT_EQ(std::count(sameSeed[0].begin(), sameSeed[0].end(), '#'), 4);
}

// The program's registration installs the sender that puts the objectives'
// messages on the wire (a recorder in its place fails here): offline nothing
// goes out; hosting on loopback, a peer connected as a client gets the list
// (133) and an objective event (126, code 11) as they are packed.
TEST(ObjectiveMessagesService, TheProgramsSenderPutsTheMessagesOnTheWire) {
  using namespace Platform::Peer;
  // State kept across the callback's calls. The callback captures nothing and receives this struct
  // through its user pointer.
  struct Run {
    Peer client;
    CorvaneTest::PeerInbox inbox;
    CorvaneTest::WaitLimit wait{std::chrono::seconds(30)};
    int32_t phase = 0;
    bool programs = false, list = false, event = false;
    // Starts at 1, so the check for 0 fails unless phase 0 has really measured the sends.
    uint32_t offlineSends = 1;
    // The board's size before the client's row is sent; phase 2 waits for one more.
    size_t rows = 0;
  } run;
  ASSERT_TRUE(run.client.Startup(2, 0, "127.0.0.1"));
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Run& r = *static_cast<Run*>(user);
        NetworkManager* network = NetworkManager::Get();
        IObjectiveMessages* messages = GetObjectiveMessages();
        // Ends the run when a service is missing or the time limit has passed; the flags that are
        // still false then fail the checks below.
        if (!network || !messages || !r.wait.Waiting("the objectives' messages on the wire")) return false;
        // Pumped on each call, whatever the phase, so that the client's side goes on receiving
        // while the host waits for it.
        r.inbox.Pump({&r.client});
        if (r.phase == 0) {
          r.programs = dynamic_cast<ObjectiveMessages*>(messages) != nullptr;
          // Measured as a difference around the call, because the counter may already hold earlier
          // sends. This has to happen before StartServer, while the program is still offline.
          const uint32_t before = network->GetBitStreamSends();
          messages->SendActiveObjectives({5401});
          r.offlineSends = network->GetBitStreamSends() - before;
          network->BindAddress = "127.0.0.1";
          // Port 0 lets the system pick a free port; the client then connects to the one read back
          // with GetBoundPort.
          network->HostPort = 0;
          network->FacilitatorPort = 9;
          Address host;
          // The order matters: the bound port is asked for after the server has started, and the
          // client connects to the address built from it.
          if (!network->StartServer(false) || !Address::FromString("127.0.0.1", network->GetBoundPort(), &host) ||
              !r.client.Connect(host, network->Password, 8, 250))
            return false;
          r.phase = 1;
          return true;
        }
        if (r.phase == 1) {
          if (r.client.NumberOfConnections() != 1) return true;
          // Match traffic goes to the players on the board: the client joins it with its own row.
          GameMessages::BoardRow row;
          row.guid = r.client.GetMyGuid().value;
          row.name = "client";
          row.state = PlayerBoardRow::NOT_READY;
          const std::vector<uint8_t> bytes = GameMessages::Pack(row);
          // Taken before the row goes out, so that its arrival shows as growth by exactly one.
          r.rows = network->GetBoard().Size();
          if (!r.client.Send(bytes.data(), bytes.size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true)) return false;
          r.phase = 2;
          return true;
        }
        if (r.phase == 2) {
          // Sending earlier would miss the client, since match traffic goes by the board and its
          // row may still be on the way.
          if (network->GetBoard().Size() != r.rows + 1) return true;
          messages->SendActiveObjectives({5401, 5402});
          // The kind sits above bit 16 and the objective's id in the low 16 bits: 2 << 16 | 5401
          // is 136473. Kind 2 is "completed", as the next test checks.
          messages->SendObjectiveEvent(2u << 16 | 5401u);
          r.phase = 3;
          return true;
        }
        Packet packet;
        // Takes what has arrived under this id and compares whole packets, identifier included.
        // The "or" keeps a match found earlier when a different packet follows.
        while (r.inbox.Take(&r.client, ObjectiveMessages::ID_ACTIVE_OBJECTIVES, &packet))
          r.list = r.list || packet.data == ObjectiveMessages::PackActiveObjectives({5401, 5402});
        while (r.inbox.Take(&r.client, ObjectiveMessages::ID_GAME_EVENT, &packet))
          r.event = r.event || packet.data == ObjectiveMessages::PackObjectiveEvent(2u << 16 | 5401u, 0);
        // The two messages may arrive in different frames, so the run goes on until both have been
        // seen or the limit ends it.
        if (!r.list || !r.event) return true;
        network->Disconnect();
        return false;
      },
      &run, "-nogame");
  run.client.Shutdown();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(run.programs) << "the registration installs the networking's objectives' messages";
  EXPECT_EQ(run.offlineSends, 0u) << "offline nothing goes out";
  EXPECT_TRUE(run.list) << "message 133 reached the client";
  EXPECT_TRUE(run.event) << "game event 11 reached the client";
}

// The host's list and events, recorded as they would go out, apply on a client.
TEST(ObjectiveMessagesRun, TheHostsRecordedListAndEventsApplyOnAClient) {
  RestoreLifetimes restore;
  // Fixes the frame at 22222 microseconds; 0 after the run removes the setting again for the tests
  // that follow.
  Application::SetFixedFrameStep(1000000 / 45);
  enum Phase { WAITING, LOADING, DONE } phase = WAITING;
  Objective* first = nullptr;
  Objective* second = nullptr;
  std::vector<std::vector<uint8_t>> recorded;
  bool listApplied = false, enabledApplied = false, completedApplied = false;
  // Each flag is set from a negated Receive call, so true means the message was turned down.
  bool refusedPeer = true, refusedLong = true, refusedUnknown = true, refusedKind = true, refusedOnHost = true;
  bool lost = false;
  float countdown = 0.0f;
  CorvaneTest::WaitLimit wait;
  CorvaneTest::RecordingObjectiveMessages recorder;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    if (!wait.Waiting("the objectives' phases")) return false;
    // The objectives are made once and join the scene in a later frame; the steps below wait for
    // both.
    if (phase == WAITING) {
      first = MakeObjective("objNetFirst", Objective::KILL, true, 1, 7201, true);
      second = MakeObjective("objNetSecond", Objective::KILL, true, 2, 7202, true);
      phase = LOADING;
      return true;
    }
    if (!first->IsInScene() || !second->IsInScene()) return true;
    auto* network = dynamic_cast<NetworkManager*>(GetPluginNodeByName("NetworkManager"));
    ObjectiveSystem* system = ObjectiveSystem::Get();
    CorvaneTest::RecordingObjectiveMessages* messages = &recorder;
    if (!network || !system) return false;
    recorder.Attach();
    // The host: an online game's run, the first objective switched on and completed.
    SetOthersAside({first, second});
    SetProperty(Variant(int32_t(1)), game, "GameType");
    network->SetRole(true, false);
    // Drops what was sent before, so that the list is entry 0, the enabling entry 1 and the
    // completion entry 2, in the order of the three calls that follow.
    messages->sent.clear();
    system->Restart();
    first->SetEnabled(true);
    first->SetCompleted(true);
    recorded = messages->sent;
    // Tried while the role is still host: the same bytes are accepted further down, so the role
    // makes the difference.
    refusedOnHost = !messages->ReceiveActiveObjectives(0, recorded[0].data(), recorded[0].size());
    // The client: back at the start, then the host's bytes.
    network->SetRole(false, true);
    first->Restart();
    second->Restart();
    system->SetActiveObjectives({});
    listApplied = messages->ReceiveActiveObjectives(0, recorded[0].data(), recorded[0].size()) &&
                  system->GetRunList() == std::vector<Objective*>{first, second};
    // Sender 2 is refused and sender 0 accepted with identical bytes, so the refusal depends on
    // the sender. It comes first, while the event has not been applied yet.
    refusedPeer = !messages->ReceiveObjectiveEvent(2, recorded[1].data(), recorded[1].size());
    enabledApplied = messages->ReceiveObjectiveEvent(0, recorded[1].data(), recorded[1].size()) && first->IsEnabled();
    completedApplied = messages->ReceiveObjectiveEvent(0, recorded[2].data(), recorded[2].size()) &&
                       first->IsCompleted() && first->IsEnded();
    // Known ids only, one more than the objectives registered (the scene's own count too).
    const std::vector<int32_t> tooMany(system->GetObjectiveCount() + 1, 7201);
    const std::vector<uint8_t> longList = ObjectiveMessages::PackActiveObjectives(tooMany);
    refusedLong = !messages->ReceiveActiveObjectives(0, longList.data(), longList.size());
    const std::vector<uint8_t> unknown = ObjectiveMessages::PackActiveObjectives({7299});
    refusedUnknown = !messages->ReceiveActiveObjectives(0, unknown.data(), unknown.size());
    // Kind 9 with a registered id, so that the kind is what gets refused.
    const std::vector<uint8_t> kind = ObjectiveMessages::PackObjectiveEvent(9u << 16 | 7201u, 0);
    refusedKind = !messages->ReceiveObjectiveEvent(0, kind.data(), kind.size());
    // Kind 5 carries id 0, since losing concerns the mission and not one objective.
    const std::vector<uint8_t> lose = ObjectiveMessages::PackObjectiveEvent(5u << 16, 0);
    messages->ReceiveObjectiveEvent(0, lose.data(), lose.size());
    lost = system->IsMissionLost() && !system->IsMissionWon();
    // Read in the same callback as the event, before another frame can run it down.
    countdown = system->GetEndCountdown();
    // Role and game type go back to offline before the game shuts down.
    network->SetRole(false, false);
    SetProperty(Variant(int32_t(0)), game, "GameType");
    phase = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(phase, DONE);
  // The entries below are read by index, so a shorter recording has to stop the test here.
  ASSERT_GE(recorded.size(), 3u);
  EXPECT_EQ(recorded[0], ObjectiveMessages::PackActiveObjectives({7201, 7202}));
  EXPECT_EQ(recorded[1], ObjectiveMessages::PackObjectiveEvent(1u << 16 | 7201u, 0)) << "enabled";
  EXPECT_EQ(recorded[2], ObjectiveMessages::PackObjectiveEvent(2u << 16 | 7201u, 0)) << "completed";
  EXPECT_TRUE(refusedOnHost) << "the host takes no list from a peer";
  EXPECT_TRUE(listApplied);
  EXPECT_TRUE(refusedPeer) << "only the host's events";
  EXPECT_TRUE(enabledApplied);
  EXPECT_TRUE(completedApplied);
  EXPECT_TRUE(refusedLong) << "more ids than objectives";
  EXPECT_TRUE(refusedUnknown);
  EXPECT_TRUE(refusedKind);
  EXPECT_TRUE(lost);
  EXPECT_FLOAT_EQ(countdown, ObjectiveSystem::CLIENT_END_COUNTDOWN);
}

}  // namespace
