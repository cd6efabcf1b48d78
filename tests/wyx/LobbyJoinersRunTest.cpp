// Players who join a lobby from their command lines at the same moment, with
// the online service on loopback: both starts load the machine together, and
// both keep their service connections through them and reach the lobby.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "WyxChild.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"

namespace LobbyJoinersRuns {

using namespace CorvaneTest;

// One host and two joiners run as child processes against a service process on loopback, steered
// by Lua lines on their consoles and followed by matching their output. The host must have its
// lobby before the joiners start, since its id goes on their command lines. Each process needs the
// network settings from here before it hosts or confirms a join. One time limit covers all the
// waits.
std::string NetSettings(uint16_t port) {
  return "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" + std::to_string(port) +
         "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
         "gNetworkManager.SetSetting(\"HostPort\", \"0\") gNetworkManager.SetSetting(\"ConnectAttempts\", \"40\")";
}

WyxStart PlayerStart(uint16_t port, const std::string& nickname, bool menus) {
  WyxStart start = ConsoleStart(menus, menus);
  start.env = {"CORVANE_SERVICE=127.0.0.1:" + std::to_string(port), "CORVANE_NICKNAME=" + nickname,
               "CORVANE_APP_ID=480"};
  return start;
}

// Sends lua every second (when not empty) until the run's output matches pattern.
bool Await(WyxChild& run, const std::string& lua, const std::string& pattern, WaitLimit& limit, const char* state,
           std::string* group = nullptr) {
  const std::regex re(pattern);
  // The clock's zero point, so the first line is sent at once and not after a second.
  auto next = std::chrono::steady_clock::time_point{};
  while (limit.Waiting(state)) {
    std::smatch match;
    // The whole output is searched each round, so text printed before the call matches too. It is
    // also searched before the check for a dead process, so a last line still counts.
    const std::string text = run.Output();
    if (std::regex_search(text, match, re)) {
      if (group && match.size() > 1) *group = match[1];
      return true;
    }
    if (!run.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return false;
    }
    if (!lua.empty() && std::chrono::steady_clock::now() >= next) {
      run.Line(lua);
      next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string Tail(const WyxChild& run) {
  const std::string text = run.Output();
  // Keeps failure messages short: of 10000 characters, the last 6000 are shown.
  return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
}

TEST(LobbyJoiners, TwoCommandLineJoinersStartedTogetherKeepTheServiceAndReachTheLobby) {
  // A writable array, because mkdtemp puts the folder's real name over the X characters.
  char folder[] = "/tmp/wyx-joiners-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const uint16_t port = service.Port();
  WaitLimit limit(std::chrono::seconds(300));
  // The host on an empty data folder hosts from its console.
  WyxChild host("wyx-joiners");
  ASSERT_TRUE(host.Start(PlayerStart(port, "ana", false)));
  ASSERT_TRUE(Await(host, "", "main menu MMS_MAIN_MENU", limit, "the host's main screen")) << Tail(host);
  host.Line(NetSettings(port) + " gNetworkManager.StartServer(false)");
  std::string lobby;
  // The pattern asks for a digit other than zero, so an id of all zeros does not match and the
  // question is repeated. The echoed Lua line does not match either, as a quote follows "lobby id
  // ". The id is then filled up with zeros on the left to 16 digits: "1a" gets fourteen of them.
  ASSERT_TRUE(Await(host, "error('lobby id ' .. gNetworkManager.GetLobbyId())", "lobby id (0*[1-9a-f][0-9a-f]*)",
                    limit, "the host's lobby", &lobby))
      << Tail(host);
  while (lobby.size() < 16) lobby = "0" + lobby;

  // Both joiners at once, on the demo data with the menus.
  std::vector<std::unique_ptr<WyxChild>> joiners;
  // Both are started before either is waited for; waiting inside this loop would let the first
  // finish loading alone.
  for (const char* name : {"cy", "di"}) {
    WyxStart start = PlayerStart(port, name, true);
    start.arguments = {"+connect_lobby", lobby};
    joiners.push_back(std::make_unique<WyxChild>("wyx-joiners"));
    ASSERT_TRUE(joiners.back()->Start(start));
  }
  for (auto& j : joiners) {
    ASSERT_TRUE(Await(*j, "", "main menu MMS_MAIN_MENU", limit, "a joiner's main screen")) << Tail(*j);
    // Sent before ConfirmJoin, so that the join already uses the loopback address and the
    // service's port.
    j->Line(NetSettings(port));
    ASSERT_TRUE(Await(*j, "", "join the game of ana\\? \\(ConfirmJoin\\)", limit, "the question naming the host"))
        << Tail(*j);
    j->Line("gNetworkManager.ConfirmJoin(true)");
  }
  // A loop of its own, so both joins are confirmed before the first wait for a lobby.
  for (auto& j : joiners)
    ASSERT_TRUE(Await(*j, "", "main menu MMS_LOBBY ready", limit, "a joiner in the lobby")) << Tail(*j);
  // The host and two joiners make three rows. Asking the host shows that it counts both, beyond
  // what the joiners' own screens say.
  ASSERT_TRUE(Await(host, "error('board ' .. gNetworkManager.GetBoardSize())", "board 3", limit,
                    "three rows on the host's board"))
      << Tail(host);
  // Searched at the end over the whole output, so a connection lost at any earlier point and
  // regained still fails the test.
  for (auto& j : joiners)
    EXPECT_EQ(j->Output().find("the connection to the service was lost"), std::string::npos) << Tail(*j);
  // The players are killed only after their output was checked, and the service is stopped last,
  // so its exit status can be tested.
  for (auto& j : joiners) j->Kill();
  host.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace LobbyJoinersRuns
