// Four wyx processes on loopback with the facilitator program play the demo
// mission together, as a person starts it through the console: one hosts,
// three join by its GUID, all get ready, the host starts; every board holds
// four rows, every peer reaches play after every map has loaded, a player
// dies and comes back, chat lines cross, "-netstat" shows the traffic and the
// pings, and the clients go back to the main screen when the host goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "WyxChild.h"
#include "XvfbRun.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"
#include "support/NatRelay.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wyx process on the demo data from its menus, the console on a FIFO, its
// own HOME and XDG folders and its output in a file.
class MatchRun : public CorvaneTest::WyxChild {
 public:
  MatchRun() : WyxChild("wyx-match") {}
  bool Start(bool menus) { return WyxChild::Start(CorvaneTest::ConsoleStart(true, menus)); }
  // Sends lua every second until the output matches pattern (its first group handed back).
  bool Ask(const std::string& lua, const std::string& pattern, CorvaneTest::WaitLimit& wait, const char* state,
           std::string* group = nullptr) {
    if (AskWhile(lua, pattern, [&] { return wait.Waiting(state); }, group)) return true;
    if (!Running()) ADD_FAILURE() << "wyx ended while waiting for " << state << "\n" << Tail();
    return false;
  }
  std::string Tail() const {
    const std::string text = Output();
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
};

std::string Settings(uint16_t facilitatorPort, uint16_t facilitatorAlias = 0) {
  return "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" +
         std::to_string(facilitatorAlias ? facilitatorAlias : facilitatorPort) +
         "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
         "gNetworkManager.SetSetting(\"HostPort\", \"0\") "
         "gNetworkManager.SetSetting(\"ConnectAttempts\", \"40\")";
}

// The host hosts, each client joins it; the host's GUID and every client's.
bool Connect(MatchRun& host, std::vector<MatchRun*> clients, const std::string& settings,
             const std::vector<std::string>& clientSettings, CorvaneTest::WaitLimit& wait) {
  host.Line(settings);
  host.Line("gNetworkManager.SetPlayerName(\"P0\") gNetworkManager.StartServer(false)");
  std::string guid;
  if (!host.Ask("error(\"host guid [\" .. gNetworkManager.GetGuid() .. \"] role \" .. gNetworkManager.GetRole())",
                "host guid \\[([0-9]+)\\] role 1", wait, "the host's GUID", &guid))
    return false;
  if (!host.Ask("", "game server connection established", wait, "the host on the facilitator")) return false;
  for (size_t i = 0; i < clients.size(); ++i) {
    MatchRun& c = *clients[i];
    c.Line(clientSettings[i]);
    c.Line("gNetworkManager.SetPlayerName(\"P" + std::to_string(i + 1) + "\") gNetworkManager.StartClient(\"0\")");
    if (!c.Ask("", "game server connection established", wait, "a client on the facilitator")) return false;
    if (!c.Ask("error(\"join \" .. gNetworkManager.JoinHost(\"" + guid + "\"))", "join 1", wait, "the punch request"))
      return false;
    if (!c.Ask("error(\"client role \" .. gNetworkManager.GetRole())", "client role 3", wait, "a client connected"))
      return false;
  }
  return true;
}

// All ready, the host starts, every peer in play on the demo mission.
bool StartMatch(MatchRun& host, std::vector<MatchRun*> clients, CorvaneTest::WaitLimit& wait) {
  const std::string rows = std::to_string(clients.size() + 1);
  std::vector<MatchRun*> all = clients;
  all.insert(all.begin(), &host);
  for (MatchRun* run : all) {
    if (!run->Ask("error(\"board \" .. gNetworkManager.GetBoardSize())", "board " + rows, wait, "a full board"))
      return false;
    run->Line("gNetworkManager.CycleCharacter(true)");
  }
  for (MatchRun* c : clients) c->Line("gNetworkManager.SetReady(true)");
  if (!host.Ask("error(\"states [\" .. gNetworkManager.GetBoardStates() .. \"]\")", "states \\[2{" + rows + "}\\]",
                wait, "every row ready"))
    return false;
  host.Line("gNetworkManager.StartGame()");
  for (MatchRun* run : all)
    if (!run->Ask("error(\"play state \" .. gGame.State .. \" \" .. gGame.Scene)", "play state 5 demo", wait,
                  "every peer in play on the demo mission"))
      return false;
  return true;
}

// Turns the network overlay on through the chat and waits for it to show the
// traffic per second, then the pings (a pattern) after " | ".
bool NetStatShows(MatchRun& run, const std::string& tag, const std::string& pings, CorvaneTest::WaitLimit& wait) {
  run.Line("gNetworkManager.Chat(\"-netstat\")");
  return run.Ask("error(\"" + tag + " netstat [\" .. gNetworkManager.GetNetStat() .. \"]\")",
                 tag + " netstat \\[Network: sent [0-9.]+ k\\[[0-9.]+ k\\] recv [0-9.]+ k \\[[0-9.]+ k\\] \\| " + pings,
                 wait, "the network overlay");
}

}  // namespace

TEST(WyxMatch, FourPlayersStartPlayChatAndLoseTheHost) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  MatchRun host, c1, c2, c3;
  std::vector<MatchRun*> clients = {&c1, &c2, &c3};
  for (MatchRun* run : {&host, &c1, &c2, &c3}) ASSERT_TRUE(run->Start(true));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(240));
  for (MatchRun* run : {&host, &c1, &c2, &c3})
    ASSERT_TRUE(run->Ask("", "main menu MMS_MAIN_MENU", wait, "the main screen")) << run->Tail();
  const std::string settings = Settings(facilitator.Port());
  ASSERT_TRUE(Connect(host, clients, settings, {settings, settings, settings}, wait))
      << host.Tail() << "\nClient 1:\n" << c1.Tail();
  ASSERT_TRUE(StartMatch(host, clients, wait)) << host.Tail() << "\nClient 3:\n" << c3.Tail();
  // The start came after every map had loaded: the host sent the map once;
  // each client loaded it before the host's spawns (124) reached it, and
  // played only after them.
  EXPECT_NE(host.Output().find("InitGameSend -> demo [map = 0]"), std::string::npos);
  for (MatchRun* c : clients) {
    const std::string out = c->Output();
    const size_t init = out.find("InitGameReceive -> demo [map = 0]");
    ASSERT_NE(init, std::string::npos) << c->Tail();
    const size_t loaded = out.find("OnEnterState( WAITING_FOR_GAME )", init);
    const size_t spawned = out.find("Game::RegisterPlayer", init);
    const size_t played = out.find("OnEnterState( GAME )", init);
    ASSERT_NE(loaded, std::string::npos) << c->Tail();
    ASSERT_NE(spawned, std::string::npos) << c->Tail();
    EXPECT_LT(loaded, spawned) << "a spawn before this client's map had loaded";
    EXPECT_LT(spawned, played) << "play before the spawns";
  }
  // The mission's creatures would wear the idle players down: they cannot be hurt.
  for (MatchRun* run : {&host, &c1, &c2, &c3})
    run->Line("local p = gGame.GetLocalPlayer() if p then p.Invulnerable = true end");
  // Each client plays its own player.
  for (MatchRun* c : clients)
    ASSERT_TRUE(c->Ask("local p = gGame.GetLocalPlayer() if p then error(\"me [\" .. p.NetworkID .. \"]\") end",
                       "me \\[[1-9][0-9]*\\]", wait, "a client's own player"))
        << c->Tail();

  // Client 1's player dies; the host spawns it again and its machine plays the new one.
  std::string before;
  ASSERT_TRUE(c1.Ask("error(\"mine [\" .. gGame.GetLocalPlayer().NetworkID .. \"]\")", "mine \\[([0-9]+)\\]", wait,
                     "client 1's player", &before))
      << c1.Tail();
  c1.Line("local p = gGame.GetLocalPlayer() if p then p.Kill() end");
  ASSERT_TRUE(c1.Ask("local p = gGame.GetLocalPlayer() if p and p.NetworkID ~= " + before +
                         " then error(\"respawned [\" .. p.NetworkID .. \"]\") end",
                     "respawned \\[[0-9]+\\]", wait, "client 1's player respawned"))
      << c1.Tail() << "\nThe host:\n" << host.Tail();

  // A chat line from client 2 on client 3 within a second (stretched on a busy machine).
  const std::regex shown("Chat: P2: hello all");
  c2.Line("gNetworkManager.Chat(\"hello all\")");
  const Clock::time_point sent = Clock::now();
  bool arrived = false;
  while (!arrived && wait.Waiting("the chat line on client 3")) {
    arrived = std::regex_search(c3.Output(), shown);
    if (!arrived) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - sent).count();
  ASSERT_TRUE(arrived) << c3.Tail();
  EXPECT_LT(seconds, 1.0 * CorvaneTest::LoadStretch()) << "the chat line took " << seconds << " s";
  EXPECT_EQ(c2.Output().find("Chat: P2: hello all"), std::string::npos) << "the sender's own line is not echoed";

  // "-netstat" shows the traffic and the pings a peer knows: a client the
  // host's, the host every client's.
  ASSERT_TRUE(NetStatShows(c3, "c3", "P0 \\[Host\\] ping: [0-9]+", wait)) << c3.Tail();
  ASSERT_TRUE(NetStatShows(host, "host", "P1 ping: [0-9]+ \\| P2 ping: [0-9]+ \\| P3 ping: [0-9]+\\]", wait))
      << host.Tail();

  // No peer was handed the AI state of a character it holds without AI: a
  // dead player's, a creature already dead there.
  for (MatchRun* run : {&host, &c1, &c2, &c3})
    EXPECT_EQ(run->Output().find("ApplyCreatureAIState->Warning"), std::string::npos) << run->Tail();

  // The host goes: the clients are back on a fresh main screen, not over the
  // mission, under the pop-up with its own text.
  for (MatchRun* c : clients)
    ASSERT_TRUE(c->Ask(CorvaneTest::kShortLostTimeouts, CorvaneTest::kShortLostTimeoutsSet, wait,
                       "a client's short lost timeouts"))
        << c->Tail();
  host.Kill();
  for (MatchRun* c : clients) {
    const std::string lost = "HostDisconnected\\(\\)[\\s\\S]*";
    ASSERT_TRUE(c->Ask("", lost + "pop-up HostDisconnected ready: The host left the game\\.", wait,
                       "HostDisconnected on a client"))
        << c->Tail();
    ASSERT_TRUE(c->Ask("error(\"after state \" .. gGame.State)", lost + "after state 1", wait, "a client in the menus"))
        << c->Tail();
    ASSERT_TRUE(c->Ask("", lost + "main menu MMS_MAIN_MENU\\b", wait, "a fresh main screen")) << c->Tail();
    const std::string out = c->Output();
    const std::string after = out.substr(out.rfind("HostDisconnected()"));
    EXPECT_NE(after.find("BACK TO MENU!"), std::string::npos);
    EXPECT_NE(after.find("Network: menu screen 2"), std::string::npos);
    for (const char* stale : {"MMS_MISSION_END", "MMS_LOBBY", "OnEnterState( GAME )", "pop-up HostDisconnected closed"})
      EXPECT_EQ(after.find(stale), std::string::npos) << stale << "\n" << c->Tail();
    EXPECT_TRUE(c->Running());
  }
  for (MatchRun* c : clients) c->Kill();
  EXPECT_EQ(facilitator.Stop(), 0);
}

// A client behind a relay that delays every datagram by 100 ms and loses
// 2 %: the host's copy of its character stays within 2 m of its own while a
// person walks it about with the keyboard. The client runs in a window of a
// virtual X server; its keys are typed there with xdotool.
// A side may end at a wall: the player stands there with its key held, and
// its copy must stand with it rather than walk on along the wall.
TEST(WyxMatch, ARelayedClientsPlayerStaysNearOnTheHost) {
  CorvaneTest::VirtualDisplay display;
  if (display.Name().empty() || !CorvaneTest::HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  CorvaneTest::NatRelay relay(CorvaneTest::NatRelay::Mode::Cone, 41, {0.02, 100, 100});
  const uint16_t alias = relay.AddOutside(facilitator.Port());
  ASSERT_NE(alias, 0);
  relay.Start();
  MatchRun host, client;
  ASSERT_TRUE(host.Start(true));
  CorvaneTest::WyxStart windowed = CorvaneTest::ConsoleStart(true, true);
  windowed.env = {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display.Name()};
  ASSERT_TRUE(client.WyxChild::Start(windowed));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(240));
  for (MatchRun* run : {&host, &client})
    ASSERT_TRUE(run->Ask("", "main menu MMS_MAIN_MENU", wait, "the main screen")) << run->Tail();
  // The host and the client both reach the facilitator through the relay's alias.
  const std::string relayed = Settings(facilitator.Port(), alias);
  ASSERT_TRUE(Connect(host, {&client}, relayed, {relayed}, wait)) << host.Tail() << "\nThe client:\n" << client.Tail();
  ASSERT_TRUE(StartMatch(host, {&client}, wait)) << host.Tail() << "\nThe client:\n" << client.Tail();
  client.Line("local p = gGame.GetLocalPlayer() if p then p.Invulnerable = true end");
  host.Line("local p = gGame.GetLocalPlayer() if p then p.Invulnerable = true end");
  std::string id;
  ASSERT_TRUE(client.Ask("local p = gGame.GetLocalPlayer() if p then error(\"me [\" .. p.NetworkID .. \"]\") end",
                         "me \\[([1-9][0-9]*)\\]", wait, "the client's own player", &id))
      << client.Tail();
  // The player walks a square with the keys held down in its window (the
  // pointer parked in it, as the X server gives keys to the window under it):
  // each key until the player has gone 2 m that way, however slow its frames;
  // every 200 ms both sides tell where it is.
  auto xdotool = [&](const std::string& what) {
    const std::string command = "DISPLAY=" + display.Name() + " xdotool mousemove 4 4 " + what + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  };
  auto Sample = [](const std::string& output, const std::string& label, double* x, double* z) {
    const std::regex re(label + " (-?[0-9]+\\.[0-9]+) (-?[0-9]+\\.[0-9]+)");
    std::smatch m;
    if (!std::regex_search(output, m, re)) return false;
    *x = std::stod(m[1]);
    *z = std::stod(m[2]);
    return true;
  };
  // The client tells where its player is, the host where its copy is, each after its label.
  auto AskWhere = [&](const std::string& ownLabel, const std::string& copyLabel) {
    client.Line("local p = gGame.GetLocalPlayer() if p then error(string.format(\"" + ownLabel +
                " %.3f %.3f\", p.Pos.x, p.Pos.z)) end");
    host.Line("local t = gGame.GetPlayers() for k = 1, 4 do local p = t[tostring(k)] if p and p.NetworkID == " + id +
              " then error(string.format(\"" + copyLabel + " %.3f %.3f\", p.Pos.x, p.Pos.z)) end end");
  };
  const char* keys[4] = {"w", "d", "s", "a"};
  int kSteps = 0, answered = -1;
  for (int side = 0; side < 4; ++side) {
    ASSERT_TRUE(xdotool(std::string("keydown ") + keys[side]));
    double fromX = NAN, fromZ = NAN, atX = NAN, atZ = NAN;
    // A side held for at most 12 s (stretched by the load): a wall may stop the player short of 2 m.
    const Clock::time_point sideStart = Clock::now();
    const auto sideHeld = std::chrono::duration<double>(12.0 * CorvaneTest::LoadStretch());
    for (; Clock::now() - sideStart < sideHeld && wait.Waiting("the relayed client's walk"); ++kSteps) {
      AskWhere("own" + std::to_string(kSteps), "copy" + std::to_string(kSteps));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // The client answers in order: the latest answer tells how far this side has gone.
      const std::string output = client.Output();
      while (answered < kSteps && Sample(output, "own" + std::to_string(answered + 1), &atX, &atZ)) {
        ++answered;
        if (std::isnan(fromX)) fromX = atX, fromZ = atZ;
      }
      if (!std::isnan(fromX) && std::hypot(atX - fromX, atZ - fromZ) >= 2.0) {
        ++kSteps;
        break;
      }
    }
    ASSERT_TRUE(xdotool(std::string("keyup ") + keys[side]));
  }
  // Both at rest again: the copy comes to stand where the player stands. It
  // may still be catching up with the last steps: a look every second, each
  // answered by both, for up to 20 s (stretched by the load).
  double restOwnX = 0, restOwnZ = 0, restCopyX = 0, restCopyZ = 0;
  bool rested = false, together = false;
  CorvaneTest::WaitLimit settle(std::chrono::seconds(20));
  for (int k = 0; !together && settle.Waiting("the host's copy at rest within 2 m of the player"); ++k) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::string label = "rest" + std::to_string(k);
    AskWhere(label, label);
    bool both = false;
    while (!(both = Sample(client.Output(), label, &restOwnX, &restOwnZ) &&
                    Sample(host.Output(), label, &restCopyX, &restCopyZ)) &&
           wait.Waiting("the rest sample"))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!both) break;
    rested = true;
    together = std::hypot(restOwnX - restCopyX, restOwnZ - restCopyZ) <= 2.0;
  }
  // While it walks, the copy follows the player's path: each copy sample lies
  // within 2 m of the path the player walked (the lines between its own
  // samples, up to where it came to rest), and the copy itself walks. How far
  // behind it follows depends on the frames of both processes and the relay's
  // delay; that lag is printed, not bounded (a busy machine stretches it).
  const std::string own = client.Output(), copy = host.Output();
  std::vector<double> pathX, pathZ;
  std::vector<int> pathStep;
  for (int i = 0; i < kSteps; ++i) {
    double ox = 0, oz = 0;
    if (!Sample(own, "own" + std::to_string(i), &ox, &oz)) continue;
    pathX.push_back(ox), pathZ.push_back(oz), pathStep.push_back(i);
  }
  if (rested) pathX.push_back(restOwnX), pathZ.push_back(restOwnZ), pathStep.push_back(kSteps);
  auto ToPath = [&](double x, double z) {
    double nearest = INFINITY;
    for (size_t j = 0; j < pathX.size(); ++j) {
      const size_t k = j + 1 < pathX.size() ? j + 1 : j;
      const double dx = pathX[k] - pathX[j], dz = pathZ[k] - pathZ[j], length = dx * dx + dz * dz;
      const double t = length > 0.0 ? std::clamp(((x - pathX[j]) * dx + (z - pathZ[j]) * dz) / length, 0.0, 1.0) : 0.0;
      nearest = std::min(nearest, std::hypot(pathX[j] + t * dx - x, pathZ[j] + t * dz - z));
    }
    return nearest;
  };
  double worst = 0.0, walked = 0.0, copyWalked = 0.0, firstCopyX = NAN, firstCopyZ = NAN;
  int samples = 0, lagSteps = 0;
  std::string pairs;
  for (size_t j = 0; j < pathX.size(); ++j) walked = std::max(walked, std::hypot(pathX[j] - pathX[0], pathZ[j] - pathZ[0]));
  for (int i = 5; i < kSteps; ++i) {
    double cx = 0, cz = 0;
    if (!Sample(copy, "copy" + std::to_string(i), &cx, &cz)) continue;
    if (std::isnan(firstCopyX)) firstCopyX = cx, firstCopyZ = cz;
    copyWalked = std::max(copyWalked, std::hypot(cx - firstCopyX, cz - firstCopyZ));
    worst = std::max(worst, ToPath(cx, cz));
    // The lag: how many steps back the player last stood within 2 m of the copy.
    for (size_t j = pathX.size(); j-- > 0;)
      if (pathStep[j] <= i && std::hypot(pathX[j] - cx, pathZ[j] - cz) <= 2.0) {
        lagSteps = std::max(lagSteps, i - pathStep[j]);
        break;
      }
    ++samples;
    char pair[96];
    std::snprintf(pair, sizeof pair, "%d: / %.2f %.2f\n", i, cx, cz);
    pairs += pair;
  }
  std::string track;
  for (size_t j = 0; j < pathX.size(); ++j) {
    char point[96];
    std::snprintf(point, sizeof point, "%d: %.2f %.2f\n", pathStep[j], pathX[j], pathZ[j]);
    track += point;
  }
  std::printf("the host's copy followed up to %d ms behind the player\n", lagSteps * 200);
  EXPECT_GE(samples, kSteps / 2) << client.Tail() << "\nThe host:\n" << host.Tail();
  EXPECT_GT(walked, 3.0) << "the keys walked the player; its path:\n" << track;
  EXPECT_GT(copyWalked, 3.0) << "the host's copy walked; its samples:\n" << pairs;
  EXPECT_LE(worst, 2.0) << "the host's copy strayed " << worst << " m from the player's path:\n"
                        << track << "the copy:\n" << pairs;
  ASSERT_TRUE(rested);
  EXPECT_LE(std::hypot(restOwnX - restCopyX, restOwnZ - restCopyZ), 2.0)
      << "at rest: " << restOwnX << " " << restOwnZ << " / " << restCopyX << " " << restCopyZ;
  EXPECT_GT(relay.GetCounts().forwarded, 0u);
  host.Kill();
  client.Kill();
  relay.Stop();
  EXPECT_EQ(facilitator.Stop(), 0);
}
