// The menus' screens in the program on the null device, started plainly; the
// null device does no drawing, so the times are ours. Every side draws inside
// the device's scene and is timed by the main thread's CPU clock; a ratio is
// the median of the iterations' ratios.
//
// Credits: a credits frame (its clock, the scroll and the lines on the
// screen over the background) against a static page of the same credits
// (the background and the same lines, drawn where the frame drew them). "credits_vs_static"
// (goal <= 1.1).
//
// Server list: a frame of 25 rows whose lobby list is replaced every 2 s
// against a frame of a list that never changes. "refreshed_vs_static"
// (goal <= 1.2).
//
// Lobby: a lobby frame with the turning character preview against the same
// frame without it. "preview_vs_none" (goal <= 1.3).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "BenchScene.h"
#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuScreens.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

GUIMainMenu* Menu() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetMainMenu() : nullptr;
}

void BM_CreditsFrameVsStaticPage(benchmark::State& state) {
  GUIMainMenu* menu = Menu();
  if (!menu || menu->GetActiveState() != MMS_CREDITS) {
    state.SkipWithError("the credits are not shown");
    return;
  }
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    // The credits start again before their end.
    if (menu->GetCreditsClock() > 40.0f) menu->SetScreen(MMS_CREDITS);
    // Both inside the device's scene, as the program's frame draws them.
    CorvaneBench::DeviceScene scene;
    double start = CorvaneBench::ThreadCpuMs();
    menu->Render();
    const double creditsMs = CorvaneBench::ThreadCpuMs() - start;
    // The same lines at the place the frame drew them, without the frame's clock and scroll.
    const float top = MenuScreens::CREDITS_START_Y - MenuScreens::CREDITS_SPEED * menu->GetCreditsClock();
    start = CorvaneBench::ThreadCpuMs();
    benchmark::DoNotOptimize(menu->DrawCreditsPage(top, 1.0f));
    sides.Add(creditsMs, CorvaneBench::ThreadCpuMs() - start);
  }
  CorvaneBench::ForScale(state, "lines", double(menu->GetCreditLines().size()));
  CorvaneBench::AtMost(state, "credits_vs_static", sides.Ratio(), 1.1);
}
BENCHMARK(BM_CreditsFrameVsStaticPage)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// 25 listed games; refreshing, the list is made anew every 2 s with other names.
class ListedGames : public IMenuNetwork {
 public:
  ListedGames() { Fill(0); }
  bool IsSteamReady() const override { return true; }
  void Disconnect() override {}
  std::vector<OnlineScreens::ServerEntry> GetLobbyList() const override {
    if (refreshing) {
      const auto now = std::chrono::steady_clock::now();
      if (now - m_Refreshed >= std::chrono::seconds(2)) {
        m_Refreshed = now;
        const_cast<ListedGames*>(this)->Fill(++m_uRound);
      }
    }
    return m_aList;
  }
  bool refreshing = false;

 private:
  void Fill(uint32_t round) {
    m_aList.clear();
    for (uint32_t i = 0; i < 25; ++i) {
      OnlineScreens::ServerEntry e;
      e.name = "game " + std::to_string(round) + "." + std::to_string(i);
      e.lobbyId = 0x1100000000000000ull + round * 100 + i;
      e.mapIndex = int32_t(i % 9);
      e.ping = int32_t(20 + i);
      e.members = int32_t(i % 4) + 1;
      e.friendOwner = i % 5 == 0;
      m_aList.push_back(e);
    }
  }
  std::vector<OnlineScreens::ServerEntry> m_aList;
  mutable std::chrono::steady_clock::time_point m_Refreshed = std::chrono::steady_clock::now();
  mutable uint32_t m_uRound = 0;
};
ListedGames g_Games;

void BM_ServerListRefreshedVsStatic(benchmark::State& state) {
  GUIMainMenu* menu = Menu();
  if (!menu || menu->GetActiveState() != MMS_SERVER_LIST) {
    state.SkipWithError("the server list is not shown");
    return;
  }
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    CorvaneBench::DeviceScene scene;
    g_Games.refreshing = true;
    double start = CorvaneBench::ThreadCpuMs();
    menu->Render();
    const double refreshedMs = CorvaneBench::ThreadCpuMs() - start;
    g_Games.refreshing = false;
    start = CorvaneBench::ThreadCpuMs();
    menu->Render();
    sides.Add(refreshedMs, CorvaneBench::ThreadCpuMs() - start);
  }
  CorvaneBench::ForScale(state, "rows", double(menu->GetServerRows().size()));
  CorvaneBench::AtMost(state, "refreshed_vs_static", sides.Ratio(), 1.2);
}
BENCHMARK(BM_ServerListRefreshedVsStatic)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_LobbyPreviewVsNone(benchmark::State& state) {
  GUIMainMenu* menu = Menu();
  if (!menu || menu->GetActiveState() != MMS_LOBBY) {
    state.SkipWithError("the lobby is not shown");
    return;
  }
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    CorvaneBench::DeviceScene scene;
    menu->SetPreviewShown(true);
    double start = CorvaneBench::ThreadCpuMs();
    menu->Render();
    const double previewMs = CorvaneBench::ThreadCpuMs() - start;
    menu->SetPreviewShown(false);
    start = CorvaneBench::ThreadCpuMs();
    menu->Render();
    sides.Add(previewMs, CorvaneBench::ThreadCpuMs() - start);
  }
  menu->SetPreviewShown(true);
  CorvaneBench::AtMost(state, "preview_vs_none", sides.Ratio(), 1.3);
}
BENCHMARK(BM_LobbyPreviewVsNone)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(MENU_SCREENS_BENCH_DATA_DIR, 2000000);
  options.commandLine = "";
  const CorvaneBench::LoadLimit load;
  CorvaneTest::BusyWatch busy;
  // The credits, then the server list, then the lobby, each benchmarked once
  // settled. One reporter for the three runs: the library's default one does
  // not outlive a run.
  benchmark::ConsoleReporter reporter;
  int phase = 0;
  bool ran = false;
  const auto settled = [&](GUIMainMenu* menu, MainMenuState screen, uint64_t frame) {
    return menu->GetActiveState() == screen && menu->GetRequestedState() == screen && busy.QuietFor(frame, 5);
  };
  options.onFrame = [&](uint64_t frame) {
    GUIMainMenu* menu = Menu();
    if (!menu) return load.Waiting();
    if (phase == 0 && menu->GetActiveState() == MMS_MAIN_MENU && menu->GetRequestedState() == MMS_MAIN_MENU) {
      menu->SetScreen(MMS_CREDITS);
      phase = 1;
      return load.Waiting();
    }
    // A frame moves the credits a thirtieth of a second at least: while loads
    // keep the engine busy they would run out, so they start again instead.
    if (phase == 1 && (menu->GetRequestedState() != MMS_CREDITS || menu->GetCreditsClock() > 30.0f))
      menu->SetScreen(MMS_CREDITS);
    // A few seconds into the credits, once nothing loads.
    if (phase == 1 && menu->GetCreditsClock() >= 3.0f && settled(menu, MMS_CREDITS, frame)) {
      benchmark::RunSpecifiedBenchmarks(&reporter, "BM_Credits.*");
      ServiceSlot<IMenuNetwork>::Set(&g_Games);
      if (Game* game = Game::Get()) game->SetGameType(1);
      menu->SetScreen(MMS_SERVER_LIST);
      phase = 2;
    } else if (phase == 2 && settled(menu, MMS_SERVER_LIST, frame) && !menu->GetServerRows().empty()) {
      benchmark::RunSpecifiedBenchmarks(&reporter, "BM_ServerList.*");
      ServiceSlot<IMenuNetwork>::Clear(&g_Games);
      if (Game* game = Game::Get()) game->SetGameType(0);
      menu->SetScreen(MMS_LOBBY);
      phase = 3;
    } else if (phase == 3 && settled(menu, MMS_LOBBY, frame) && menu->GetPreview().IsEnabled()) {
      benchmark::RunSpecifiedBenchmarks(&reporter, "BM_Lobby.*");
      ran = true;
      return false;
    }
    return load.Waiting();
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the screens never showed (phase %d)\n", phase);
    return 1;
  }
  return 0;
}
