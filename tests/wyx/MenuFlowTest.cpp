// wyx started plainly in windows of virtual X servers of the test's own, the
// menus driven by keys typed with xdotool and the missions won through the
// console. Offline: the campaign's last mission won leads on to the ending,
// then the credits, which scroll to their end and give back the results.
// Online, with the service on loopback: one player hosts from the menus and
// asks to start alone; a second finds the game in its server list with its
// ping and joins, shown in the host's lobby under "Play alone?"; both pick
// characters under the turning preview, rifle in hand, two more join from
// their command lines at once; the four play the demo mission as one: the
// host's objectives on every panel, its broadcast notice on every screen, its
// win on every results screen, a chat line typed on the results under the
// player's online name, and every player's results in the service's
// database; they play it again and the client in slot 1 leaves, with no
// voice packet refused. Offscreen: two players started at the same
// moment join from their command lines and keep the service through their starts.
// A client whose host dies is on the server list under the pop-up and joins
// the next game from there; its lobby chat reaches the host under its name.
// Two players through the service: a remote hit bleeds and pushes alike on
// both; the host dies on the results and the client is on a fresh main screen.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "WyxChild.h"
#include "XScreen.h"
#include "XvfbRun.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"

// Named: the unity build joins this file with the other program tests.
namespace MenuFlowRuns {


using namespace CorvaneTest;

constexpr const char* kMainReady = "main menu MMS_MAIN_MENU ready";
// Completes the demo mission's objectives: the mission is won.
constexpr const char* kWin =
    "for _, n in ipairs({'objGate', 'objYard', 'objBarrels', 'objCourt'}) do "
    "local o = gSceneManager.Find(n) if o then o.Completed = true end end";

constexpr const char* kFastClock = "gApplication.SetTimeFactor(4) error('time factor ' .. gApplication.GetTimeFactor())";
constexpr const char* kPlainClock = "gApplication.SetTimeFactor(1) error('time factor ' .. gApplication.GetTimeFactor())";
constexpr const char* kFasterClock =
    "gApplication.SetTimeFactor(16) error('time factor ' .. gApplication.GetTimeFactor())";

// Clicks a button of the results or the lobby where the program said it
// stands (they take no Enter: it belongs to their chat line).
bool ClickButton(ProgramWithConsole& program, const std::string& display, const std::string& screen,
                 const std::string& name, WaitLimit& limit) {
  const std::regex at(screen + " " + name + " on at (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+)");
  std::smatch match;
  std::string text;
  while (!std::regex_search(text = program.Errors(), match, at)) {
    if (!limit.Waiting("the results' buttons") || !program.Running()) return false;
    SleepMs(50);
  }
  XScreen shown(display);
  int wx = 0, wy = 0, ww = 0, wh = 0;
  if (!shown.Open() || !shown.FindWindow(&wx, &wy, &ww, &wh)) return false;
  const int x = wx + std::stoi(match[1]) + std::stoi(match[3]) / 2, y = wy + std::stoi(match[2]) + std::stoi(match[4]) / 2;
  // The pointer rests on the button for a frame before the click: the menus focus what it hovers.
  const std::string move = "DISPLAY=" + display + " xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                           " >/dev/null 2>&1";
  if (std::system(move.c_str()) != 0) return false;
  for (int round = 0; round < 2; ++round)
    if (!program.AskUntil("error('click mark ' .. " + std::to_string(round) + " .. ' of " + name + "')",
                          "click mark " + std::to_string(round) + " of " + name, limit, "a frame over the button"))
      return false;
  const std::string click = "DISPLAY=" + display + " xdotool click 1 >/dev/null 2>&1";
  return std::system(click.c_str()) == 0;
}

class MenuFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  bool Start(ProgramWithConsole& program, const VirtualDisplay& display, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> env = {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display.Name(), "HOME=" + program.Folder(),
                                    "ALSOFT_DRIVERS=null", "CORVANE_LOG_LEVEL=10"};
    env.insert(env.end(), extra.begin(), extra.end());
    return program.Start(env);
  }
  VirtualDisplay m_Display;
};

TEST_F(MenuFlow, TheLastMissionWonOfflineShowsTheEndingThenTheCreditsToTheirEnd) {
  ProgramWithConsole program;
  ASSERT_TRUE(Start(program, m_Display));
  WaitLimit limit(std::chrono::seconds(240));
  const std::string& display = m_Display.Name();
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  // PLAY_OFFLINE has the focus.
  ASSERT_TRUE(TypeKeysInTurn(program, display, "Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_CAMPAIGN ready", 1, limit, "the campaign screen"))
      << program.Errors();
  // The third campaign, its third episode: the list's last mission. The first
  // Return takes the episode button to NEXT_BTN, the second opens the lobby,
  // whose Return on the focused start starts the map.
  ASSERT_TRUE(TypeKeysInTurn(program, display, "Right Right Down Right Right Return Return", limit))
      << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_LOBBY ready", 1, limit, "the lobby")) << program.Errors();
  ASSERT_TRUE(TypeKeysInTurn(program, display, "Return", limit)) << program.Errors();
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the last mission in GAME"))
      << program.Errors();
  ASSERT_TRUE(program.AskUntil(kWin, "main menu MMS_MISSION_END ready", limit, "the results after the win"))
      << program.Errors();
  // RESTART_MISSION, offered after the won last mission, leads on to the ending.
  ASSERT_TRUE(ClickButton(program, display, "mission end", "RESTART_MISSION", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_ENDING", 1, limit, "the ending")) << program.Errors();
  // The ending and the credits run on the game's clock: four times as fast here, in a quarter of the frames.
  ASSERT_TRUE(program.AskUntil(kFastClock, "time factor 4", limit, "the game's clock four times as fast"))
      << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_CREDITS", 1, limit, "the credits after the ending"))
      << program.Errors();
  // The credits after the ending cannot be skipped.
  ASSERT_TRUE(TypeKeysInTurn(program, display, "Escape", limit)) << program.Errors();
  ASSERT_EQ(program.Errors().find("credits ended"), std::string::npos) << "the credits ended before Escape came";
  // Their rest, past the Escape, on a clock sixteen times as fast.
  ASSERT_TRUE(program.AskUntil(kFasterClock, "time factor 16", limit, "the game's clock sixteen times as fast"))
      << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "credits ended", 1, limit, "the credits at their end")) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_MISSION_END ready", 2, limit, "the results after the credits"))
      << program.Errors();
  // Escape did not cut the credits short: the results came back after their end.
  const std::string log = program.Errors();
  const std::string resultsReady = "main menu MMS_MISSION_END ready";
  const size_t secondReady = log.find(resultsReady, log.find(resultsReady) + 1);
  EXPECT_LT(log.find("main menu MMS_ENDING"), log.find("main menu MMS_CREDITS"));
  EXPECT_LT(log.find("credits ended"), secondReady);
  // No script of the won mission was left to run on an object already gone.
  const std::string all = program.Errors() + program.Output();
  EXPECT_EQ(all.find("Context deleted"), std::string::npos) << all;
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
}



// What a run wrote, and a console line to it, for both kinds of runs.
std::string Text(const ProgramWithConsole& run) { return run.Errors() + run.Output(); }
std::string Text(const WyxChild& run) { return run.Output(); }
void Send(ProgramWithConsole& run, const std::string& lua) { run.Send(lua); }
void Send(WyxChild& run, const std::string& lua) { run.Line(lua); }

// Sends lua every second until a run's outputs match pattern (its first group to *group).
template <class Run>
bool AskMatch(Run& run, const std::string& lua, const std::string& pattern, WaitLimit& limit, const char* state,
              std::string* group = nullptr) {
  const std::regex re(pattern);
  auto next = std::chrono::steady_clock::time_point{};
  while (limit.Waiting(state)) {
    std::smatch match;
    const std::string text = Text(run);
    if (std::regex_search(text, match, re)) {
      if (group && match.size() > 1) *group = match[1];
      return true;
    }
    if (!run.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return false;
    }
    if (!lua.empty() && std::chrono::steady_clock::now() >= next) {
      Send(run, lua);
      next = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    }
    SleepMs(50);
  }
  return false;
}

bool WaitForMatch(ProgramWithConsole& program, const std::string& pattern, WaitLimit& limit, const char* state,
                  std::string* group = nullptr) {
  return AskMatch(program, "", pattern, limit, state, group);
}

std::string Tail(const std::string& text) { return text.size() > 6000 ? text.substr(text.size() - 6000) : text; }
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}
template <class Run>
std::string Tail(const Run& run) {
  return Tail(Text(run));
}

// The service's address and the player's name for a run.
std::vector<std::string> ServiceEnv(uint16_t port, const std::string& nickname) {
  return {"CORVANE_SERVICE=127.0.0.1:" + std::to_string(port), "CORVANE_NICKNAME=" + nickname, "CORVANE_APP_ID=480"};
}

// The facilitator on the service's port, the game on loopback on a free port.
std::string NetSettings(uint16_t port) {
  return "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" + std::to_string(port) +
         "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
         "gNetworkManager.SetSetting(\"HostPort\", \"0\") gNetworkManager.SetSetting(\"ConnectAttempts\", \"40\")";
}

// A player hosting from its console through the service: its main screen,
// then its public lobby, whose id (16 digits) comes back.
bool HostFromConsole(WyxChild& host, uint16_t port, const char* name, bool demoData, WaitLimit& limit,
                     std::string* lobby) {
  WyxStart start = ConsoleStart(demoData, demoData);
  start.env = ServiceEnv(port, name);
  if (!host.Start(start) || !AskMatch(host, "", "main menu MMS_MAIN_MENU", limit, "the host's main screen"))
    return false;
  host.Line(NetSettings(port) + " gNetworkManager.StartServer(false)");
  if (!AskMatch(host, "error('lobby id ' .. gNetworkManager.GetLobbyId())", "lobby id (0*[1-9a-f][0-9a-f]*)", limit,
                "the host's lobby", lobby))
    return false;
  while (lobby->size() < 16) *lobby = "0" + *lobby;
  return true;
}

// A player started with "+connect_lobby" on the demo data.
bool StartJoiner(WyxChild& joiner, uint16_t port, const char* name, const std::string& lobby) {
  WyxStart start = ConsoleStart(true, true);
  start.env = ServiceEnv(port, name);
  start.arguments = {"+connect_lobby", lobby};
  return joiner.Start(start);
}

// A joiner's main screen, then its yes to the question naming the host.
bool ConfirmJoin(WyxChild& joiner, uint16_t port, WaitLimit& limit) {
  if (!AskMatch(joiner, "", "main menu MMS_MAIN_MENU", limit, "a joiner's main screen")) return false;
  joiner.Line(NetSettings(port));
  if (!AskMatch(joiner, "", "join the game of ana\\? \\(ConfirmJoin\\)", limit, "the question naming the host"))
    return false;
  joiner.Line("gNetworkManager.ConfirmJoin(true)");
  return true;
}

// A player run in a window of a display of its own, its HOME and XDG folders in its folder.
struct WindowPlayer {
  VirtualDisplay display;
  ProgramWithConsole program;
  bool Start(uint16_t port, const std::string& nickname) {
    if (display.Name().empty()) return false;
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + display.Name(), "HOME=" + program.Folder(),
                          "ALSOFT_DRIVERS=null", "CORVANE_LOG_LEVEL=10", ServiceEnv(port, nickname)[0],
                          ServiceEnv(port, nickname)[1], ServiceEnv(port, nickname)[2]});
  }
};

// The pixels of a screen rectangle that differ between two shots.
size_t ChangedPixels(const ScreenShot& a, const ScreenShot& b, int x, int y, int width, int height) {
  size_t n = 0;
  if (a.width != b.width || a.height != b.height) return 0;
  for (int j = std::max(0, y); j < std::min(a.height, y + height); ++j)
    for (int i = std::max(0, x); i < std::min(a.width, x + width); ++i) n += a.At(i, j) != b.At(i, j) ? 1 : 0;
  return n;
}


// What a run shows of the match (GetMatchView), asked with a fresh tag so an
// older answer is never taken.
struct MatchView {
  std::string objectives, now;
  int local = -1, players = -1;
  bool ownHud = false;
};
template <class Run>
bool ViewOf(Run& run, WaitLimit& limit, MatchView* view) {
  static int tag = 0;
  const std::string mark = "view " + std::to_string(++tag) + " ";
  const std::regex re(mark + "objectives=([^|]*)\\|now=([^|]*)\\|local=(-?[0-9]+)\\|ownhud=([01])\\|players=([0-9]+)");
  Send(run, "error('" + mark + "' .. gNetworkManager.GetMatchView())");
  while (limit.Waiting("the match view")) {
    std::smatch match;
    const std::string text = Text(run);
    if (std::regex_search(text, match, re)) {
      *view = MatchView{match[1], match[2], std::stoi(match[3]), std::stoi(match[5]), match[4] == "1"};
      return true;
    }
    if (!run.Running()) return false;
    SleepMs(20);
  }
  return false;
}

// An objectives panel line without its trailing count.
std::string ObjectiveText(const std::string& line) {
  std::string text = line.substr(0, line.rfind('['));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Whether a run's objectives panel shows line within two seconds (stretched on a busy machine).
template <class Run>
bool ShowsObjectives(Run& run, const std::string& line, bool countAside = false) {
  WaitLimit within(std::chrono::seconds(2));
  MatchView view;
  while (ViewOf(run, within, &view))
    if (view.objectives == line || (countAside && ObjectiveText(view.objectives) == ObjectiveText(line))) return true;
  return false;
}

// The rows a player's results left in the service's database.
std::string Query(const std::string& database, const std::string& sql) {
  const std::string command = "sqlite3 '" + database + "' \"" + sql + "\" 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Offline on the demo data, the mission won on its first frames, while its
// scripted creatures are still to start their scripts: the win kills them,
// and no script is left to run on one of them. Played again, a scripted
// creature starts its script and calls out.
TEST(MenuFlowOffline, AMissionWonAtItsStartLeavesNoScriptOnAKilledCreature) {
  WyxChild run("wyx-won");
  ASSERT_TRUE(run.Start(ConsoleStart(true)));
  WaitLimit limit(std::chrono::seconds(150));
  ASSERT_TRUE(AskMatch(run, "", "OnEnterState\\( GAME \\)", limit, "the demo mission in play")) << Tail(run);
  Send(run, kWin);
  ASSERT_TRUE(AskMatch(run, "", "Mission end in 5 seconds", limit, "the mission won")) << Tail(run);
  ASSERT_TRUE(AskMatch(run, "", "Menu screen 8", limit, "the mission's end")) << Tail(run);
  ASSERT_TRUE(AskMatch(run, "", "Menu screen 8[\\s\\S]*OnEnterState\\( GAME \\)[\\s\\S]*Notice: Who goes there\\?", limit,
                       "a scripted creature's call-out in the next play"))
      << Tail(run);
  EXPECT_EQ(Text(run).find("Context deleted"), std::string::npos) << Tail(run);
  run.Kill();
}

TEST(MenuFlowOnline, AGameHostedFromTheMenusIsFoundJoinedPlayedByFourAndPlayedAgain) {
  if (!HaveXdotool() || access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  char folder[] = "/tmp/wyx-menuflow-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const uint16_t port = service.Port();
  WindowPlayer host, client;
  ASSERT_TRUE(host.Start(port, "ana"));
  ASSERT_TRUE(client.Start(port, "bo"));
  WaitLimit limit(std::chrono::seconds(420));
  for (WindowPlayer* p : {&host, &client}) {
    ASSERT_TRUE(WaitForMatch(p->program, kMainReady, limit, "the main screen")) << Tail(p->program);
    ASSERT_TRUE(WaitForMatch(p->program, "Received stats and achievements from Steam", limit, "the service"))
        << Tail(p->program);
    p->program.Send(NetSettings(port));
  }
  // PLAY_ONLINE (above PLAY_OFFLINE), COOP, then CREATE; the campaign's first
  // mission, public, NEXT_BTN hosts it.
  ASSERT_TRUE(TypeKeysInTurn(host.program, host.display.Name(), "Up Return Return Return", limit)) << Tail(host.program);
  ASSERT_TRUE(WaitForMatch(host.program, "main menu MMS_CAMPAIGN ready", limit, "the host's campaign screen"))
      << Tail(host.program);
  ASSERT_TRUE(TypeKeysInTurn(host.program, host.display.Name(), "Down Down Down Return", limit)) << Tail(host.program);
  ASSERT_TRUE(WaitForMatch(host.program, "main menu MMS_LOBBY ready", limit, "the host's lobby")) << Tail(host.program);
  // The host starts with nobody else in the lobby: "Play alone?" stays open
  // while the client joins.
  ASSERT_TRUE(ClickButton(host.program, host.display.Name(), "lobby", "READY", limit)) << Tail(host.program);
  ASSERT_TRUE(WaitForMatch(host.program, "pop-up PlayAlone ready", limit, "the host's Play alone pop-up"))
      << Tail(host.program);
  // The client: PLAY_ONLINE, COOP, JOIN (below CREATE); its server list shows the game.
  ASSERT_TRUE(TypeKeysInTurn(client.program, client.display.Name(), "Up Return Return Down Return", limit))
      << Tail(client.program);
  ASSERT_TRUE(WaitForMatch(client.program, "main menu MMS_SERVER_LIST ready", limit, "the client's server list"))
      << Tail(client.program);
  // Its row: the name, one player of four, the round trip to the host, the map's name.
  std::string ping;
  ASSERT_TRUE(WaitForMatch(client.program, "server list \\[ana, 1/4, ([0-9]+) ms, [^;\\]]+\\]", limit,
                           "the hosted game listed with its players and ping", &ping))
      << Tail(client.program);
  EXPECT_LT(std::atoi(ping.c_str()), 2000) << "a ping on loopback";
  ASSERT_TRUE(TypeKeysInTurn(client.program, client.display.Name(), "Return", limit)) << Tail(client.program);
  ASSERT_TRUE(WaitForMatch(client.program, "main menu MMS_LOBBY ready", limit, "the client in the lobby"))
      << Tail(client.program);
  ASSERT_TRUE(host.program.AskUntil("error('board ' .. gNetworkManager.GetBoardSize())", "board 2", limit,
                                    "two rows on the host's board"))
      << Tail(host.program);
  // The host's lobby shows the joiner under the open pop-up; its NO then closes it.
  ASSERT_TRUE(WaitForMatch(host.program, "pop-up PlayAlone ready[\\s\\S]*lobby rows \\[[^\\]]*bo[^\\]]*; 2 shown\\]",
                           limit, "the joiner's row under the pop-up"))
      << Tail(host.program);
  EXPECT_EQ(Text(host.program).find("pop-up PlayAlone closed"), std::string::npos) << "the pop-up was still open";
  ASSERT_TRUE(TypeKeysInTurn(host.program, host.display.Name(), "Escape", limit)) << Tail(host.program);
  ASSERT_TRUE(WaitForMatch(host.program, "pop-up PlayAlone closed", limit, "the pop-up answered")) << Tail(host.program);
  // Two more are to join from their command lines: they start now, both at
  // once (their starts load the machine together), and wait at the question
  // naming the host while the first two choose their characters.
  std::string lobby;
  ASSERT_TRUE(AskMatch(host.program, "error('lobby id ' .. gNetworkManager.GetLobbyId())", "lobby id ([0-9a-f]{16})",
                       limit, "the host's lobby id", &lobby))
      << Tail(host.program);
  std::vector<std::unique_ptr<WyxChild>> joiners;
  for (const char* name : {"cy", "di"}) {
    joiners.push_back(std::make_unique<WyxChild>("wyx-menuflow"));
    ASSERT_TRUE(StartJoiner(*joiners.back(), port, name, lobby));
  }
  // Both step to the next character; the preview turns it.
  for (WindowPlayer* p : {&host, &client}) {
    ASSERT_TRUE(TypeKeysInTurn(p->program, p->display.Name(), "Right", limit)) << Tail(p->program);
    ASSERT_TRUE(WaitForMatch(p->program, "character preview (Americano|Ingles|China|Comunista) at ([0-9 -]+)", limit,
                             "the preview of the chosen character"))
        << Tail(p->program);
    ASSERT_TRUE(WaitForMatch(p->program, "character preview holds Weapons/AK47", limit, "the rifle in its hand"))
        << Tail(p->program);
    const std::string text = p->program.Errors() + p->program.Output();
    const std::regex at("character preview [A-Za-z]+ at (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+)");
    int x = 0, y = 0, w = 0, h = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), at); it != std::sregex_iterator(); ++it) {
      x = std::stoi((*it)[1]), y = std::stoi((*it)[2]), w = std::stoi((*it)[3]), h = std::stoi((*it)[4]);
    }
    ASSERT_GT(w, 0);
    XScreen screen(p->display.Name());
    ASSERT_TRUE(screen.Open());
    int wx = 0, wy = 0, ww = 0, wh = 0;
    ASSERT_TRUE(screen.FindWindow(&wx, &wy, &ww, &wh));
    // Until the preview's pixels have changed as it turns.
    const ScreenShot before = screen.Shot();
    size_t changed = 0;
    while ((changed = ChangedPixels(before, screen.Shot(), wx + x, wy + y, w, h)) <= size_t(w) * size_t(h) / 200 &&
           limit.Waiting("the preview turning"))
      SleepMs(100);
    EXPECT_GT(changed, size_t(w) * size_t(h) / 200) << "the preview turns";
  }

  // The two from their command lines join, each confirming on its console.
  for (auto& joiner : joiners) {
    WyxChild& j = *joiner;
    ASSERT_TRUE(ConfirmJoin(j, port, limit)) << Tail(j);
    ASSERT_TRUE(AskMatch(j, "", "the command line's join confirmed", limit, "the join confirmed")) << Tail(j);
  }
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, "", "main menu MMS_LOBBY ready", limit, "a joiner in the lobby")) << Tail(*j);
  ASSERT_TRUE(AskMatch(host.program, "error('board ' .. gNetworkManager.GetBoardSize())", "board 4", limit,
                       "four rows in the host's lobby"))
      << Tail(host.program);
  ASSERT_TRUE(AskMatch(host.program, "", "lobby rows \\[[^\\]]*; 4 shown\\]", limit, "the lobby's four rows"))
      << Tail(host.program);

  // Ready, then the host's start: a click on READY each.
  ASSERT_TRUE(ClickButton(client.program, client.display.Name(), "lobby", "READY", limit)) << Tail(client.program);
  for (auto& j : joiners) j->Line("gNetworkManager.SetReady(true)");
  ASSERT_TRUE(AskMatch(host.program, "error('states [' .. gNetworkManager.GetBoardStates() .. ']')",
                       "states \\[2222\\]", limit, "everybody ready"))
      << Tail(host.program);
  ASSERT_TRUE(ClickButton(host.program, host.display.Name(), "lobby", "READY", limit)) << Tail(host.program);
  const std::string inPlay = "error('play state ' .. gGame.State .. ' ' .. gGame.Scene)";
  ASSERT_TRUE(AskMatch(host.program, inPlay, "play state 5 demo", limit, "the host in the demo mission"))
      << Tail(host.program);
  ASSERT_TRUE(AskMatch(client.program, inPlay, "play state 5 demo", limit, "the client in the demo mission"))
      << Tail(client.program);
  // A joiner left behind is read beside the host that started without it.
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, inPlay, "play state 5 demo", limit, "a joiner in the demo mission"))
        << Tail(*j) << "\n--- the host ---\n" << Tail(host.program);

  // One shared mission: the host's objectives panel line on every screen.
  MatchView hostView;
  ASSERT_TRUE(ViewOf(host.program, limit, &hostView));
  while (hostView.objectives.empty() && limit.Waiting("the first objective on the host's panel"))
    ASSERT_TRUE(ViewOf(host.program, limit, &hostView));
  EXPECT_EQ(hostView.players, 4);
  const std::string firstLine = hostView.objectives;
  EXPECT_TRUE(ShowsObjectives(client.program, firstLine)) << Tail(client.program);
  for (auto& j : joiners) EXPECT_TRUE(ShowsObjectives(*j, firstLine)) << Tail(*j);
  // A broadcast notice shows on every other screen.
  host.program.Send("gGame.ShowNotice('All together now', 5, true)");
  ASSERT_TRUE(WaitForMatch(client.program, "Notice: All together now \\(5\\.0 s", limit, "the notice on the client"))
      << Tail(client.program);
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, "", "Notice: All together now \\(5\\.0 s", limit, "the notice on a joiner")) << Tail(*j);
  // The host completes the gate: once the yard shows on its panel, every
  // panel follows within 2 s (the yard's line counts its creatures as they
  // come, so the count is left out of the comparison).
  host.program.Send("gSceneManager.Find('objGate').Completed = true");
  while ((ObjectiveText(hostView.objectives) == ObjectiveText(firstLine) || ObjectiveText(hostView.objectives).empty()) &&
         limit.Waiting("the next objective on the host's panel"))
    ASSERT_TRUE(ViewOf(host.program, limit, &hostView));
  EXPECT_TRUE(ShowsObjectives(client.program, hostView.objectives, true)) << hostView.objectives << Tail(client.program);
  for (auto& j : joiners) EXPECT_TRUE(ShowsObjectives(*j, hostView.objectives, true)) << hostView.objectives << Tail(*j);

  // The host wins: the results on every screen. The mission's end counts down
  // on each machine's game clock: four times as fast here, until the results show.
  const auto setClock = [&](const char* lua, const char* answer) {
    for (WindowPlayer* p : {&host, &client})
      if (!AskMatch(p->program, lua, answer, limit, "the game's clock set")) return false;
    for (auto& j : joiners)
      if (!AskMatch(*j, lua, answer, limit, "the game's clock set")) return false;
    return true;
  };
  ASSERT_TRUE(setClock(kFastClock, "time factor 4"));
  ASSERT_TRUE(AskMatch(host.program, kWin, "main menu MMS_MISSION_END ready", limit, "the host's results"))
      << Tail(host.program);
  ASSERT_TRUE(AskMatch(client.program, "", "main menu MMS_MISSION_END ready", limit, "the client's results"))
      << Tail(client.program);
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, "", "main menu MMS_MISSION_END ready", limit, "a joiner's results")) << Tail(*j);
  ASSERT_TRUE(setClock(kPlainClock, "time factor 1"));
  // Every screen says the mission was won; every player's results reach the service.
  MatchView view;
  ASSERT_TRUE(ViewOf(client.program, limit, &view));
  EXPECT_EQ(view.now, "MissionComplete");
  for (auto& j : joiners) {
    ASSERT_TRUE(ViewOf(*j, limit, &view));
    EXPECT_EQ(view.now, "MissionComplete");
  }
  const std::string database = std::string(folder) + "/service.db";
  for (const char* name : {"ana", "bo", "cy", "di"}) {
    const std::string who = "join users u on u.id = s.user where u.name = '" + std::string(name) + "'";
    while ((Query(database, "select count(*) from stats s " + who) == "0" ||
            Query(database, "select count(*) from scores s " + who).empty() ||
            Query(database, "select count(*) from scores s " + who) == "0") &&
           limit.Waiting("every player's rows in the service's database"))
      SleepMs(200);
    EXPECT_EQ(Query(database, "select count(*) from scores s join leaderboards b on b.id = s.board " + who +
                                  " and b.name = 'Highscores'"),
              "1")
        << name;
  }


  // A chat line typed on the results: every other screen shows it under the
  // client's online name, and the host takes it as it came.
  ASSERT_TRUE(TypeKeysInTurn(client.program, client.display.Name(), "g g Return", limit)) << Tail(client.program);
  ASSERT_TRUE(WaitForMatch(host.program, "Lobby chat: bo: gg", limit, "the results' line on the host"))
      << Tail(host.program);
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, "", "Lobby chat: bo: gg", limit, "the results' line on a joiner")) << Tail(*j);
  EXPECT_EQ(Text(host.program).find("its name replaced"), std::string::npos) << Tail(host.program);

  // BACK_TO_LOBBY plays the same mission again on all four.
  ASSERT_TRUE(ClickButton(host.program, host.display.Name(), "mission end", "BACK_TO_LOBBY", limit)) << Tail(host.program);
  ASSERT_TRUE(WaitForMatch(host.program, "-- RestartMission --", limit, "the same mission again")) << Tail(host.program);
  const std::string again = "error('again state ' .. gGame.State .. ' ' .. gGame.Scene)";
  ASSERT_TRUE(AskMatch(host.program, again, "again state 5 demo", limit, "the host playing again")) << Tail(host.program);
  ASSERT_TRUE(AskMatch(client.program, again, "again state 5 demo", limit, "the client playing again"))
      << Tail(client.program);
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, again, "again state 5 demo", limit, "a joiner playing again")) << Tail(*j);
  // The client in slot 1 leaves: its character leaves every other scene, the
  // others hear it, and the player in slot 2 keeps its own panel.
  std::vector<std::pair<std::string, std::function<bool(MatchView*)>>> clients;
  clients.push_back({"bo", [&](MatchView* v) { return ViewOf(client.program, limit, v); }});
  for (size_t i = 0; i < joiners.size(); ++i)
    clients.push_back({i == 0 ? "cy" : "di", [&, i](MatchView* v) { return ViewOf(*joiners[i], limit, v); }});
  int leaver = -1;
  for (size_t i = 0; i < clients.size(); ++i) {
    ASSERT_TRUE(clients[i].second(&view));
    EXPECT_EQ(view.players, 4) << clients[i].first;
    if (view.local == 1) leaver = static_cast<int>(i);
  }
  ASSERT_GE(leaver, 0) << "a client in slot 1";
  if (leaver == 0)
    client.program.Send("gNetworkManager.Disconnect()");
  else
    joiners[static_cast<size_t>(leaver - 1)]->Line("gNetworkManager.Disconnect()");
  const std::string left = clients[static_cast<size_t>(leaver)].first + " left the game.";
  while (ViewOf(host.program, limit, &hostView) && hostView.players != 3 && limit.Waiting("the quitter gone on the host"))
    SleepMs(100);
  EXPECT_EQ(hostView.players, 3);
  for (size_t i = 0; i < clients.size(); ++i) {
    if (static_cast<int>(i) == leaver) continue;
    while (clients[i].second(&view) && view.players != 3 && limit.Waiting("the quitter gone on a client")) SleepMs(100);
    EXPECT_EQ(view.players, 3) << clients[i].first;
    EXPECT_TRUE(view.ownHud) << clients[i].first << " in slot " << view.local;
  }
  ASSERT_TRUE(WaitForMatch(host.program, "Notice: " + left, limit, "the host told who left")) << Tail(host.program);
  // The restart and the leaver (still online) cost no voice packet: the
  // service refused none, on any machine.
  EXPECT_EQ(Text(host.program).find("the service refused request"), std::string::npos) << Tail(host.program);
  EXPECT_EQ(Text(client.program).find("the service refused request"), std::string::npos) << Tail(client.program);
  for (auto& j : joiners) EXPECT_EQ(Text(*j).find("the service refused request"), std::string::npos) << Tail(*j);


  for (auto& j : joiners) j->Kill();
  for (WindowPlayer* p : {&host, &client}) p->program.Stop(30000);
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}


// Two players join a lobby from their command lines at the same moment, the
// host on an empty data folder hosting from its console: both starts load the
// machine together, and both keep their service connections and reach the lobby.
TEST(MenuFlowOnline, TwoCommandLineJoinersStartedTogetherKeepTheServiceAndReachTheLobby) {
  char folder[] = "/tmp/wyx-joiners-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const uint16_t port = service.Port();
  WaitLimit limit(std::chrono::seconds(300));
  WyxChild host("wyx-joiners");
  std::string lobby;
  ASSERT_TRUE(HostFromConsole(host, port, "ana", false, limit, &lobby)) << Tail(host);
  std::vector<std::unique_ptr<WyxChild>> joiners;
  for (const char* name : {"cy", "di"}) {
    joiners.push_back(std::make_unique<WyxChild>("wyx-joiners"));
    ASSERT_TRUE(StartJoiner(*joiners.back(), port, name, lobby));
  }
  for (auto& j : joiners) ASSERT_TRUE(ConfirmJoin(*j, port, limit)) << Tail(*j);
  for (auto& j : joiners)
    ASSERT_TRUE(AskMatch(*j, "", "main menu MMS_LOBBY ready", limit, "a joiner in the lobby")) << Tail(*j);
  ASSERT_TRUE(AskMatch(host, "error('board ' .. gNetworkManager.GetBoardSize())", "board 3", limit,
                       "three rows on the host's board"))
      << Tail(host);
  for (auto& j : joiners)
    EXPECT_EQ(Text(*j).find("the connection to the service was lost"), std::string::npos) << Tail(*j);
  for (auto& j : joiners) j->Kill();
  host.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A client in the lobby of a host that dies: at once on the server list (not
// the old lobby) under the pop-up, and from there, once the pop-up is closed,
// it joins the next game. In the lobby its chat line reaches the host under
// its online name.
TEST(MenuFlowOnline, AClientOfADeadHostJoinsTheNextGameFromTheServerList) {
  if (!HaveXdotool() || access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  char folder[] = "/tmp/wyx-rejoin-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const uint16_t port = service.Port();
  WaitLimit limit(std::chrono::seconds(300));
  // A host from its console: its lobby open to the server lists.
  const auto startRun = [&](WyxChild& host, const char* name) {
    WyxStart start = ConsoleStart(false);
    start.env = ServiceEnv(port, name);
    return host.Start(start);
  };
  const auto openLobby = [&](WyxChild& host) {
    if (!AskMatch(host, "", "main menu MMS_MAIN_MENU", limit, "a host's main screen")) return false;
    host.Line(NetSettings(port) + " gNetworkManager.StartServer(false)");
    return AskMatch(host, "error('lobby id ' .. gNetworkManager.GetLobbyId())", "lobby id 0*[1-9a-f][0-9a-f]*", limit,
                    "a host's lobby");
  };
  WyxChild ana("wyx-rejoin");
  WindowPlayer bo;
  ASSERT_TRUE(bo.Start(port, "bo"));
  ASSERT_TRUE(startRun(ana, "ana"));
  ASSERT_TRUE(openLobby(ana)) << Tail(ana);
  ASSERT_TRUE(WaitForMatch(bo.program, kMainReady, limit, "the client's main screen")) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "Received stats and achievements from Steam", limit, "the service"))
      << Tail(bo.program);
  bo.program.Send(NetSettings(port));
  // PLAY_ONLINE, COOP, JOIN: the server list shows ana's game; Enter joins it.
  ASSERT_TRUE(TypeKeysInTurn(bo.program, bo.display.Name(), "Up Return Return Down Return", limit)) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "main menu MMS_SERVER_LIST ready", limit, "the server list")) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "server list \\[ana, 1/4", limit, "ana's game listed")) << Tail(bo.program);
  ASSERT_TRUE(TypeKeysInTurn(bo.program, bo.display.Name(), "Return", limit)) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "main menu MMS_LOBBY ready", limit, "the client in ana's lobby"))
      << Tail(bo.program);
  // A chat line typed in the lobby: the host shows it under the client's online name.
  ASSERT_TRUE(TypeKeysInTurn(bo.program, bo.display.Name(), "h i Return", limit)) << Tail(bo.program);
  ASSERT_TRUE(AskMatch(ana, "", "Lobby chat: bo: hi", limit, "the line on the host")) << Tail(ana);
  EXPECT_EQ(Text(ana).find("its name replaced"), std::string::npos) << Tail(ana);

  // The next game's host starts meanwhile; it opens its lobby once the pop-up is up.
  WyxChild cy("wyx-rejoin");
  ASSERT_TRUE(startRun(cy, "cy"));
  // The host dies: the client is on the server list while the pop-up is still open.
  ASSERT_TRUE(AskMatch(bo.program, kShortLostTimeouts, kShortLostTimeoutsSet, limit, "the client's short lost timeouts"))
      << Tail(bo.program);
  ana.Kill();
  ASSERT_TRUE(WaitForMatch(bo.program, "pop-up HostDisconnected ready", limit, "the pop-up")) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "HostDisconnected\\(\\)[\\s\\S]*main menu MMS_SERVER_LIST\\b", limit,
                           "the server list under the pop-up"))
      << Tail(bo.program);
  EXPECT_EQ(Text(bo.program).find("pop-up HostDisconnected closed"), std::string::npos) << "the pop-up was still open";

  // The game's own lost timeouts again for the next game's connection.
  ASSERT_TRUE(AskMatch(bo.program,
                       "error('game lost timeouts ' .. gNetworkManager.SetSetting('LostMinMs', '10000') + "
                       "gNetworkManager.SetSetting('LostMaxMs', '20000'))",
                       "game lost timeouts 2", limit, "the client's own lost timeouts"))
      << Tail(bo.program);

  // The next game: the client closes the pop-up and joins it from the list.
  ASSERT_TRUE(openLobby(cy)) << Tail(cy);
  ASSERT_TRUE(TypeKeysInTurn(bo.program, bo.display.Name(), "Return", limit)) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "HostDisconnected\\(\\)[\\s\\S]*main menu MMS_SERVER_LIST ready", limit,
                           "the server list taking keys again"))
      << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "HostDisconnected\\(\\)[\\s\\S]*server list \\[cy, 1/4", limit,
                           "cy's game listed"))
      << Tail(bo.program);
  ASSERT_TRUE(TypeKeysInTurn(bo.program, bo.display.Name(), "Return", limit)) << Tail(bo.program);
  ASSERT_TRUE(WaitForMatch(bo.program, "MMS_LOBBY ready[\\s\\S]*main menu MMS_LOBBY ready", limit,
                           "the client in cy's lobby"))
      << Tail(bo.program);
  ASSERT_TRUE(AskMatch(cy, "error('board ' .. gNetworkManager.GetBoardSize())", "board 2", limit,
                       "two rows on cy's board"))
      << Tail(cy);
  EXPECT_EQ(Text(bo.program).find("no facilitator connection"), std::string::npos) << Tail(bo.program);
  cy.Kill();
  bo.program.Stop(30000);
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// In play, a hit the host's player deals the client's pushes it and draws
// its blood alike on both machines. A host that dies while its client shows
// the results of a won mission leaves the client on a fresh main screen, not
// over the old results, under the pop-up that says the host left. Voice the
// client still sent to the dead host is refused quietly, once: its session
// with the host ends on it. (The host dying in play:
// WyxMatch.FourPlayersStartPlayChatAndLoseTheHost.)
TEST(MenuFlowOnline, AHostDeadOnTheResultsLeavesTheClientOnAFreshMainScreenUnderThePopUp) {
  char folder[] = "/tmp/wyx-hostloss-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  const uint16_t port = service.Port();
  WaitLimit limit(std::chrono::seconds(240));
  WyxChild ana("wyx-hostloss"), bo("wyx-hostloss");
  std::string lobby;
  ASSERT_TRUE(HostFromConsole(ana, port, "ana", true, limit, &lobby)) << Tail(ana);
  ASSERT_TRUE(StartJoiner(bo, port, "bo", lobby));
  ASSERT_TRUE(ConfirmJoin(bo, port, limit)) << Tail(bo);
  ASSERT_TRUE(AskMatch(bo, "", "main menu MMS_LOBBY ready", limit, "the client in the lobby")) << Tail(bo);
  bo.Line("gNetworkManager.SetReady(true)");
  ASSERT_TRUE(AskMatch(ana, "error('states [' .. gNetworkManager.GetBoardStates() .. ']')", "states \\[22\\]", limit,
                       "both ready"))
      << Tail(ana);
  ana.Line("gNetworkManager.StartGame()");
  const std::string inPlay = "error('play state ' .. gGame.State .. ' ' .. gGame.Scene)";
  for (WyxChild* run : {&ana, &bo})
    ASSERT_TRUE(AskMatch(*run, inPlay, "play state 5 demo", limit, "both in the demo mission")) << Tail(*run);

  // A remote hit: the host's player strikes bo's with the shotgun; bo's
  // machine takes it as message 121. Both show blood and, once the
  // push has played, the player in the same place, pushed away from where it
  // stood.
  std::string id;
  ASSERT_TRUE(AskMatch(bo, "local p = gGame.GetLocalPlayer() if p then error('bo is ' .. p.NetworkID) end",
                       "bo is ([0-9]+)", limit, "bo's player", &id))
      << Tail(bo);
  int asked = 0;
  // Where bo's player stands on each machine and the blood each scene shows.
  const auto where = [&](double* x, double* z, int* blood, const char* state) {
    for (const bool host : {true, false}) {
      const std::string tag = "at" + std::to_string(++asked) + " ";
      const std::string say = "error(string.format('" + tag + "%.3f %.3f', p.Pos.x, p.Pos.z) .. ' ' .. "
                              "gNetworkManager.GetMatchView())";
      if (host)
        ana.Line("local t = gGame.GetPlayers() for k = 1, 4 do local p = t[tostring(k)] if p and p.NetworkID == " + id +
                 " then " + say + " end end");
      else
        bo.Line("local p = gGame.GetLocalPlayer() if p then " + say + " end");
      std::string seen;
      WyxChild& run = host ? ana : bo;
      if (!AskMatch(run, "", tag + "(-?[0-9.]+ -?[0-9.]+ [^\n]*)", limit, state, &seen)) return false;
      std::smatch m;
      if (!std::regex_search(seen, m, std::regex("^(-?[0-9.]+) (-?[0-9.]+) .*\\|blood=([0-9]+)"))) return false;
      x[host ? 0 : 1] = std::stod(m[1]), z[host ? 0 : 1] = std::stod(m[2]), blood[host ? 0 : 1] = std::stoi(m[3]);
    }
    return true;
  };
  double x0[2], z0[2], x[2], z[2];
  int blood[2];
  // Both scenes without blood first (the mission's own fights leave some a while).
  do ASSERT_TRUE(where(x0, z0, blood, "where bo stands")) << Tail(bo);
  while ((blood[0] != 0 || blood[1] != 0) && limit.Waiting("both scenes without blood"));
  EXPECT_NEAR(x0[0], x0[1], 0.3);
  EXPECT_NEAR(z0[0], z0[1], 0.3);
  ana.Line("error('dealt ' .. gNetworkManager.HitCharacter(" + id + ", gWeaponManager.Find('Demo/Shotgun'), 45))");
  ASSERT_TRUE(AskMatch(ana, "", "dealt [0-9.]*[1-9]", limit, "the host's hit")) << Tail(ana);
  // The first blood each scene shows, and bo's player pushed on both until
  // the host's copy stands within the half metre copies are left alone in.
  int first[2] = {0, 0};
  bool alike = false, pushed = false;
  while (!(alike && pushed && first[0] > 0 && first[1] > 0) && limit.Waiting("the hit's blood and push on both")) {
    ASSERT_TRUE(where(x, z, blood, "where bo stands after the hit")) << Tail(bo);
    for (int i : {0, 1}) first[i] = first[i] > 0 ? first[i] : blood[i];
    alike = std::hypot(x[0] - x[1], z[0] - z[1]) < 0.5;
    // Pushed by the weapon's push (45 degrees: along x and z alike) on both.
    pushed = x[0] - x0[0] > 0.2 && z[0] - z0[0] > 0.2 && x[1] - x0[1] > 0.2 && z[1] - z0[1] > 0.2;
  }
  EXPECT_TRUE(alike && pushed) << "bo's player pushed alike on both: " << x[0] << " " << z[0] << " on the host, "
                               << x[1] << " " << z[1] << " on bo's machine, from " << x0[1] << " " << z0[1];
  // Counts differ by when each scene was read and by the mission's own fights.
  EXPECT_GT(first[0], 0) << "blood on the striker's machine";
  EXPECT_GT(first[1], 0) << "blood on bo's machine";

  // The mission's end counts down on each machine's game clock: four times as fast here.
  for (WyxChild* run : {&ana, &bo})
    ASSERT_TRUE(AskMatch(*run, kFastClock, "time factor 4", limit, "the game's clock four times as fast")) << Tail(*run);
  ASSERT_TRUE(AskMatch(ana, kWin, "main menu MMS_MISSION_END ready", limit, "the host's results")) << Tail(ana);
  ASSERT_TRUE(AskMatch(bo, "", "main menu MMS_MISSION_END ready", limit, "the client's results")) << Tail(bo);

  ASSERT_TRUE(AskMatch(bo, kShortLostTimeouts, kShortLostTimeoutsSet, limit, "the client's short lost timeouts"))
      << Tail(bo);
  ana.Kill();
  const std::string lost = "HostDisconnected\\(\\)[\\s\\S]*";
  ASSERT_TRUE(AskMatch(bo, "", lost + "pop-up HostDisconnected ready: The host left the game\\.", limit,
                       "the pop-up with its text"))
      << Tail(bo);
  ASSERT_TRUE(AskMatch(bo, "error('after state ' .. gGame.State)", lost + "after state 1", limit, "the menus"))
      << Tail(bo);
  ASSERT_TRUE(AskMatch(bo, "", lost + "main menu MMS_MAIN_MENU\\b", limit, "a fresh main screen")) << Tail(bo);
  // Nothing older came back over it, and the pop-up is still open.
  const std::string text = Text(bo);
  const std::string after = text.substr(text.rfind("HostDisconnected()"));
  for (const char* stale : {"MMS_MISSION_END", "MMS_LOBBY", "MMS_SERVER_LIST", "pop-up HostDisconnected closed"})
    EXPECT_EQ(after.find(stale), std::string::npos) << stale << "\n" << Tail(bo);
  EXPECT_LE(Count(text, "the service refused request 10: the target is not online"), 1u) << Tail(bo);
  for (const char* never : {"Warning: Online service", "no lobby shared with the target"})
    EXPECT_EQ(text.find(never), std::string::npos) << never << "\n" << Tail(bo);
  bo.Kill();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace MenuFlowRuns
