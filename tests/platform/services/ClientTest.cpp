// The platform client: answers delivered only inside SteamAPI_RunCallbacks,
// only the newest lobby list, P2P sessions, stats, malformed replies dropped;
// wired to the service in-process, and to the service program over ENet.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/Waits.h"
#include "platform/services/ServiceProtocol.h"
#include "platform/services/SteamServices.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"
#include "support/FacilitatorProcess.h"

namespace PS = Platform::Services;

namespace {

constexpr uint64_t kClient = 1;
constexpr uint64_t kOther = 2;

void Quiet(int, const char*) {}

// What the client's callbacks and call results saw.
struct Seen {
  std::vector<LobbyCreated_t> created;
  std::vector<LobbyEnter_t> entered;
  std::vector<std::pair<SteamAPICall_t, uint32_t>> lists;
  std::vector<UserStatsReceived_t> received;
  std::vector<UserStatsStored_t> stored;
  std::vector<std::string> achievements;
  std::vector<uint64_t> sessions;
  std::vector<GameLobbyJoinRequested_t> invites;

  void OnEnter(LobbyEnter_t* e) { entered.push_back(*e); }
  void OnReceived(UserStatsReceived_t* r) { received.push_back(*r); }
  void OnStored(UserStatsStored_t* s) { stored.push_back(*s); }
  void OnAchievement(UserAchievementStored_t* a) { achievements.push_back(a->m_rgchAchievementName); }
  void OnSession(P2PSessionRequest_t* s) { sessions.push_back(s->m_steamIDRemote); }
  void OnInvite(GameLobbyJoinRequested_t* i) { invites.push_back(*i); }
  void OnCreated(LobbyCreated_t* c, bool) { created.push_back(*c); }
  void OnList(LobbyMatchList_t* l, bool) { lists.emplace_back(0, l->m_nLobbiesMatching); }
};

// The client wired to an in-process service; the other user is a bare
// connection of the service whose answers the test reads.
struct InProcessFixture : ::testing::Test {
  Service::Database database;
  std::unique_ptr<Service::Core> core;
  std::deque<std::vector<uint8_t>> held;  // replies for the client while holding
  bool hold = false;
  std::vector<std::vector<uint8_t>> other;
  Seen seen;
  uint64_t otherUser = 0;
  uint32_t otherSeq = 0;
  CCallback<Seen, LobbyEnter_t> enter;
  CCallback<Seen, UserStatsReceived_t> received;
  CCallback<Seen, UserStatsStored_t> stored;
  CCallback<Seen, UserAchievementStored_t> achievement;
  CCallback<Seen, P2PSessionRequest_t> session;
  CCallback<Seen, GameLobbyJoinRequested_t> invite;

  void Route(std::vector<Service::Core::Outgoing>& out) {
    for (Service::Core::Outgoing& o : out) {
      if (o.connection == kOther) {
        other.push_back(std::move(o.bytes));
      } else if (hold) {
        held.push_back(std::move(o.bytes));
      } else {
        PS::HandleReplyForTest(o.bytes.data(), o.bytes.size());
      }
    }
  }
  void SetUp() override {
    Service::SetLogSink(&Quiet);
    PS::SetClientLog(&Quiet);
    ASSERT_TRUE(database.Open(":memory:"));
    PS::ClientSettings settings;
    settings.appId = 480;
    PS::Configure(settings);
    core = std::make_unique<Service::Core>(database, 480, 11);
    core->OnConnect(kClient, "client");
    core->OnConnect(kOther, "other");
    ASSERT_TRUE(PS::StartInProcess(
        [this](const std::vector<uint8_t>& bytes) {
          std::vector<Service::Core::Outgoing> out;
          core->OnRequest(kClient, bytes.data(), bytes.size(), out);
          Route(out);
        },
        "ana"));
    OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++otherSeq).U32(480).Str("bo").Take());
    otherUser = database.FindUser("bo");
    enter.Register(&seen, &Seen::OnEnter);
    received.Register(&seen, &Seen::OnReceived);
    stored.Register(&seen, &Seen::OnStored);
    achievement.Register(&seen, &Seen::OnAchievement);
    session.Register(&seen, &Seen::OnSession);
    invite.Register(&seen, &Seen::OnInvite);
  }
  void TearDown() override {
    SteamAPI_Shutdown();
    Service::SetLogSink(nullptr);
    PS::SetClientLog(nullptr);
  }
  void OtherSends(const std::vector<uint8_t>& bytes) {
    std::vector<Service::Core::Outgoing> out;
    core->OnRequest(kOther, bytes.data(), bytes.size(), out);
    Route(out);
  }
  void Release() {
    hold = false;
    while (!held.empty()) {
      PS::HandleReplyForTest(held.front().data(), held.front().size());
      held.pop_front();
    }
  }
};

}  // namespace

TEST_F(InProcessFixture, AnswersComeOnlyInsideRunCallbacks) {
  ASSERT_NE(SteamUser(), nullptr);
  EXPECT_NE(SteamUser()->GetSteamID(), 0u);
  EXPECT_STREQ(SteamFriends()->GetPersonaName(), "ana");
  CCallResult<Seen, LobbyCreated_t> created;
  const SteamAPICall_t call = SteamMatchmaking()->CreateLobby(2, 4);
  ASSERT_NE(call, k_uAPICallInvalid);
  created.Set(call, &seen, &Seen::OnCreated);
  // The service has answered; nothing runs until the callbacks are run.
  EXPECT_TRUE(seen.created.empty());
  EXPECT_TRUE(seen.entered.empty());
  SteamAPI_RunCallbacks();
  ASSERT_EQ(seen.created.size(), 1u);
  EXPECT_EQ(seen.created[0].m_eResult, 1u);
  ASSERT_EQ(seen.entered.size(), 1u);
  EXPECT_EQ(seen.entered[0].m_ulSteamIDLobby, seen.created[0].m_ulSteamIDLobby);
  EXPECT_EQ(seen.entered[0].m_EChatRoomEnterResponse, 1u);
  EXPECT_FALSE(created.IsActive()) << "a call result runs once";
  const uint64_t lobby = seen.created[0].m_ulSteamIDLobby;
  EXPECT_TRUE(SteamMatchmaking()->SetLobbyData(lobby, "address", "198.51.100.4"));
  EXPECT_FALSE(SteamMatchmaking()->SetLobbyData(lobby, "secret", "x"));
  SteamAPI_RunCallbacks();
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(lobby, "address"), "198.51.100.4");
  EXPECT_EQ(SteamMatchmaking()->GetLobbyOwner(lobby), SteamUser()->GetSteamID());
  EXPECT_EQ(SteamMatchmaking()->GetNumLobbyMembers(lobby), 1);
}

TEST_F(InProcessFixture, OnlyTheNewestLobbyListCounts) {
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_CREATE_LOBBY, ++otherSeq).U8(PS::LOBBY_PUBLIC).U8(4).Take());
  CCallResult<Seen, LobbyMatchList_t> first, second;
  Seen older, newer;
  hold = true;
  const SteamAPICall_t a = SteamMatchmaking()->RequestLobbyList();
  first.Set(a, &older, &Seen::OnList);
  const SteamAPICall_t b = SteamMatchmaking()->RequestLobbyList();
  second.Set(b, &newer, &Seen::OnList);
  ASSERT_NE(a, b);
  ASSERT_EQ(held.size(), 2u);
  Release();
  SteamAPI_RunCallbacks();
  EXPECT_TRUE(older.lists.empty()) << "the older answer is not delivered";
  ASSERT_EQ(newer.lists.size(), 1u);
  EXPECT_EQ(newer.lists[0].second, 1u);
  EXPECT_TRUE(first.IsActive()) << "the older request never answers";
  const uint64_t listed = SteamMatchmaking()->GetLobbyByIndex(0);
  EXPECT_NE(listed, 0u);
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(listed, "address"), "");
  EXPECT_STREQ(SteamFriends()->GetFriendPersonaName(SteamMatchmaking()->GetLobbyOwner(listed)), "bo");
}

TEST_F(InProcessFixture, PeerPacketsNeedAnAcceptedSessionAndCarryTheStampedSender) {
  CCallResult<Seen, LobbyCreated_t> created;
  created.Set(SteamMatchmaking()->CreateLobby(2, 4), &seen, &Seen::OnCreated);
  SteamAPI_RunCallbacks();
  ASSERT_EQ(seen.created.size(), 1u);
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_JOIN_LOBBY, ++otherSeq).U64(seen.created[0].m_ulSteamIDLobby).Take());
  const uint8_t voice[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto send = [&]() {
    OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_P2P_SEND, ++otherSeq)
                   .U64(SteamUser()->GetSteamID())
                   .U8(0)
                   .Bytes(voice, sizeof voice)
                   .Take());
  };
  send();
  SteamAPI_RunCallbacks();
  uint32_t size = 0;
  EXPECT_FALSE(SteamNetworking()->IsP2PPacketAvailable(&size, 0)) << "no session yet";
  ASSERT_EQ(seen.sessions.size(), 1u);
  EXPECT_EQ(seen.sessions[0], otherUser);
  ASSERT_TRUE(SteamNetworking()->AcceptP2PSessionWithUser(otherUser));
  send();
  SteamAPI_RunCallbacks();
  ASSERT_TRUE(SteamNetworking()->IsP2PPacketAvailable(&size, 0));
  EXPECT_EQ(size, sizeof voice);
  uint8_t buffer[32];
  uint64_t remote = 0;
  ASSERT_TRUE(SteamNetworking()->ReadP2PPacket(buffer, sizeof buffer, &size, &remote, 0));
  EXPECT_EQ(remote, otherUser);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + size), std::vector<uint8_t>(voice, voice + sizeof voice));
}

// A peer packet to a user who shares no game is refused: the failed session
// names that user, so its talker is sent no more.
TEST_F(InProcessFixture, ARefusedPeerPacketFailsTheSessionWithItsTarget) {
  struct Failures {
    std::vector<P2PSessionConnectFail_t> seen;
    void On(P2PSessionConnectFail_t* f) { seen.push_back(*f); }
  } failures;
  CCallback<Failures, P2PSessionConnectFail_t> failed;
  failed.Register(&failures, &Failures::On);
  const uint8_t keepAlive[] = {189, 2, 0, 0};
  const uint32_t dropped = PS::GetDroppedReplies();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(SteamNetworking()->SendP2PPacket(otherUser, keepAlive, sizeof keepAlive, 2, 0));
  SteamAPI_RunCallbacks();
  for (const std::vector<uint8_t>& bytes : other)
    EXPECT_FALSE(bytes.size() > 1 && bytes[1] == PS::OP_P2P_PACKET) << "nothing relayed";
  ASSERT_EQ(failures.seen.size(), 2u);
  for (const P2PSessionConnectFail_t& f : failures.seen) {
    EXPECT_EQ(f.m_steamIDRemote, otherUser);
    EXPECT_EQ(f.m_eP2PSessionError, PS::P2P_ERROR_NO_RIGHTS);
  }
  EXPECT_EQ(PS::GetDroppedReplies(), dropped) << "each refusal matched its packet";
}

TEST_F(InProcessFixture, StatsAreWrittenOnlyAfterTheyArrived) {
  EXPECT_FALSE(SteamUserStats()->SetStat("Stat/Reloads", 5)) << "before the values arrived";
  ASSERT_TRUE(SteamUserStats()->RequestCurrentStats());
  SteamAPI_RunCallbacks();
  ASSERT_EQ(seen.received.size(), 1u);
  EXPECT_EQ(seen.received[0].m_nGameID, 480u);
  EXPECT_EQ(seen.received[0].m_eResult, 1u);
  EXPECT_TRUE(SteamUserStats()->SetStat("Stat/Reloads", 5));
  EXPECT_TRUE(SteamUserStats()->SetStat("Stat/HpHealed", 2.5f));
  EXPECT_TRUE(SteamUserStats()->SetAchievement("ACH_RECRUITER"));
  ASSERT_TRUE(SteamUserStats()->StoreStats());
  SteamAPI_RunCallbacks();
  ASSERT_EQ(seen.stored.size(), 1u);
  EXPECT_EQ(seen.stored[0].m_eResult, 1u);
  EXPECT_EQ(seen.achievements, std::vector<std::string>{"ACH_RECRUITER"});
  std::vector<PS::StatValue> rows;
  ASSERT_TRUE(database.ReadStats(SteamUser()->GetSteamID(), 480, &rows));
  EXPECT_EQ(rows.size(), 3u);
  // A second store writes only what changed since.
  seen.achievements.clear();
  ASSERT_TRUE(SteamUserStats()->StoreStats());
  SteamAPI_RunCallbacks();
  EXPECT_TRUE(seen.achievements.empty());
}

// Replies that are malformed or answer nothing asked are dropped and run nothing.
TEST_F(InProcessFixture, MalformedRepliesAreDropped) {
  PS::Writer manyMembers(PS::KIND_REPLY, PS::OP_LOBBY_DATA, 0);
  manyMembers.U64(5).U64(6).Str("x").U8(2).U8(4).U8(5);
  PS::Writer badP2P(PS::KIND_REPLY, PS::OP_P2P_PACKET, 0);
  badP2P.U64(0).U8(0).Bytes(nullptr, 0);
  std::vector<uint8_t> trailing = PS::Writer(PS::KIND_REPLY, PS::OP_LOBBY_INVITE, 0).U64(1).U64(2).Str("x").Take();
  trailing.push_back(7);
  const std::vector<std::vector<uint8_t>> cases = {
      {PS::KIND_REPLY},
      PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, 0).Take(),
      PS::Writer(PS::KIND_REPLY, PS::OP_CREATE_LOBBY, 4242).U8(1).U64(9).Take(),
      manyMembers.Take(),
      badP2P.Take(),
      trailing,
      PS::Writer(PS::KIND_REPLY, 99, 0).Take(),
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const uint32_t before = PS::GetDroppedReplies();
    PS::HandleReplyForTest(cases[i].data(), cases[i].size());
    EXPECT_EQ(PS::GetDroppedReplies(), before + 1) << "case " << i;
  }
  // An answer of another operation to a waiting request.
  hold = true;
  const SteamAPICall_t call = SteamMatchmaking()->CreateLobby(2, 4);
  const std::vector<uint8_t> wrong =
      PS::Writer(PS::KIND_REPLY, PS::OP_FIND_LEADERBOARD, static_cast<uint32_t>(call)).U8(1).U64(3).Str("x").Take();
  const uint32_t before = PS::GetDroppedReplies();
  PS::HandleReplyForTest(wrong.data(), wrong.size());
  EXPECT_EQ(PS::GetDroppedReplies(), before + 1);
  SteamAPI_RunCallbacks();
  EXPECT_TRUE(seen.entered.empty());
  EXPECT_TRUE(seen.invites.empty());
  EXPECT_STREQ(SteamUserStats()->GetLeaderboardName(3), "");
}

TEST(ServiceClient, AnUnreachableServiceLeavesThePlatformOff) {
  // A port nobody listens on: bound, then closed.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(fd);
  PS::SetClientLog(&Quiet);
  PS::ClientSettings settings;
  settings.port = ntohs(address.sin_port);
  settings.nickname = "ana";
  settings.connectTimeoutMs = 400;
  PS::Configure(settings);
  EXPECT_FALSE(SteamAPI_Init());
  EXPECT_EQ(SteamUser(), nullptr);
  EXPECT_EQ(SteamUserStats(), nullptr);
  EXPECT_EQ(SteamMatchmaking(), nullptr);
  SteamAPI_RunCallbacks();
  PS::SetClientLog(nullptr);
}

// The service program on 127.0.0.1 with a fresh database: the client logs on
// over ENet, keeps the secret its name was given, makes a lobby and stores a
// stat; when the service goes and comes back on its port, the client
// reconnects on its own with that secret; without it the name is refused.
TEST(ServiceClient, TalksToTheServiceProgram) {
  char folder[] = "/tmp/service-client-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.Start(SERVICE_BINARY, std::chrono::seconds(20),
                            {"--database", std::string(folder) + "/service.db", "--app-id", "480"}));
  PS::ClientSettings settings;
  settings.port = service.Port();
  settings.nickname = "ana";
  settings.connectTimeoutMs = 5000;
  settings.secretFolder = std::string(folder) + "/user/wyx";
  PS::Configure(settings);
  ASSERT_TRUE(SteamAPI_Init());
  const std::string secretFile = PS::SecretPath(settings.secretFolder, "127.0.0.1", settings.port, "ana");
  struct stat info {};
  ASSERT_EQ(stat(secretFile.c_str(), &info), 0) << secretFile;
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, static_cast<off_t>(2 * PS::SECRET_SIZE + 1));
  ASSERT_NE(SteamUser(), nullptr);
  EXPECT_TRUE(SteamUser()->BLoggedOn());
  Seen seen;
  CCallback<Seen, LobbyEnter_t> enter(&seen, &Seen::OnEnter);
  CCallback<Seen, UserStatsReceived_t> received(&seen, &Seen::OnReceived);
  CCallback<Seen, UserStatsStored_t> stored(&seen, &Seen::OnStored);
  ASSERT_NE(SteamMatchmaking()->CreateLobby(2, 4), k_uAPICallInvalid);
  ASSERT_TRUE(SteamUserStats()->RequestCurrentStats());
  CorvaneTest::WaitLimit wait;
  while (seen.entered.empty() || seen.received.empty()) {
    if (!wait.Waiting("the lobby and the stats from the service")) break;
    SteamAPI_RunCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(seen.entered.size(), 1u);
  ASSERT_TRUE(SteamUserStats()->SetStat("Stat/Score/Mission_1", 1500));
  ASSERT_TRUE(SteamUserStats()->StoreStats());
  while (seen.stored.empty() && wait.Waiting("the stored stats")) {
    SteamAPI_RunCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(seen.stored.size(), 1u);
  EXPECT_EQ(seen.stored[0].m_eResult, 1u);
  // The service stops: the client learns the connection is gone.
  EXPECT_EQ(service.Stop(), 0);
  while (PS::IsConnected() && wait.Waiting("the lost connection")) {
    SteamAPI_RunCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(PS::IsConnected());
  // Back on the same port: the client reconnects with its kept secret.
  const uint32_t reconnects = PS::GetReconnects();
  ASSERT_TRUE(service.Start(SERVICE_BINARY, std::chrono::seconds(20),
                            {"--database", std::string(folder) + "/service.db", "--app-id", "480", "--port",
                             std::to_string(settings.port)}));
  while ((PS::GetReconnects() == reconnects || !SteamUser()) && wait.Waiting("the reconnection")) {
    SteamAPI_RunCallbacks();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(PS::GetReconnects(), reconnects + 1);
  EXPECT_TRUE(PS::IsConnected());
  EXPECT_TRUE(PS::GetHelloRefusal().empty()) << PS::GetHelloRefusal();
  SteamAPI_Shutdown();
  // Without the kept secret the name is another player's.
  ASSERT_EQ(std::remove(secretFile.c_str()), 0);
  PS::SetClientLog(&Quiet);
  EXPECT_FALSE(SteamAPI_Init());
  PS::SetClientLog(nullptr);
  EXPECT_NE(PS::GetHelloRefusal().find("taken"), std::string::npos) << PS::GetHelloRefusal();
  EXPECT_EQ(service.Stop(), 0);
  Service::Database database;
  ASSERT_TRUE(database.Open(std::string(folder) + "/service.db"));
  std::vector<PS::StatValue> rows;
  ASSERT_TRUE(database.ReadStats(database.FindUser("ana"), 480, &rows));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].iValue, 1500);
  database.Close();
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A lobby asked for by its id (a "+connect_lobby"): its owner and public keys
// come back to anyone who knows the id, the member-only ones do not; an
// unknown id answers with a failure.
TEST_F(InProcessFixture, ALobbyAskedForByItsIdNamesItsOwner) {
  struct Updated {
    std::vector<LobbyDataUpdate_t> seen;
    void On(LobbyDataUpdate_t* u) { seen.push_back(*u); }
  } updates;
  CCallback<Updated, LobbyDataUpdate_t> updated;
  updated.Register(&updates, &Updated::On);
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_CREATE_LOBBY, ++otherSeq).U8(PS::LOBBY_PRIVATE).U8(4).Take());
  uint64_t lobby = 0;
  for (const std::vector<uint8_t>& bytes : other) {
    PS::Reader r(bytes.data(), bytes.size());
    PS::Header head;
    uint8_t result = 0;
    if (r.Head(&head) && head.op == PS::OP_CREATE_LOBBY && r.U8(&result) && r.U64(&lobby)) break;
  }
  ASSERT_NE(lobby, 0u);
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_SET_LOBBY_DATA, ++otherSeq).U64(lobby).Str("name").Str("bo").Take());
  OtherSends(
      PS::Writer(PS::KIND_REQUEST, PS::OP_SET_LOBBY_DATA, ++otherSeq).U64(lobby).Str("address").Str("198.51.100.4").Take());
  ASSERT_TRUE(SteamMatchmaking()->RequestLobbyData(lobby));
  ASSERT_TRUE(SteamMatchmaking()->RequestLobbyData(lobby ^ 1));
  EXPECT_TRUE(updates.seen.empty()) << "answers wait for the callbacks";
  SteamAPI_RunCallbacks();
  ASSERT_EQ(updates.seen.size(), 2u);
  EXPECT_EQ(updates.seen[0].m_ulSteamIDLobby, lobby);
  EXPECT_EQ(updates.seen[0].m_bSuccess, 1u);
  EXPECT_EQ(updates.seen[1].m_ulSteamIDLobby, lobby ^ 1);
  EXPECT_EQ(updates.seen[1].m_bSuccess, 0u);
  EXPECT_STREQ(SteamFriends()->GetFriendPersonaName(SteamMatchmaking()->GetLobbyOwner(lobby)), "bo");
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(lobby, "name"), "bo");
  EXPECT_STREQ(SteamMatchmaking()->GetLobbyData(lobby, "address"), "") << "only members read the address";
  EXPECT_FALSE(SteamMatchmaking()->RequestLobbyData(0));
}

// The owner's ticket checks come back with their tags inside the callbacks:
// the member's ticket names it once, then no more; a ticket for a lobby the
// client is not in is refused.
TEST_F(InProcessFixture, TicketChecksComeBackWithTheirTags) {
  struct Tickets {
    std::vector<LobbyTicketChecked_t> checked;
    std::vector<LobbyJoinTicket_t> given;
    void OnChecked(LobbyTicketChecked_t* c) { checked.push_back(*c); }
    void OnGiven(LobbyJoinTicket_t* t) { given.push_back(*t); }
  } tickets;
  CCallback<Tickets, LobbyTicketChecked_t> checked;
  CCallback<Tickets, LobbyJoinTicket_t> given;
  checked.Register(&tickets, &Tickets::OnChecked);
  given.Register(&tickets, &Tickets::OnGiven);
  SteamMatchmaking()->CreateLobby(PS::LOBBY_PUBLIC, 4);
  SteamAPI_RunCallbacks();
  ASSERT_FALSE(seen.entered.empty());
  const uint64_t lobby = seen.entered.back().m_ulSteamIDLobby;
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_JOIN_LOBBY, ++otherSeq).U64(lobby).Take());
  other.clear();
  OtherSends(PS::Writer(PS::KIND_REQUEST, PS::OP_JOIN_TICKET, ++otherSeq).U64(lobby).Take());
  ASSERT_EQ(other.size(), 1u);
  ASSERT_EQ(other[0].size(), 6u + 1 + 8 + 2 + PS::TICKET_SIZE);
  const std::vector<uint8_t> ticket(other[0].end() - PS::TICKET_SIZE, other[0].end());
  ASSERT_TRUE(SteamMatchmaking()->CheckJoinTicket(lobby, 77, ticket.data()));
  ASSERT_TRUE(SteamMatchmaking()->CheckJoinTicket(lobby, 78, ticket.data()));
  // A lobby the client is not in gives it no ticket.
  ASSERT_TRUE(SteamMatchmaking()->RequestJoinTicket(lobby ^ 1));
  EXPECT_TRUE(tickets.checked.empty()) << "answers wait for the callbacks";
  SteamAPI_RunCallbacks();
  ASSERT_EQ(tickets.checked.size(), 2u);
  EXPECT_EQ(tickets.checked[0].m_ulTag, 77u);
  EXPECT_EQ(tickets.checked[0].m_eResult, 1u);
  EXPECT_EQ(tickets.checked[0].m_ulSteamIDMember, otherUser);
  EXPECT_EQ(tickets.checked[1].m_ulTag, 78u);
  EXPECT_NE(tickets.checked[1].m_eResult, 1u);
  EXPECT_EQ(tickets.checked[1].m_ulSteamIDMember, 0u);
  ASSERT_EQ(tickets.given.size(), 1u);
  EXPECT_EQ(tickets.given[0].m_ulSteamIDLobby, lobby ^ 1);
  EXPECT_NE(tickets.given[0].m_eResult, 1u);
  // An answer to no check is dropped, not delivered.
  const uint32_t dropped = PS::GetDroppedReplies();
  const std::vector<uint8_t> stray =
      PS::Writer(PS::KIND_REPLY, PS::OP_CHECK_TICKET, 999).U8(PS::RESULT_OK).U64(lobby).U64(77).U64(otherUser).Take();
  PS::HandleReplyForTest(stray.data(), stray.size());
  SteamAPI_RunCallbacks();
  EXPECT_EQ(PS::GetDroppedReplies(), dropped + 1);
  EXPECT_EQ(tickets.checked.size(), 2u);
}
