// The start of an online match and the board's traffic, each from one run:
// - "start_ms": four wyx processes on loopback with the facilitator, from the
//   host's StartGame to every one of them in play, against a reference like
//   for like: four processes loading the demo mission offline at the same
//   time, the slowest from entering LOADING to entering play
//   ("offline_loads_ms"); the goal is at most 1.2 times that plus a second.
//   "start_vs_load" (their ratio) and "slowest_load_in_start_ms" (the
//   slowest of the match's own loads, LOADING to WAITING_FOR_GAME) for scale;
//   "lobby_board_rows" and "play_board_rows": the 131 messages the four
//   processes send in 3 s of a full, ready lobby whose characters are chosen
//   and in 3 s of play, neither of which changes the board (goal 0);
// - "unchanged_board_rows": a host and a client network manager connected on
//   loopback without a game, the 131 messages both send over 3 s of frames
//   of a board that does not change (goal 0);
// - "chat_vs_static": the in-game chat box with 100 lines added to its
//   history, laid out as in an online match and drawn by the program on the
//   null device in play on the demo mission, against the same lines drawn at
//   the same place straight through the font, inside the device's scene, in
//   main-thread CPU time, the median of the iterations' ratios (goal <= 1.1).
// Every figure is printed with its goal beside it, and a summary of them ends the run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchScene.h"
#include "engine/foundation/Application.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIRect.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/menus/GUIChat.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/net/NetworkManager.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"
#include "wyx/WyxChild.h"

namespace {

using namespace Corvane;
using CorvaneBench::AtMost;
using CorvaneBench::Clock;
using CorvaneBench::ForScale;
using CorvaneBench::LoadLimit;
using CorvaneBench::Ms;

class BenchRun : public CorvaneTest::WyxChild {
 public:
  BenchRun() : WyxChild("wyx-bench-match") {}
  // To the menus; StartOffline: straight into the demo mission.
  bool Start() { return WyxChild::Start(CorvaneTest::ConsoleStart(true, true)); }
  bool StartOffline() { return WyxChild::Start(CorvaneTest::ConsoleStart(true, false)); }
  bool Ask(const std::string& lua, const std::string& pattern, const LoadLimit& limit, std::string* group = nullptr) {
    return AskWhile(lua, pattern, [&] { return limit.Waiting(); }, group);
  }
  // The 131 messages this process has sent; -1 when it did not answer. Each
  // question carries its own tag, as the output keeps the earlier answers.
  long BoardRowSends(const LoadLimit& limit) {
    const std::string tag = std::to_string(++m_iAsked);
    std::string sends;
    if (!Ask("error(\"rows sent " + tag + " [\" .. gNetworkManager.GetBoardRowSends() .. \"]\")",
             "rows sent " + tag + " \\[([0-9]+)\\]", limit, &sends))
      return -1;
    return std::stol(sends);
  }
  // The board as "guid:state:character:team" rows, sorted and joined by ";";
  // empty when it did not answer.
  std::string Board(const LoadLimit& limit) {
    const std::string tag = std::to_string(++m_iAsked);
    std::string board;
    Ask("local t = {} for i = 0, 3 do local r = gNetworkManager.GetBoardRow(i) if r ~= \"\" then "
        "local s, c, m, g = string.match(r, \"(%-?%d+) (%-?%d+) (%-?%d+) (%d+) %-?%d+$\") "
        "t[#t + 1] = g .. \":\" .. s .. \":\" .. c .. \":\" .. m end end table.sort(t) "
        "error(\"board " + tag + " [\" .. table.concat(t, \";\") .. \"]\")",
        "board " + tag + " \\[([0-9:;-]*)\\]", limit, &board);
    return board;
  }

 private:
  int m_iAsked = 0;
};

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  size_t from = 0;
  for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
    parts.push_back(text.substr(from, at - from));
  parts.push_back(text.substr(from));
  return parts;
}

// The 131 messages runs send over a window of seconds; -1 when one did not answer.
long BoardRowsOver(BenchRun* runs, int count, std::chrono::seconds window, const LoadLimit& limit) {
  std::vector<long> before;
  for (int i = 0; i < count; ++i) before.push_back(runs[i].BoardRowSends(limit));
  std::this_thread::sleep_for(window);
  long sent = 0;
  for (int i = 0; i < count; ++i) {
    const long after = runs[i].BoardRowSends(limit);
    if (before[i] < 0 || after < 0) return -1;
    sent += after - before[i];
    if (after != before[i]) std::fprintf(stderr, "process %d sent %ld board rows\n", i, after - before[i]);
  }
  return sent;
}

// When each of four processes entered LOADING, WAITING_FOR_GAME and play,
// in ms from the call, from what each printed after its mark; -1 for a state
// not seen. Watched until all four are in play or the limit ends.
struct StateTimes {
  double loading[4] = {-1, -1, -1, -1}, waiting[4] = {-1, -1, -1, -1}, playing[4] = {-1, -1, -1, -1};
  bool allPlaying = false;
};

StateTimes WatchStates(BenchRun* runs, const size_t* mark, const LoadLimit& limit) {
  const char* const loading = "OnEnterState( LOADING )";
  const char* const waiting = "OnEnterState( WAITING_FOR_GAME )";
  const char* const playing = "OnEnterState( GAME )";
  StateTimes times;
  const Clock::time_point start = Clock::now();
  while (!times.allPlaying && limit.Waiting()) {
    times.allPlaying = true;
    for (int i = 0; i < 4; ++i) {
      const std::string output = runs[i].Output();
      const double now = Ms(start);
      if (times.loading[i] < 0 && output.find(loading, mark[i]) != std::string::npos) times.loading[i] = now;
      if (times.waiting[i] < 0 && output.find(waiting, mark[i]) != std::string::npos) times.waiting[i] = now;
      if (times.playing[i] < 0 && output.find(playing, mark[i]) != std::string::npos) times.playing[i] = now;
      times.allPlaying = times.allPlaying && times.playing[i] >= 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return times;
}

// The reference, like for like with the start: four processes that load the
// demo mission offline at the same time ("+map demo"), each from entering
// LOADING to entering play, on the same machine as the match's four. The
// slowest of the four in ms; -1 when one never reached play.
double FourOfflineLoads(const LoadLimit& limit) {
  BenchRun runs[4];
  for (BenchRun& r : runs)
    if (!r.StartOffline()) return -1.0;
  const size_t mark[4] = {0, 0, 0, 0};
  const StateTimes times = WatchStates(runs, mark, limit);
  for (BenchRun& r : runs) r.Kill();
  if (!times.allPlaying) return -1.0;
  double slowest = 0.0;
  for (int i = 0; i < 4; ++i) {
    if (times.loading[i] < 0) return -1.0;
    slowest = std::max(slowest, times.playing[i] - times.loading[i]);
  }
  return slowest;
}

void BM_StartAgainstMapLoad(benchmark::State& state) {
  for (auto _ : state) {
    const double reference = FourOfflineLoads(LoadLimit());
    if (reference <= 0.0) return state.SkipWithError("four offline loads of the demo mission did not reach play");
    CorvaneTest::FacilitatorProcess facilitator;
    if (!facilitator.Start(FACILITATOR_BINARY)) return state.SkipWithError("no facilitator");
    BenchRun runs[4];
    for (BenchRun& r : runs)
      if (!r.Start()) return state.SkipWithError("no wyx");
    LoadLimit limit;
    for (BenchRun& r : runs)
      if (!r.Ask("", "main menu MMS_MAIN_MENU", limit)) return state.SkipWithError("no main screen");
    const std::string settings = "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" +
                                 std::to_string(facilitator.Port()) +
                                 "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                                 "gNetworkManager.SetSetting(\"HostPort\", \"0\")";
    runs[0].Line(settings);
    runs[0].Line("gNetworkManager.StartServer(false)");
    std::string guid;
    if (!runs[0].Ask("error(\"host guid [\" .. gNetworkManager.GetGuid() .. \"] role \" .. gNetworkManager.GetRole())",
                     "host guid \\[([0-9]+)\\] role 1", limit, &guid) ||
        !runs[0].Ask("", "game server connection established", limit))
      return state.SkipWithError("no host");
    for (int i = 1; i < 4; ++i) {
      runs[i].Line(settings);
      runs[i].Line("gNetworkManager.StartClient(\"0\")");
      if (!runs[i].Ask("", "game server connection established", limit) ||
          !runs[i].Ask("error(\"join \" .. gNetworkManager.JoinHost(\"" + guid + "\"))", "join 1", limit) ||
          !runs[i].Ask("error(\"client role \" .. gNetworkManager.GetRole())", "client role 3", limit))
        return state.SkipWithError("a client did not join");
      runs[i].Line("gNetworkManager.SetReady(true)");
    }
    // Every board full and ready.
    for (BenchRun& r : runs)
      if (!r.Ask("error(\"states [\" .. gNetworkManager.GetBoardStates() .. \"]\")", "states \\[2222\\]", limit))
        return state.SkipWithError("not every row ready");
    // Each client's menu picks its character on entering the lobby, which the
    // host answers with the row: the board holds still once every process
    // shows the same four rows, each with a character but the host's (its
    // menu stays on the main screen).
    bool settled = false;
    while (!settled && limit.Waiting()) {
      const std::string board = runs[0].Board(limit);
      int rows = 0, unchosen = 0;
      for (const std::string& row : Split(board, ';')) {
        const std::vector<std::string> fields = Split(row, ':');
        ++rows;
        if (fields.size() == 4 && fields[2] == "4") ++unchosen;
      }
      settled = rows == 4 && unchosen <= 1;
      for (int i = 1; i < 4 && settled; ++i) settled = runs[i].Board(limit) == board;
      if (!settled) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (!settled) return state.SkipWithError("the lobby's board never held still");
    const long lobbyRows = BoardRowsOver(runs, 4, std::chrono::seconds(3), limit);
    if (lobbyRows < 0) return state.SkipWithError("a process did not tell its board rows in the lobby");
    // Only what each process prints after the start counts (its menus came through states of their own).
    size_t mark[4];
    for (int i = 0; i < 4; ++i) mark[i] = runs[i].Output().size();
    runs[0].Line("gNetworkManager.StartGame()");
    const StateTimes times = WatchStates(runs, mark, limit);
    if (!times.allPlaying) return state.SkipWithError("not every process reached play");
    double slowestLoad = 0.0, lastInGame = 0.0;
    for (int i = 0; i < 4; ++i) {
      if (times.loading[i] < 0 || times.waiting[i] < 0)
        return state.SkipWithError("a process reached play without a load");
      slowestLoad = std::max(slowestLoad, times.waiting[i] - times.loading[i]);
      lastInGame = std::max(lastInGame, times.playing[i]);
    }
    const long playRows = BoardRowsOver(runs, 4, std::chrono::seconds(3), limit);
    if (playRows < 0) return state.SkipWithError("a process did not tell its board rows in play");
    const double goal = 1.2 * reference + 1000.0;
    AtMost(state, "start_ms", lastInGame, goal, " ms");
    ForScale(state, "offline_loads_ms", reference, " ms");
    ForScale(state, "slowest_load_in_start_ms", slowestLoad, " ms");
    ForScale(state, "start_vs_load", lastInGame / reference);
    // A board that does not change sends no rows.
    AtMost(state, "lobby_board_rows", static_cast<double>(lobbyRows), 0.0);
    AtMost(state, "play_board_rows", static_cast<double>(playRows), 0.0);
    for (BenchRun& r : runs) r.Kill();
    facilitator.Stop();
  }
}

void BM_UnchangedBoardRows(benchmark::State& state) {
  for (auto _ : state) {
    NetworkManager host, client;
    for (NetworkManager* m : {&host, &client}) {
      m->BindAddress = "127.0.0.1";
      m->HostPort = 0;
      m->FacilitatorPort = 9;
      m->ConnectAttempts = 1;
    }
    if (!host.StartServer(false) || !client.StartClient(0)) return state.SkipWithError("no peers");
    Platform::Peer::Address to;
    Platform::Peer::Address::FromString("127.0.0.1", host.GetBoundPort(), &to);
    client.GetPeer()->Connect(to, host.Password, 4, 250);
    LoadLimit limit;
    while (host.GetBoard().Size() < 2 && limit.Waiting()) {
      host.Update();
      client.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (host.GetBoard().Size() < 2) return state.SkipWithError("the client never joined");
    // Whatever the join still sends is delivered first.
    for (int i = 0; i < 100; ++i) {
      host.Update();
      client.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const uint32_t before = host.GetBoardRowSends() + client.GetBoardRowSends();
    const Clock::time_point from = Clock::now();
    while (Ms(from) < 3000.0) {
      host.Update();
      client.Update();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    AtMost(state, "unchanged_board_rows",
           static_cast<double>(host.GetBoardRowSends() + client.GetBoardRowSends() - before), 0.0);
    host.Disconnect();
    client.Disconnect();
  }
}

// The chat box measured in the program's loop (MeasureChatBox), reported
// by the benchmark afterwards: the benchmark library runs once per process.
struct ChatResults {
  CorvaneBench::SideBySide sides;
  int32_t lines = 0;
  std::string error = "the chat box was not measured";
} g_Chat;

void MeasureChatBox() {
  GameGUI* gui = GameGUI::Get();
  GUIChat* chat = gui ? gui->GetChat() : nullptr;
  Font* font = GetChatFont(GUIChat::FONT_SIZE);
  if (!chat || !font || !gui->GetRoot()) return void(g_Chat.error = "no chat box or no chat font");
  if (!font->GetFace()) return void(g_Chat.error = "the chat font is not loaded");
  // Laid out under the game GUI's root as in an online match (offline it hangs nowhere).
  const bool attached = chat->GetParent() != nullptr;
  if (!attached) gui->GetRoot()->AddChild(chat);
  gui->GetRoot()->Update();
  for (int i = 0; i < 100; ++i)
    chat->AddMessage("P" + std::to_string(i % 4) + ": line " + std::to_string(i) +
                         " of the chat, long enough to wrap once in the box at the bottom left of the screen",
                     false);
  const auto detach = [&] {
    if (!attached && chat->GetParent()) chat->GetParent()->RemoveChild(chat);
  };
  if (!chat->IsHistoryShown()) {
    detach();
    return void(g_Chat.error = "the history is not shown");
  }
  int32_t lines = 0;
  const std::string text = chat->ShownHistory(font, &lines);
  // The game's time stands while the box is drawn over and over, so its history stays shown.
  Application* app = Application::Get();
  const float timeFactor = app ? app->GetTimeFactor() : 1.0f;
  if (app) app->SetTimeFactor(0.0f);
  int32_t fewest = 0;
  {
    // Both draw inside a scene, as the GUI draws in a frame.
    CorvaneBench::DeviceScene scene;
    chat->Render();
    const GUIChat::DrawnHistory drawn = chat->GetDrawnHistory();
    fewest = drawn.lines;
    if (lines > 0 && drawn.lines == lines) {
      const Vector2 at(std::floor(chat->GetX()), drawn.firstBaseline);
      // Iterations for a second of the main thread's time.
      const double until = CorvaneBench::ThreadCpuMs() + 1000.0;
      while (CorvaneBench::ThreadCpuMs() < until) {
        double start = CorvaneBench::ThreadCpuMs();
        chat->Render();
        const double chatMs = CorvaneBench::ThreadCpuMs() - start;
        fewest = std::min(fewest, chat->GetDrawnHistory().lines);
        start = CorvaneBench::ThreadCpuMs();
        font->DrawText(text.c_str(), Vector4(0, 0, 0, 1), Vector2(at.x + 1.0f, at.y + 1.0f));
        font->DrawText(text.c_str(), Vector4(1, 1, 1, 1), at);
        g_Chat.sides.Add(chatMs, CorvaneBench::ThreadCpuMs() - start);
      }
    }
  }
  if (app) app->SetTimeFactor(timeFactor);
  detach();
  g_Chat.lines = lines;
  if (lines <= 0 || g_Chat.sides.ratios.empty()) return void(g_Chat.error = "the chat box draws no line");
  if (fewest != lines)
    return void(g_Chat.error = "the history was hidden while it was measured: " + std::to_string(fewest) + " of " +
                               std::to_string(lines) + " lines drawn");
  g_Chat.error.clear();
}

void BM_ChatBoxVsStaticText(benchmark::State& state) {
  if (!g_Chat.error.empty()) return state.SkipWithError(g_Chat.error.c_str());
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(g_Chat.sides.first[i++ % g_Chat.sides.first.size()] * 1e-3);
  ForScale(state, "lines", double(g_Chat.lines));
  AtMost(state, "chat_vs_static", g_Chat.sides.Ratio(), 1.1);
}

}  // namespace

BENCHMARK(BM_StartAgainstMapLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedBoardRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatBoxVsStaticText)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(100);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The chat box is measured first in the program on the null device in play
  // on the demo mission, when the command line's filter selects it; then the
  // library runs every selected benchmark in one run (one run per process:
  // its reporters, --benchmark_out's file among them, are made for one).
  const std::string filter = benchmark::GetBenchmarkFilter();
  const std::regex selects(filter.empty() || filter == "all" ? "." : filter);
  if (std::regex_search("BM_ChatBoxVsStaticText", selects)) {
    CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(WYX_DATA_DIR "/base", 2000000);
    const LoadLimit load;
    CorvaneTest::BusyWatch busy;
    options.onFrame = [&](uint64_t frame) {
      Game* game = Game::Get();
      GameGUI* gui = GameGUI::Get();
      // Offline the chat box draws nothing, so nothing asked for its font yet.
      Font* font = GetChatFont(GUIChat::FONT_SIZE);
      if (!game || game->GetState() != GS_GAME || !gui || !gui->GetChat() || !font || !font->GetFace() ||
          !busy.QuietFor(frame, 5)) {
        if (!load.Waiting()) g_Chat.error = "out of time waiting for play on the demo mission";
        return load.Waiting();
      }
      MeasureChatBox();
      return false;
    };
    CorvaneTest::RunHost(options);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
