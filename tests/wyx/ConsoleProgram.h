// wyx as a child process with "-console": Lua lines go down a pipe into its
// standard input, its stdout and stderr land in files of a folder of the
// test's own, which is also its user folders' home.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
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

#include "support/SoundBackEnd.h"

#include "host/SharedShaderCache.h"
#include "host/Waits.h"

extern char** environ;

namespace CorvaneTest {

using Clock = std::chrono::steady_clock;

inline std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// wyx with -console in the demo data's folder.
class ProgramWithConsole {
 public:
  ProgramWithConsole() {
    char folder[] = "/tmp/wyx-sound-XXXXXX";
    if (mkdtemp(folder)) m_sFolder = folder;
  }
  ~ProgramWithConsole() {
    if (m_iInput >= 0) close(m_iInput);
    if (m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
    }
    if (!m_sFolder.empty()) {
      [[maybe_unused]] const int removed = std::system(("rm -rf '" + m_sFolder + "'").c_str());
    }
  }

  const std::string& Folder() const { return m_sFolder; }
  // The folder whose "base" the program takes as its data (the demo data's by default).
  void SetDataParent(const std::string& folder) { m_sDataParent = folder; }
  // The program reads and writes a shader cache of its own, in its cache folder
  // (empty at first), as a new user's game does.
  void UseOwnShaderCache() { m_bOwnShaderCache = true; }

  // extra: NAME=value entries that replace the inherited ones; every OpenAL
  // Soft and XDG variable of the test's environment is left out. switches
  // follow "-console -windowed" and the shader cache's switch.
  bool Start(const std::vector<std::string>& extra, const std::vector<std::string>& switches = {}) {
    if (m_sFolder.empty()) return false;
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "XDG_CONFIG_HOME=" + m_sFolder + "/config",
                                    "XDG_DATA_HOME=" + m_sFolder + "/data", "XDG_STATE_HOME=" + m_sFolder + "/state",
                                    "XDG_CACHE_HOME=" + m_sFolder + "/cache"};
    if (!Corvane::Test::ChoosesSoundBackEnd(extra))
      env.push_back(std::string("ALSOFT_DRIVERS=") + Corvane::Test::kDefaultSoundDrivers);
    // A given entry replaces the default of its name.
    for (const std::string& entry : extra) {
      const std::string name = entry.substr(0, entry.find('=') + 1);
      for (auto it = env.begin(); it != env.end();) it = it->rfind(name, 0) == 0 ? env.erase(it) : it + 1;
    }
    for (const std::string& entry : extra) env.push_back(entry);
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool left = entry.rfind("ALSOFT_", 0) == 0 || entry.rfind("XDG_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
                  entry.rfind("WAYLAND_DISPLAY=", 0) == 0 || entry.rfind("SDL_VIDEODRIVER=", 0) == 0 ||
                  entry.rfind("CORVANE_LOG_LEVEL=", 0) == 0;
      for (const std::string& given : extra) left = left || entry.rfind(given.substr(0, given.find('=') + 1), 0) == 0;
      if (!left) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Its own cache folder reads the shared shader cache, never writing it.
    bool cacheGiven = false;
    for (const std::string& entry : extra) cacheGiven = cacheGiven || entry.rfind("XDG_CACHE_HOME=", 0) == 0;
    const bool shared = !m_bOwnShaderCache && !cacheGiven && LinkSharedShaderCache(m_sFolder + "/cache");
    std::vector<std::string> args = {WYX_BINARY, "-console", "-windowed"};
    if (!m_bOwnShaderCache) args.push_back(shared ? "-readonlyshadercache" : "-noshadercache");
    for (const std::string& s : switches) args.push_back(s);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int lines[2];
    if (pipe2(lines, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lines[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrorsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The game takes "base" under its working directory as its data folder.
    posix_spawn_file_actions_addchdir_np(&actions, m_sDataParent.empty() ? WYX_DATA_DIR : m_sDataParent.c_str());
    if (posix_spawn(&m_Pid, WYX_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(lines[0]);
    m_iInput = lines[1];
    return m_Pid > 0;
  }

  // A Lua line for the console.
  void Send(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = write(m_iInput, text.data(), text.size());
  }

  std::string OutputPath() const { return m_sFolder + "/stdout.txt"; }
  std::string ErrorsPath() const { return m_sFolder + "/stderr.txt"; }
  std::string Output() const { return FileText(OutputPath()); }
  std::string Errors() const { return FileText(ErrorsPath()); }
  bool Running() const { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }
  pid_t Pid() const { return m_Pid; }
  // Without waiting: true with its exit status (-1: ended by a signal) once the program has ended.
  bool Ended(int* status) {
    int raw = 0;
    if (m_Pid <= 0 || waitpid(m_Pid, &raw, WNOHANG) != m_Pid) return false;
    m_Pid = -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return true;
  }
  // Waits for the program to end by itself; its exit status, -1 when it did not end.
  int WaitForExit(CorvaneTest::WaitLimit& limit, const char* state) {
    int status = 0;
    while (limit.Waiting(state)) {
      if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      SleepMs(20);
    }
    return -1;
  }

  // Sends probe every half second until stderr or stdout holds answer; false when the
  // program ended or the wait ran out (a failure naming state).
  bool AskUntil(const std::string& probe, const std::string& answer, CorvaneTest::WaitLimit& limit,
                const char* state) {
    Clock::time_point next{};
    while (limit.Waiting(state)) {
      if (Errors().find(answer) != std::string::npos || Output().find(answer) != std::string::npos) return true;
      if (!Running()) {
        ADD_FAILURE() << "wyx ended while waiting for " << state;
        return false;
      }
      if (!probe.empty() && Clock::now() >= next) {
        Send(probe);
        next = Clock::now() + std::chrono::milliseconds(500);
      }
      SleepMs(20);
    }
    return false;
  }

  // SIGTERM, then the exit status; -1 when it had to be killed after timeoutMs.
  int Stop(int timeoutMs) {
    kill(m_Pid, SIGTERM);
    int status = 0;
    // A busy machine (or a sanitizer's build) ends the program later.
    const Clock::time_point end = Clock::now() + Stretched(std::chrono::milliseconds(timeoutMs));
    while (Clock::now() < end) {
      if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      SleepMs(20);
    }
    ADD_FAILURE() << "out of time waiting for wyx to end after SIGTERM";
    return -1;
  }

 private:
  std::string m_sFolder;
  std::string m_sDataParent;
  bool m_bOwnShaderCache = false;
  pid_t m_Pid = -1;
  int m_iInput = -1;
};

// Numbers from Lua: statements run first, then each expression's value is read
// back from an error line; false when the wait ran out or an answer was no number.
// The question is sent again while no answer has come, so the statements may
// run more than once: changes to the game go through Send.
inline bool AskNumbers(ProgramWithConsole& program, CorvaneTest::WaitLimit& limit, const std::string& statements,
                       const std::vector<std::string>& expressions, std::vector<double>* values, const char* state) {
  static unsigned s_uAsk = 0;
  // Built by Lua, so the console's echo of the line does not hold the answer.
  const std::string number = std::to_string(++s_uAsk), tag = "numbers " + number + " [";
  std::string line = statements + " error('numbers ' .. " + number + " .. ' ['";
  for (const std::string& expression : expressions) line += " .. ' ' .. tostring(" + expression + ")";
  line += " .. ' ]')";
  if (!program.AskUntil(line, tag, limit, state)) return false;
  const std::string errors = program.Errors() + program.Output();
  const size_t from = errors.find(tag) + tag.size(), to = errors.find(']', from);
  if (to == std::string::npos) return false;
  values->clear();
  const std::string text = errors.substr(from, to - from);
  const char* at = text.c_str();
  for (size_t i = 0; i < expressions.size(); ++i) {
    char* end = nullptr;
    const double value = std::strtod(at, &end);
    if (end == at) {
      ADD_FAILURE() << "no number for " << expressions[i] << " in \"" << text << "\" (" << state << ")";
      return false;
    }
    values->push_back(value);
    at = end;
  }
  return true;
}

}  // namespace CorvaneTest
