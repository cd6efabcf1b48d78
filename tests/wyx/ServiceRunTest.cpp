// wyx with the online service program on loopback (a fresh database, free
// ports): the stats a run stores outlive it and come back to the next run;
// with the service stopped the platform is off and online play with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "WyxChild.h"
#include "game/net/GameMessages.h"
#include "host/Waits.h"
#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"
#include "support/FacilitatorProcess.h"
#include "support/PeerWaits.h"

namespace {

// Sends lua every second until the output matches pattern.
bool AskUntil(CorvaneTest::WyxChild& run, const std::string& lua, const std::string& pattern,
              CorvaneTest::WaitLimit& wait, const char* state) {
  const std::regex re(pattern);
  auto last = std::chrono::steady_clock::time_point{};
  while (wait.Waiting(state)) {
    if (!run.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return false;
    }
    if (std::regex_search(run.Output(), re)) return true;
    if (!lua.empty() && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
      run.Line(lua);
      last = std::chrono::steady_clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Query(const std::string& database, const std::string& sql) {
  const std::string command = "sqlite3 '" + database + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 256> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// On the demo data the mission at once: its load holds the main loop for
// seconds, which must not cost the service's connection.
// Completes the demo mission's objectives: the mission is won.
constexpr const char* kWinDemo =
    "for _, n in ipairs({'objGate', 'objYard', 'objBarrels', 'objCourt'}) do "
    "local o = gSceneManager.Find(n) if o then o.Completed = true end end";
// ana's entry on the "Highscores" leaderboard.
constexpr const char* kHighScore =
    "select s.score from scores s join leaderboards b on b.id = s.board join users u on u.id = s.user "
    "where u.name = 'ana' and b.name = 'Highscores'";

// dataHome: the player's data folder kept from run to run (with the
// secret the service gave the nickname); empty: the run's own.
CorvaneTest::WyxStart ServiceStart(uint16_t port, const char* nickname = "ana", bool demoData = true,
                                   const std::string& dataHome = "") {
  CorvaneTest::WyxStart start = CorvaneTest::ConsoleStart(demoData);
  start.env = {"CORVANE_SERVICE=127.0.0.1:" + std::to_string(port), std::string("CORVANE_NICKNAME=") + nickname,
               "CORVANE_APP_ID=480"};
  if (!dataHome.empty()) start.env.push_back("XDG_DATA_HOME=" + dataHome);
  return start;
}

}  // namespace

TEST(WyxService, StoredStatsOutliveTheRunAndAStoppedServiceTurnsOnlinePlayOff) {
  char folder[] = "/tmp/wyx-service-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string database = std::string(folder) + "/service.db";
  auto service = std::make_unique<CorvaneTest::FacilitatorProcess>();
  ASSERT_TRUE(service->Start(SERVICE_BINARY, std::chrono::seconds(20), {"--database", database, "--app-id", "480"}));
  const uint16_t port = service->Port();
  // ana's own folder, as on her machine: the next run shows the kept secret.
  const std::string anaData = std::string(folder) + "/ana-data";
  ASSERT_EQ(mkdir(anaData.c_str(), 0700), 0);
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  {
    CorvaneTest::WyxChild run("wyx-service");
    ASSERT_TRUE(run.Start(ServiceStart(port, "ana", true, anaData)));
    ASSERT_TRUE(AskUntil(run, "", "Received stats and achievements from Steam", wait, "the stats from the service"))
        << run.Output();
    // The demo mission won the game's own way, as soon as it plays (before
    // its creatures reach the idle player): its objectives, worth 700 and 800
    // points, completed through the scene.
    ASSERT_TRUE(AskUntil(run, "", "OnEnterState\\( GAME \\)", wait, "the mission in play")) << run.Output();
    run.Line("gSceneManager.Find('objYard').Score = 700 gSceneManager.Find('objCourt').Score = 800 " +
             std::string(kWinDemo));
    ASSERT_TRUE(AskUntil(run, "", "Mission end in 5 seconds", wait, "the mission won")) << run.Output();
    ASSERT_TRUE(AskUntil(run, "", "Stored stats to Steam", wait, "the stored stats")) << run.Output();
    // The high score reaches the service's leaderboard.
    while (Query(database, kHighScore).empty() && wait.Waiting("the uploaded high score"))
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(run.Stop(std::chrono::seconds(30)), 0);
  }
  const std::string mission = Query(database, "select s.ival from stats s join users u on u.id = s.user "
                                              "where u.name = 'ana' and s.key = 'SCORE_MISSION_1'");
  ASSERT_FALSE(mission.empty());
  EXPECT_GE(std::atoi(mission.c_str()), 1500) << "the objectives' points are the mission's score";
  EXPECT_EQ(Query(database, kHighScore), mission) << "the high score is the mission's score";
  EXPECT_EQ(Query(database, "select ival from stats where key = 'ACH_HARVESTER'"), "1");

  // The next run reads them back from a restarted service.
  EXPECT_EQ(service->Stop(), 0);
  service = std::make_unique<CorvaneTest::FacilitatorProcess>();
  ASSERT_TRUE(service->Start(SERVICE_BINARY, std::chrono::seconds(20),
                             {"--database", database, "--app-id", "480", "--port", std::to_string(port)}));
  {
    CorvaneTest::WyxChild run("wyx-service");
    ASSERT_TRUE(run.Start(ServiceStart(port, "ana", true, anaData)));
    ASSERT_TRUE(AskUntil(run, "", "Received stats and achievements from Steam", wait, "the stats of the next run"))
        << run.Output();
    ASSERT_TRUE(AskUntil(run,
                         "error(\"mission 1 scored \" .. tostring(gAchievementsManager.HasMissionScore(0)) .. \" \" .. "
                         "gAchievementsManager.Find(\"Stat/Score/Mission_1\").IntAmount)",
                         "mission 1 scored true " + mission + "\\b", wait, "the stored mission score"))
        << run.Output();
    run.Kill();
  }
  EXPECT_EQ(Query(database, kHighScore), mission) << "the high score outlives the restart";

  // Without the service: no platform, online play off, values in memory.
  EXPECT_EQ(service->Stop(), 0);
  {
    CorvaneTest::WyxChild run("wyx-service");
    ASSERT_TRUE(run.Start(ServiceStart(port)));
    ASSERT_TRUE(AskUntil(run, "", "The online service cannot be reached: online play is off", wait,
                         "the platform off"))
        << run.Output();
    ASSERT_TRUE(AskUntil(run, "error(\"offline mission 1 \" .. tostring(gAchievementsManager.HasMissionScore(0)))",
                         "offline mission 1 false", wait, "no stored values without the service"))
        << run.Output();
    run.Kill();
  }
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Two wyx with the service: a public lobby is listed on the other, a private
// one is not; "+connect_lobby" with its id asks with the owner's name, then,
// confirmed, enters it and opens the way to the host through the service's
// facilitator.
TEST(WyxService, APublicLobbyIsListedAPrivateOneIsNotAndTheCommandLineJoinsIt) {
  char folder[] = "/tmp/wyx-lobby-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const std::string settings = "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" +
                               std::to_string(service.Port()) +
                               "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                               "gNetworkManager.SetSetting(\"HostPort\", \"0\")";
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  CorvaneTest::WyxChild host("wyx-lobby"), lister("wyx-lobby");
  ASSERT_TRUE(host.Start(ServiceStart(service.Port(), "ana", false)));
  ASSERT_TRUE(lister.Start(ServiceStart(service.Port(), "bo", false)));
  ASSERT_TRUE(AskUntil(host, "", "main menu MMS_MAIN_MENU", wait, "the host's main screen")) << host.Output();
  ASSERT_TRUE(AskUntil(lister, "", "main menu MMS_MAIN_MENU", wait, "the lister's main screen")) << lister.Output();
  host.Line(settings);
  // The lister shows its server list first: the new lobby comes with a
  // refresh, every 2 s, within 2 s of the host's entry (by the clock; a frame
  // and the round trip to the service on top).
  lister.Line("gNetworkManager.ShowServerList(true)");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  host.Line("gNetworkManager.StartServer(false)");
  const std::regex entered("OnLobbyEnter\\("), added("(Adding new lobby to game list|Lobby in the game list renamed): ana ");
  std::chrono::steady_clock::time_point enteredAt{}, listedAt{};
  while ((enteredAt == std::chrono::steady_clock::time_point{} || listedAt == std::chrono::steady_clock::time_point{}) &&
         wait.Waiting("the public lobby listed by a refresh")) {
    const auto now = std::chrono::steady_clock::now();
    if (enteredAt == std::chrono::steady_clock::time_point{} && std::regex_search(host.Output(), entered))
      enteredAt = now;
    if (listedAt == std::chrono::steady_clock::time_point{} && std::regex_search(lister.Output(), added))
      listedAt = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(listedAt, std::chrono::steady_clock::time_point{}) << lister.Output();
  // A machine busier than its cores stretches every frame of both runs.
  EXPECT_LE(std::chrono::duration<double>(listedAt - enteredAt).count(), 2.25 * CorvaneTest::LoadStretch())
      << "the lobby listed late";
  ASSERT_TRUE(AskUntil(lister, "error(\"lobbies [\" .. gNetworkManager.GetLobbyList() .. \"]\")",
                       "lobbies \\[ana\\|0\\|[0-9a-f]{16}", wait, "the public lobby listed"))
      << lister.Output();
  std::smatch match;
  const std::string listed = lister.Output();
  ASSERT_TRUE(std::regex_search(listed, match, std::regex("ana\\|0\\|([0-9a-f]{16})")));
  const std::string lobby = match[1];

  // A private lobby instead: gone from the list.
  host.Line("gNetworkManager.StartServer(true)");
  ASSERT_TRUE(AskUntil(lister, "", "Removing unlisted lobby", wait, "the public lobby gone")) << lister.Output();
  lister.Kill();

  // The public one again; a third run joins it from its command line.
  host.Line("gNetworkManager.StartServer(false)");
  std::string id;
  const std::regex idLine("lobby id ([0-9a-f]{16})");
  while (wait.Waiting("the host's new lobby id")) {
    host.Line("error(\"lobby id \" .. gNetworkManager.GetLobbyId())");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string output = host.Output();
    std::string last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), idLine); it != std::sregex_iterator(); ++it)
      last = (*it)[1];
    if (!last.empty() && last != "0000000000000000" && last != lobby) {
      id = last;
      break;
    }
  }
  ASSERT_FALSE(id.empty()) << host.Output();
  CorvaneTest::WyxStart start = ServiceStart(service.Port(), "cy", false);
  start.arguments = {"+connect_lobby", id};
  CorvaneTest::WyxChild joiner("wyx-lobby");
  ASSERT_TRUE(joiner.Start(start));
  joiner.Line(settings);
  ASSERT_TRUE(AskUntil(joiner, "", "OneTimeAutoJoin -> " + std::string(id.find_first_not_of('0') == 0 ? id : id.substr(id.find_first_not_of('0'))),
                       wait, "the command line's lobby"))
      << joiner.Output();
  // Nothing is joined before the player confirms, told whose game it is.
  ASSERT_TRUE(AskUntil(joiner, "", "join the game of ana\\? \\(ConfirmJoin\\)", wait, "the question with the owner"))
      << joiner.Output();
  EXPECT_EQ(joiner.Output().find("StartClient()"), std::string::npos);
  joiner.Line("gNetworkManager.ConfirmJoin(true)");
  ASSERT_TRUE(AskUntil(joiner, "", "the command line's join confirmed", wait, "the confirmation")) << joiner.Output();
  ASSERT_TRUE(AskUntil(joiner, "", "open NAT to host", wait, "the way to the host")) << joiner.Output();
  joiner.Kill();
  host.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

namespace {

namespace Net = Platform::Peer;
namespace PS = Platform::Services;
const char* const kPassword = "sorrel7@mist";

// The reply of op on the service connection (its fields after the head).
bool ServiceReply(CorvaneTest::PeerInbox& inbox, Net::Peer& peer, uint8_t op, std::vector<uint8_t>* reply) {
  CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
  while (wait.Waiting("the service's reply")) {
    Net::Packet packet;
    inbox.Pump({&peer});
    while (inbox.Take(&peer, PS::KIND_REPLY, &packet))
      if (packet.data.size() >= 6 && (packet.data[1] == op || packet.data[1] == PS::OP_ERROR)) {
        *reply = packet.data;
        return packet.data[1] == op;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// A player outside wyx: a service client that may join the lobby and take a
// ticket, and a game peer that reaches the host through the facilitator.
struct Visitor {
  Net::Peer service, game;
  CorvaneTest::PeerInbox inbox;
  Net::Address facilitator;
  uint32_t seq = 0;

  bool ConnectTo(Net::Peer& peer, const Net::Address& address) {
    if (!peer.Connect(address, kPassword, 20, 250)) return false;
    Net::Packet packet;
    return inbox.WaitFor({&peer}, &peer, Net::ID_CONNECTION_REQUEST_ACCEPTED, &packet, "a connection");
  }
  bool Ask(PS::Writer&& request, uint8_t op, std::vector<uint8_t>* reply) {
    const std::vector<uint8_t> bytes = request.Take();
    Net::Guid to = service.GetGuidFromAddress(facilitator);
    return service.Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, to, false) &&
           ServiceReply(inbox, service, op, reply);
  }
  // Hello, then into the lobby; the ticket for its host.
  bool TicketFor(const std::string& name, uint64_t lobby, std::vector<uint8_t>* ticket) {
    std::vector<uint8_t> reply;
    if (!service.Startup(1, 0, "127.0.0.1") || !ConnectTo(service, facilitator)) return false;
    if (!Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++seq).U32(480).Str(name)), PS::OP_HELLO, &reply))
      return false;
    if (!Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_JOIN_LOBBY, ++seq).U64(lobby)), PS::OP_JOIN_LOBBY, &reply))
      return false;
    if (!Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_JOIN_TICKET, ++seq).U64(lobby)), PS::OP_JOIN_TICKET,
             &reply))
      return false;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    uint64_t id = 0;
    return r.Head(&head) && r.U8(&result) && r.U64(&id) && r.Bytes(ticket, PS::TICKET_SIZE) && r.AtEnd() &&
           result == PS::RESULT_OK && ticket->size() == PS::TICKET_SIZE;
  }
  void Leave(uint64_t lobby) {
    const std::vector<uint8_t> bytes = PS::Writer(PS::KIND_REQUEST, PS::OP_LEAVE_LOBBY, ++seq).U64(lobby).Take();
    service.Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, service.GetGuidFromAddress(facilitator), false);
  }
  // Through the facilitator to the host, connected; the host's GUID as seen.
  bool ReachHost(uint64_t hostGuid, Net::Guid* host) {
    if (!game.Startup(4, 0, "127.0.0.1") || !ConnectTo(game, facilitator)) return false;
    if (!game.OpenNAT(Net::Guid{hostGuid, 0xFFFF}, facilitator)) return false;
    Net::Packet punched, accepted;
    if (!inbox.WaitFor({&game}, &game, Net::ID_NAT_PUNCHTHROUGH_SUCCEEDED, &punched, "the punch to the host"))
      return false;
    if (!game.Connect(punched.address, kPassword, 20, 250)) return false;
    CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
    while (wait.Waiting("the host's acceptance")) {
      inbox.Pump({&game});
      if (inbox.Take(&game, Net::ID_CONNECTION_REQUEST_ACCEPTED, &accepted) && accepted.address == punched.address) {
        *host = accepted.guid;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void ShowTicket(const Net::Guid& host, uint64_t lobby, const std::vector<uint8_t>& ticket) {
    std::vector<uint8_t> message = {201};
    for (int i = 0; i < 8; ++i) message.push_back(static_cast<uint8_t>(lobby >> (8 * i)));
    message.insert(message.end(), ticket.begin(), ticket.end());
    game.Send(message.data(), message.size(), Net::RELIABLE_ORDERED, host, false);
  }
};

// "ana" hosting a public lobby through the service on port; its id and the
// host's GUID.
void HostPublicLobby(CorvaneTest::WyxChild& host, uint16_t port, CorvaneTest::WaitLimit& wait, uint64_t* lobby,
                     uint64_t* hostGuid) {
  ASSERT_TRUE(host.Start(ServiceStart(port, "ana", false)));
  ASSERT_TRUE(AskUntil(host, "", "main menu MMS_MAIN_MENU", wait, "the host's main screen")) << host.Output();
  host.Line("gNetworkManager.SetSetting(\"FacilitatorPort\", \"" + std::to_string(port) +
            "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
            "gNetworkManager.SetSetting(\"HostPort\", \"0\") gNetworkManager.StartServer(false)");
  ASSERT_TRUE(AskUntil(host, "error(\"lobby id \" .. gNetworkManager.GetLobbyId() .. \" guid \" .. gNetworkManager.GetGuid())",
                       "lobby id 0*[1-9a-f][0-9a-f]* guid [1-9][0-9]*", wait, "the host's lobby"))
      << host.Output();
  std::smatch match;
  const std::string said = host.Output();
  ASSERT_TRUE(std::regex_search(said, match, std::regex("lobby id (0*[1-9a-f][0-9a-f]*) guid ([1-9][0-9]*)")));
  *lobby = std::stoull(match[1], nullptr, 16);
  *hostGuid = std::stoull(match[2]);
}

}  // namespace

// The host reports a connection and sends its board only once the service
// confirms the newcomer is a member of its lobby: a member gets the board; a
// stranger who found the host's address, and a member who has left, are
// closed out without a row.
TEST(WyxService, TheHostAdmitsOnlyConfirmedLobbyMembers) {
  char folder[] = "/tmp/wyx-admit-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.Start(SERVICE_BINARY, std::chrono::seconds(20),
                            {"--database", std::string(folder) + "/service.db", "--app-id", "480"}));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  CorvaneTest::WyxChild host("wyx-admit");
  uint64_t lobby = 0, hostGuid = 0;
  ASSERT_NO_FATAL_FAILURE(HostPublicLobby(host, service.Port(), wait, &lobby, &hostGuid));
  Net::Address facilitator;
  ASSERT_TRUE(Net::Address::FromString("127.0.0.1", service.Port(), &facilitator));

  struct Case {
    const char* name;
    bool member;     // joins the lobby and takes a ticket
    bool leaves;     // leaves the lobby before showing it
    bool admitted;
  };
  const Case cases[] = {
      {"a member", true, false, true},
      {"a stranger with the host's address", false, false, false},
      {"a member who left", true, true, false},
  };
  int visitor = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Visitor v;
    v.facilitator = facilitator;
    std::vector<uint8_t> ticket(PS::TICKET_SIZE, 0x5A);
    if (c.member) { ASSERT_TRUE(v.TicketFor("visitor" + std::to_string(++visitor), lobby, &ticket)); }
    if (c.leaves) {
      v.Leave(lobby);
      // The leave is in before the ticket is checked: the service answers in order.
      std::vector<uint8_t> reply;
      ASSERT_TRUE(v.Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_REQUEST_LOBBY_DATA, ++v.seq).U64(lobby)),
                        PS::OP_REQUEST_LOBBY_DATA, &reply));
    }
    const size_t before = host.Output().size();
    Net::Guid hostSeen;
    ASSERT_TRUE(v.ReachHost(hostGuid, &hostSeen));
    EXPECT_EQ(hostSeen.value, hostGuid);
    v.ShowTicket(hostSeen, lobby, ticket);
    Net::Packet packet;
    if (c.admitted) {
      // The host's own row comes, and the host says so.
      ASSERT_TRUE(v.inbox.WaitFor({&v.game}, &v.game, 131, &packet, "the board's first row", std::chrono::seconds(30)));
      EXPECT_TRUE(AskUntil(host, "", "Network: new incoming connection from 127\\.0\\.0\\.1", wait, "the report"));
      v.game.CloseConnection(hostSeen, true);
    } else {
      ASSERT_TRUE(v.inbox.WaitFor({&v.game}, &v.game, Net::ID_DISCONNECTION_NOTIFICATION, &packet,
                                  "the host closing the connection", std::chrono::seconds(30)));
      EXPECT_FALSE(v.inbox.Take(&v.game, 131, nullptr)) << "a board row reached a refused peer";
      const std::string after = host.Output().substr(before);
      EXPECT_NE(after.find("refused: the service confirms no membership of the lobby"), std::string::npos) << after;
      EXPECT_EQ(after.find("new incoming connection"), std::string::npos) << after;
      // The refused address shows on info lines only, never on a warning or an error.
      std::istringstream lines(after);
      for (std::string line; std::getline(lines, line);)
        if (line.find("Warning") != std::string::npos || line.find("ERROR") != std::string::npos) {
          EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
        }
    }
    // Let the host see the connection go before the next visitor.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  host.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// Message 200 tells the host its public address, the lobby's "address", and
// is taken from the facilitator alone: the same message from a game peer, even
// an admitted member, is dropped and the lobby keeps the facilitator's address.
TEST(WyxService, AnAddressMessageFromAnotherSenderIsDropped) {
  char folder[] = "/tmp/wyx-address-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  CorvaneTest::WyxChild host("wyx-address");
  uint64_t lobby = 0, hostGuid = 0;
  ASSERT_NO_FATAL_FAILURE(HostPublicLobby(host, service.Port(), wait, &lobby, &hostGuid));
  ASSERT_TRUE(AskUntil(host, "", "Network: public address 127\\.0\\.0\\.1\\|", wait, "the facilitator's 200"))
      << host.Output();

  Visitor v;
  ASSERT_TRUE(Net::Address::FromString("127.0.0.1", service.Port(), &v.facilitator));
  std::vector<uint8_t> ticket;
  ASSERT_TRUE(v.TicketFor("visitor", lobby, &ticket));
  // The lobby's "address" as its member reads it.
  auto address = [&] {
    std::vector<uint8_t> reply;
    PS::LobbySnapshot snapshot;
    PS::Header head;
    uint8_t result = 0;
    if (!v.Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_REQUEST_LOBBY_DATA, ++v.seq).U64(lobby)),
               PS::OP_REQUEST_LOBBY_DATA, &reply))
      return std::string("(no reply)");
    PS::Reader r(reply.data(), reply.size());
    if (!r.Head(&head) || !r.U8(&result) || result != PS::RESULT_OK || !PS::ReadLobby(r, &snapshot))
      return std::string("(no lobby)");
    for (const auto& [key, value] : snapshot.data)
      if (key == "address") return value;
    return std::string("(no address)");
  };
  EXPECT_EQ(address(), "127.0.0.1");
  Net::Guid hostSeen;
  ASSERT_TRUE(v.ReachHost(hostGuid, &hostSeen));
  v.ShowTicket(hostSeen, lobby, ticket);
  Net::Packet packet;
  ASSERT_TRUE(v.inbox.WaitFor({&v.game}, &v.game, 131, &packet, "the board's first row", std::chrono::seconds(30)));

  // The admitted member claims another address for the host.
  Net::Address forged;
  ASSERT_TRUE(Net::Address::FromString("10.9.8.7", 4321, &forged));
  GameMessages::LobbyAddress message;
  message.host = forged.host;
  message.port = forged.port;
  const std::vector<uint8_t> bytes = GameMessages::Pack(message);
  ASSERT_EQ(bytes[0], 200);
  ASSERT_TRUE(v.game.Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, hostSeen, false));
  // The member's game connection stays pumped while the host reads it.
  const std::regex dropped("message 200 from .* dropped: not from the facilitator");
  bool seen = false;
  while (!seen && wait.Waiting("the forged 200 dropped") && host.Running()) {
    v.inbox.Pump({&v.game});
    seen = std::regex_search(host.Output(), dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen) << host.Output();
  EXPECT_EQ(host.Output().find("public address 10.9.8.7"), std::string::npos) << host.Output();
  EXPECT_EQ(address(), "127.0.0.1") << "the lobby keeps the facilitator's address";
  v.game.CloseConnection(hostSeen, true);
  host.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
