// wyx as a child process: SIGTERM in the demo mission on a machine whose two
// cores are busy ends the game by its own shut-down, with what it writes
// whole (a first run's shader cache too), and a held shut-down by the deadline at once; during
// the mission's load it ends promptly; damaged files, bad switches and a missing map give a
// line each and the game goes on to its menus (plain ones without the menu file); the
// low-memory profile plays the mission without errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ConsoleProgram.h"
#include "WaveFile.h"
#include "XScreen.h"
#include "XvfbRun.h"
#include "host/Waits.h"

namespace {

using CorvaneTest::ProgramWithConsole;
using CorvaneTest::SleepMs;
using Clock = std::chrono::steady_clock;

constexpr const char* kShutDownReadyProbe =
    "if gGame.GetLocalPlayer() ~= nil then error('shut-down test: mission playing') end";
constexpr const char* kMenuProbe = "if gGame.State == 1 then error('shut-down test: in the menus') end";

// Threads that keep cores busy while they live.
class BusyCores {
 public:
  explicit BusyCores(int count) {
    for (int i = 0; i < count; ++i)
      m_aThreads.emplace_back([this] {
        volatile uint64_t n = 0;
        while (!m_bStop.load(std::memory_order_relaxed)) n = n + 1;
      });
  }
  ~BusyCores() {
    m_bStop.store(true);
    for (std::thread& thread : m_aThreads) thread.join();
  }

 private:
  std::atomic<bool> m_bStop{false};
  std::vector<std::thread> m_aThreads;
};

// The program's own deadline after a quit signal, stretched as the waits are.
std::string QuitDeadline() { return "CORVANE_QUIT_DEADLINE=" + std::to_string(2.0 * CorvaneTest::LoadStretch()); }

// The error lines of a run's output.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (line.find("ERROR") != std::string::npos) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// With two cores kept busy, pauseMs on, then SIGTERM: the exit status once the
// program has ended (-1 when it did not in 10 s), and the seconds it took.
int SigtermOnBusyCores(ProgramWithConsole& program, int pauseMs, double* seconds) {
  const BusyCores busy(2);
  SleepMs(pauseMs);
  const Clock::time_point signalled = Clock::now();
  kill(program.Pid(), SIGTERM);
  CorvaneTest::WaitLimit ending(std::chrono::seconds(10));
  const int status = program.WaitForExit(ending, "the game to end after SIGTERM");
  *seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
  return status;
}

}  // namespace

// Five runs of five: each is signalled in play with two more threads than the
// machine's two busy cores would like, and ends by its own shut-down.
TEST(WyxShutDown, SigtermInTheMissionOnBusyCoresEndsCleanlyWithItsFilesWhole) {
  constexpr int kRuns = 5;
  int clean = 0;
  for (int run = 0; run < kRuns; ++run) {
    ProgramWithConsole program;
    ASSERT_FALSE(program.Folder().empty());
    const std::string settings = CorvaneTest::SettingsWithWindow(320, 240);
    ASSERT_FALSE(settings.empty());
    ASSERT_EQ(mkdir((program.Folder() + "/config").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((program.Folder() + "/config/wyx").c_str(), 0700), 0);
    const std::string settingsPath = program.Folder() + "/config/wyx/config.xml";
    std::ofstream(settingsPath) << settings;
    ASSERT_TRUE(program.Start({CorvaneTest::WaveBackEndConf(program.Folder()), QuitDeadline()}, {"+map", "demo"}));
    CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
    ASSERT_TRUE(program.AskUntil(kShutDownReadyProbe, "shut-down test: mission playing", limit, "the demo mission to play"))
        << program.Errors();
    double seconds = 0.0;
    const int status = SigtermOnBusyCores(program, 300, &seconds);
    const std::string errors = program.Errors();
    EXPECT_EQ(status, 0) << "run " << run << " after " << seconds << " s\n" << errors;
    EXPECT_EQ(errors.find("not ended"), std::string::npos) << "run " << run << ": the deadline ended it\n" << errors;
    // What the shut-down writes or keeps is whole: the settings as they were,
    // the score file, and the recorded sound with its header complete.
    EXPECT_EQ(CorvaneTest::FileText(settingsPath), settings) << "run " << run;
    const std::string score = CorvaneTest::FileText(program.Folder() + "/data/wyx/userdata.txt");
    EXPECT_NE(score.find("Score="), std::string::npos) << "run " << run << ": " << score;
    const CorvaneTest::Wave wave = CorvaneTest::Wave::Read(program.Folder() + "/out.wav");
    EXPECT_TRUE(wave.complete) << "run " << run << ": the sound output was not closed";
    if (status == 0 && errors.find("not ended") == std::string::npos && wave.complete) ++clean;
  }
  EXPECT_EQ(clean, kRuns);
}

// A new user's first mission load (a fresh shader cache: every pipeline
// compiles) quit by SIGTERM on two busy cores, while the scene is read, once
// the loading screen shows and once the scene is in while its pipelines
// compile: the load is abandoned where it stands and the game ends by its own
// shut-down, well inside its deadline, without a line about the abandoned mission.
TEST(WyxShutDown, AQuitDuringTheMissionLoadEndsPromptly) {
  const struct {
    const char* probe;  // a Lua line asked until the answer shows; empty: the answer is a log line
    const char* answer;
    int pauseMs;  // then this long into the load (the scene's first frames compile their pipelines)
  } moments[] = {
      {"", "Game::OnEnterState( LOADING )", 0},
      {"", "Loading screen shown", 0},
      {"if gGame.State == 4 and gSceneManager.Find('objGate') ~= nil then error('shut-down test: ' .. 'scene in') end",
       "shut-down test: scene in", 1000},
  };
  const double deadline = 2.0 * CorvaneTest::LoadStretch();
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.answer);
    ProgramWithConsole program;
    ASSERT_FALSE(program.Folder().empty());
    program.UseOwnShaderCache();
    // The driver's own pipeline cache is a new user's too: empty.
    ASSERT_TRUE(program.Start({QuitDeadline(), "CORVANE_LOG_LEVEL=10", "MESA_SHADER_CACHE_DISABLE=true"}, {"+map", "demo"}));
    CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
    ASSERT_TRUE(program.AskUntil(moment.probe, moment.answer, limit, "the mission load")) << program.Errors();
    double seconds = 0.0;
    const int status = SigtermOnBusyCores(program, moment.pauseMs, &seconds);
    const std::string errors = program.Errors();
    std::fprintf(stderr, "quit at \"%s\": ended %.2f s after the signal\n", moment.answer, seconds);
    EXPECT_EQ(status, 0) << "after " << seconds << " s\n" << errors;
    EXPECT_EQ(errors.find("not ended"), std::string::npos) << "the deadline ended it\n" << errors;
    EXPECT_LT(seconds, 0.5 * deadline) << errors;
    EXPECT_EQ(errors.find("back to the menu"), std::string::npos) << errors;
    EXPECT_EQ(errors.find("Game::OnEnterState( GAME )"), std::string::npos) << "the mission began\n" << errors;
  }
}

// The count of the last "<verb> N precompiled shaders" line of a run's output; -1 when none.
int LastShaderCount(const std::string& text, const std::string& verb) {
  const std::string tag = "Info: " + verb + " ";
  const size_t at = text.rfind(tag);
  if (at == std::string::npos || text.find(" precompiled shaders", at) == std::string::npos) return -1;
  return std::atoi(text.c_str() + at + tag.size());
}

// A new user's first run: SIGTERM in the mission on two busy cores ends it by
// its own shut-down, and what it compiled is in the shader cache, which the
// next start reads whole.
TEST(WyxShutDown, AFirstRunQuitInTheMissionOnBusyCoresLeavesAShaderCacheTheNextStartReadsWhole) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  program.UseOwnShaderCache();
  // The cache's lines are Info lines.
  ASSERT_TRUE(program.Start({QuitDeadline(), "CORVANE_LOG_LEVEL=10"}, {"+map", "demo"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(180));
  ASSERT_TRUE(program.AskUntil(kShutDownReadyProbe, "shut-down test: mission playing", limit, "the demo mission to play"))
      << program.Errors();
  // Saved once the compiles settle, while the mission plays.
  ASSERT_TRUE(program.AskUntil("", "Info: Saved ", limit, "the shader cache to be saved in play"))
      << program.Errors();
  int status = -1;
  {
    const BusyCores busy(2);
    SleepMs(1000);
    kill(program.Pid(), SIGTERM);
    CorvaneTest::WaitLimit ending(std::chrono::seconds(10));
    status = program.WaitForExit(ending, "the game to end after SIGTERM");
  }
  const std::string first = program.Errors() + program.Output();
  EXPECT_EQ(status, 0) << first;
  EXPECT_EQ(first.find("not ended"), std::string::npos) << "the deadline ended it\n" << first;
  EXPECT_EQ(LastShaderCount(first, "Loaded"), 0) << "the cache was not empty at first";
  const int saved = LastShaderCount(first, "Saved");
  ASSERT_GT(saved, 0) << first;

  ASSERT_TRUE(program.Start({QuitDeadline(), "CORVANE_LOG_LEVEL=10"}, {"-nogame"}));
  CorvaneTest::WaitLimit again(std::chrono::seconds(60));
  ASSERT_TRUE(program.AskUntil("", "precompiled shaders", again, "the shader cache to be read")) << program.Errors();
  EXPECT_EQ(program.Stop(10000), 0) << program.Errors();
  const std::string second = program.Errors() + program.Output();
  EXPECT_EQ(LastShaderCount(second, "Loaded"), saved) << second;
  EXPECT_EQ(second.find("Shader cache"), std::string::npos) << "an entry or the file was refused\n" << second;
}

// A shut-down step that never ends (the score save waiting for another
// process's lock on its folder) is cut off by the deadline: its line names
// the step, and the process is gone within half a second of it.
TEST(WyxShutDown, TheDeadlineEndsAHeldShutDownAtOnce) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  const double deadline = 2.0 * CorvaneTest::LoadStretch();
  ASSERT_TRUE(program.Start({"CORVANE_QUIT_DEADLINE=" + std::to_string(deadline)}, {"+map", "demo"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
  ASSERT_TRUE(program.AskUntil(kShutDownReadyProbe, "shut-down test: mission playing", limit, "the demo mission to play"))
      << program.Errors();
  const std::string folder = program.Folder() + "/data/wyx";
  std::filesystem::create_directories(folder);
  const int held = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  int status = -1;
  double seconds = 0.0, fired = -1.0;
  {
    const BusyCores busy(2);
    const Clock::time_point signalled = Clock::now();
    kill(program.Pid(), SIGTERM);
    CorvaneTest::WaitLimit ending(std::chrono::seconds(30));
    // When the deadline's line shows, then when the process is gone.
    while (ending.Waiting("the game to end after its deadline")) {
      if (fired < 0.0 && program.Errors().find("quit: not ended") != std::string::npos)
        fired = std::chrono::duration<double>(Clock::now() - signalled).count();
      if (program.Ended(&status)) break;
      SleepMs(5);
    }
    seconds = std::chrono::duration<double>(Clock::now() - signalled).count();
    if (fired < 0.0 && program.Errors().find("quit: not ended") != std::string::npos) fired = seconds;
  }
  close(held);
  const std::string errors = program.Errors();
  EXPECT_EQ(status, 128 + SIGTERM) << errors;
  char shown[64];
  std::snprintf(shown, sizeof(shown), "quit: not ended %.1f s after the signal", deadline);
  EXPECT_NE(errors.find(shown), std::string::npos) << errors;
  EXPECT_NE(errors.find("still in Uninit of Game; ending now"), std::string::npos) << errors;
  EXPECT_GE(fired, deadline - 0.05) << errors;
  // Half a second on a quiet machine. On a machine far busier than its cores
  // the kernel's own end of a process (its threads each scheduled to die, its
  // memory, a write in flight) took seconds after the _exit: reported only.
  if (CorvaneTest::RealTimeJudged() && CorvaneTest::LoadStretch() < 1.5)
    EXPECT_LT(seconds - fired, 0.5 * CorvaneTest::LoadStretch())
        << "gone " << seconds - fired << " s after the deadline fired at " << fired << " s\n" << errors;
  else
    std::fprintf(stderr, "busy machine: gone %.2f s after the deadline fired at %.2f s\n", seconds - fired, fired);
}

// A data folder of links to the demo data's files, with the one file at
// relative (under "base") replaced by contents, or left out when contents is null.
std::string DataWithDamage(const std::string& folder, const std::string& relative, const char* contents) {
  namespace fs = std::filesystem;
  const fs::path target = fs::path(folder) / "data";
  std::error_code error;
  fs::path from(WYX_DATA_DIR), to = target;
  const fs::path damaged = fs::path("base") / relative;
  for (auto part = damaged.begin(); part != damaged.end(); ++part) {
    fs::create_directories(to, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
      if (entry.path().filename() != *part) fs::create_symlink(entry.path(), to / entry.path().filename(), error);
    from /= *part;
    to /= *part;
  }
  if (contents) std::ofstream(to, std::ios::binary) << contents;
  return target.string();
}

// The demo data's file at relative (under "base") with 64 bytes in its middle overwritten.
std::string Overwritten64(const std::string& relative) {
  std::string bytes = CorvaneTest::FileText(std::string(WYX_DATA_DIR) + "/base/" + relative);
  for (size_t i = 0, at = bytes.size() / 2; i < 64 && at + i < bytes.size(); ++i)
    bytes[at + i] = char('!' + (i * 37 + 11) % 90);
  return bytes;
}

// Each damaged or missing file, setting or switch is named in one line, and
// the game goes on to its menus in the state it gives.
TEST(WyxShutDown, EachDamagedFileIsNamedInOneLineAndTheGameReachesItsMenus) {
  const std::string longWord(40000, 'w');
  const std::string sprite = Overwritten64("gui/flash/mainmenu.ttr2");
  const struct {
    const char* label;
    const char* dataFile;  // under "base"; null: the data as it is
    const char* contents;  // the file's bytes; null: no file
    const char* userData;  // the score file's bytes; null: none
    const char* settings;  // the user's settings file; null: none
    bool longLine;         // a command line longer than the engine's string
    const char* line;      // the one line naming it
    const char* check;     // a Lua condition that holds in the state reached; null: none
    // Keys typed on the main screen (the run then has a window on a virtual
    // display); the program is to end by itself after them. null: none.
    const char* keys = nullptr;
  } cases[] = {
      {"intro video missing", "gui/Videos/Orrin Intro.avi", nullptr, nullptr, nullptr, false,
       "VideoPlayer->ERROR: cannot open", nullptr},
      {"intro video damaged", "gui/Videos/Orrin Intro.avi", "RIFF\x10\0\0\0AVI LIST", nullptr, nullptr, false,
       "VideoPlayer->ERROR: cannot open", nullptr},
      {"score file damaged", nullptr, nullptr, "Name=\nScore=12ab", nullptr, false, "; the score starts anew",
       nullptr},
      {"a setting without a value", nullptr, nullptr, nullptr,
       "<Links /><Attributes><Attribute Name=\"Width\" Val=\"\" /></Attributes>", false,
       "Setting \"Width\": it has no value; it stays 1280", nullptr},
      {"a network setting out of range", nullptr, nullptr, nullptr,
       "<Links /><Attributes><Attribute Name=\"NetHostPort\" Val=\"0\" /></Attributes>", false,
       "Setting \"NetHostPort\": 0 is outside 1..65535", nullptr},
      {"no default settings", "config.xml", nullptr, nullptr, nullptr, false, nullptr, "gConfig.GfxQuality == 4"},
      // After the intro, the main screen shows and takes input.
      {"menu sprite damaged", "gui/flash/mainmenu.ttr2", sprite.c_str(), nullptr, nullptr, false,
       "FennickFramework::SpriteFL2::Load->ERROR: gui/Flash/MainMenu.ttr2:", nullptr},
      {"a command line too long", nullptr, nullptr, nullptr, nullptr, true,
       "characters, more than the 32767 it may hold; it ends before", nullptr},
      // The plain main screen stands in, lit where its focus is; Exit, then Yes, ends the game.
      {"menu sprite missing", "gui/flash/mainmenu.ttr2", nullptr, nullptr, nullptr, false,
       "mainmenu.ttr2: cannot open the file", nullptr, "Down Down Down Return Up Return"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ProgramWithConsole program;
    ASSERT_FALSE(program.Folder().empty());
    if (c.dataFile) program.SetDataParent(DataWithDamage(program.Folder(), c.dataFile, c.contents));
    const std::string score = program.Folder() + "/data/wyx/userdata.txt";
    if (c.userData) {
      std::filesystem::create_directories(program.Folder() + "/data/wyx");
      std::ofstream(score, std::ios::binary) << c.userData;
    }
    if (c.settings) {
      std::filesystem::create_directories(program.Folder() + "/config/wyx");
      std::ofstream(program.Folder() + "/config/wyx/config.xml") << c.settings;
    }
    std::vector<std::string> switches;
    if (c.longLine) switches = {"-nogame", longWord};
    std::vector<std::string> environment = {QuitDeadline(), "CORVANE_LOG_LEVEL=10"};
    std::unique_ptr<CorvaneTest::VirtualDisplay> display;
    if (c.keys) {
      display = std::make_unique<CorvaneTest::VirtualDisplay>();
      if (display->Name().empty() || !CorvaneTest::HaveXdotool()) {
        ADD_FAILURE() << "needs Xvfb and xdotool (scripts/setup)";
        continue;
      }
      environment.insert(environment.end(), {"SDL_VIDEODRIVER=x11", "DISPLAY=" + display->Name()});
    }
    ASSERT_TRUE(program.Start(environment, switches));
    CorvaneTest::WaitLimit limit(std::chrono::seconds(60));
    ASSERT_TRUE(program.AskUntil(c.longLine ? "error('shut-down test: ' .. 'running')" : kMenuProbe,
                                 c.longLine ? "shut-down test: running" : "shut-down test: in the menus", limit,
                                 "the game to go on"))
        << program.Errors();
    // The main screen is up (past the intro, or at once without its video) and takes input.
    const std::string damaged = c.dataFile ? c.dataFile : "";
    if (damaged.find("Videos") != std::string::npos || damaged.find("ttr2") != std::string::npos) {
      EXPECT_TRUE(program.AskUntil("", "main menu MMS_MAIN_MENU ready", limit, "the main screen")) << program.Errors();
    }
    if (c.check) {
      EXPECT_TRUE(program.AskUntil(std::string("if ") + c.check + " then error('shut-down test: ' .. 'checked') end",
                                   "shut-down test: checked", limit, c.check))
          << program.Errors();
    }
    if (c.keys) {
      // The focused first row is lit in the window, where the program says it stands.
      const std::regex at("plain row 0 \"[^\"]*\" at (-?[0-9]+) (-?[0-9]+) ([0-9]+) ([0-9]+)");
      std::smatch row;
      const std::string errors = program.Errors();
      ASSERT_TRUE(std::regex_search(errors, row, at)) << errors;
      CorvaneTest::XScreen screen(display->Name());
      int wx = 0, wy = 0, ww = 0, wh = 0;
      ASSERT_TRUE(screen.Open() && screen.FindWindow(&wx, &wy, &ww, &wh));
      const int px = wx + std::stoi(row[1]) + 4, py = wy + std::stoi(row[2]) + std::stoi(row[4]) / 2;
      uint32_t lit = 0;
      while (limit.Waiting("the focused row lit")) {
        lit = screen.Pixel(px, py);
        if (((lit >> 16) & 255) > 150 && ((lit >> 16) & 255) > (lit & 255) + 60) break;
        SleepMs(50);
      }
      EXPECT_GT((lit >> 16) & 255, 150u) << std::hex << lit;
      // Each key after a whole frame; the last ends the program, so nothing waits for a frame after it.
      const std::string keys = c.keys;
      const size_t last = keys.rfind(' ');
      ASSERT_TRUE(CorvaneTest::TypeKeysInTurn(program, display->Name(), keys.substr(0, last), limit)) << program.Errors();
      CorvaneTest::TypeKey(display->Name(), keys.substr(last + 1));
      EXPECT_EQ(program.WaitForExit(limit, "the game to end by its Exit"), 0) << program.Errors();
    } else {
      EXPECT_EQ(program.Stop(10000), 0) << program.Errors();
    }
    const std::string text = program.Errors() + program.Output();
    if (c.line) {
      size_t lines = 0;
      for (size_t at = text.find(c.line); at != std::string::npos; at = text.find(c.line, at + 1)) ++lines;
      EXPECT_EQ(lines, 1u) << text;
    }
    EXPECT_EQ(text.find("is outside 0..4"), std::string::npos) << text;
    if (c.userData) {
      EXPECT_EQ(CorvaneTest::FileText(score + ".damaged"), c.userData);
    }
  }
}

// Switches the program does not know and a map the map list does not hold
// give one line each; the game goes on to its intro and menus, and its
// shut-down leaves nothing behind.
TEST(WyxShutDown, AnUnknownSwitchAndAMissingMapGiveALineEachAndTheMenus) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  ASSERT_TRUE(program.Start({QuitDeadline(), "CORVANE_LOG_LEVEL=10"}, {"+map", "nosuchmap", "-nosuchswitch"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(60));
  ASSERT_TRUE(program.AskUntil("", "main menu MMS_INTRO_VIDEO", limit, "the intro")) << program.Errors();
  ASSERT_TRUE(program.AskUntil(kMenuProbe, "shut-down test: in the menus", limit, "the menus")) << program.Errors();
  EXPECT_EQ(program.Stop(10000), 0) << program.Errors();
  const std::string errors = program.Errors();
  const std::vector<std::string> lines = ErrorLines(errors);
  auto count = [&](const char* text) {
    size_t n = 0;
    for (const std::string& line : lines) n += line.find(text) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("Unknown switch \"-nosuchswitch\""), 1u) << Joined(lines);
  EXPECT_EQ(count("The map list has no map \"nosuchmap\""), 1u) << Joined(lines);
  EXPECT_EQ(count("Unknown switch \"nosuchmap\""), 0u) << "the map's name is the switch's value";
  EXPECT_EQ(errors.find("leak"), std::string::npos) << errors;
}

// The low-memory profile skips the skinned models' data on purpose: the
// mission plays without an error line.
TEST(WyxShutDown, TheLowMemoryProfilePlaysTheDemoMissionWithoutErrors) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  ASSERT_TRUE(program.Start({QuitDeadline()}, {"+map", "demo", "-lowmem"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(90));
  ASSERT_TRUE(program.AskUntil(kShutDownReadyProbe, "shut-down test: mission playing", limit, "the demo mission to play"))
      << program.Errors();
  SleepMs(1000);
  EXPECT_EQ(program.Stop(10000), 0) << program.Errors();
  std::vector<std::string> lines = ErrorLines(program.Errors());
  // The probes' own answers are Lua errors.
  std::erase_if(lines, [](const std::string& line) { return line.find("shut-down test:") != std::string::npos; });
  EXPECT_TRUE(lines.empty()) << Joined(lines);
}
