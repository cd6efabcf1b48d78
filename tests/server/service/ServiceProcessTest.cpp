// The service program on loopback with a game whose main loop stops pumping
// its connection for longer than the peer's default lost time, as a map load
// or a shader precache does on a busy machine: the service keeps the game and
// answers it afterwards.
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

TEST(ServiceProcess, AGameSilentForSevenSecondsKeepsItsConnection) {
  char folder[] = "/tmp/service-silent-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  Peer game;
  // The game's own side waits long enough (as the program sets it).
  game.SetLostTimeouts(10000, 30000);
  ASSERT_TRUE(game.Startup(1, 0));
  ASSERT_TRUE(game.Connect("127.0.0.1", service.Port(), password ? password : "sorrel7@mist", 4, 500));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(30));
  Packet packet;
  Guid serviceGuid;
  bool connected = false;
  while (!connected && wait.Waiting("the connection to the service")) {
    while (game.Receive(&packet))
      if (!packet.data.empty() && packet.data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
        connected = true;
        serviceGuid = packet.guid;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(connected);

  // Nothing pumped for 7 s, past the peer's default of 2 to 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::vector<uint8_t> hello = PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, 1).U32(480).Str("ana").Take();
  ASSERT_TRUE(game.Send(hello.data(), hello.size(), RELIABLE_ORDERED, serviceGuid, false));
  bool answered = false, lost = false;
  while (!answered && !lost && wait.Waiting("the service's answer after the silence")) {
    while (game.Receive(&packet)) {
      if (packet.data.empty()) continue;
      answered = answered || packet.data[0] == PS::KIND_REPLY;
      lost = lost || packet.data[0] == ID_CONNECTION_LOST || packet.data[0] == ID_DISCONNECTION_NOTIFICATION;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(lost);
  EXPECT_TRUE(answered) << "the service dropped the silent game";
  game.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
