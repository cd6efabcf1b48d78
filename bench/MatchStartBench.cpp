// The start of an online match and the board's traffic, each from one run:
// - "start_vs_load": four wyx processes on loopback with the facilitator,
//   from the host's StartGame to every one of them in play, against the
//   slowest single map load of the same run (LOADING to WAITING_FOR_GAME on
//   one process); the goal is at most 1.2 times that plus a second;
// - "unchanged_board_rows": a host and a client network manager connected on
//   loopback, 131 messages the host sends over 500 frames of a board that
//   does not change (the goal is none);
// - "chat_vs_static": the in-game chat box with 100 lines added to its
//   history, laid out as in an online match and drawn by the program on the
//   null device in play on the demo mission, against the same lines drawn at
//   the same place straight through the font (goal <= 1.1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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
};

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
    if (!runs[0].Ask("error(\"states [\" .. gNetworkManager.GetBoardStates() .. \"]\")", "states \\[2222\\]", limit))
      return state.SkipWithError("not every row ready");
    const std::string loading = "OnEnterState( LOADING )", waiting = "OnEnterState( WAITING_FOR_GAME )",
                      playing = "OnEnterState( GAME )";
    runs[0].Line("gNetworkManager.StartGame()");
    const Clock::time_point start = Clock::now();
    double loadFrom[4] = {-1, -1, -1, -1}, loaded[4] = {-1, -1, -1, -1}, inGame[4] = {-1, -1, -1, -1};
    bool all = false;
    while (!all && limit.Waiting()) {
      all = true;
      for (int i = 0; i < 4; ++i) {
        const std::string output = runs[i].Output();
        const double now = Ms(start);
        if (loadFrom[i] < 0 && output.find(loading) != std::string::npos) loadFrom[i] = now;
        if (loaded[i] < 0 && output.find(waiting) != std::string::npos) loaded[i] = now;
        if (inGame[i] < 0 && output.find(playing) != std::string::npos) inGame[i] = now;
        all = all && inGame[i] >= 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!all) return state.SkipWithError("not every process reached play");
    double slowestLoad = 0.0, lastInGame = 0.0;
    for (int i = 0; i < 4; ++i) {
      slowestLoad = std::max(slowestLoad, loaded[i] - std::max(0.0, loadFrom[i]));
      lastInGame = std::max(lastInGame, inGame[i]);
    }
    state.counters["start_ms"] = lastInGame;
    state.counters["slowest_load_ms"] = slowestLoad;
    state.counters["start_vs_load"] = slowestLoad > 0.0 ? lastInGame / slowestLoad : 0.0;
    state.counters["goal_ms"] = 1.2 * slowestLoad + 1000.0;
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
    const uint32_t before = host.GetBoardRowSends();
    for (int i = 0; i < 500; ++i) {
      host.Update();
      client.Update();
    }
    state.counters["unchanged_board_rows"] = static_cast<double>(host.GetBoardRowSends() - before);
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
    if (std::regex_search(name, selects)) first += (first.empty() ? "^" : "|^") + std::string(name) + "$";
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
