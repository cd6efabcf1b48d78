// The service program on loopback with games that stop pumping their
// connections: one silent for longer than the peer's default lost time, as a
// map load or a shader precache does on a busy machine, which the service
// keeps and answers afterwards; one that died without a word, which the
// service drops within its ping and lost times.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"
#include "support/FacilitatorProcess.h"

namespace {

using namespace Platform::Peer;
namespace PS = Platform::Services;
using CorvaneTest::WaitLimit;

const char* Password() {
  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  return password ? password : "sorrel7@mist";
}

// A game's connection to the service program, as the game's client sets it.
struct Game {
  Peer peer;
  Guid service;
  uint32_t seq = 0;

  bool Connect(uint16_t port, WaitLimit& wait) {
    peer.SetLostTimeouts(10000, 30000);
    peer.SetPingInterval(PS::PING_INTERVAL_MS);
    if (!peer.Startup(1, 0, "127.0.0.1") || !peer.Connect("127.0.0.1", port, Password(), 4, 500)) return false;
    Packet packet;
    while (wait.Waiting("the connection to the service")) {
      while (peer.Receive(&packet))
        if (!packet.data.empty() && packet.data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
          service = packet.guid;
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Sends a request of op and waits for its reply (an error reply included).
  bool Ask(PS::Writer request, std::vector<uint8_t>* reply, WaitLimit& wait, const char* state) {
    const std::vector<uint8_t> bytes = request.Take();
    PS::Header asked;
    PS::Reader(bytes.data(), bytes.size()).Head(&asked);
    if (!peer.Send(bytes.data(), bytes.size(), RELIABLE_ORDERED, service, false)) return false;
    Packet packet;
    while (wait.Waiting(state)) {
      while (peer.Receive(&packet)) {
        PS::Header head;
        PS::Reader r(packet.data.data(), packet.data.size());
        if (r.Head(&head) && head.kind == PS::KIND_REPLY && head.seq == asked.seq) {
          *reply = packet.data.ToVector();
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  PS::Writer Request(uint8_t op) { return PS::Writer(PS::KIND_REQUEST, op, ++seq); }
  // Hello as name; true when the service took it.
  bool Hello(const std::string& name, WaitLimit& wait) {
    std::vector<uint8_t> reply;
    return Ask(Request(PS::OP_HELLO).U32(480).Str(name), &reply, wait, "the hello's answer") &&
           reply.size() > PS::HEADER_SIZE && reply[1] == PS::OP_HELLO && reply[PS::HEADER_SIZE] == PS::RESULT_OK;
  }
  // The public lobbies' count, or -1 without an answer.
  int Listed(WaitLimit& wait) {
    std::vector<uint8_t> reply;
    if (!Ask(Request(PS::OP_REQUEST_LOBBY_LIST), &reply, wait, "the lobby list")) return -1;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    std::vector<PS::LobbySnapshot> lobbies;
    if (!r.Head(&head) || !r.U8(&result) || result != PS::RESULT_OK || !PS::ReadLobbyList(r, &lobbies)) return -1;
    return static_cast<int>(lobbies.size());
  }
};

TEST(ServiceProcess, AGameSilentForSevenSecondsKeepsItsConnection) {
  char folder[] = "/tmp/service-silent-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  WaitLimit wait(std::chrono::seconds(30));
  Game game;
  ASSERT_TRUE(game.Connect(service.Port(), wait));

  // Nothing pumped for 7 s, past the peer's default of 2 to 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::vector<uint8_t> hello = game.Request(PS::OP_HELLO).U32(480).Str("ana").Take();
  ASSERT_TRUE(game.peer.Send(hello.data(), hello.size(), RELIABLE_ORDERED, game.service, false));
  Packet packet;
  bool answered = false, lost = false;
  while (!answered && !lost && wait.Waiting("the service's answer after the silence")) {
    while (game.peer.Receive(&packet)) {
      if (packet.data.empty()) continue;
      answered = answered || packet.data[0] == PS::KIND_REPLY;
      lost = lost || packet.data[0] == ID_CONNECTION_LOST || packet.data[0] == ID_DISCONNECTION_NOTIFICATION;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(lost);
  EXPECT_TRUE(answered) << "the service dropped the silent game";
  game.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A game that died (no notice, no answers) is dropped after the service's
// ping interval and at most its longest lost time: its lobby leaves the list
// and its nickname is free again.
TEST(ServiceProcess, AGameThatDiedIsDroppedWithinThePingAndLostTimes) {
  char folder[] = "/tmp/service-died-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  constexpr int kPingMs = 500, kLostMinMs = 2000, kLostMaxMs = 4000;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder,
                                   {"--ping-interval-ms", std::to_string(kPingMs), "--lost-min-ms",
                                    std::to_string(kLostMinMs), "--lost-max-ms", std::to_string(kLostMaxMs)}));
  WaitLimit wait(std::chrono::seconds(30));
  Game dying, lister;
  ASSERT_TRUE(dying.Connect(service.Port(), wait));
  ASSERT_TRUE(lister.Connect(service.Port(), wait));
  ASSERT_TRUE(dying.Hello("ana", wait));
  ASSERT_TRUE(lister.Hello("bo", wait));
  std::vector<uint8_t> made;
  ASSERT_TRUE(dying.Ask(dying.Request(PS::OP_CREATE_LOBBY).U8(PS::LOBBY_PUBLIC).U8(4), &made, wait, "the lobby"));
  ASSERT_EQ(made[1], PS::OP_CREATE_LOBBY);
  ASSERT_EQ(lister.Listed(wait), 1);

  // The game's side forgets the connection and answers nothing more.
  dying.peer.CloseConnection(dying.service, false);
  // The ping after the interval, unanswered for the longest lost time, and
  // a second for the passes around them (stretched on a busy machine).
  WaitLimit dropped(std::chrono::milliseconds(kPingMs + kLostMaxMs + 1000));
  int listed = 1;
  while (listed != 0 && dropped.Waiting("the dead game's lobby gone from the list")) {
    listed = lister.Listed(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(listed, 0);
  Game again;
  ASSERT_TRUE(again.Connect(service.Port(), wait));
  EXPECT_TRUE(again.Hello("ana", wait)) << "the dead game's nickname is still taken";
  lister.peer.Shutdown();
  again.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
