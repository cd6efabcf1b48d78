// The punch-through facilitator as a child process on 127.0.0.1 and a free
// port, for the tests that need one; stopped (SIGTERM, then SIGKILL) when the
// object goes.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"

namespace CorvaneTest {

class FacilitatorProcess {
 public:
  ~FacilitatorProcess() { Stop(); }

  // Starts binary and waits (by the clock: limit, stretched on a busy
  // machine) for its "listening on" line; false when it does not come.
  // extra: further arguments after the address and port.
  bool Start(const char* binary, std::chrono::milliseconds limit = std::chrono::seconds(20),
             const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {binary, "--bind", "127.0.0.1", "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return false;
    m_Pid = fork();
    if (m_Pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      execv(binary, argv.data());
      _exit(127);
    }
    close(out[1]);
    if (m_Pid < 0) {
      close(out[0]);
      return false;
    }
    std::string line;
    WaitLimit wait(limit);
    while (line.find('\n') == std::string::npos && wait.Waiting("the \"listening on\" line")) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 50) <= 0) continue;
      char buffer[256];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    const size_t bar = line.find('|');
    if (line.rfind("listening on ", 0) != 0 || bar == std::string::npos) return false;
    m_uPort = static_cast<uint16_t>(std::atoi(line.c_str() + bar + 1));
    return m_uPort != 0;
  }

  // The online service program on a fresh database in folder, for app 480.
  bool StartService(const char* binary, const std::string& folder, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--database", folder + "/service.db", "--app-id", "480"};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start(binary, std::chrono::seconds(20), args);
  }

  uint16_t Port() const { return m_uPort; }
  pid_t Pid() const { return m_Pid; }
  bool Running() const { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }

  // SIGTERM, then at most limit (stretched on a busy machine) for it to end;
  // the exit status, or -1 when it had to be killed.
  int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (m_Pid <= 0) return -1;
    kill(m_Pid, SIGTERM);
    int status = 0;
    // A busy machine gets the time it needs.
    const auto end = std::chrono::steady_clock::now() + Stretched(limit);
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
        m_Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
    return -1;
  }

 private:
  pid_t m_Pid = -1;
  uint16_t m_uPort = 0;
};

}  // namespace CorvaneTest
