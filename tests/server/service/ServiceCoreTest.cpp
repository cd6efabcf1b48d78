// The service's handlers on an in-memory database: identity, friends,
// lobbies and their keys, invitations, the voice relay, stats and
// leaderboards, and the refusal of malformed requests.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"
#include "server/service/ServiceSettings.h"
#include "server/service/Sha256.h"

namespace PS = Platform::Services;
using Service::Core;

namespace {

// The core under test is built for this application id, and a hello must carry the same number.
// The older-database test writes 480 straight into its SQL, so that row matches a lookup with kApp
// just as long as the two agree.
constexpr uint32_t kApp = 480;

// g_Lines and g_Levels run in parallel, one entry in each per log call. A test that reads
// g_Levels[0] next to g_Lines[0] has to clear both first; clearing g_Lines alone shifts the two
// against each other.
std::vector<std::string> g_Lines;
std::vector<int> g_Levels;
// SetLogSink is handed a plain function pointer, which carries no fixture, so the lines go to
// globals. The text is copied into a string and need not outlive the call.
void KeepLine(int level, const char* text) {
  g_Lines.push_back(text);
  g_Levels.push_back(level);
}

// Runs the core without a network. The test picks connection numbers itself; Feed hands a request
// to the core and files what comes out by receiving connection, and Take and Refused remove
// packets from there. The helpers built on them do one full request and reply each. The database
// is declared before the core, so the core is destroyed first.
struct CoreFixture : ::testing::Test {
  Service::Database database;
  std::unique_ptr<Core> core;
  // Packets per receiving connection, oldest first. They stay until taken, so a packet a test
  // leaves unread can still answer a later Take of the same op.
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> inbox;
  std::map<uint64_t, uint64_t> users;  // connection -> user
  // Raised before use, so the first request carries number 1. Number 0 is refused as malformed, as
  // the malformed requests test checks.
  uint32_t seq = 0;

  // The sink is set before the core exists, so lines logged while it is built are kept too. An
  // in-memory database starts empty, which gives each test its own users, lobbies and boards. If
  // an ASSERT fails here, gtest skips the test body.
  void SetUp() override {
    g_Lines.clear();
    g_Levels.clear();
    Service::SetLogSink(&KeepLine);
    ASSERT_TRUE(database.Open(":memory:"));
    core = std::make_unique<Core>(database, kApp, 7);
  }
  // Runs before the fixture's members are destroyed, so what the core or the database may log on
  // the way out does not reach KeepLine.
  void TearDown() override { Service::SetLogSink(nullptr); }

  // One request can answer several connections: a lobby change, for instance, is also sent to its
  // members. Each packet goes to the inbox of the connection it is addressed to, not to that of
  // the sender.
  void Feed(uint64_t connection, const std::vector<uint8_t>& bytes) {
    std::vector<Core::Outgoing> out;
    core->OnRequest(connection, bytes.data(), bytes.size(), out);
    for (Core::Outgoing& o : out) inbox[o.connection].push_back(std::move(o.bytes));
  }
  // Returns a writer with the header filled in; callers chain the fields on and end with Take.
  // Each call uses up a request number, even if the core then refuses the request.
  PS::Writer Request(uint8_t op) { return PS::Writer(PS::KIND_REQUEST, op, ++seq); }
  // The next packet of op for connection (removed), or empty.
  std::vector<uint8_t> Take(uint64_t connection, uint8_t op) {
    // Indexing the map makes an empty list for a connection that was sent nothing, so such a
    // connection needs no special case.
    auto& list = inbox[connection];
    // Searches from the front, so the oldest matching packet comes out first. The op is the
    // header's second byte, hence the size check before it is read.
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->size() >= 2 && (*it)[1] == op) {
        // The bytes are moved out before the erase, which destroys the element and makes the
        // iterator invalid.
        std::vector<uint8_t> bytes = std::move(*it);
        list.erase(it);
        return bytes;
      }
    // An empty result means nothing came. Callers that parse it fail at the header and return 0 or
    // an empty list, so they need no separate check.
    return {};
  }
  // Hello as name with the secret its first hello was given, as a game keeps it.
  uint64_t Connect(uint64_t connection, const std::string& name) {
    // The address text is the host, a bar and a number. Log lines are later searched for it, and
    // the cap on new nicknames counts the connections made here as one address although the number
    // after the bar differs.
    core->OnConnect(connection, "127.0.0.1|" + std::to_string(connection));
    // The first use of a name makes an empty entry, and the hello then carries no secret. A
    // std::map reference stays valid when other names are added, so it can be written to further
    // down.
    std::vector<uint8_t>& secret = secrets[name];
    PS::Writer hello = Request(PS::OP_HELLO);
    hello.U32(kApp).Str(name);
    if (!secret.empty()) hello.Bytes(secret.data(), secret.size());
    Feed(connection, hello.Take());
    const std::vector<uint8_t> reply = Take(connection, PS::OP_HELLO);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0, friends = 0;
    uint64_t user = 0;
    std::string named;
    // A refused hello brings an error packet instead of a hello reply. Take then gives nothing,
    // the header read fails and 0 is returned, while the error stays in the inbox for Refused to
    // find.
    if (!r.Head(&head) || !r.U8(&result) || !r.U64(&user) || result != PS::RESULT_OK) return 0;
    EXPECT_TRUE(r.Str(&named) && r.U8(&friends));
    // The friends are read just to get past them: the issued secret lies behind the list, and the
    // reader can reach it by no other way than entry by entry.
    for (uint8_t i = 0; i < friends; ++i) {
      uint64_t id = 0;
      std::string friendName;
      EXPECT_TRUE(r.U64(&id) && r.Str(&friendName));
    }
    std::vector<uint8_t> issued;
    EXPECT_TRUE(r.Bytes(&issued, PS::SECRET_SIZE) && r.AtEnd());
    // A reply with no secret leaves the one already kept. Overwriting it with the empty bytes
    // would make the next hello under this name go out without a secret.
    if (!issued.empty()) secret = issued;
    // Filled after a successful hello alone, and kept when the connection drops. Tests use that to
    // address a user who has gone offline.
    users[connection] = user;
    return user;
  }
  // Keyed by nickname and not by connection, so a user who comes back on another connection still
  // presents the right secret. It also means the second hello of a name that is already online is
  // refused for being online, not for a missing secret.
  std::map<std::string, std::vector<uint8_t>> secrets;
  // Asks for a lobby of four places, the number the tests on full lobbies count on. Gives 0 both
  // for a refusal and for a reply that cannot be read.
  uint64_t CreateLobby(uint64_t connection, uint8_t type) {
    Feed(connection, Request(PS::OP_CREATE_LOBBY).U8(type).U8(4).Take());
    const std::vector<uint8_t> reply = Take(connection, PS::OP_CREATE_LOBBY);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    uint64_t lobby = 0;
    if (!r.Head(&head) || !r.U8(&result) || !r.U64(&lobby)) return 0;
    return result == PS::RESULT_OK ? lobby : 0;
  }
  // The join reply has no result byte: after the header come the lobby id and a 32-bit response
  // code. A refusal to enter is therefore a normal reply with its own code, and 0 here means no
  // readable reply came.
  uint32_t Join(uint64_t connection, uint64_t lobby) {
    Feed(connection, Request(PS::OP_JOIN_LOBBY).U64(lobby).Take());
    const std::vector<uint8_t> reply = Take(connection, PS::OP_JOIN_LOBBY);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint64_t id = 0;
    uint32_t response = 0;
    if (!r.Head(&head) || !r.U64(&id) || !r.U32(&response)) return 0;
    return response;
  }
  // The list as this connection would see it at this moment. An unreadable reply gives an empty
  // list, the same as no lobby listed.
  std::vector<PS::LobbySnapshot> List(uint64_t connection) {
    Feed(connection, Request(PS::OP_REQUEST_LOBBY_LIST).Take());
    const std::vector<uint8_t> reply = Take(connection, PS::OP_REQUEST_LOBBY_LIST);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    std::vector<PS::LobbySnapshot> list;
    if (!r.Head(&head) || !r.U8(&result) || !PS::ReadLobbyList(r, &list)) return {};
    return list;
  }
  // The newest lobby snapshot connection was sent.
  bool LastLobbyData(uint64_t connection, PS::LobbySnapshot* out) {
    // Take hands out the oldest first, so reading until none is left makes the last one written to
    // out the newest. The snapshots are used up: a second call returns false unless another was
    // sent in between. The result tells whether the newest one parsed to its end.
    bool found = false;
    while (true) {
      const std::vector<uint8_t> bytes = Take(connection, PS::OP_LOBBY_DATA);
      if (bytes.empty()) return found;
      PS::Reader r(bytes.data(), bytes.size());
      PS::Header head;
      found = r.Head(&head) && PS::ReadLobby(r, out) && r.AtEnd();
    }
  }
  // Removes one error packet per call. A test that expects a refusal has to ask once for it, or
  // the leftover error would satisfy the next check.
  bool Refused(uint64_t connection) { return !Take(connection, PS::OP_ERROR).empty(); }
};

std::string Value(const PS::LobbySnapshot& lobby, const std::string& key) {
  for (const auto& [k, v] : lobby.data)
    if (k == key) return v;
  // A marker and not an empty string, so a key that is missing can be told from a key set to
  // nothing.
  return "(unset)";
}

}  // namespace

TEST_F(CoreFixture, HelloNamesTheUserAndRefusesWhatIsNoNickname) {
  const uint64_t ana = Connect(1, "ana");
  ASSERT_NE(ana, 0u);
  // Connect sends the secret ana was given on connection 1, so this hello is right in all but one
  // point: the nickname is in use.
  EXPECT_EQ(Connect(2, "ana"), 0u) << "a nickname already online";
  EXPECT_TRUE(Refused(2));
  struct Case {
    const char* what;
    uint32_t app;
    std::string name;
  };
  // One fault per row: the three bad names come with the right application, and the wrong
  // application, 481, comes with a name that is accepted elsewhere.
  const Case cases[] = {
      {"empty", kApp, ""},
      {"control character", kApp, std::string("bo\x01", 3)},
      {"64 bytes", kApp, std::string(64, 'b')},
      {"another application", kApp + 1, "bo"},
  };
  // Counted up before use, so the rows run on connections 11 to 14, whose inboxes hold nothing
  // from the hellos above.
  uint64_t connection = 10;
  for (const Case& c : cases) {
    ++connection;
    core->OnConnect(connection, "test");
    // Built by hand because Connect fixes the application id. No secret is sent, as these names
    // have none.
    Feed(connection, Request(PS::OP_HELLO).U32(c.app).Str(c.name).Take());
    EXPECT_TRUE(Take(connection, PS::OP_HELLO).empty()) << c.what;
    EXPECT_TRUE(Refused(connection)) << c.what;
    // Nothing but hello before a hello.
    Feed(connection, Request(PS::OP_REQUEST_LOBBY_LIST).Take());
    EXPECT_TRUE(Refused(connection)) << c.what;
  }
  // The same nickname after the first left is the same user.
  std::vector<Core::Outgoing> out;
  // Frees the nickname. What the core sends on a disconnect lands in out and not in the inbox, so
  // tests that care about those packets must file them themselves.
  core->OnDisconnect(1, out);
  EXPECT_EQ(Connect(3, "ana"), ana);
}

TEST_F(CoreFixture, NicknamesThatLookLikeSQLAreStoredAsTheyStand) {
  // Pasted into a statement, the quote would end the string, the next part would drop the table
  // and the dashes would hide the rest. Reading the name back unchanged, and then adding another
  // user, shows it was taken as plain data.
  const std::string name = "x'); DROP TABLE users;--";
  const uint64_t user = Connect(1, name);
  ASSERT_NE(user, 0u);
  EXPECT_EQ(database.NameOfUser(user), name);
  EXPECT_NE(Connect(2, "bo"), 0u) << "the users table still stands";
  EXPECT_EQ(database.FindUser(name), user);
}

// Which lobby keys a user sees: members every key, the list all but "address".
TEST_F(CoreFixture, KeyVisibilityFollowsMembership) {
  Connect(1, "host");
  Connect(2, "member");
  Connect(3, "stranger");
  const uint64_t lobby = CreateLobby(1, PS::LOBBY_PUBLIC);
  ASSERT_NE(lobby, 0u);
  const std::pair<const char*, const char*> keys[] = {
      {"map", "3"}, {"name", "host"}, {"guid", "12345678901234567"}, {"address", "203.0.113.7"}};
  // The owner sets the keys before the member joins, so the snapshot the member gets holds all
  // four. Each request sets one key.
  for (const auto& [key, value] : keys) Feed(1, Request(PS::OP_SET_LOBBY_DATA).U64(lobby).Str(key).Str(value).Take());
  ASSERT_EQ(Join(2, lobby), PS::ENTER_SUCCESS);
  PS::LobbySnapshot seen;
  ASSERT_TRUE(LastLobbyData(2, &seen));
  // Connection 3 has not joined, so this is the view of somebody outside the lobby.
  const std::vector<PS::LobbySnapshot> listed = List(3);
  ASSERT_EQ(listed.size(), 1u);
  struct Case {
    const char* key;
    bool member, stranger;
  };
  const Case cases[] = {{"map", true, true}, {"name", true, true}, {"guid", true, true}, {"address", true, false}};
  for (const Case& c : cases) {
    const char* expected = nullptr;
    // Compared through std::string, since comparing two const char pointers would compare
    // addresses and not text.
    for (const auto& [key, value] : keys)
      if (std::string(key) == c.key) expected = value;
    EXPECT_EQ(Value(seen, c.key), c.member ? expected : "(unset)") << c.key << " for a member";
    EXPECT_EQ(Value(listed[0], c.key), c.stranger ? expected : "(unset)") << c.key << " for a stranger";
  }
  EXPECT_TRUE(listed[0].members.empty()) << "the list names no members";
  // The owner and the one who joined. The list still gives the number and the owner's name, so a
  // stranger sees how full the lobby is without seeing who is in it.
  EXPECT_EQ(listed[0].memberCount, 2);
  EXPECT_EQ(listed[0].ownerName, "host");
  // Only the owner sets keys, and only the four.
  Feed(2, Request(PS::OP_SET_LOBBY_DATA).U64(lobby).Str("map").Str("9").Take());
  EXPECT_TRUE(Refused(2));
  Feed(1, Request(PS::OP_SET_LOBBY_DATA).U64(lobby).Str("password").Str("x").Take());
  EXPECT_TRUE(Refused(1));
  // Reads the newest snapshot the owner has been sent. The member's attempt to set map to 9 left
  // no trace: the value is still 3.
  ASSERT_TRUE(LastLobbyData(1, &seen));
  EXPECT_EQ(Value(seen, "map"), "3");
}

TEST_F(CoreFixture, OnlyPublicLobbiesWithRoomAreListedAndAtMostFourEnter) {
  for (uint64_t c = 1; c <= 6; ++c) ASSERT_NE(Connect(c, "p" + std::to_string(c)), 0u);
  const uint64_t privateLobby = CreateLobby(1, PS::LOBBY_PRIVATE);
  const uint64_t publicLobby = CreateLobby(2, PS::LOBBY_PUBLIC);
  ASSERT_NE(privateLobby, 0u);
  ASSERT_NE(publicLobby, 0u);
  // Lobby ids have a first hex digit from 1 to 7. A non-zero top digit keeps them at 16 digits
  // without padding, and a clear top bit keeps them positive as signed 64-bit numbers, the form
  // SQLite and many interfaces use.
  EXPECT_NE(privateLobby >> 60, 0u) << "16 hex digits";
  EXPECT_EQ(privateLobby >> 63, 0u);
  std::vector<PS::LobbySnapshot> list = List(6);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, publicLobby);
  // A private lobby takes no stranger.
  EXPECT_EQ(Join(6, privateLobby), PS::ENTER_NOT_ALLOWED);
  for (uint64_t c = 3; c <= 4; ++c) EXPECT_EQ(Join(c, publicLobby), PS::ENTER_SUCCESS);
  // With its maker p2 and with p3 and p4 inside, p5 takes the fourth place. That is why p6 is
  // turned away as full on the next line, though the lobby is public.
  EXPECT_EQ(Join(5, publicLobby), PS::ENTER_SUCCESS);
  EXPECT_EQ(Join(6, publicLobby), PS::ENTER_FULL);
  EXPECT_TRUE(List(6).empty()) << "a full lobby is not listed";
  // Has the form of a lobby id, with first digit 1, so the answer is about a lobby that does not
  // exist and not about a malformed request.
  EXPECT_EQ(Join(6, 0x1000000000000001ull), PS::ENTER_DOESNT_EXIST);
  // Invisible at game start: not listed, members stay.
  std::vector<Core::Outgoing> out;
  core->OnDisconnect(5, out);
  // With p5 gone there are three members and the lobby is listed again. This has to hold before
  // the type is changed, or the empty list after it could come from the lobby being full.
  ASSERT_EQ(List(6).size(), 1u);
  Feed(2, Request(PS::OP_SET_LOBBY_TYPE).U64(publicLobby).U8(PS::LOBBY_INVISIBLE).Take());
  EXPECT_TRUE(List(6).empty());
  // The owner leaves: the next member owns it; the last one ends it.
  Feed(2, Request(PS::OP_LEAVE_LOBBY).U64(publicLobby).Take());
  PS::LobbySnapshot seen;
  ASSERT_TRUE(LastLobbyData(3, &seen));
  // Of the two who remain, p3 joined before p4 and becomes the owner.
  EXPECT_EQ(seen.owner, users[3]);
  EXPECT_EQ(seen.memberCount, 2);
  // Two lobbies at this point, the private one of p1 and this one. When p3 and p4 drop, this one
  // goes and the private one stays, so the count falls by one.
  const size_t before = core->GetLobbyCount();
  core->OnDisconnect(3, out);
  core->OnDisconnect(4, out);
  EXPECT_EQ(core->GetLobbyCount(), before - 1);
}

// The list is built once and kept between queries: every change of a lobby
// a stranger can see shows in the next list.
TEST_F(CoreFixture, TheKeptListFollowsEveryChangeOfALobby) {
  for (uint64_t c = 1; c <= 6; ++c) ASSERT_NE(Connect(c, "p" + std::to_string(c)), 0u);
  const uint64_t lobby = CreateLobby(1, PS::LOBBY_PUBLIC);
  ASSERT_NE(lobby, 0u);
  ASSERT_EQ(List(6).size(), 1u);
  std::vector<Core::Outgoing> out;
  // The steps build on one another: each change starts from the state the one before left behind,
  // so they cannot be reordered or run alone. A null owner means the lobby must be missing from
  // the list, and members and map are then not looked at.
  struct Step {
    const char* what;
    std::function<void()> change;
    size_t listed;
    uint8_t members;
    const char* owner;
    const char* map;
  };
  // The lobby's members go p1; p1 and p2; then p1, p2, p4 and p5, which fills it; three once p5
  // drops; and p2 and p4 once p1 leaves. From the third step on, p3's own lobby adds one to the
  // listed number, so a hidden or full lobby gives 1 and a visible one 2.
  const Step steps[] = {
      {"a key set", [&] { Feed(1, Request(PS::OP_SET_LOBBY_DATA).U64(lobby).Str("map").Str("4").Take()); }, 1, 1, "p1",
       "4"},
      {"a member in", [&] { Join(2, lobby); }, 1, 2, "p1", "4"},
      {"another lobby", [&] { CreateLobby(3, PS::LOBBY_PUBLIC); }, 2, 2, "p1", "4"},
      {"full", [&] { Join(4, lobby), Join(5, lobby); }, 1, 0, nullptr, nullptr},
      {"a member gone", [&] { core->OnDisconnect(5, out); }, 2, 3, "p1", "4"},
      {"the owner gone", [&] { Feed(1, Request(PS::OP_LEAVE_LOBBY).U64(lobby).Take()); }, 2, 2, "p2", "4"},
      {"invisible", [&] { Feed(2, Request(PS::OP_SET_LOBBY_TYPE).U64(lobby).U8(PS::LOBBY_INVISIBLE).Take()); }, 1, 0,
       nullptr, nullptr},
      {"public again", [&] { Feed(2, Request(PS::OP_SET_LOBBY_TYPE).U64(lobby).U8(PS::LOBBY_PUBLIC).Take()); }, 2, 2,
       "p2", "4"},
      {"ended", [&] { core->OnDisconnect(2, out), core->OnDisconnect(4, out); }, 1, 0, nullptr, nullptr},
  };
  for (const Step& step : steps) {
    step.change();
    // Asked by p6, who joins no lobby and so sees what a stranger sees. Asking after each step
    // also fills the kept list again, so the next change meets a list that would be stale if it
    // were not dropped.
    const std::vector<PS::LobbySnapshot> list = List(6);
    EXPECT_EQ(list.size(), step.listed) << step.what;
    const PS::LobbySnapshot* found = nullptr;
    // Found by id, because p3's lobby may be in the list as well and the order is not relied on.
    for (const PS::LobbySnapshot& entry : list)
      if (entry.id == lobby) found = &entry;
    if (!step.owner) {
      EXPECT_EQ(found, nullptr) << step.what;
      continue;
    }
    ASSERT_NE(found, nullptr) << step.what;
    EXPECT_EQ(found->memberCount, step.members) << step.what;
    EXPECT_EQ(found->ownerName, step.owner) << step.what;
    EXPECT_EQ(Value(*found, "map"), step.map) << step.what;
    // Asked again unchanged, the same list.
    EXPECT_EQ(List(6).size(), step.listed) << step.what;
  }
}

// Invitations reach a user only from someone the user made a friend.
TEST_F(CoreFixture, InvitationsComeOnlyFromFriends) {
  Connect(1, "host");
  Connect(2, "friend");
  Connect(3, "other");
  const uint64_t lobby = CreateLobby(1, PS::LOBBY_PRIVATE);
  // The receiver names the host as a friend; the host names nobody. It is this direction that lets
  // the invitation through.
  Feed(2, Request(PS::OP_ADD_FRIEND).Str("host").Take());
  ASSERT_FALSE(Take(2, PS::OP_ADD_FRIEND).empty());
  struct Case {
    uint64_t connection;
    bool delivered;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    g_Lines.clear();
    Feed(1, Request(PS::OP_INVITE).U64(lobby).U64(users[c.connection]).Take());
    const std::vector<uint8_t> invite = Take(c.connection, PS::OP_LOBBY_INVITE);
    EXPECT_EQ(!invite.empty(), c.delivered) << c.connection;
    // The refusal goes to the sender, while the person who was to be invited gets no packet at
    // all.
    EXPECT_EQ(Refused(1), !c.delivered) << c.connection;
    if (!c.delivered) {
      ASSERT_FALSE(g_Lines.empty());
      EXPECT_NE(g_Lines.back().find("host"), std::string::npos) << "the line names the sender: " << g_Lines.back();
      // An invitation that was refused opens nothing: the private lobby still turns this user
      // away.
      EXPECT_EQ(Join(c.connection, lobby), PS::ENTER_NOT_ALLOWED);
    } else {
      PS::Reader r(invite.data(), invite.size());
      PS::Header head;
      uint64_t id = 0, from = 0;
      ASSERT_TRUE(r.Head(&head) && r.U64(&id) && r.U64(&from));
      EXPECT_EQ(id, lobby);
      EXPECT_EQ(from, users[1]);
      // The delivered invitation is what admits a friend to the private lobby, which otherwise
      // answers that entry is not allowed.
      EXPECT_EQ(Join(c.connection, lobby), PS::ENTER_SUCCESS);
    }
  }
}

// The relay stamps the sender; only users sharing a lobby reach each other,
// or who shared one they left (a started game leaves its lobby) while both
// stay online.
TEST_F(CoreFixture, TheVoiceRelayStampsTheSender) {
  Connect(1, "a");
  Connect(2, "b");
  Connect(3, "c");
  const uint64_t lobby = CreateLobby(1, PS::LOBBY_PUBLIC);
  ASSERT_EQ(Join(2, lobby), PS::ENTER_SUCCESS);
  const uint8_t voice[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The request names the target, the channel and the bytes, but not the sender. The packet that
  // arrives has the sender where the target stood, so the service must take it from the
  // connection.
  Feed(2, Request(PS::OP_P2P_SEND).U64(users[1]).U8(0).Bytes(voice, sizeof voice).Take());
  const std::vector<uint8_t> relayed = Take(1, PS::OP_P2P_PACKET);
  ASSERT_FALSE(relayed.empty());
  PS::Reader r(relayed.data(), relayed.size());
  PS::Header head;
  uint64_t sender = 0;
  uint8_t channel = 9;
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(r.Head(&head) && r.U64(&sender) && r.U8(&channel) && r.Bytes(&bytes, PS::MAX_P2P) && r.AtEnd());
  EXPECT_EQ(sender, users[2]);
  EXPECT_EQ(bytes, std::vector<uint8_t>(voice, voice + sizeof voice));
  // c shares no lobby with a: refused, nothing relayed; voice still on its
  // way after a player left is expected, so the line is no warning.
  g_Lines.clear();
  g_Levels.clear();
  Feed(3, Request(PS::OP_P2P_SEND).U64(users[1]).U8(0).Bytes(voice, sizeof voice).Take());
  EXPECT_TRUE(Refused(3));
  EXPECT_TRUE(Take(1, PS::OP_P2P_PACKET).empty());
  // Exactly one line, so a refusal cannot also leave a second line at a higher level unnoticed.
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_NE(g_Lines[0].find("(c) refused: no lobby shared with the target"), std::string::npos) << g_Lines[0];
  EXPECT_EQ(g_Levels[0], Service::LOG_INFO);
  // Both leave the lobby as their game starts (it goes with its last member): they still reach each other.
  Feed(1, Request(PS::OP_LEAVE_LOBBY).U64(lobby).Take());
  Feed(2, Request(PS::OP_LEAVE_LOBBY).U64(lobby).Take());
  // With the lobby gone, what lets the next sends through can just be the memory of having shared
  // it.
  EXPECT_EQ(core->GetLobbyCount(), 0u);
  // from and to are connection numbers; check turns the target into a user id through users.
  struct Send {
    const char* what;
    uint64_t from, to;
    bool relayed;
  };
  // Takes both the relayed packet and the error, so whatever a send leaves behind is gone before
  // the next one. The target's id comes from users, which still holds it after the target went
  // offline.
  const auto check = [&](const Send& c) {
    Feed(c.from, Request(PS::OP_P2P_SEND).U64(users[c.to]).U8(0).Bytes(voice, sizeof voice).Take());
    EXPECT_EQ(!Take(c.to, PS::OP_P2P_PACKET).empty(), c.relayed) << c.what;
    EXPECT_EQ(Refused(c.from), !c.relayed) << c.what;
  };
  for (const Send& c : {Send{"b to a in their game", 2, 1, true}, Send{"a to b in their game", 1, 2, true},
                        Send{"c to a, never in their lobby", 3, 1, false}})
    check(c);
  // a goes offline: voice to it is refused as to a player gone, no warning.
  std::vector<Core::Outgoing> out;
  core->OnDisconnect(1, out);
  g_Lines.clear();
  g_Levels.clear();
  check(Send{"b to a gone offline", 2, 1, false});
  ASSERT_EQ(g_Lines.size(), 1u);
  EXPECT_NE(g_Lines[0].find("(b) refused: the target is not online"), std::string::npos) << g_Lines[0];
  EXPECT_EQ(g_Levels[0], Service::LOG_INFO);
  // It comes back: the game is over for it.
  ASSERT_EQ(Connect(1, "a"), users[1]);
  check(Send{"b to a after a came back", 2, 1, false});
}

// Join tickets: a member's ticket is confirmed to the lobby's owner once;
// one who left, a forged ticket, another lobby's owner or a second use get
// no member.
struct TicketCheck {
  const char* name;
  bool leaveFirst;     // the holder leaves the lobby before the check
  bool forged;         // a ticket the service never gave
  uint64_t checker;    // the connection that asks
  bool secondUse;      // the same ticket checked twice
  bool confirmed;      // the last check names the holder
};

TEST_F(CoreFixture, AJoinTicketConfirmsAMemberToTheOwnerOnce) {
  // The owner asks in all four rows, so what differs is the ticket and its holder. A check by
  // somebody other than the owner is tested on its own below.
  const TicketCheck cases[] = {
      {"a member", false, false, 1, false, true},
      {"a member who left", true, false, 1, false, false},
      {"a forged ticket", false, true, 1, false, false},
      {"a second use", false, false, 1, true, false},
  };
  for (const TicketCheck& c : cases) {
    SCOPED_TRACE(c.name);
    // Packets from the previous row would be taken in place of this row's. The new core starts
    // without lobbies, tickets or connections, but over the same database, so the users exist
    // already and log in with the secrets the fixture kept.
    inbox.clear();
    core = std::make_unique<Core>(database, kApp, 7);
    Connect(1, "owner");
    Connect(2, "member");
    Connect(3, "stranger");
    const uint64_t lobby = CreateLobby(1, PS::LOBBY_PUBLIC);
    ASSERT_EQ(Join(2, lobby), PS::ENTER_SUCCESS);
    // A stranger gets no ticket for a lobby it is not in.
    Feed(3, Request(PS::OP_JOIN_TICKET).U64(lobby).Take());
    EXPECT_TRUE(Refused(3));
    EXPECT_TRUE(Take(3, PS::OP_JOIN_TICKET).empty());
    Feed(2, Request(PS::OP_JOIN_TICKET).U64(lobby).Take());
    const std::vector<uint8_t> reply = Take(2, PS::OP_JOIN_TICKET);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    uint64_t id = 0;
    std::vector<uint8_t> ticket;
    ASSERT_TRUE(r.Head(&head) && r.U8(&result) && r.U64(&id) && r.Bytes(&ticket, PS::TICKET_SIZE) && r.AtEnd());
    ASSERT_EQ(result, PS::RESULT_OK);
    EXPECT_EQ(id, lobby);
    ASSERT_EQ(ticket.size(), PS::TICKET_SIZE);
    // XOR with a non-zero value changes the byte whatever it was. The length stays right, so the
    // request is well formed and gets a normal answer that names no member, not an error.
    if (c.forged) ticket[0] ^= 0x5A;
    if (c.leaveFirst) Feed(2, Request(PS::OP_LEAVE_LOBBY).U64(lobby).Take());
    // Returns nothing because gtest's ASSERT macros need a void function. The tag is the asker's
    // own number and comes back unchanged, so an answer can be matched to its question.
    auto check = [&](uint64_t tag, uint8_t* answer, uint64_t* member) {
      Feed(c.checker, Request(PS::OP_CHECK_TICKET).U64(lobby).U64(tag).Bytes(ticket.data(), ticket.size()).Take());
      const std::vector<uint8_t> bytes = Take(c.checker, PS::OP_CHECK_TICKET);
      PS::Reader rr(bytes.data(), bytes.size());
      uint64_t idBack = 0, tagBack = 0;
      ASSERT_TRUE(rr.Head(&head) && rr.U8(answer) && rr.U64(&idBack) && rr.U64(&tagBack) && rr.U64(member) &&
                  rr.AtEnd());
      EXPECT_EQ(idBack, lobby);
      EXPECT_EQ(tagBack, tag);
    };
    uint8_t answer = 0;
    uint64_t member = 0;
    // The first use has to succeed, or the failure of the second would prove nothing. The second
    // carries another tag, 42 after 41, so an answer to the first cannot pass for it.
    if (c.secondUse) {
      check(41, &answer, &member);
      EXPECT_EQ(answer, PS::RESULT_OK);
    }
    check(42, &answer, &member);
    EXPECT_EQ(answer == PS::RESULT_OK, c.confirmed);
    // A check that fails gives member 0 and not the id of the user the ticket was made for.
    EXPECT_EQ(member, c.confirmed ? users[2] : 0u);
  }
}

TEST_F(CoreFixture, OnlyTheLobbysOwnerChecksTicketsAndMalformedOnesAreRefused) {
  Connect(1, "owner");
  Connect(2, "member");
  const uint64_t lobby = CreateLobby(1, PS::LOBBY_PUBLIC);
  ASSERT_EQ(Join(2, lobby), PS::ENTER_SUCCESS);
  Feed(2, Request(PS::OP_JOIN_TICKET).U64(lobby).Take());
  const std::vector<uint8_t> reply = Take(2, PS::OP_JOIN_TICKET);
  // The reply's layout in bytes: 6 of header, 1 result, 8 of lobby id, a 2-byte length and the
  // ticket. The line below relies on the ticket being last to cut it out.
  ASSERT_EQ(reply.size(), 6u + 1 + 8 + 2 + PS::TICKET_SIZE);
  const std::vector<uint8_t> ticket(reply.end() - PS::TICKET_SIZE, reply.end());
  // The member asks about its own ticket: not the owner.
  Feed(2, Request(PS::OP_CHECK_TICKET).U64(lobby).U64(1).Bytes(ticket.data(), ticket.size()).Take());
  EXPECT_TRUE(Refused(2));
  EXPECT_TRUE(Take(2, PS::OP_CHECK_TICKET).empty());
  // Too long a ticket, a missing tag.
  std::vector<uint8_t> longer = ticket;
  // One byte over the ticket size, with the right ticket in front, so the length alone is at
  // fault.
  longer.push_back(0);
  Feed(1, Request(PS::OP_CHECK_TICKET).U64(lobby).U64(1).Bytes(longer.data(), longer.size()).Take());
  EXPECT_TRUE(Refused(1));
  // Without the tag, the ticket's length and its first six bytes stand where the eight bytes of
  // the tag belong.
  Feed(1, Request(PS::OP_CHECK_TICKET).U64(lobby).Bytes(ticket.data(), ticket.size()).Take());
  EXPECT_TRUE(Refused(1));
  // The refusals spent nothing: the owner's own check still confirms the member.
  Feed(1, Request(PS::OP_CHECK_TICKET).U64(lobby).U64(5).Bytes(ticket.data(), ticket.size()).Take());
  const std::vector<uint8_t> confirmed = Take(1, PS::OP_CHECK_TICKET);
  ASSERT_FALSE(confirmed.empty());
  // Byte 6 is the first after the header, the result.
  EXPECT_EQ(confirmed[6], PS::RESULT_OK);
}

// Malformed requests: logged with the sender, answered with an error, nothing stored.
TEST_F(CoreFixture, MalformedRequestsAreRefusedAndStoreNothing) {
  Connect(1, "ana");
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  // The first stat is in order and the second has a type that does not exist. The request must be
  // judged as a whole before anything is written, which the empty stats at the end of the test
  // confirm.
  PS::Writer badStat = Request(PS::OP_STORE_STATS);
  badStat.U32(2).Str("Stat/A").U8(PS::STAT_INT).I32(5).Str("Stat/B").U8(9).I32(1);
  // 0x7FC00000 is the bit pattern of a quiet NaN in a 32-bit IEEE float. It is written as raw bits
  // to put exactly that pattern on the wire.
  PS::Writer nanStat = Request(PS::OP_STORE_STATS);
  nanStat.U32(1).Str("Stat/A").U8(PS::STAT_FLOAT).U32(0x7FC00000u);
  // Announces 100000 stats and sends none.
  PS::Writer longCount = Request(PS::OP_STORE_STATS);
  longCount.U32(100000);
  std::vector<uint8_t> trailing = Request(PS::OP_REQUEST_LOBBY_LIST).Take();
  trailing.push_back(0);
  // The last byte of the 8-byte lobby id is missing, so the read runs out in the middle of a
  // field.
  std::vector<uint8_t> cut = Request(PS::OP_JOIN_LOBBY).U64(5).Take();
  cut.pop_back();
  const Case cases[] = {
      {"two bytes", {PS::KIND_REQUEST, PS::OP_HELLO}},
      {"a reply's kind", PS::Writer(PS::KIND_REPLY, PS::OP_REQUEST_STATS, 99).Take()},
      {"request number 0", PS::Writer(PS::KIND_REQUEST, PS::OP_REQUEST_STATS, 0).Take()},
      {"unknown operation", Request(77).Take()},
      {"a bad stat among good ones", badStat.Take()},
      {"a float that is no number", nanStat.Take()},
      {"a count beyond the bound", longCount.Take()},
      {"a trailing byte", trailing},
      {"a cut id", cut},
      {"a lobby of 5", Request(PS::OP_CREATE_LOBBY).U8(PS::LOBBY_PUBLIC).U8(5).Take()},
      {"a lobby type 4", Request(PS::OP_CREATE_LOBBY).U8(4).U8(4).Take()},
      {"a score method 3", Request(PS::OP_UPLOAD_SCORE).U64(1).U8(3).I32(1).Take()},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    // The counter is compared with its value just before the request, so each row must add exactly
    // one, whatever the earlier rows added.
    const uint32_t before = core->GetRejected();
    Feed(1, c.bytes);
    EXPECT_EQ(core->GetRejected(), before + 1) << c.what;
    EXPECT_TRUE(Refused(1)) << c.what;
    ASSERT_FALSE(g_Lines.empty()) << c.what;
    EXPECT_NE(g_Lines.back().find("127.0.0.1|1"), std::string::npos) << c.what << ": " << g_Lines.back();
  }
  std::vector<PS::StatValue> stats;
  // Read from the database directly and not through a request, so it shows what was stored and not
  // what the service chooses to answer.
  ASSERT_TRUE(database.ReadStats(users[1], kApp, &stats));
  EXPECT_TRUE(stats.empty()) << "the good stat of a refused request is not stored";
  EXPECT_EQ(core->GetLobbyCount(), 0u);
}

TEST_F(CoreFixture, StatsAchievementsAndAverageRatesComeBackAsStored) {
  Connect(1, "ana");
  // The count goes first and has to match the number of stats written after it. The fields of a
  // StatValue used here are the key, the type, the whole number, the float, the length of the
  // period and the achieved flag, each type filling those it needs.
  PS::Writer store = Request(PS::OP_STORE_STATS);
  store.U32(4);
  PS::WriteStat(store, PS::StatValue{"Stat/Kills", PS::STAT_INT, 723}, false);
  PS::WriteStat(store, PS::StatValue{"Stat/HpHealed", PS::STAT_FLOAT, 0, 12.5f}, false);
  PS::WriteStat(store, PS::StatValue{"Stat/Rate", PS::STAT_AVG_RATE, 0, 30.0f, 60.0}, false);
  PS::WriteStat(store, PS::StatValue{"ACH_WTF", PS::STAT_ACHIEVEMENT, 0, 0, 0, true}, false);
  Feed(1, store.Take());
  const std::vector<uint8_t> stored = Take(1, PS::OP_STORE_STATS);
  PS::Reader r(stored.data(), stored.size());
  PS::Header head;
  uint32_t app = 0, count = 0;
  uint8_t result = 0;
  std::string key;
  ASSERT_TRUE(r.Head(&head) && r.U32(&app) && r.U8(&result) && r.U32(&count));
  EXPECT_EQ(app, kApp);
  EXPECT_EQ(result, PS::RESULT_OK);
  // Four values were stored and one name comes back: the reply lists the achievement and leaves
  // out the three stats.
  ASSERT_EQ(count, 1u);
  ASSERT_TRUE(r.Str(&key));
  EXPECT_EQ(key, "ACH_WTF");
  // A second period of the rate adds to the first.
  PS::Writer more = Request(PS::OP_STORE_STATS);
  more.U32(1);
  PS::WriteStat(more, PS::StatValue{"Stat/Rate", PS::STAT_AVG_RATE, 0, 30.0f, 0.0 + 60.0}, false);
  Feed(1, more.Take());

  Feed(1, Request(PS::OP_REQUEST_STATS).Take());
  const std::vector<uint8_t> reply = Take(1, PS::OP_REQUEST_STATS);
  PS::Reader rr(reply.data(), reply.size());
  ASSERT_TRUE(rr.Head(&head) && rr.U32(&app) && rr.U8(&result) && rr.U32(&count));
  // Collected by key, so the checks below do not depend on the order in which the service sends
  // the stats.
  std::map<std::string, PS::StatValue> values;
  for (uint32_t i = 0; i < count; ++i) {
    PS::StatValue value;
    ASSERT_TRUE(PS::ReadStat(rr, &value, true));
    values[value.key] = value;
  }
  EXPECT_TRUE(rr.AtEnd());
  EXPECT_EQ(values["Stat/Kills"].iValue, 723);
  EXPECT_FLOAT_EQ(values["Stat/HpHealed"].fValue, 12.5f);
  // The service answers with the quotient of the sums: 30 and 30 counted over 60 and 60 make 60 /
  // 120 = 0.5. Adding the two averages would give 1.
  EXPECT_FLOAT_EQ(values["Stat/Rate"].fValue, 0.5f);
  EXPECT_TRUE(values["ACH_WTF"].bAchieved);
}

TEST_F(CoreFixture, TheLeaderboardKeepsTheBestScoreUnlessForced) {
  Connect(1, "ana");
  Feed(1, Request(PS::OP_FIND_LEADERBOARD).Str("Leaderboards/Highscores").U8(1).U8(1).Take());
  std::vector<uint8_t> found = Take(1, PS::OP_FIND_LEADERBOARD);
  PS::Reader r(found.data(), found.size());
  PS::Header head;
  uint8_t ok = 0;
  uint64_t board = 0;
  std::string name;
  ASSERT_TRUE(r.Head(&head) && r.U8(&ok) && r.U64(&board) && r.Str(&name));
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(name, "Leaderboards/Highscores");
  struct Case {
    uint8_t method;
    int32_t score, kept;
  };
  // The rows share one score and run in order. Method 1 keeps the higher: 300 after 500 leaves
  // 500, and 900 replaces it. Method 2 stores what it is given, so 100 replaces 900.
  const Case cases[] = {{1, 500, 500}, {1, 300, 500}, {1, 900, 900}, {2, 100, 100}};
  for (const Case& c : cases) {
    Feed(1, Request(PS::OP_UPLOAD_SCORE).U64(board).U8(c.method).I32(c.score).Take());
    // A score that does not beat the kept one is still answered as an upload and not refused.
    EXPECT_FALSE(Take(1, PS::OP_UPLOAD_SCORE).empty());
    int32_t kept = 0;
    ASSERT_TRUE(database.ReadScore(board, users[1], &kept));
    EXPECT_EQ(kept, c.kept) << "method " << int(c.method) << " score " << c.score;
  }
  // This test's database has one board, so an id five higher belongs to none.
  Feed(1, Request(PS::OP_UPLOAD_SCORE).U64(board + 5).U8(1).I32(1).Take());
  EXPECT_TRUE(Refused(1)) << "no such board";
}

// A database from before boards knew their maker: its boards stay and count
// for nobody; boards made now count for their maker.
TEST(ServiceDatabase, AnOlderLeaderboardsTableKeepsItsBoardsAndCountsNewOnesForTheirMaker) {
  // mkdtemp replaces the six X in place, so the name must be a writable array and not a pointer to
  // a literal.
  char folder[] = "/tmp/service-db-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/service.db";
  sqlite3* old = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &old), SQLITE_OK);
  // The table lacks a column for the maker, which is the state Open has to cope with. The id is an
  // INTEGER PRIMARY KEY that is not given, so SQLite numbers the first row 1, the id looked for
  // below.
  ASSERT_EQ(sqlite3_exec(old,
                         "CREATE TABLE leaderboards(id INTEGER PRIMARY KEY, app INTEGER NOT NULL, name TEXT NOT NULL, "
                         "sort INTEGER NOT NULL, display INTEGER NOT NULL, UNIQUE(app, name));"
                         "INSERT INTO leaderboards(app, name, sort, display) VALUES(480, 'Old', 1, 1);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Closed before the Database opens the same file, so the two connections do not meet.
  sqlite3_close(old);
  Service::Database database;
  ASSERT_TRUE(database.Open(path));
  const uint64_t ana = database.UserByName("ana");
  Service::Database::BoardCap cap = Service::Database::BoardCap::NONE;
  // The last number lets a user make one board. Finding Old does not use that up, so New can still
  // be made, and Newer is then one too many. If Old counted for ana, New would be refused already.
  EXPECT_EQ(database.FindOrCreateBoard(kApp, ana, "Old", 1, 1, 64, 1, &cap), 1u) << "the old board is found";
  EXPECT_NE(database.FindOrCreateBoard(kApp, ana, "New", 1, 1, 64, 1, &cap), 0u) << "the old one is nobody's";
  EXPECT_EQ(database.FindOrCreateBoard(kApp, ana, "Newer", 1, 1, 64, 1, &cap), 0u);
  // Tells which of the two caps stopped it: three boards are far below 64, so it is the user's
  // own.
  EXPECT_EQ(cap, Service::Database::BoardCap::USER);
  // The Database is still open here, which does not matter on Linux: an open file can be unlinked.
  // The result is kept in an unused variable because system may be declared so that ignoring it
  // draws a warning.
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(ServiceDatabase, TheFileIsTheOwnersAloneAndKeepsItsValues) {
  char folder[] = "/tmp/service-db-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/service.db";
  uint64_t user = 0;
  {
    // The inner block ends the first Database's life before the file is looked at and opened
    // again, so the second one reads what reached the disk.
    Service::Database database;
    ASSERT_TRUE(database.Open(path));
    user = database.UserByName("ana");
    ASSERT_TRUE(database.StoreStats(user, kApp, {PS::StatValue{"Stat/Score/Mission_1", PS::STAT_INT, 1200}}));
  }
  // The word struct is needed, because the function stat hides the type of the same name.
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type and keeps the permission bits; 0600 is read and write for the
  // owner and nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  Service::Database again;
  ASSERT_TRUE(again.Open(path));
  EXPECT_EQ(again.FindUser("ana"), user);
  std::vector<PS::StatValue> stats;
  ASSERT_TRUE(again.ReadStats(user, kApp, &stats));
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].iValue, 1200);
  // Closed by hand, so the folder is removed with no database open in it.
  again.Close();
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(ServiceSettings, FileAndCommandLine) {
  char path[] = "/tmp/service-conf-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file sets three of the values and leaves the rest, so the rows that use it show file
  // values and defaults side by side. The comment line has to be skipped.
  const std::string text = "# the demo service\nport = 61000\napp_id = 77\nlost_max_ms = 20000\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // A row that ends early takes the defaults written here, which are the values expected when
  // neither the file nor the command line sets them.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    uint16_t port;
    uint32_t app;
    uint32_t lostMin = 10000, lostMax = 30000, ping = 5000;
  };
  // The command line wins over the file: with --port 0 the port is 0 and not 61000, while the
  // file's app id 77 stays. Port 0 is accepted, but an app id or a shortest loss time of 0 is not.
  // 70000 does not fit into 16 bits, and the last row lacks the value after its option.
  const Case cases[] = {
      {{"service"}, true, 60034, 480},
      {{"service", "--config", path}, true, 61000, 77, 10000, 20000},
      {{"service", "--config", path, "--port", "0"}, true, 0, 77, 10000, 20000},
      {{"service", "--lost-min-ms", "1000", "--lost-max-ms", "3000", "--ping-interval-ms", "500"}, true, 60034, 480,
       1000, 3000, 500},
      {{"service", "--port", "70000"}, false, 0, 0},
      {{"service", "--app-id", "0"}, false, 0, 0},
      {{"service", "--lost-min-ms", "0"}, false, 0, 0},
      {{"service", "--ping-interval-ms", "soon"}, false, 0, 0},
      {{"service", "--frobnicate", "1"}, false, 0, 0},
      {{"service", "--port"}, false, 0, 0},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // ParseArguments takes the char pointers main gets, hence the cast. They point into the row's
    // own strings, which outlive the call.
    for (const std::string& arg : c.args) argv.push_back(const_cast<char*>(arg.c_str()));
    Service::Settings settings;
    std::string why;
    EXPECT_EQ(Service::ParseArguments(static_cast<int>(argv.size()), argv.data(), &settings, &why), c.ok)
        << c.args.back() << " " << why;
    // After a refusal the settings may be half filled, so they are compared on success alone.
    if (c.ok) {
      EXPECT_EQ(settings.port, c.port);
      EXPECT_EQ(settings.appId, c.app);
      EXPECT_EQ(settings.lostMinMs, c.lostMin);
      EXPECT_EQ(settings.lostMaxMs, c.lostMax);
      EXPECT_EQ(settings.pingIntervalMs, c.ping);
    }
  }
  unlink(path);
}

// The busy tick stays at its shortest for a few hundred connections and
// grows with them, bounded, so that ENet's walk over every connection costs
// about the same share of the CPU at any size.
TEST(ServiceSettings, TheBusyTickGrowsWithTheConnectionsWithinItsBounds) {
  using std::chrono::microseconds;
  // The rows in the middle give 40 microseconds per connection: 256 * 40 = 10240 and 1100 * 40 =
  // 44000. By the same rate 250 comes to 10000 and 1250 to 50000, where the lower and the upper
  // bound are expected. The last row checks that a huge count stays at the bound.
  const struct {
    size_t connections;
    microseconds tick;
  } cases[] = {
      {0, Service::BUSY_TICK_MIN},
      {2, Service::BUSY_TICK_MIN},
      {250, Service::BUSY_TICK_MIN},
      {256, microseconds(10240)},
      {1100, microseconds(44000)},
      {1250, Service::BUSY_TICK_MAX},
      {4000, Service::BUSY_TICK_MAX},
      {size_t(1) << 40, Service::BUSY_TICK_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(Service::BusyTick(c.connections), c.tick) << c.connections;
  // Compares neighbouring counts, so the tick may not shrink as connections are added. Starting at
  // 1 keeps n - 1 from wrapping below zero.
  for (size_t n = 1; n < 5000; n += 7) EXPECT_LE(Service::BusyTick(n - 1), Service::BusyTick(n)) << n;
}

// Past a cap the refusal's line names the user and the cap; the caps of
// friends and leaderboards hold too.
TEST_F(CoreFixture, RefusalsPastACapNameTheUserAndTheCap) {
  Core::Limits limits;
  limits.friends = 1;
  limits.boards = 1;
  limits.statKeys = 2;
  // The three connects below use this up, so the fourth new nickname at the end of the test is the
  // first over it.
  limits.newUsersPerHour = 3;
  core->SetLimits(limits);
  ASSERT_NE(Connect(1, "ana"), 0u);
  ASSERT_NE(Connect(2, "bo"), 0u);
  ASSERT_NE(Connect(3, "cy"), 0u);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    uint8_t op;
    const char* line;  // empty: taken
  };
  // Builds one request that stores the given keys, with a count that fits the list.
  auto stats = [&](std::initializer_list<const char*> keys) {
    PS::Writer w = Request(PS::OP_STORE_STATS);
    w.U32(static_cast<uint32_t>(keys.size()));
    for (const char* key : keys) PS::WriteStat(w, PS::StatValue{key, PS::STAT_INT, 1}, false);
    return w.Take();
  };
  // The rows depend on their order: what one row stores fills the cap that the next one meets. The
  // last row asks for a board that exists, which makes nothing and so passes although the cap is
  // reached.
  const Case cases[] = {
      {"a friend", Request(PS::OP_ADD_FRIEND).Str("bo").Take(), PS::OP_ADD_FRIEND, ""},
      {"a second friend", Request(PS::OP_ADD_FRIEND).Str("cy").Take(), PS::OP_ADD_FRIEND, "(ana) refused: over the cap of 1 friends"},
      {"two keys", stats({"A", "B"}), PS::OP_STORE_STATS, ""},
      {"a third key", stats({"C"}), PS::OP_STORE_STATS, "(ana) refused: over the cap of 2 stat keys"},
      {"a board", Request(PS::OP_FIND_LEADERBOARD).Str("Best").U8(1).U8(1).Take(), PS::OP_FIND_LEADERBOARD, ""},
      {"a second board", Request(PS::OP_FIND_LEADERBOARD).Str("Other").U8(1).U8(1).Take(), PS::OP_FIND_LEADERBOARD,
       "(ana) refused: over the cap of 1 leaderboards per application"},
      {"the first board again", Request(PS::OP_FIND_LEADERBOARD).Str("Best").U8(1).U8(1).Take(),
       PS::OP_FIND_LEADERBOARD, ""},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    Feed(1, c.request);
    if (*c.line) {
      EXPECT_TRUE(Refused(1)) << c.what;
      size_t named = 0;
      // The comparison adds 1 for a line that holds the text and 0 otherwise, so named counts the
      // matching lines. Exactly one is expected: a refusal is neither silent nor logged twice.
      for (const std::string& line : g_Lines) named += line.find(c.line) != std::string::npos;
      EXPECT_EQ(named, 1u) << c.what;
    } else {
      EXPECT_FALSE(Take(1, c.op).empty()) << c.what;
    }
  }
  // The second board was not made: another user is refused it as well.
  g_Lines.clear();
  // bo has made no board, yet is refused: this cap counts the application's boards, whoever made
  // them.
  Feed(2, Request(PS::OP_FIND_LEADERBOARD).Str("Other").U8(1).U8(1).Take());
  EXPECT_TRUE(Refused(2));
  EXPECT_TRUE(Take(2, PS::OP_FIND_LEADERBOARD).empty());
  std::vector<PS::StatValue> kept;
  ASSERT_TRUE(database.ReadStats(users[1], kApp, &kept));
  // A and B; the refused C was not stored.
  EXPECT_EQ(kept.size(), 2u);
  // A fourth new nickname from the same address within the hour is no user.
  g_Lines.clear();
  // Its address differs from the first three just in the number after the bar, so it counts as the
  // same one.
  EXPECT_EQ(Connect(4, "dy"), 0u);
  EXPECT_EQ(database.FindUser("dy"), 0u);
  size_t named = 0;
  for (const std::string& line : g_Lines) named += line.find("over the cap of 3 new nicknames an hour") != std::string::npos;
  EXPECT_EQ(named, 1u);
  // Another address may.
  core->OnConnect(5, "10.0.0.5|4000");
  // Sent by hand, since Connect would register the connection under 127.0.0.1. The same nickname
  // now succeeds, so it was the address and not the name that was refused.
  Feed(5, Request(PS::OP_HELLO).U32(kApp).Str("dy").Take());
  EXPECT_FALSE(Take(5, PS::OP_HELLO).empty());
}

// The boards one user may make are capped apart from the application's: a
// user past the cap is refused with a line naming the user and the cap, and
// may still use the boards others made; another user still makes boards.
TEST_F(CoreFixture, AUserPastTheBoardCapIsRefusedAndAnotherStillMakesBoards) {
  Core::Limits limits;
  // Just this cap is lowered; the application's own keeps its default, and a refusal here must
  // carry the per-user text.
  limits.boardsPerUser = 2;
  core->SetLimits(limits);
  ASSERT_NE(Connect(1, "ana"), 0u);
  ASSERT_NE(Connect(2, "bo"), 0u);
  // The board's id when the answer names one, else 0.
  auto board = [&](uint64_t connection, const char* name) -> uint64_t {
    Feed(connection, Request(PS::OP_FIND_LEADERBOARD).Str(name).U8(1).U8(1).Take());
    const std::vector<uint8_t> reply = Take(connection, PS::OP_FIND_LEADERBOARD);
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t found = 0;
    uint64_t id = 0;
    if (!r.Head(&head) || !r.U8(&found) || !r.U64(&id)) return 0;
    return found ? id : 0;
  };
  struct Case {
    uint64_t connection;
    const char* board;
    bool made;
  };
  // In order: ana makes two boards and is refused a third; bo still makes two; ana is given bo's
  // B1, because finding a board is not capped; bo is refused a third; and ana gets her own A1
  // again.
  const Case cases[] = {
      {1, "A1", true}, {1, "A2", true}, {1, "A3", false}, {2, "B1", true},
      {2, "B2", true}, {1, "B1", true},  // a board another made is found past the cap
      {2, "B3", false}, {1, "A1", true},
  };
  for (const Case& c : cases) {
    g_Lines.clear();
    const uint64_t id = board(c.connection, c.board);
    EXPECT_EQ(id != 0, c.made) << c.board;
    EXPECT_EQ(Refused(c.connection), !c.made) << c.board;
    size_t named = 0;
    // The log line has the nickname in brackets, so a line that blamed the other user would not be
    // counted.
    const std::string who = c.connection == 1 ? "(ana)" : "(bo)";
    for (const std::string& line : g_Lines)
      named += line.find(who + " refused: over the cap of 2 leaderboards per user") != std::string::npos;
    EXPECT_EQ(named, c.made ? 0u : 1u) << c.board;
  }
}

// The digest the service keeps of a secret is SHA-256: the standard's own
// vectors, one block, two blocks, and a length that ends on a block.
TEST(ServiceSecrets, TheDigestIsSha256) {
  struct Case {
    std::string text;
    const char* digest;
  };
  // SHA-256 works on blocks of 64 bytes and adds at least 9 bytes of padding and length, so 55
  // bytes of text are the most that fit into one. The 56-byte text spills into a second block, and
  // the 64-byte one fills its block and needs another for the padding alone.
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
  };
  for (const Case& c : cases) {
    const auto digest = Service::Sha256(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
    std::string hex;
    for (uint8_t byte : digest) {
      // Two hex digits and the closing zero that snprintf writes. The 02 in the format keeps a
      // leading zero, so each byte gives two digits and the text has the full length.
      char two[3];
      std::snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
    EXPECT_EQ(hex, c.digest) << c.text.size() << " bytes";
  }
}
