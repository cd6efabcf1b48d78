// The network manager's lobbies against the online service run in-process:
// the host's published keys, the list kept in place across refreshes,
// invitations only from friends, failed entries reported, and the
// "+connect_lobby" argument.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "game/net/NetworkManager.h"
#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"

namespace PS = Platform::Services;

namespace {

void QuietLobbies(int, const char*) {}

struct LobbyFixture : ::testing::Test {
  Service::Database database;
  std::unique_ptr<Service::Core> core;
  NetworkManager* manager = nullptr;
  std::map<uint64_t, std::vector<std::vector<uint8_t>>> others;  // other connections' answers
  uint32_t seq = 100;

  void SetUp() override {
    Service::SetLogSink(&QuietLobbies);
    PS::SetClientLog(&QuietLobbies);
    ASSERT_TRUE(database.Open(":memory:"));
    core = std::make_unique<Service::Core>(database, 480, 5);
    manager = new NetworkManager();
    manager->Init();
    PS::ClientSettings settings;
    PS::Configure(settings);
    ASSERT_TRUE(PS::StartInProcess(
        [this](const std::vector<uint8_t>& bytes) {
          std::vector<Service::Core::Outgoing> out;
          core->OnRequest(1, bytes.data(), bytes.size(), out);
          Route(out);
        },
        "host"));
    manager->AdoptPlatform();
    ASSERT_TRUE(manager->IsSteamReady());
  }
  void TearDown() override {
    manager->Uninit();
    delete manager;
    Service::SetLogSink(nullptr);
    PS::SetClientLog(nullptr);
  }
  void Route(std::vector<Service::Core::Outgoing>& out) {
    for (Service::Core::Outgoing& o : out) {
      if (o.connection == 1)
        PS::HandleReplyForTest(o.bytes.data(), o.bytes.size());
      else
        others[o.connection].push_back(std::move(o.bytes));
    }
  }
  void Other(uint64_t connection, const std::vector<uint8_t>& bytes) {
    std::vector<Service::Core::Outgoing> out;
    core->OnRequest(connection, bytes.data(), bytes.size(), out);
    Route(out);
  }
  PS::Writer Q(uint8_t op) { return PS::Writer(PS::KIND_REQUEST, op, ++seq); }
  void Hello(uint64_t connection, const char* name) {
    core->OnConnect(connection, name);
    Other(connection, Q(PS::OP_HELLO).U32(480).Str(name).Take());
  }
  // The lobby id another user's creation answered with.
  uint64_t OtherCreates(uint64_t connection, uint8_t type) {
    Other(connection, Q(PS::OP_CREATE_LOBBY).U8(type).U8(4).Take());
    for (const std::vector<uint8_t>& bytes : others[connection]) {
      PS::Reader r(bytes.data(), bytes.size());
      PS::Header head;
      uint8_t result = 0;
      uint64_t lobby = 0;
      if (r.Head(&head) && head.op == PS::OP_CREATE_LOBBY && r.U8(&result) && r.U64(&lobby) && head.seq == seq)
        return lobby;
    }
    return 0;
  }
  void Frame() {
    SteamAPI_RunCallbacks();
    SteamAPI_RunCallbacks();
  }
};

}  // namespace

TEST(ConnectLobby, TheArgumentTakesExactly16HexDigitsNotAllZero) {
  struct Case {
    const char* line;
    uint64_t id;
  };
  const Case cases[] = {
      {"wyx +connect_lobby 109775241234abcd", 0x109775241234abcdull},
      {"wyx +connect_lobby 109775241234ABCD -windowed", 0x109775241234abcdull},
      {"wyx +connect_lobby\t0000000000000001", 1},
      {"wyx +connect_lobby 109775241234abc", 0},    // 15 digits
      {"wyx +connect_lobby 109775241234abcde", 0},  // 17 digits
      {"wyx +connect_lobby 0000000000000000", 0},
      {"wyx +connect_lobby 10977524123xabcd", 0},
      {"wyx +connect_lobby 109775241234abcdz", 0},
      {"wyx +connect_lobby", 0},
      {"wyx -windowed", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NetworkManager::ParseConnectLobby(c.line), c.id) << c.line;
  EXPECT_EQ(NetworkManager::ParseConnectLobby(nullptr), 0u);
}

// The host's lobby carries its map, name and GUID; a stranger's list shows
// them but not the address, which the host's members alone read.
TEST_F(LobbyFixture, TheHostPublishesItsKeysAndEntersItsLobby) {
  manager->SetRole(true, false);
  ASSERT_TRUE(manager->CreateLobby(false));
  Frame();
  const uint64_t lobby = manager->GetLobbyId();
  ASSERT_NE(lobby, 0u);
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(lobby, "name"), "host");
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(lobby, "map"), "0");
  EXPECT_NE(std::string(SteamMatchmaking()->GetLobbyData(lobby, "guid")), "");
  ASSERT_TRUE(SteamMatchmaking()->SetLobbyData(lobby, "address", "198.51.100.9"));
  Hello(2, "stranger");
  Other(2, Q(PS::OP_REQUEST_LOBBY_LIST).Take());
  const std::vector<uint8_t>& reply = others[2].back();
  PS::Reader r(reply.data(), reply.size());
  PS::Header head;
  uint8_t result = 0;
  std::vector<PS::LobbySnapshot> list;
  ASSERT_TRUE(r.Head(&head) && r.U8(&result) && PS::ReadLobbyList(r, &list) && list.size() == 1);
  const PS::LobbySnapshot& listed = list[0];
  EXPECT_EQ(listed.id, lobby);
  bool address = false, guid = false;
  for (const auto& [key, value] : listed.data) {
    address |= key == "address";
    guid |= key == "guid";
  }
  EXPECT_TRUE(guid);
  EXPECT_FALSE(address) << "the address is for members";
  // Leaving: the lobby id goes, the service ends the lobby.
  manager->Disconnect();
  EXPECT_EQ(manager->GetLobbyId(), 0u);
  EXPECT_EQ(core->GetLobbyCount(), 0u);
}

// A refresh keeps surviving entries in place, updates them, appends new
// lobbies and removes the unlisted ones.
TEST_F(LobbyFixture, TheListKeepsItsEntriesInPlace) {
  Hello(2, "bo");
  Hello(3, "cy");
  Hello(4, "di");
  const uint64_t first = OtherCreates(2, PS::LOBBY_PUBLIC);
  Other(2, Q(PS::OP_SET_LOBBY_DATA).U64(first).Str("name").Str("bo").Take());
  const uint64_t second = OtherCreates(3, PS::LOBBY_PUBLIC);
  Other(3, Q(PS::OP_SET_LOBBY_DATA).U64(second).Str("map").Str("4").Take());
  OtherCreates(4, PS::LOBBY_PRIVATE);
  manager->RefreshLobbyList();
  Frame();
  std::vector<LobbyListEntry> list = manager->GetLobbyList();
  ASSERT_EQ(list.size(), 2u) << "the private lobby is not listed";
  const uint64_t kept = list[1].uLobbyId;
  // The first lobby ends, a new one comes, the kept one changes its map.
  std::vector<Service::Core::Outgoing> out;
  core->OnDisconnect(list[0].uLobbyId == first ? 2 : 3, out);
  Hello(5, "ed");
  const uint64_t third = OtherCreates(5, PS::LOBBY_PUBLIC);
  Other(kept == second ? 3 : 2, Q(PS::OP_SET_LOBBY_DATA).U64(kept).Str("map").Str("7").Take());
  manager->RefreshLobbyList();
  Frame();
  list = manager->GetLobbyList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].uLobbyId, kept) << "the surviving entry keeps its place";
  EXPECT_EQ(list[0].iMapIndex, 7);
  EXPECT_EQ(list[0].iPing, -1);
  EXPECT_EQ(list[1].uLobbyId, third) << "new lobbies go to the end";
}

// A lobby listed before its host set its data takes its name with a later
// refresh, and the log says so.
TEST_F(LobbyFixture, ALobbyListedBeforeItsNameGetsItWithTheNextRefresh) {
  Corvane::Test::ScopedLogCapture log;
  Corvane::Test::ScopedLogThreshold info(Corvane::LOG_INFO);
  Hello(2, "bo");
  const uint64_t lobby = OtherCreates(2, PS::LOBBY_PUBLIC);
  manager->RefreshLobbyList();
  Frame();
  std::vector<LobbyListEntry> list = manager->GetLobbyList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sName, "");
  Other(2, Q(PS::OP_SET_LOBBY_DATA).U64(lobby).Str("name").Str("bo").Take());
  manager->RefreshLobbyList();
  Frame();
  list = manager->GetLobbyList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].sName, "bo");
  EXPECT_TRUE(log.Contains("Lobby in the game list renamed: bo", Corvane::LOG_INFO));
  // Unchanged data says nothing more.
  manager->RefreshLobbyList();
  Frame();
  EXPECT_EQ(log.CountContaining("renamed", Corvane::LOG_INFO), 1u);
}

// A listed lobby's host, whom its ping goes to, is its "guid" in decimal;
// anything else names no host and leaves the ping unmeasured.
TEST_F(LobbyFixture, AListedLobbysHostIsItsDecimalGuidOrNone) {
  const struct {
    const char* guid;
    uint64_t host;
  } cases[] = {
      {"42", 42},   {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0}, {"-5", 0},
      {" 7", 0},    {"12x", 0},                          {"", 0},
  };
  std::map<uint64_t, uint64_t> expected;
  uint64_t connection = 2;
  for (const auto& c : cases) {
    const std::string name = "owner" + std::to_string(connection);
    Hello(connection, name.c_str());
    const uint64_t lobby = OtherCreates(connection, PS::LOBBY_PUBLIC);
    Other(connection, Q(PS::OP_SET_LOBBY_DATA).U64(lobby).Str("guid").Str(c.guid).Take());
    expected[lobby] = c.host;
    ++connection;
  }
  manager->RefreshLobbyList();
  Frame();
  const std::vector<LobbyListEntry> list = manager->GetLobbyList();
  ASSERT_EQ(list.size(), expected.size());
  for (const LobbyListEntry& entry : list) {
    EXPECT_EQ(entry.uHostGuid, expected[entry.uLobbyId]) << entry.sName;
    EXPECT_EQ(entry.iPing, -1) << "no facilitator: nothing measured";
  }
}

TEST_F(LobbyFixture, InvitationsAreFollowedOnlyFromFriends) {
  Hello(2, "friend");
  Hello(3, "stranger");
  // The host makes "friend" a friend; "friend" makes the host one, so the service delivers.
  SteamFriends()->AddFriend("friend");
  Frame();
  for (uint64_t c : {2, 3}) Other(c, Q(PS::OP_ADD_FRIEND).Str("host").Take());
  const uint64_t fromFriend = OtherCreates(2, PS::LOBBY_PRIVATE);
  const uint64_t fromStranger = OtherCreates(3, PS::LOBBY_PRIVATE);
  const uint64_t me = SteamUser()->GetSteamID();
  Other(3, Q(PS::OP_INVITE).U64(fromStranger).U64(me).Take());
  Frame();
  EXPECT_EQ(manager->GetLastPopup(), "") << "the stranger's invitation is not followed";
  Other(2, Q(PS::OP_INVITE).U64(fromFriend).U64(me).Take());
  Frame();
  EXPECT_EQ(manager->GetLastPopup(), "JoiningGame");
  EXPECT_FALSE(manager->IsHost());
}

// A refused entry, or an entry with no way to the host, ends with
// "ConnectionFailed" and no lobby.
TEST_F(LobbyFixture, AFailedEntryOrNoPunchShowsConnectionFailed) {
  Hello(2, "bo");
  const uint64_t privateLobby = OtherCreates(2, PS::LOBBY_PRIVATE);
  ASSERT_TRUE(manager->JoinLobby(privateLobby));
  Frame();
  EXPECT_EQ(manager->GetLastPopup(), "ConnectionFailed");
  EXPECT_EQ(manager->GetLobbyId(), 0u);
  // A public lobby enters, but with no facilitator connection no punch starts.
  Hello(3, "cy");
  const uint64_t publicLobby = OtherCreates(3, PS::LOBBY_PUBLIC);
  Other(3, Q(PS::OP_SET_LOBBY_DATA).U64(publicLobby).Str("guid").Str("12345").Take());
  manager->SetRole(false, false);
  ASSERT_TRUE(manager->JoinLobby(publicLobby));
  Frame();
  EXPECT_EQ(manager->GetLastPopup(), "ConnectionFailed");
  EXPECT_EQ(manager->GetLobbyId(), 0u) << "the lobby is left";
  EXPECT_FALSE(manager->JoinLobby(0));
}
