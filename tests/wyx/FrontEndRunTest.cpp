// wyx started plainly, as a player starts it, in a window of a virtual X
// server of the test's own: the main screen follows the intro, keys typed
// into the window (xdotool) open the options and go back, answer the exit
// question with NO and the menu stays, go offline through the campaign to
// the demo mission, and Escape there stops the game's time
// (gApplication.GetTimeFactor() 0). A second run answers the exit question
// with YES and the program ends with code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "host/Waits.h"

namespace {

using namespace CorvaneTest;

// Xvfb on the first free display, found through -displayfd.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    m_Pid = fork();
    if (m_Pid == 0) {
      close(fds[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      if (quiet >= 0) dup2(quiet, STDERR_FILENO), dup2(quiet, STDOUT_FILENO);
      const std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten", "tcp",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it is ready.
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) m_sDisplay = ":" + number;
  }
  ~VirtualDisplay() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGTERM);
      waitpid(m_Pid, nullptr, 0);
    }
  }
  const std::string& Name() const { return m_sDisplay; }

 private:
  pid_t m_Pid = -1;
  std::string m_sDisplay;
};

bool HaveXdotool() { return access("/usr/bin/xdotool", X_OK) == 0; }

// xdotool on the display: the pointer parked in the window's corner (the X
// server gives the keys to the window under it), then the keys, apart by
// more than a slow frame so that each is seen in a frame of its own.
void TypeKeys(const std::string& display, const std::string& keys) {
  const std::string command = "DISPLAY=" + display + " xdotool mousemove 4 4 key --delay 400 " + keys + " >/dev/null 2>&1";
  [[maybe_unused]] const int status = std::system(command.c_str());
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Waits until the log holds line at least count times.
bool WaitForLine(ProgramWithConsole& program, const std::string& line, size_t count, WaitLimit& limit,
                 const char* state) {
  while (limit.Waiting(state)) {
    if (Count(program.Errors(), line) >= count) return true;
    if (!program.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return false;
    }
    SleepMs(20);
  }
  return false;
}

class FrontEndRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  bool Start(ProgramWithConsole& program) {
    std::ofstream(program.Folder() + "/alsoft.conf") << "drivers=wave\n[wave]\nfile=" << program.Folder()
                                                     << "/out.wav\n";
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + program.Folder(),
                          "ALSOFT_CONF=" + program.Folder() + "/alsoft.conf", "CORVANE_LOG_LEVEL=10"});
  }
  VirtualDisplay m_Display;
};

constexpr const char* kMainReady = "main menu MMS_MAIN_MENU ready";

TEST_F(FrontEndRun, TheMenusLeadFromTheIntroToThePausedMission) {
  ProgramWithConsole program;
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 1", limit, "the game in MENU"))
      << program.Errors();
  EXPECT_EQ(Count(program.Errors(), "main menu MMS_INTRO_VIDEO"), 1u) << "the intro came first";

  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_OPTIONS ready", 1, limit, "the options screen")) << program.Errors();
  TypeKeys(m_Display.Name(), "Escape");
  ASSERT_TRUE(WaitForLine(program, kMainReady, 2, limit, "the main screen again")) << program.Errors();

  // EXIT (two down from PLAY_OFFLINE), then NO (below YES).
  TypeKeys(m_Display.Name(), "Down Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask closed", 1, limit, "the exit question answered"))
      << program.Errors();
  EXPECT_TRUE(program.Running()) << "NO keeps the program running";
  EXPECT_EQ(Count(program.Errors(), "exit confirmed"), 0u);

  // After the question the focus is back on the list's first item: PLAY_ONLINE (disabled), then PLAY_OFFLINE.
  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_CAMPAIGN ready", 1, limit, "the campaign screen"))
      << program.Errors();
  TypeKeys(m_Display.Name(), "Return");
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << program.Errors();
  EXPECT_NE(program.Errors().find("SetScene('demo')"), std::string::npos);

  TypeKeys(m_Display.Name(), "Escape");
  ASSERT_TRUE(program.AskUntil("error('time factor ' .. gApplication.GetTimeFactor())", "time factor 0", limit,
                               "Escape to stop the game's time"))
      << program.Errors();
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
}

TEST_F(FrontEndRun, ExitAndYesEndsTheProgramWithCodeZero) {
  ProgramWithConsole program;
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  TypeKeys(m_Display.Name(), "Down Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  TypeKeys(m_Display.Name(), "Return");
  EXPECT_EQ(program.WaitForExit(limit, "wyx to end after YES"), 0) << program.Errors();
}

}  // namespace
