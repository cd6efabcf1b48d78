// The player board and the game events as a network manager takes them from
// packets: rows (131) on a client and on the host, the senders' rules, the
// ready states, the loads, character cycling and the removal of a player.
#include "game/net/PlayerBoard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "MatchPackets.h"
#include "host/Waits.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"

using namespace Platform::Peer;
namespace Msg = GameMessages;

namespace {

// A made-up host GUID that no live peer answers to. It stays apart from the small GUIDs the tests
// give other rows, and it uses the upper 32 bits as well as the lower.
constexpr uint64_t kBoardHost = 0x1000000000000001ull;

// The defaults form a row that is accepted as it stands: state 1 is not ready, and team 1 is also
// the host's own team. The variation keeps the message's default.
Msg::BoardRow BoardRowOf(uint64_t guid, const char* name, uint32_t state = 1, uint8_t character = 4) {
  Msg::BoardRow row;
  row.guid = guid;
  row.name = name;
  row.state = state;
  row.character = character;
  row.team = 1;
  return row;
}

// Codes used in these tests: 0 ready, 1 not ready, 2 loaded, 3 start, 6 cycle the character, 8
// player left, 9 end mission. What first and second hold depends on the code.
std::vector<uint8_t> EventOf(uint32_t code, uint32_t first, uint32_t second) {
  Msg::GameEvent e;
  e.code = code;
  e.first = first;
  e.second = second;
  return Msg::Pack(e);
}

// Splits the GUID over the two 32-bit fields, low half first. kBoardHost would give first = 1 and
// second = 0x10000000.
std::vector<uint8_t> GuidEvent(uint32_t code, uint64_t guid) {
  return EventOf(code, static_cast<uint32_t>(guid), static_cast<uint32_t>(guid >> 32));
}

// A network manager on loopback with no facilitator listening, as a client of
// kBoardHost or as the host.
struct BoardFixture : ::testing::Test {
  NetworkManager* manager = nullptr;
  void SetUp() override {
    manager = new NetworkManager();
    manager->BindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so a second manager in the same test cannot collide
    // with this one.
    manager->HostPort = 0;
    manager->FacilitatorPort = 9;
    manager->ConnectAttempts = 1;
    manager->SetLocalName("Ana");
  }
  // RemovingAPlayer has already disconnected by the time this runs, so Disconnect has to bear a
  // second call.
  void TearDown() override {
    manager->Disconnect();
    delete manager;
  }
  // No connection is made here. The role and the host's GUID are set by hand, so packets handed to
  // Take under kBoardHost count as the host's.
  void StartClient() {
    ASSERT_TRUE(manager->StartClient(0));
    manager->SetRole(false, true);
    manager->SetHostGuid(Guid{kBoardHost, 0xFFFF});
  }
  uint64_t Own() const { return manager->GetMyGuid().value; }
  // Hands the packet straight to the manager as if it came from sender, with no connection needed.
  // The tests read the result as "not refused": an event with an unknown code also gives true.
  bool Take(uint64_t sender, const std::vector<uint8_t>& bytes) { return CorvaneTest::TakePacket(manager, sender, bytes); }
  bool HasEvent(int32_t code) const { return CorvaneTest::HasGameEvent(manager, code); }
};

}  // namespace

TEST(PlayerBoardRows, TheConstructorAndTheCap) {
  PlayerBoardRow row;
  EXPECT_EQ(row.state, 0);
  EXPECT_EQ(row.ping, -1);
  EXPECT_EQ(row.character, 0);
  EXPECT_EQ(row.platformId, 0u);
  PlayerBoard board;
  // GUIDs 1 to 4 fill the board and 5 must get a null pointer.
  for (uint64_t g = 1; g <= 5; ++g) {
    PlayerBoardRow r;
    r.guid = g;
    EXPECT_EQ(board.Add(r) != nullptr, g <= 4) << g;
  }
  EXPECT_EQ(board.Size(), 4u);
  PlayerBoardRow again;
  again.guid = 2;
  // Revisions are compared only for being equal or different, so the tests do not depend on how
  // far one change moves the number.
  uint32_t revision = board.GetRevision();
  EXPECT_TRUE(board.Remove(2));
  EXPECT_NE(board.GetRevision(), revision) << "a removed row changes the board";
  revision = board.GetRevision();
  EXPECT_FALSE(board.Remove(2));
  EXPECT_EQ(board.GetRevision(), revision) << "nothing removed, nothing changed";
  // Removing 2 left three rows, so there is room again. The new row goes to the end and the order
  // becomes 1, 3, 4, 2.
  EXPECT_NE(board.Add(again), nullptr);
  EXPECT_EQ(board.Add(again), nullptr) << "one row per GUID";
  EXPECT_EQ(board.Rows().back().guid, 2u) << "rows keep the order they came in";
  EXPECT_FALSE(board.AllLoaded());
  board.SetAllStates(PlayerBoardRow::LOADED);
  EXPECT_TRUE(board.AllLoaded());
  EXPECT_FALSE(PlayerBoard().AllLoaded()) << "an empty board has nothing loaded";
}

TEST_F(BoardFixture, AClientsBoardFromTheHostsRows) {
  StartClient();
  ASSERT_EQ(manager->GetBoard().Size(), 0u) << "the own row comes with the accepted connection";
  struct Case {
    const char* what;
    uint64_t sender;
    Msg::BoardRow row;
    bool applied;
    size_t rows;
  };
  // The three bad rows reuse GUID 11, which is on the board by then, so the limit of four rows
  // cannot be what refuses them. Had one been applied, its name would have replaced "Bob", which
  // is checked after the loop.
  Msg::BoardRow badState = BoardRowOf(11, "Bad"), badCharacter = BoardRowOf(11, "Bad"), badVariation = BoardRowOf(11, "Bad");
  // Each row breaks one field only. State 4 and character 4 are both accepted in this test, so 5
  // is the first value past the range.
  badState.state = 5;
  badCharacter.character = 5;
  badVariation.variation = 3;
  const Case cases[] = {
      {"the host's row", kBoardHost, BoardRowOf(kBoardHost, "Host", 2), true, 1},
      {"a second row", kBoardHost, BoardRowOf(11, "Bo"), true, 2},
      {"a row again, renamed", kBoardHost, BoardRowOf(11, "Bob"), true, 2},
      {"a third row", kBoardHost, BoardRowOf(12, "Cy"), true, 3},
      {"from another peer than the host", 12, BoardRowOf(12, "Cy", 2), false, 3},
      {"a fourth row", kBoardHost, BoardRowOf(13, "Di"), true, 4},
      {"a fifth row", kBoardHost, BoardRowOf(14, "Ed"), false, 4},
      {"state 5", kBoardHost, badState, false, 4},
      {"character 5", kBoardHost, badCharacter, false, 4},
      {"variation 3", kBoardHost, badVariation, false, 4},
  };
  // The cases share one board and build on each other, so their order matters: the fifth row is
  // refused because four are already held.
  for (const Case& c : cases) {
    const uint32_t revision = manager->GetBoard().GetRevision();
    EXPECT_EQ(Take(c.sender, Msg::Pack(c.row)), c.applied) << c.what;
    EXPECT_EQ(manager->GetBoard().Size(), c.rows) << c.what;
    // The size alone would miss the renamed row, which leaves two rows on the board; the revision
    // must still move for it, and must stay put for each refused row.
    EXPECT_EQ(manager->GetBoard().GetRevision() != revision, c.applied) << c.what << ": the board's revision";
  }
  ASSERT_NE(manager->FindPlayerByGUID(11), nullptr);
  EXPECT_EQ(manager->FindPlayerByGUID(11)->name, "Bob");
  EXPECT_EQ(manager->FindPlayerByGUID(14), nullptr);
  // The host's loading states reach the client's rows through its rows only:
  // a relayed "loaded" changes no row on a client.
  Take(kBoardHost, Msg::Pack(BoardRowOf(12, "Cy", 3)));
  // The event is accepted because the host sent it, yet row 12 stays at 3 (loading). It becomes 4
  // only when the host's next row packet says so.
  EXPECT_TRUE(Take(kBoardHost, EventOf(2, 0, 0)));
  EXPECT_EQ(manager->FindPlayerByGUID(12)->state, 3);
  Take(kBoardHost, Msg::Pack(BoardRowOf(12, "Cy", 4)));
  EXPECT_EQ(manager->FindPlayerByGUID(12)->state, 4);
}

TEST_F(BoardFixture, TheHostsRowsAndTheSendersRules) {
  ASSERT_TRUE(manager->StartServer(false));
  // A host has its own row as soon as the server starts, while a client waits for its connection
  // to be accepted.
  ASSERT_EQ(manager->GetBoard().Size(), 1u);
  const PlayerBoardRow& own = manager->GetBoard().Row(0);
  EXPECT_EQ(own.guid, Own());
  EXPECT_EQ(own.name, "Ana");
  EXPECT_EQ(own.state, PlayerBoardRow::READY);
  EXPECT_EQ(own.character, PlayerBoardRow::NO_CHARACTER);
  EXPECT_EQ(own.team, 1);

  constexpr uint64_t kBo = 21, kCy = 22;
  struct Case {
    const char* what;
    uint64_t sender;
    // The packets are packed beforehand so that rows and events can share one table.
    std::vector<uint8_t> bytes;
    bool applied;
  };
  const Case cases[] = {
      {"a client's own row", kBo, Msg::Pack(BoardRowOf(kBo, "Bo")), true},
      {"another's row from a client", kBo, Msg::Pack(BoardRowOf(kCy, "Cy")), false},
      {"Cy's own row", kCy, Msg::Pack(BoardRowOf(kCy, "Cy")), true},
      {"ready for its own row", kBo, GuidEvent(0, kBo), true},
      {"ready for another's row", kBo, GuidEvent(0, kCy), false},
      {"start from a client", kBo, EventOf(3, 0, 0), false},
      {"end mission from a client", kBo, EventOf(9, 0, 0), false},
      {"player left from a client", kBo, GuidEvent(8, kCy), false},
      {"an unknown code", kBo, EventOf(40, 1, 2), true},
  };
  // Cy's row is added before Bo tries to ready it, so that refusal is about the sender and not
  // about a missing row.
  for (const Case& c : cases) EXPECT_EQ(Take(c.sender, c.bytes), c.applied) << c.what;
  EXPECT_EQ(manager->FindPlayerByGUID(kBo)->state, PlayerBoardRow::READY);
  EXPECT_EQ(manager->FindPlayerByGUID(kCy)->state, PlayerBoardRow::NOT_READY);
  // The host, Bo and Cy: the refused "player left" took nobody off the board.
  EXPECT_EQ(manager->GetBoard().Size(), 3u);

  // Ready and not ready move only rows in state 1 or 2.
  struct ReadyCase {
    int32_t before;
    uint32_t code;
    int32_t after;
  };
  // Read as state before, event code, state after. Ready turns 1 into 2 and not ready turns 2 into
  // 1, while a loading (3) or loaded (4) row ignores both.
  const ReadyCase ready[] = {{1, 0, 2}, {2, 1, 1}, {3, 0, 3}, {4, 1, 4}};
  for (const ReadyCase& r : ready) {
    manager->FindPlayerByGUID(kCy)->state = r.before;
    // Read after the state is set by hand and just before the packet, so the difference counts
    // only what the packet caused.
    const uint32_t sends = manager->GetBoardRowSends();
    Take(kCy, GuidEvent(r.code, kCy));
    EXPECT_EQ(manager->FindPlayerByGUID(kCy)->state, r.after) << r.before << " " << r.code;
    EXPECT_EQ(manager->GetBoardRowSends() - sends, r.before == r.after ? 0u : 1u) << "a row that changes goes out";
  }

  // "Loaded" marks the sender's own row, loading rows only.
  manager->FindPlayerByGUID(kBo)->state = PlayerBoardRow::LOADING;
  // Both clients send the same event, and it carries no GUID, so the host can tell whose row is
  // meant only by the sender. Cy's row is not loading and must stay ready.
  manager->FindPlayerByGUID(kCy)->state = PlayerBoardRow::READY;
  Take(kBo, EventOf(2, 0, 0));
  Take(kCy, EventOf(2, 0, 0));
  EXPECT_EQ(manager->FindPlayerByGUID(kBo)->state, PlayerBoardRow::LOADED);
  EXPECT_EQ(manager->FindPlayerByGUID(kCy)->state, PlayerBoardRow::READY);
  EXPECT_EQ(manager->FindLocalPlayerRow()->state, PlayerBoardRow::READY) << "never the host's own row";

  // A fifth row is refused on the host too.
  Take(23, Msg::Pack(BoardRowOf(23, "Di")));
  // The host, Bo, Cy and Di make four, so the next newcomer finds the board full.
  EXPECT_EQ(manager->GetBoard().Size(), 4u);
  EXPECT_FALSE(Take(24, Msg::Pack(BoardRowOf(24, "Ed"))));
  EXPECT_EQ(manager->GetBoard().Size(), 4u);
}

// A client's own row can cross the host's answer to its cycling (a ready
// toggle sent before the new character came back): the host keeps what it
// decides and sends the row back when the client's differed.
TEST_F(BoardFixture, AClientsStaleRowKeepsTheHostsCharacterAndState) {
  ASSERT_TRUE(manager->StartServer(false));
  constexpr uint64_t kBo = 41;
  // The row has to exist first, since the cases below are about a client's packet meeting a row
  // the host already holds.
  ASSERT_TRUE(Take(kBo, Msg::Pack(BoardRowOf(kBo, "Bo"))));
  struct Case {
    const char* what;
    int32_t before;  // the host's state of the row
    Msg::BoardRow row;
    int32_t state;
    bool sentBack;
  };
  // Both carry character 2, the one the host holds in each case, so a row sent back for otherTeam
  // is due to its team alone.
  Msg::BoardRow otherTeam = BoardRowOf(kBo, "Bo", 1, 2), renamed = BoardRowOf(kBo, "Bob", 1, 2);
  otherTeam.team = 2;
  const Case cases[] = {
      {"ready with the character from before its cycle", 1, BoardRowOf(kBo, "Bo", 2, 4), 2, true},
      {"ready with the host's character", 1, BoardRowOf(kBo, "Bo", 2, 2), 2, false},
      {"not ready again, renamed", 2, renamed, 1, false},
      {"another team", 1, otherTeam, 1, true},
      {"ready once the match loads", 3, BoardRowOf(kBo, "Bo", 2, 2), 3, true},
      {"loaded from the client", 1, BoardRowOf(kBo, "Bo", 4, 2), 1, true},
  };
  // In the first case the host holds state 1 and character 2 and the packet says 2 and 4: ready is
  // taken, the character stays 2, and the row goes back because 4 was not accepted. In the fifth
  // the host is at 3, so the client's 2 is ignored and the row goes back for its state.
  for (const Case& c : cases) {
    // The reference stays on the board's own row across Take, so the checks below see what the
    // host kept.
    PlayerBoardRow& row = *manager->FindPlayerByGUID(kBo);
    // Every case starts from the same character, team and variation; only the state differs, as
    // the case asks.
    row.character = 2;
    row.team = 1;
    row.variation = 0;
    row.state = c.before;
    const uint32_t sends = manager->GetBoardRowSends();
    EXPECT_TRUE(Take(kBo, Msg::Pack(c.row))) << c.what;
    EXPECT_EQ(row.character, 2) << c.what;
    EXPECT_EQ(row.team, 1) << c.what;
    EXPECT_EQ(row.state, c.state) << c.what;
    // The name is the client's to decide and is taken even from a packet whose character, team or
    // state is not.
    EXPECT_EQ(row.name, c.row.name) << c.what;
    EXPECT_EQ(manager->GetBoardRowSends() - sends, c.sentBack ? 1u : 0u) << c.what;
  }
}

TEST_F(BoardFixture, CharacterCyclingSkipsTakenCharacters) {
  ASSERT_TRUE(manager->StartServer(false));
  constexpr uint64_t kBo = 31;
  Take(kBo, Msg::Pack(BoardRowOf(kBo, "Bo", 1, 0)));
  PlayerBoardRow& own = *manager->FindLocalPlayerRow();
  struct Case {
    uint8_t from;
    bool next;
    uint8_t to;
  };
  // Bo has character 0, on the same team.
  const Case cases[] = {{4, true, 1}, {1, false, 4}, {4, false, 3}, {3, true, 4}, {2, false, 1}};
  // Characters run from 0 to 4 and wrap at both ends. From 4, next reaches 0, which Bo has, and
  // goes on to 1; from 1, previous skips 0 and wraps to 4.
  for (const Case& c : cases) {
    own.character = c.from;
    manager->CycleRowCharacter(own, c.next);
    EXPECT_EQ(own.character, c.to) << int(c.from) << (c.next ? " next" : " previous");
  }
  // A client's cycle request (6) moves its own row on the host.
  manager->FindPlayerByGUID(kBo)->character = 4;
  own.character = 1;
  // With first = 1 the request steps forward. Bo goes from 4 to 0, which is free now that the host
  // has 1; the second request passes over 1 and ends at 2.
  EXPECT_TRUE(Take(kBo, EventOf(6, 1, 0)));
  EXPECT_EQ(manager->FindPlayerByGUID(kBo)->character, 0);
  EXPECT_TRUE(Take(kBo, EventOf(6, 1, 0)));
  EXPECT_EQ(manager->FindPlayerByGUID(kBo)->character, 2) << "1 is the host's";
}

TEST_F(BoardFixture, RemovingAPlayer) {
  ASSERT_TRUE(manager->StartServer(false));
  constexpr uint64_t kBo = 41;
  Take(kBo, Msg::Pack(BoardRowOf(kBo, "Bo")));
  // Lets info lines through for the rest of the test, as the capture below counts them.
  Corvane::Test::ScopedLogThreshold info(Corvane::LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  // A GUID not on the board: nothing changes and nothing goes out.
  manager->RemoveClient(99);
  // Checked before Bo is removed, so that the event found afterwards can only come from his
  // removal.
  EXPECT_FALSE(HasEvent(8));
  EXPECT_EQ(manager->GetBoard().Size(), 2u);
  manager->RemoveClient(kBo);
  EXPECT_TRUE(HasEvent(8));
  EXPECT_EQ(manager->GetBoard().Size(), 1u);
  // The log writes the GUID in hexadecimal: 41 is 0x29.
  EXPECT_EQ(log.CountContaining("RemoveClient [29]"), 1u);
  // The capture was already running for GUID 99, so a single line also shows that the unknown
  // player caused no send.
  EXPECT_EQ(log.CountContaining("sending player disconnection"), 1u);
  // A client's loss of a host it was never connected to does nothing.
  manager->Disconnect();
  // Read after Disconnect, so only a popup raised by the packet below could make a difference.
  const std::string popup = manager->GetLastPopup();
  Packet gone = CorvaneTest::PacketFrom(kBoardHost, {ID_DISCONNECTION_NOTIFICATION});
  manager->HandlePacket(gone);
  EXPECT_EQ(manager->GetLastPopup(), popup);
}

TEST_F(BoardFixture, AClientsOwnRowOnItsAcceptedConnection) {
  // A real host: the client's row is made on 16 and reaches the host's board.
  NetworkManager host;
  host.BindAddress = "127.0.0.1";
  host.HostPort = 0;
  host.FacilitatorPort = 9;
  host.ConnectAttempts = 1;
  host.SetLocalName("Host");
  ASSERT_TRUE(host.StartServer(false));
  ASSERT_TRUE(manager->StartClient(0));
  Address to;
  Address::FromString("127.0.0.1", host.GetBoundPort(), &to);
  ASSERT_TRUE(manager->GetPeer()->Connect(to, host.Password, 4, 250));
  // One limit of 20 seconds covers both waits in this test.
  CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
  // Joining takes packets in both directions, so both managers are updated in turn on this one
  // thread.
  while (host.GetBoard().Size() < 2 || manager->GetBoard().Size() < 2) {
    ASSERT_TRUE(wait.Waiting("both boards with both rows"));
    host.Update();
    manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const PlayerBoardRow* mine = manager->FindLocalPlayerRow();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->state, PlayerBoardRow::NOT_READY);
  EXPECT_EQ(mine->team, 1) << "co-operative mode";
  // The order of the two rows is not taken for granted: this picks whichever row is not the
  // client's own.
  EXPECT_EQ(manager->GetBoard().Row(manager->GetBoard().Row(0).guid == Own() ? 1 : 0).name, "Host");
  // Ends the test here if the row is missing, since the lines below dereference the pointer
  // without asking again.
  ASSERT_NE(host.FindPlayerByGUID(Own()), nullptr);
  EXPECT_EQ(host.FindPlayerByGUID(Own())->name, "Ana");
  // Ready through the row: the host's copy follows.
  manager->SetReady(true);
  while (host.FindPlayerByGUID(Own())->state != PlayerBoardRow::READY) {
    ASSERT_TRUE(wait.Waiting("the client's ready row on the host"));
    host.Update();
    manager->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A board that does not change sends no rows.
  const uint32_t sends = host.GetBoardRowSends();
  // Sending the board on every update, changed or not, would show up here as a higher count.
  for (int i = 0; i < 50; ++i) {
    host.Update();
    manager->Update();
  }
  EXPECT_EQ(host.GetBoardRowSends(), sends);
  // The fixture disconnects only its own manager.
  host.Disconnect();
}

TEST_F(BoardFixture, ANewcomerGetsTheBoardAndTheOthersOnlyItsRow) {
  // A real host and two clients joining one after the other.
  NetworkManager host, late;
  for (NetworkManager* m : {&host, &late}) {
    m->BindAddress = "127.0.0.1";
    m->HostPort = 0;
    m->FacilitatorPort = 9;
    m->ConnectAttempts = 1;
  }
  host.SetLocalName("Host");
  late.SetLocalName("Cy");
  ASSERT_TRUE(host.StartServer(false));
  ASSERT_TRUE(manager->StartClient(0));
  // The late client is started now but connects only further down; until then it is merely updated
  // along with the others.
  ASSERT_TRUE(late.StartClient(0));
  Address to;
  Address::FromString("127.0.0.1", host.GetBoundPort(), &to);
  CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
  // Gives false when time runs out instead of asserting, because a fatal assertion cannot be used
  // in a function that returns a value. The callers wrap it in ASSERT_TRUE, and all waits draw on
  // the same 20 seconds.
  auto RunUntil = [&](const char* what, const std::function<bool()>& done) {
    while (!done()) {
      if (!wait.Waiting(what)) return false;
      for (NetworkManager* m : {&host, manager, &late}) m->Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  };
  // Counts the row packets among everything the manager has received so far, so callers compare
  // two readings. The check for empty packets must come before the look at the first byte.
  auto Rows131 = [](const NetworkManager& m) {
    size_t rows = 0;
    for (const std::vector<uint8_t>& bytes : m.GetReceived()) rows += !bytes.empty() && bytes[0] == Msg::ID_PLAYER_BOARD_ROW;
    return rows;
  };
  ASSERT_TRUE(manager->GetPeer()->Connect(to, host.Password, 4, 250));
  ASSERT_TRUE(RunUntil("the first client on both boards",
                       [&] { return host.GetBoard().Size() == 2 && manager->GetBoard().Size() == 2; }));
  // Whatever the first join still sends is delivered first.
  for (int i = 0; i < 50; ++i)
    for (NetworkManager* m : {&host, manager, &late}) m->Update();
  // Taken only after the extra updates above; a row still under way from the first join would
  // otherwise be counted as the newcomer's.
  const size_t before = Rows131(*manager);
  ASSERT_TRUE(late.GetPeer()->Connect(to, host.Password, 4, 250));
  ASSERT_TRUE(RunUntil("three rows on every board", [&] {
    return host.GetBoard().Size() == 3 && manager->GetBoard().Size() == 3 && late.GetBoard().Size() == 3;
  }));
  // Full boards do not show that nothing more is coming, so further updates give repeated rows
  // time to arrive before they are counted.
  for (int i = 0; i < 50; ++i)
    for (NetworkManager* m : {&host, manager, &late}) m->Update();
  // The newcomer holds every row; the first client heard the newcomer's row only.
  for (const char* name : {"Host", "Ana", "Cy"}) {
    bool found = false;
    for (const PlayerBoardRow& row : late.GetBoard().Rows()) found = found || row.name == name;
    EXPECT_TRUE(found) << name << " on the newcomer's board";
  }
  ASSERT_NE(manager->FindPlayerByGUID(late.GetMyGuid().value), nullptr);
  EXPECT_EQ(manager->FindPlayerByGUID(late.GetMyGuid().value)->name, "Cy");
  // Sending the whole board to everyone would bring three rows here, Host, Ana and Cy, instead of
  // one.
  EXPECT_EQ(Rows131(*manager) - before, 1u) << "the rows the first client already held came again";
  late.Disconnect();
  host.Disconnect();
}
