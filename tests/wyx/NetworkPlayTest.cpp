// Two wyx processes on loopback with the facilitator program: one hosts, the
// other joins it through the facilitator, a game message goes across, the
// client sees the host go when it is killed, and a pick-up a script changes
// on the host gives the client's player the same weapon. Lua lines reach each process
// through its "-console" on a FIFO; answers come back on its output.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "WyxChild.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"

namespace NetworkPlayTests {

namespace {

// A wyx process with the console on a FIFO, its own HOME and XDG folders and
// its output in a file.
class NetRun : public CorvaneTest::WyxChild {
 public:
  NetRun() : WyxChild("wyx-net") {}
  bool Start(bool demoData = false) { return WyxChild::Start(CorvaneTest::ConsoleStart(demoData)); }

  // Sends lua every second until the output matches pattern (its first group handed back).
  bool Ask(const std::string& lua, const std::string& pattern, CorvaneTest::WaitLimit& wait, const char* state,
           std::string* group = nullptr) {
    if (AskWhile(lua, pattern, [&] { return wait.Waiting(state); }, group)) return true;
    if (!Running()) ADD_FAILURE() << "wyx ended while waiting for " << state << "\n" << Output();
    return false;
  }
};

}  // namespace

TEST(WyxNetwork, AHostAndAClientConnectAndTheClientSeesTheHostGo) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  const std::string settings = "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" +
                               std::to_string(facilitator.Port()) +
                               "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                               "gNetworkManager.SetSetting(\"HostPort\", \"0\")";
  NetRun host, client;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(client.Start());
  CorvaneTest::WaitLimit wait(std::chrono::seconds(100));
  // A plain start shows the menus, and the main screen ends any session: the
  // sessions start once both are there.
  ASSERT_TRUE(host.Ask("", "main menu MMS_MAIN_MENU", wait, "the host's main screen")) << host.Output();
  ASSERT_TRUE(client.Ask("", "main menu MMS_MAIN_MENU", wait, "the client's main screen")) << client.Output();

  // The host starts and names its GUID once the facilitator has it.
  host.Line(settings);
  host.Line("gNetworkManager.StartServer(false)");
  std::string guid;
  ASSERT_TRUE(host.Ask("error(\"host guid [\" .. gNetworkManager.GetGuid() .. \"] role \" .. gNetworkManager.GetRole())",
                       "host guid \\[([0-9]+)\\] role 1", wait, "the host's GUID", &guid))
      << host.Output();
  ASSERT_TRUE(host.Ask("", "game server connection established", wait, "the host on the facilitator")) << host.Output();

  // The client starts, joins through the facilitator and is connected.
  client.Line(settings);
  client.Line("gNetworkManager.StartClient(\"0\")");
  ASSERT_TRUE(client.Ask("", "game server connection established", wait, "the client on the facilitator"))
      << client.Output();
  ASSERT_TRUE(client.Ask("error(\"join \" .. gNetworkManager.JoinHost(\"" + guid + "\"))", "join 1", wait,
                         "the punch request"))
      << client.Output();
  ASSERT_TRUE(client.Ask("error(\"client role \" .. gNetworkManager.GetRole())", "client role 3", wait,
                         "the client connected"))
      << client.Output();

  // A game message from the client arrives on the host.
  client.Line("gNetworkManager.SendChat(\"Bo: hello\")");
  ASSERT_TRUE(host.Ask("error(\"applied \" .. gNetworkManager.GetMessagesApplied())", "applied [1-9]", wait,
                       "the chat on the host"))
      << host.Output();

  // The host is killed: the client, in its lobby, finds it gone and waits
  // on the server list as a fresh client, on the facilitator again.
  host.Kill();
  ASSERT_TRUE(client.Ask("", "pop-up HostDisconnected", wait, "HostDisconnected on the client")) << client.Output();
  EXPECT_TRUE(client.Running());
  ASSERT_TRUE(client.Ask("error(\"after role \" .. gNetworkManager.GetRole())", "after role 2", wait,
                         "a fresh client"))
      << client.Output();
  ASSERT_TRUE(client.Ask("", "HostDisconnected\\(\\)[\\s\\S]*game server connection established", wait,
                         "the fresh client on the facilitator"))
      << client.Output();
  client.Kill();
  EXPECT_EQ(facilitator.Stop(), 0);
}

namespace {

bool ParsePair(const std::string& text, double* x, double* z) {
  return std::sscanf(text.c_str(), "%lf %lf", x, z) == 2;
}

std::string Tail(const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; }

// The last "label x z" answer in output.
bool LastPair(const std::string& output, const std::string& label, double* x, double* z) {
  const std::regex re(label + " (-?[0-9]+\\.[0-9]+) (-?[0-9]+\\.[0-9]+)");
  bool found = false;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), re); it != std::sregex_iterator(); ++it) {
    *x = std::stod((*it)[1]);
    *z = std::stod((*it)[2]);
    found = true;
  }
  return found;
}

}  // namespace

namespace {

// Both processes started on the demo mission, in play, and connected
// through the facilitator: the host's peer started, the client's joined.
// False (with the failure added) when a step did not come.
bool ConnectInMission(NetRun& host, NetRun& client, uint16_t facilitatorPort, CorvaneTest::WaitLimit& wait,
                      std::string* clientGuid) {
  // Frames on the mission are slower: the punch gets longer.
  const std::string settings = "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" + std::to_string(facilitatorPort) +
                               "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                               "gNetworkManager.SetSetting(\"HostPort\", \"0\") "
                               "gNetworkManager.SetSetting(\"ConnectAttempts\", \"40\")";
  if (!host.Start(true) || !client.Start(true)) {
    ADD_FAILURE() << "wyx did not start";
    return false;
  }
  for (NetRun* run : {&host, &client})
    if (!run->Ask("error(\"mission state \" .. gGame.State)", "mission state 5", wait, "the demo mission in play"))
      return false;
  host.Line(settings);
  host.Line("gNetworkManager.StartServer(false)");
  std::string hostGuid;
  if (!host.Ask("error(\"host guid [\" .. gNetworkManager.GetGuid() .. \"] role \" .. gNetworkManager.GetRole())",
                "host guid \\[([0-9]+)\\] role 1", wait, "the host's GUID", &hostGuid) ||
      !host.Ask("", "game server connection established", wait, "the host on the facilitator"))
    return false;
  client.Line(settings);
  client.Line("gNetworkManager.StartClient(\"0\")");
  return client.Ask("", "game server connection established", wait, "the client on the facilitator") &&
         client.Ask("error(\"join \" .. gNetworkManager.JoinHost(\"" + hostGuid + "\"))", "join 1", wait,
                    "the punch request") &&
         client.Ask("error(\"client role \" .. gNetworkManager.GetRole() .. \" guid [\" .. "
                    "gNetworkManager.GetGuid() .. \"]\")",
                    "client role 3 guid \\[([0-9]+)\\]", wait, "the client connected", clientGuid);
}

}  // namespace

// Both processes on the demo mission: the test's Lua makes the client's
// player and a creature with the same network ids on both. The client's
// character state (117) moves its player on the host to within one step of
// the quantised position; the host's AI state (118) moves the creature on
// the client.
TEST(WyxNetwork, TheClientsPlayerAndTheHostsCreaturesMoveOnTheOtherSide) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  NetRun host, client;
  CorvaneTest::WaitLimit wait(std::chrono::seconds(100));
  std::string clientGuid;
  ASSERT_TRUE(ConnectInMission(host, client, facilitator.Port(), wait, &clientGuid))
      << "The client:\n" << client.Output() << "\nThe host:\n" << host.Output();

  // The same creature on both (spawned before the network game holds spawns
  // to the host), then the client's player: its own on the client, the
  // client's on the host.
  // The mission's creatures would fight the players: those of the test cannot die.
  const std::string creature =
      "gGame.GameType = 0 gCreature = gGame.Spawn(5, Vector3(-3, 0, 8), 0) gCreature.NetworkID = 4100 "
      "gCreature.Invulnerable = true gGame.GameType = 1 local own = gGame.GetLocalPlayer() "
      "if own then own.Invulnerable = true end ";
  const std::string made = " gPlayer.Invulnerable = true";
  host.Line(creature + "gPlayer = gNetworkManager.AddNetworkPlayer(1, \"" + clientGuid + "\", 4001, false)" + made);
  client.Line(creature + "gPlayer = gNetworkManager.AddNetworkPlayer(1, \"" + clientGuid + "\", 4001, true)" + made);
  const std::string where = "string.format(\"%.4f %.4f\", gPlayer.Pos.x, gPlayer.Pos.z)";
  ASSERT_TRUE(host.Ask("error(\"made \" .. gPlayer.NetworkID .. \" \" .. gCreature.NetworkID)", "made 4001 4100", wait,
                       "the client's player on the host"))
      << host.Output();
  ASSERT_TRUE(client.Ask("error(\"made \" .. gPlayer.NetworkID .. \" \" .. gCreature.NetworkID)", "made 4001 4100",
                         wait, "the player on the client"))
      << client.Output();

  // The client's player goes 12 m off; the host sees it there.
  client.Line("gPlayer.Pos = gPlayer.Pos + Vector3(12, 0, 5)");
  std::string moved;
  ASSERT_TRUE(client.Ask("error(\"mine at \" .. " + where + ")", "mine at ([-0-9.]+ [-0-9.]+)", wait,
                         "the client's player moved", &moved))
      << client.Output();
  double mx = 0, mz = 0;
  ASSERT_TRUE(ParsePair(moved, &mx, &mz));
  const double step = 1024.0 / 4095.0;
  bool near = false;
  double sx = 0, sz = 0;
  while (!near && wait.Waiting("the client's player where its state puts it on the host")) {
    ASSERT_TRUE(host.Running()) << host.Output();
    host.Line("error(\"seen at \" .. " + where + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    near = LastPair(host.Output(), "seen at", &sx, &sz) && std::fabs(sx - mx) <= step && std::fabs(sz - mz) <= step;
  }
  EXPECT_TRUE(near) << "the client's player at " << mx << " " << mz << ", on the host at " << sx << " " << sz
                    << "\nThe host:\n" << Tail(host.Output());

  // The host's creature goes 15 m off; the client's follows it there.
  const std::string creatureAt = "string.format(\"%.4f %.4f\", gCreature.Pos.x, gCreature.Pos.z)";
  double bx = 0, bz = 0;
  client.Line("error(\"creature before \" .. " + creatureAt + ")");
  ASSERT_TRUE(client.Ask("", "creature before -?[0-9]", wait, "the creature on the client")) << client.Output();
  ASSERT_TRUE(LastPair(client.Output(), "creature before", &bx, &bz));
  host.Line("gCreature.Pos = gCreature.Pos + Vector3(15, 0, 0)");
  bool followed = false;
  double hx = 0, hz = 0, cx = 0, cz = 0;
  while (!followed && wait.Waiting("the creature where the host's AI state puts it on the client")) {
    ASSERT_TRUE(client.Running()) << client.Output();
    host.Line("error(\"creature host \" .. " + creatureAt + ")");
    client.Line("error(\"creature client \" .. " + creatureAt + ")");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Beyond the 8 m a creature snaps at, and near where the host has it (it may walk on).
    followed = LastPair(host.Output(), "creature host", &hx, &hz) &&
               LastPair(client.Output(), "creature client", &cx, &cz) && std::hypot(cx - bx, cz - bz) > 8.0 &&
               std::hypot(hx - cx, hz - cz) < 1.5;
  }
  EXPECT_TRUE(followed) << "the creature on the host at " << hx << " " << hz << ", on the client at " << cx << " "
                        << cz << " (from " << bx << " " << bz << ")";
  host.Kill();
  client.Kill();
  EXPECT_EQ(facilitator.Stop(), 0);
}

// Both processes on the demo mission with the client's player on both and a
// weapon pick-up of the same network id on both. A script on the host
// changes the live pick-up's weapon: the client's pick-up takes the same
// weapon, and when the host gives it to the client's player the client's
// player holds that weapon.
TEST(WyxNetwork, AScriptsNewWeaponForALivePickupReachesTheClientsPick) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  NetRun host, client;
  CorvaneTest::WaitLimit wait(std::chrono::seconds(100));
  std::string clientGuid;
  ASSERT_TRUE(ConnectInMission(host, client, facilitator.Port(), wait, &clientGuid))
      << "The client:\n" << client.Output() << "\nThe host:\n" << host.Output();

  // The client's player on both (its own on the client), the players
  // unhurt by the mission's creatures, and the pick-up 10 m off with the pistol.
  const std::string safe = "local own = gGame.GetLocalPlayer() if own then own.Invulnerable = true end ";
  const std::string pickup = " gPlayer.Invulnerable = true "
                             "gPick = gSceneManager.Create('ZTemp/netPick', 'PickupeableActor') "
                             "gPick.NetworkID = 4300 gPick.Pos = gPlayer.Pos + Vector3(0, 0, 10) "
                             "gPick.ItemType = 'Weapon' gPick.WeaponType = 'Desert_Eagle'";
  host.Line(safe + "gPlayer = gNetworkManager.AddNetworkPlayer(1, \"" + clientGuid + "\", 4001, false)" + pickup);
  client.Line(safe + "gPlayer = gNetworkManager.AddNetworkPlayer(1, \"" + clientGuid + "\", 4001, true)" + pickup);
  const std::string state = "error(\"pick \" .. gPick.NetworkID .. \" \" .. tostring(gPick.ItemType) .. \" \" .. "
                            "tostring(gPick.WeaponType) .. \" \" .. gPlayer.NetworkID)";
  ASSERT_TRUE(host.Ask(state, "pick 4300 (7|Weapon) (2|Desert_Eagle) 4001", wait, "the pick-up on the host"))
      << host.Output();
  ASSERT_TRUE(client.Ask(state, "pick 4300 (7|Weapon) (2|Desert_Eagle) 4001", wait, "the pick-up on the client"))
      << client.Output();

  // The host's script gives the live pick-up another weapon; the client's follows.
  host.Line("gPick.WeaponType = 'Minigun'");
  ASSERT_TRUE(client.Ask("error(\"client's \" .. tostring(gPick.WeaponType))", "client's (12|Minigun)", wait,
                         "the minigun on the client's pick-up"))
      << Tail(client.Output());

  // On the host the pick-up comes to where the client's player stands: the
  // host gives it (130), and the client's player holds the minigun. The host's
  // own player, spawned 2 m off and free to drift, goes well away first: the
  // lower slot in reach would take it.
  host.Line("local own = gGame.GetLocalPlayer() own.Pos = gPlayer.Pos + Vector3(-20, 0, 0)");
  ASSERT_TRUE(host.Ask("local own = gGame.GetLocalPlayer() local d = own.Pos - gPlayer.Pos "
                       "error(\"apart \" .. tostring(d.x * d.x + d.z * d.z > 100))",
                       "apart true", wait, "the host's own player away from the client's"))
      << Tail(host.Output());
  host.Line("gPick.Pos = gPlayer.Pos");
  const std::string held = "local w = gPlayer.Weapon error(\"holds \" .. (type(w) == 'number' and 'nothing' or "
                           "tostring(w.Name)) .. \" enabled \" .. tostring(gPick.Enabled))";
  ASSERT_TRUE(client.Ask(held, "holds [^ ]*Minigun[^ ]* enabled false", wait, "the minigun in the client's hands"))
      << Tail(client.Output()) << "\nThe host:\n" << Tail(host.Output());
  host.Kill();
  client.Kill();
  EXPECT_EQ(facilitator.Stop(), 0);
}

}  // namespace NetworkPlayTests
