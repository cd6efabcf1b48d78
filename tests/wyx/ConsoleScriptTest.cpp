// Lines typed into `wyx -console` that try to reach engine memory through the
// script binding: each ends in a reported Lua error and the program goes on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A wyx process with the console on, its stdin read from a file of lines and
// its stderr written to a file, in a folder of its own.
class ConsoleRun {
 public:
  ConsoleRun() {
    char folder[] = "/tmp/wyx-console-XXXXXX";
    if (mkdtemp(folder)) m_sFolder = folder;
  }
  ~ConsoleRun() {
    if (m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
    }
    if (!m_sFolder.empty()) {
      [[maybe_unused]] const int removed = std::system(("rm -rf '" + m_sFolder + "'").c_str());
    }
  }

  bool Start(const std::string& lines) {
    if (m_sFolder.empty()) return false;
    mkdir((m_sFolder + "/base").c_str(), 0700);
    std::ofstream(m_sFolder + "/lines.txt") << lines;
    // Everything the child needs is made before the fork.
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("SDL_VIDEODRIVER=", 0) && entry.rfind("DISPLAY=", 0) && entry.rfind("WAYLAND_DISPLAY=", 0) &&
          entry.rfind("CORVANE_LOG_LEVEL=", 0))
        env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char binary[] = WYX_BINARY;
    char console[] = "-console";
    char windowed[] = "-windowed";
    char map[] = "+map";
    char demo[] = "demo";
    char* argv[] = {binary, console, windowed, map, demo, nullptr};
    const int in = open((m_sFolder + "/lines.txt").c_str(), O_RDONLY);
    const int err = open(ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || err < 0) return false;
    m_Pid = fork();
    if (m_Pid == 0) {
      if (chdir(m_sFolder.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
      execve(binary, argv, envp.data());
      _exit(127);
    }
    close(in);
    close(err);
    return m_Pid > 0;
  }

  std::string ErrorsPath() const { return m_sFolder + "/stderr.txt"; }
  std::string Errors() const { return Slurp(ErrorsPath()); }
  bool Running() const { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }

  // Waits until stderr holds text, or the process ends, or the time is up.
  bool WaitForText(const std::string& text, int timeoutMs) const {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (Errors().find(text) != std::string::npos) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it had to be killed).
  int Stop(int timeoutMs) {
    kill(m_Pid, SIGTERM);
    int status = 0;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

 private:
  std::string m_sFolder;
  pid_t m_Pid = -1;
};

}  // namespace

TEST(WyxConsole, LinesReachingForEngineMemoryAreRefusedAndTheGameGoesOn) {
  const std::string lines =
      "_setVector(4, rawget(gRenderer, \"__ptr\"), \"x\", 0)\n"
      "_set(rawget(gRenderer, \"__type_id\"), rawget(gRenderer, \"__ptr\"), \"Mask\", 0)\n"
      "getmetatable(gRenderer).__newindex(gRenderer, \"Mask\", 0)\n"
      "local t = {} for k, v in pairs(gRenderer) do rawset(t, k, v) end t.SetForceCullMode(1)\n"
      "gRenderer.Mask = 5\n"
      "error(\"console check: mask \" .. gRenderer.Mask)\n";
  ConsoleRun run;
  ASSERT_TRUE(run.Start(lines));
  ASSERT_TRUE(run.WaitForText("console check: mask 5", 20000)) << run.Errors();
  EXPECT_TRUE(run.Running()) << run.Errors();
  const int status = run.Stop(20000);
  const std::string errors = run.Errors();
  EXPECT_EQ(status, 0) << errors;
  for (const char* refusal : {"global '_setVector'", "global '_set'", "attempt to index a boolean value",
                              "attempt to call field 'SetForceCullMode'"})
    EXPECT_NE(errors.find(refusal), std::string::npos) << refusal << "\n" << errors;
  EXPECT_EQ(errors.find("Objects still has references"), std::string::npos) << errors;
}
