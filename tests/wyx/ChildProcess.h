// A program started by a test: its arguments, its environment on top of the
// test's own (names given replace the test's values), its folder, standard
// input from a file and standard error into one.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/Waits.h"
#include "support/SoundBackEnd.h"

extern char** environ;

namespace CorvaneTest {

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The demo data's settings with the window's client size changed, as a
// player's options save them; empty when they cannot be read.
inline std::string SettingsWithWindow(int width, int height) {
  std::string settings = ReadWhole(WYX_DATA_DIR "/base/config.xml");
  for (const auto& [name, value] : {std::make_pair("Width", width), std::make_pair("Height", height)}) {
    const std::string key = "Name=\"" + std::string(name) + "\" Val=\"";
    const size_t at = settings.find(key);
    if (at == std::string::npos) return std::string();
    const size_t from = at + key.size();
    settings.replace(from, settings.find('"', from) - from, std::to_string(value));
  }
  return settings;
}

// Environment names the test's own values of which a child never gets (the
// quit deadline too: a child of these tests keeps the program's own).
inline bool DroppedForChild(const std::string& entry) {
  for (const char* name :
       {"SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY=", "CORVANE_LOG_LEVEL=", "CORVANE_QUIT_DEADLINE="})
    if (entry.rfind(name, 0) == 0) return true;
  return false;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { Kill(); }

  bool Start(std::vector<std::string> args, const std::vector<std::string>& env, const std::string& dir,
             const std::string& stdinPath, const std::string& stderrPath) {
    m_sErrors = stderrPath;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath.empty() ? "/dev/null" : stdinPath.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool replaced = DroppedForChild(entry) ||
                      (entry.rfind("ALSOFT_DRIVERS=", 0) == 0 && Corvane::Test::ChoosesSoundBackEnd(env));
      for (const std::string& mine : env)
        replaced = replaced || entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
      if (!replaced) envStrings.push_back(entry);
    }
    for (const std::string& mine : env) envStrings.push_back(mine);
    std::vector<char*> envp, argv;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_Pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) m_Pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return m_Pid > 0;
  }

  bool Running() {
    if (m_Pid <= 0) return false;
    if (waitpid(m_Pid, &m_iStatus, WNOHANG) != m_Pid) return true;
    m_Pid = -1;
    return false;
  }
  std::string Errors() const { return ReadWhole(m_sErrors); }

  // Whether the program has a handler of its own for signal (its SigCgt mask).
  bool Catches(int signal) const {
    if (m_Pid <= 0) return false;
    std::ifstream status("/proc/" + std::to_string(m_Pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1u;
    return false;
  }
  // Waits until the program catches signal; false when the time is up or it ends first.
  bool WaitUntilCaught(int signal, std::chrono::milliseconds timeout) {
    for (const auto until = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < until;) {
      if (Catches(signal)) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  // Waits until stderr holds text; false when the time is up or the program ends first.
  // The timeouts stretch with the machine's load (and a sanitizer's slowness).
  bool WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
    for (const auto until = std::chrono::steady_clock::now() + Stretched(timeout);
         std::chrono::steady_clock::now() < until;) {
      if (Errors().find(text) != std::string::npos) return true;
      if (!Running()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Sends signal and waits for the end up to timeout: the seconds it took, or -1 (then it is killed).
  double SignalAndWait(int signal, std::chrono::milliseconds timeout) {
    const auto sent = std::chrono::steady_clock::now();
    kill(m_Pid, signal);
    const auto until = sent + Stretched(timeout);
    while (std::chrono::steady_clock::now() < until) {
      if (!Running()) return std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Kill();
    return -1.0;
  }
  // The exit status once it ended by itself, else -1.
  int ExitStatus() const { return m_Pid <= 0 && WIFEXITED(m_iStatus) ? WEXITSTATUS(m_iStatus) : -1; }
  // The signal that ended it, else 0.
  int EndSignal() const { return m_Pid <= 0 && WIFSIGNALED(m_iStatus) ? WTERMSIG(m_iStatus) : 0; }

  void Kill() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
    m_iStatus = -1;
  }

 private:
  pid_t m_Pid = -1;
  int m_iStatus = -1;
  std::string m_sErrors;
};

}  // namespace CorvaneTest
