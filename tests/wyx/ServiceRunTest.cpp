// wyx with the online service program on loopback (a fresh database, free
// ports): the stats a run stores outlive it and come back to the next run;
// with the service stopped the platform is off and online play with it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "WyxChild.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"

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
CorvaneTest::WyxStart ServiceStart(uint16_t port, const char* nickname = "ana", bool demoData = true) {
  CorvaneTest::WyxStart start;
  start.demoData = demoData;
  start.fifo = true;
  start.ownUserFolders = true;
  start.logLevel = 10;
  start.withStdout = true;
  start.env = {"CORVANE_SERVICE=127.0.0.1:" + std::to_string(port), std::string("CORVANE_NICKNAME=") + nickname,
               "CORVANE_APP_ID=480"};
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
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  {
    CorvaneTest::WyxChild run("wyx-service");
    ASSERT_TRUE(run.Start(ServiceStart(port)));
    ASSERT_TRUE(AskUntil(run, "", "Received stats and achievements from Steam", wait, "the stats from the service"))
        << run.Output();
    run.Line("gAchievementsManager.Find(\"Stat/Score/Mission_1\").IntAmount = 1500");
    run.Line("gAchievementsManager.CompleteAchievement(\"Achievement/Recruiter\")");
    run.Line("gAchievementsManager.StoreStats()");
    ASSERT_TRUE(AskUntil(run, "", "Stored stats to Steam", wait, "the stored stats")) << run.Output();
    EXPECT_EQ(run.Stop(std::chrono::seconds(30)), 0);
  }
  EXPECT_EQ(Query(database, "select s.ival from stats s join users u on u.id = s.user "
                            "where u.name = 'ana' and s.key = 'SCORE_MISSION_1'"),
            "1500");
  EXPECT_EQ(Query(database, "select ival from stats where key = 'ACH_RECRUITER'"), "1");

  // The next run reads them back from a restarted service.
  EXPECT_EQ(service->Stop(), 0);
  service = std::make_unique<CorvaneTest::FacilitatorProcess>();
  ASSERT_TRUE(service->Start(SERVICE_BINARY, std::chrono::seconds(20), {"--database", database, "--app-id", "480"}));
  {
    CorvaneTest::WyxChild run("wyx-service");
    ASSERT_TRUE(run.Start(ServiceStart(service->Port())));
    ASSERT_TRUE(AskUntil(run, "", "Received stats and achievements from Steam", wait, "the stats of the next run"))
        << run.Output();
    ASSERT_TRUE(AskUntil(run, "error(\"mission 1 scored \" .. tostring(gAchievementsManager.HasMissionScore(0)))",
                         "mission 1 scored true", wait, "the stored mission score"))
        << run.Output();
    run.Kill();
  }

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
  const std::regex entered("OnLobbyEnter\\("), added("Adding new lobby to game list: ana ");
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
