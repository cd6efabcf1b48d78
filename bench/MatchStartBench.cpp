// The start of an online match and the board's traffic, each from one run:
// - "start_vs_load": four wyx processes on loopback with the facilitator,
//   from the host's StartGame to every one of them in play, against the
//   slowest single map load of the same run (LOADING to WAITING_FOR_GAME on
//   one process, from the lines each prints after the start); the goal is at
//   most 1.2 times that plus a second ("start_within_goal" 1 or 0);
//   "lobby_board_rows" and "play_board_rows": the 131 messages the four
//   processes send in 3 s of a full, ready lobby whose characters are chosen
//   and in 3 s of play, neither of which changes the board (the goal is none);
// - "unchanged_board_rows": a host and a client network manager connected on
//   loopback without a game, the 131 messages both send over 3 s of frames
//   of a board that does not change (the goal is none);
// - "chat_vs_static": the in-game chat box with 100 lines added to its
//   history, laid out as in an online match and drawn by the program on the
//   null device in play on the demo mission, against the same lines drawn at
//   the same place straight through the font (goal <= 1.1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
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
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Ms;

class BenchRun : public CorvaneTest::WyxChild {
 public:
  BenchRun() : WyxChild("wyx-bench-match") {}
  bool Start() { return WyxChild::Start(CorvaneTest::ConsoleStart(true, true)); }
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

void BM_StartAgainstMapLoad(benchmark::State& state) {
  for (auto _ : state) {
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
    const std::string loading = "OnEnterState( LOADING )", waiting = "OnEnterState( WAITING_FOR_GAME )",
                      playing = "OnEnterState( GAME )";
    // Only what each process prints after the start counts (its menus came through states of their own).
    size_t mark[4];
    for (int i = 0; i < 4; ++i) mark[i] = runs[i].Output().size();
    runs[0].Line("gNetworkManager.StartGame()");
    const Clock::time_point start = Clock::now();
    double loadFrom[4] = {-1, -1, -1, -1}, loaded[4] = {-1, -1, -1, -1}, inGame[4] = {-1, -1, -1, -1};
    bool all = false;
    while (!all && limit.Waiting()) {
      all = true;
      for (int i = 0; i < 4; ++i) {
        const std::string output = runs[i].Output();
        const double now = Ms(start);
        if (loadFrom[i] < 0 && output.find(loading, mark[i]) != std::string::npos) loadFrom[i] = now;
        if (loaded[i] < 0 && output.find(waiting, mark[i]) != std::string::npos) loaded[i] = now;
        if (inGame[i] < 0 && output.find(playing, mark[i]) != std::string::npos) inGame[i] = now;
        all = all && inGame[i] >= 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!all) return state.SkipWithError("not every process reached play");
    double slowestLoad = 0.0, lastInGame = 0.0;
    for (int i = 0; i < 4; ++i) {
      if (loadFrom[i] < 0 || loaded[i] < 0) return state.SkipWithError("a process reached play without a load");
      slowestLoad = std::max(slowestLoad, loaded[i] - loadFrom[i]);
      lastInGame = std::max(lastInGame, inGame[i]);
    }
    const long playRows = BoardRowsOver(runs, 4, std::chrono::seconds(3), limit);
    if (playRows < 0) return state.SkipWithError("a process did not tell its board rows in play");
    state.counters["start_ms"] = lastInGame;
    state.counters["slowest_load_ms"] = slowestLoad;
    state.counters["start_vs_load"] = slowestLoad > 0.0 ? lastInGame / slowestLoad : 0.0;
    state.counters["goal_ms"] = 1.2 * slowestLoad + 1000.0;
    state.counters["start_within_goal"] = lastInGame <= 1.2 * slowestLoad + 1000.0 ? 1.0 : 0.0;
    state.counters["lobby_board_rows"] = static_cast<double>(lobbyRows);
    state.counters["play_board_rows"] = static_cast<double>(playRows);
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
    state.counters["unchanged_board_rows"] =
        static_cast<double>(host.GetBoardRowSends() + client.GetBoardRowSends() - before);
    host.Disconnect();
    client.Disconnect();
  }
}

void BM_ChatBoxVsStaticText(benchmark::State& state) {
  GameGUI* gui = GameGUI::Get();
  GUIChat* chat = gui ? gui->GetChat() : nullptr;
  Font* font = GetChatFont(GUIChat::FONT_SIZE);
  if (!chat || !font || !gui->GetRoot()) return state.SkipWithError("no chat box or no chat font");
  if (!font->GetFace()) return state.SkipWithError("the chat font is not loaded");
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
    return state.SkipWithError("the history is not shown");
  }
  int32_t lines = 0;
  const std::string text = chat->ShownHistory(font, &lines);
  // The game's time stands while the box is drawn over and over, so its history stays shown.
  Application* app = Application::Get();
  const float timeFactor = app ? app->GetTimeFactor() : 1.0f;
  if (app) app->SetTimeFactor(0.0f);
  // Both draw inside a scene, as the GUI draws in a frame.
  RendererTalvor* renderer = RendererTalvor::Get();
  Platform::D3D9::IDirect3DDevice9* device = renderer ? renderer->GetDevice() : nullptr;
  if (device) device->BeginScene();
  chat->Render();
  const GUIChat::DrawnHistory drawn = chat->GetDrawnHistory();
  if (lines <= 0 || drawn.lines != lines) {
    if (device) device->EndScene();
    if (app) app->SetTimeFactor(timeFactor);
    detach();
    return state.SkipWithError("the chat box draws no line");
  }
  const Vector2 at(std::floor(chat->GetX()), drawn.firstBaseline);
  double chatMs = 0.0, staticMs = 0.0;
  int32_t fewest = drawn.lines;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    chat->Render();
    chatMs += Ms(start);
    fewest = std::min(fewest, chat->GetDrawnHistory().lines);
    start = Clock::now();
    font->DrawText(text.c_str(), Vector4(0, 0, 0, 1), Vector2(at.x + 1.0f, at.y + 1.0f));
    font->DrawText(text.c_str(), Vector4(1, 1, 1, 1), at);
    staticMs += Ms(start);
  }
  if (device) device->EndScene();
  if (app) app->SetTimeFactor(timeFactor);
  detach();
  if (fewest != lines) {
    const std::string why = "the history was hidden while it was measured: " + std::to_string(fewest) + " of " +
                            std::to_string(lines) + " lines drawn";
    return state.SkipWithError(why.c_str());
  }
  state.counters["lines"] = double(lines);
  state.counters["chat_vs_static"] = staticMs > 0.0 ? chatMs / staticMs : 0.0;
}

}  // namespace

BENCHMARK(BM_StartAgainstMapLoad)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnchangedBoardRows)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatBoxVsStaticText)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The processes' and the peers' runs first, then the chat box in the program
  // on the null device in play on the demo mission; each as the command line's
  // filter selects it.
  const std::string filter = benchmark::GetBenchmarkFilter();
  const std::regex selects(filter.empty() || filter == "all" ? "." : filter);
  std::string first;
  for (const char* name : {"BM_StartAgainstMapLoad", "BM_UnchangedBoardRows"})
    if (std::regex_search(name, selects)) first += (first.empty() ? "^" : "|^") + std::string(name) + "(/|$)";
  if (!first.empty()) benchmark::RunSpecifiedBenchmarks(first);
  if (!std::regex_search("BM_ChatBoxVsStaticText", selects)) {
    benchmark::Shutdown();
    return 0;
  }
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(WYX_DATA_DIR "/base", 2000000);
  const LoadLimit load;
  CorvaneTest::BusyWatch busy;
  bool ran = false;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    // Offline the chat box draws nothing, so nothing asked for its font yet.
    Font* font = GetChatFont(GUIChat::FONT_SIZE);
    if (!game || game->GetState() != GS_GAME || !gui || !gui->GetChat() || !font || !font->GetFace() ||
        !busy.QuietFor(frame, 5))
      return load.Waiting();
    benchmark::RunSpecifiedBenchmarks("BM_ChatBoxVsStaticText");
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "out of time waiting for play on the demo mission\n");
    return 1;
  }
  return 0;
}
