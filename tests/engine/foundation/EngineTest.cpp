#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "TestTree.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"

using namespace Corvane;
using CorvaneTest::DebugOutputCapture;

namespace {

struct Counters {
  int allInit = 0;
  int updates = 0;
  int allUninit = 0;
  bool lowMemory = false;
};
Counters g_Counters;

enum class Mode { QuitAtOnce, KeepLoading, HangOnShutdown, ThrowOnUninit, RunFrames };
Mode g_Mode = Mode::QuitAtOnce;

class Probe : public PluginNode {
  CV_CLASS(Probe, PluginNode)
  CV_TYPE_NAME("Probe")
  CV_SINGLETON()
 public:
  void onAllPluginsInit() override {
    ++g_Counters.allInit;
    Application* app = Application::Get();
    if (g_Mode == Mode::QuitAtOnce || g_Mode == Mode::KeepLoading || g_Mode == Mode::HangOnShutdown ||
        g_Mode == Mode::ThrowOnUninit)
      app->Quit();
    if (g_Mode == Mode::KeepLoading) Plugins::Get()->AddSceneLoading();
  }
  void Update() override {
    ++g_Counters.updates;
    g_Counters.lowMemory = Application::Get()->IsLowMemoryProfile();
    if (g_Mode == Mode::KeepLoading && g_Counters.updates == 3) Plugins::Get()->RemoveSceneLoading();
  }
  void Uninit() override {
    PluginNode::Uninit();
    if (g_Mode == Mode::ThrowOnUninit) throw std::runtime_error("uninit failed");
  }
  void onAllPluginsUninit() override {
    ++g_Counters.allUninit;
    if (g_Mode == Mode::HangOnShutdown)
      for (;;) Platform::Sleep(50);
  }
};

void Lists(Plugins* root) {
  RegisterPlugin<Application>(root);
  RegisterPlugin<Probe>(root);
  RegisterPlugin<JobManager>(root);
}

int32_t RunWith(Mode mode, const char* commandLine = "", double watchdog = 20.0,
                bool (*onFrame)(uint64_t, void*) = nullptr, const CommandSwitch* switches = nullptr,
                size_t switchCount = 0) {
  g_Mode = mode;
  g_Counters = Counters();
  EngineOptions options;
  options.createSingletons = &Lists;
  options.fWatchdogSeconds = watchdog;
  options.onFrame = onFrame;
  options.pSwitches = switches;
  options.uSwitchCount = switchCount;
  return RunEngine(commandLine, options);
}

class LineSink : public ILogSink {
 public:
  void Write(int32_t level, const char* text, int32_t colour) override { m_aLines.emplace_back(text); }
  std::vector<std::string> m_aLines;
};

}  // namespace

TEST(Engine, AQuitBeforeTheFirstFrameRunsNoUpdate) {
  DebugOutputCapture debug;
  EXPECT_EQ(RunWith(Mode::QuitAtOnce), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.allInit, 1);
  EXPECT_EQ(g_Counters.updates, 0);
  EXPECT_EQ(g_Counters.allUninit, 1);
  EXPECT_EQ(debug.Count("Objects still has references"), 0);
}

TEST(Engine, ScenesStillLoadingKeepFramesRunningAfterQuit) {
  EXPECT_EQ(RunWith(Mode::KeepLoading), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.updates, 3);
}

// The frames that end a load after the frame hook answered false belong to
// the shut-down: the hook is not asked again.
TEST(Engine, AFrameHookThatAnsweredFalseIsNotAskedAgain) {
  static int s_iCalls = 0;
  s_iCalls = 0;
  auto stopAtOnce = [](uint64_t, void*) {
    ++s_iCalls;
    return false;
  };
  EXPECT_EQ(RunWith(Mode::KeepLoading, "", 20.0, stopAtOnce), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.updates, 3) << "the load's frames still ran";
  EXPECT_EQ(s_iCalls, 1);
}

TEST(Engine, TheLoopRunsUntilTheApplicationQuits) {
  auto stopAtFive = [](uint64_t frame, void*) { return frame < 5; };
  EXPECT_EQ(RunWith(Mode::RunFrames, "", 20.0, stopAtFive), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.updates, 5);
}

TEST(Engine, LowMemorySwitchMatchesAnywhereCaseSensitively) {
  auto oneFrame = [](uint64_t, void*) { return false; };
  struct Case {
    const char* line;
    bool expected;
  } cases[] = {{"-lowmem", true}, {"-windowed -lowmem", true}, {"x-lowmemory", true},
               {"-LOWMEM", false}, {"", false},          {"-lowme", false}};
  for (const Case& c : cases) {
    RunWith(Mode::RunFrames, c.line, 20.0, oneFrame);
    EXPECT_EQ(g_Counters.lowMemory, c.expected) << c.line;
  }
}

// The words no switch accounts for, as the program's switch list finds them.
TEST(Engine, UnknownSwitchesAreTheWordsNoSwitchAccountsFor) {
  const CommandSwitch switches[] = {{"-nogame"}, {"-console"}, {"+map", true}, {"+connect_lobby", true}};
  const struct {
    const char* line;
    std::vector<std::string> unknown;
  } cases[] = {
      {"", {}},
      {"-nogame -console", {}},
      {"+map demo -console", {}},
      {"+map nosuchmap", {}},
      {"-nosuchswitch", {"-nosuchswitch"}},
      {"+map demo -nosuchswitch +nosuch", {"-nosuchswitch", "+nosuch"}},
      // A switch is found anywhere in a word, as the program looks for it.
      {"x-lowmemory -consoles", {}},
      {"-LOWMEM", {"-LOWMEM"}},
      // A value-taking switch takes the next word unless it is a switch itself.
      {"+map -console", {}},
      {"+map", {}},
      {"+connect_lobby 109775241234ABCD stray", {"stray"}},
      {"  -nogame   stray  ", {"stray"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindUnknownSwitches(c.line, switches, std::size(switches)), c.unknown) << c.line;
}

TEST(Engine, EachUnknownSwitchIsNamedInOneLineAndTheProgramRuns) {
  Corvane::Test::ScopedLogCapture log;
  const CommandSwitch switches[] = {{"-nogame"}};
  auto oneFrame = [](uint64_t, void*) { return false; };
  EXPECT_EQ(RunWith(Mode::RunFrames, "-nogame -nosuchswitch -lowmem", 20.0, oneFrame, switches, 1), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.updates, 1);
  EXPECT_TRUE(g_Counters.lowMemory);
  EXPECT_EQ(log.CountContaining("Unknown switch \"-nosuchswitch\"; it is ignored", LOG_ERROR), 1u);
  EXPECT_EQ(log.CountContaining("Unknown switch"), 1u);
}

TEST(Engine, ShutDownIsLoggedAtDebugLevel) {
  LineSink sink;
  SetLogSink(&sink);
  const int32_t threshold = GetLogThreshold();
  SetLogThreshold(0);
  RunWith(Mode::QuitAtOnce);
  SetLogThreshold(threshold);
  SetLogSink(nullptr);
  const std::vector<std::string> expected = {"Debug: Uninitializing Plugins...", "Debug: All Plugins Uninitialized"};
  EXPECT_EQ(sink.m_aLines, expected);
}

TEST(Engine, AFailingShutDownReportsFailureAndStillFreesTheTreeAndCommandLine) {
  DebugOutputCapture debug;
  EXPECT_EQ(RunWith(Mode::ThrowOnUninit, "-windowed"), EXIT_SHUTDOWN_FAILED);
  EXPECT_EQ(Plugins::Get(), nullptr) << "the tree was left behind";
  EXPECT_STREQ(GetCommandLine(), "") << "the command line outlived the run";
  EXPECT_EQ(JobManager::Get(), nullptr);
  // A following run starts from a clean slate.
  EXPECT_EQ(RunWith(Mode::QuitAtOnce), EXIT_CLEAN);
  EXPECT_EQ(g_Counters.allInit, 1);
}

TEST(Engine, NoApplicationEndsAtOnce) {
  EngineOptions options;
  options.createSingletons = [](Plugins* root) { RegisterPlugin<Probe>(root); };
  Corvane::Test::ScopedLogCapture log;
  EXPECT_EQ(RunEngine("", options), EXIT_NO_APPLICATION);
  EXPECT_TRUE(log.Contains("Corvane::RunEngine(58)->FATAL ERROR: No application registered"));
}

TEST(Engine, TheCommandLineIsPublishedWhileRunning) {
  static std::string seen;
  auto record = [](uint64_t, void*) {
    seen = GetCommandLine();
    return false;
  };
  RunWith(Mode::RunFrames, "+connect_lobby 0123456789abcdef", 20.0, record);
  EXPECT_EQ(seen, "+connect_lobby 0123456789abcdef");
  EXPECT_STREQ(GetCommandLine(), "");
}

// A command line longer than the engine string holds keeps its whole words up
// to the limit and names where it ends; every word is still checked.
TEST(Engine, ACommandLineTooLongIsNamedAndCutBetweenWords) {
  const std::string filler(String::MAX_LENGTH - 10, 'x');
  const struct {
    std::string line;
    std::string kept;   // what the program keeps
    const char* named;  // the word the line names as the first dropped one; null: nothing dropped
  } cases[] = {
      {"-nogame", "-nogame", nullptr},
      {"-nogame " + std::string(String::MAX_LENGTH - 8, 'y'), "-nogame " + std::string(String::MAX_LENGTH - 8, 'y'),
       nullptr},
      {"-nogame " + filler + " -console -lowmem", "-nogame " + filler, "-console"},
      {std::string(String::MAX_LENGTH + 5, 'z') + " -nogame", "",
       "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz... (32772 characters)"},
  };
  for (const auto& c : cases) {
    // Compared by size and end, so a failure does not print 32 KB.
    EXPECT_EQ(CommandLineKeptLength(c.line), c.kept.size()) << c.line.size();
    EXPECT_EQ(c.line.compare(0, c.kept.size(), c.kept), 0) << c.line.size();
    static std::string seen;
    auto record = [](uint64_t, void*) {
      seen = GetCommandLine();
      return false;
    };
    const CommandSwitch switches[] = {{"-nogame"}, {"-console"}, {"x"}, {"y"}};
    Corvane::Test::ScopedLogCapture log;
    RunWith(Mode::RunFrames, c.line.c_str(), 20.0, record, switches, std::size(switches));
    EXPECT_TRUE(seen == c.kept) << c.line.size() << ": kept " << seen.size();
    if (c.named) {
      EXPECT_EQ(log.CountContaining("The command line has " + std::to_string(c.line.size()) +
                                        " characters, more than the 32767 it may hold; it ends before \"" + c.named +
                                        "\"",
                                    LOG_ERROR),
                1u);
    } else {
      EXPECT_EQ(log.CountContaining("The command line has"), 0u);
    }
  }
  // A long unknown word is named shortened, with its length.
  {
    Corvane::Test::ScopedLogCapture log;
    const CommandSwitch switches[] = {{"-nogame"}};
    RunWith(Mode::RunFrames, ("-nogame " + std::string(100, 'q')).c_str(), 20.0,
            [](uint64_t, void*) { return false; }, switches, 1);
    EXPECT_EQ(log.CountContaining("Unknown switch \"" + std::string(64, 'q') + "... (100 characters)\"", LOG_ERROR), 1u);
  }
}

using EngineDeathTest = ::testing::Test;

TEST_F(EngineDeathTest, TheWatchdogEndsAHungShutDown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWith(Mode::HangOnShutdown, "", 0.3), ::testing::ExitedWithCode(EXIT_WATCHDOG), "Forcing exit");
}
