// Two wyx processes on loopback with the facilitator program: one hosts, the
// other joins it through the facilitator, a game message goes across, and the
// client sees the host go when it is killed. Lua lines reach each process
// through its "-console" on a FIFO; answers come back on its output.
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
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "support/FacilitatorProcess.h"

extern char** environ;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A wyx process with the console on a FIFO, its own HOME and XDG folders and
// its output in a file.
class NetRun {
 public:
  NetRun() {
    char folder[] = "/tmp/wyx-net-XXXXXX";
    if (mkdtemp(folder)) m_sFolder = folder;
  }
  ~NetRun() {
    Kill();
    if (m_iInput >= 0) close(m_iInput);
    if (!m_sFolder.empty()) {
      [[maybe_unused]] const int removed = std::system(("rm -rf '" + m_sFolder + "'").c_str());
    }
  }

  bool Start() {
    if (m_sFolder.empty()) return false;
    for (const char* sub : {"/base", "/home", "/config", "/data", "/cache"}) mkdir((m_sFolder + sub).c_str(), 0700);
    const std::string fifo = m_sFolder + "/console";
    if (mkfifo(fifo.c_str(), 0600) != 0) return false;
    // Read and write: opening never blocks, and the reader never sees an end.
    m_iInput = open(fifo.c_str(), O_RDWR);
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "CORVANE_LOG_LEVEL=10", "HOME=" + m_sFolder + "/home",
                                    "XDG_CONFIG_HOME=" + m_sFolder + "/config", "XDG_DATA_HOME=" + m_sFolder + "/data",
                                    "XDG_CACHE_HOME=" + m_sFolder + "/cache"};
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool ours = false;
      for (const char* name : {"SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY=", "CORVANE_LOG_LEVEL=", "HOME=",
                               "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="})
        ours = ours || entry.rfind(name, 0) == 0;
      if (!ours) env.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char binary[] = WYX_BINARY;
    char console[] = "-console";
    char windowed[] = "-windowed";
    char* argv[] = {binary, console, windowed, nullptr};
    const int in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    const int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (m_iInput < 0 || in < 0 || out < 0) return false;
    // The child reads its console blocking, as from a terminal.
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    m_Pid = fork();
    if (m_Pid == 0) {
      if (chdir(m_sFolder.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
          dup2(out, STDERR_FILENO) < 0)
        _exit(126);
      execve(binary, argv, envp.data());
      _exit(127);
    }
    close(in);
    close(out);
    return m_Pid > 0;
  }

  void Line(const std::string& lua) {
    const std::string line = lua + "\n";
    [[maybe_unused]] const ssize_t written = write(m_iInput, line.data(), line.size());
  }
  std::string OutputPath() const { return m_sFolder + "/output.txt"; }
  std::string Output() const { return Slurp(OutputPath()); }
  bool Running() const { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }
  void Kill() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }
  // Sends lua every second until the output matches pattern (its first group handed back).
  bool Ask(const std::string& lua, const std::string& pattern, CorvaneTest::WaitLimit& wait, const char* state,
           std::string* group = nullptr) {
    const std::regex re(pattern);
    auto last = std::chrono::steady_clock::time_point{};
    while (wait.Waiting(state)) {
      if (!Running()) {
        ADD_FAILURE() << "wyx ended while waiting for " << state << "\n" << Output();
        return false;
      }
      std::smatch match;
      const std::string output = Output();
      if (std::regex_search(output, match, re)) {
        if (group && match.size() > 1) *group = match[1];
        return true;
      }
      if (!lua.empty() && std::chrono::steady_clock::now() - last > std::chrono::seconds(1)) {
        Line(lua);
        last = std::chrono::steady_clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

 private:
  std::string m_sFolder;
  int m_iInput = -1;
  pid_t m_Pid = -1;
};

}  // namespace

TEST(WyxNetwork, AHostAndAClientConnectAndTheClientSeesTheHostGo) {
  CorvaneTest::FacilitatorProcess facilitator;
  ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY));
  const std::string settings = "gNetworkManager.SetSetting(\"FacilitatorPort\", \"" +
                               std::to_string(facilitator.Port()) +
                               "\") gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                               "gNetworkManager.SetSetting(\"HostPort\", \"0\")";
  NetRun host, client;
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(client.Start());
  CorvaneTest::WaitLimit wait(std::chrono::seconds(100));

  // The host starts and names its GUID once the facilitator has it.
  host.Line(settings);
  host.Line("gNetworkManager.StartServer(false)");
  std::string guid;
  ASSERT_TRUE(host.Ask("error(\"host guid [\" .. gNetworkManager.GetGuid() .. \"] role \" .. gNetworkManager.GetRole())",
                       "host guid \\[([0-9]+)\\] role 1", wait, "the host's GUID", &guid))
      << host.Output();
  ASSERT_TRUE(host.Ask("", "game server connection established", wait, "the host on the facilitator")) << host.Output();

  // The client starts, joins through the facilitator and is connected.
  client.Line(settings);
  client.Line("gNetworkManager.StartClient(\"0\")");
  ASSERT_TRUE(client.Ask("", "game server connection established", wait, "the client on the facilitator"))
      << client.Output();
  ASSERT_TRUE(client.Ask("error(\"join \" .. gNetworkManager.JoinHost(\"" + guid + "\"))", "join 1", wait,
                         "the punch request"))
      << client.Output();
  ASSERT_TRUE(client.Ask("error(\"client role \" .. gNetworkManager.GetRole())", "client role 3", wait,
                         "the client connected"))
      << client.Output();

  // A game message from the client arrives on the host.
  client.Line("gNetworkManager.SendChat(\"Bo: hello\")");
  ASSERT_TRUE(host.Ask("error(\"applied \" .. gNetworkManager.GetMessagesApplied())", "applied [1-9]", wait,
                       "the chat on the host"))
      << host.Output();

  // The host is killed: the client finds it gone.
  host.Kill();
  ASSERT_TRUE(client.Ask("", "pop-up HostDisconnected", wait, "HostDisconnected on the client")) << client.Output();
  EXPECT_TRUE(client.Running());
  ASSERT_TRUE(client.Ask("error(\"after role \" .. gNetworkManager.GetRole())", "after role 2", wait,
                         "the client offline again"))
      << client.Output();
  client.Kill();
  EXPECT_EQ(facilitator.Stop(), 0);
}
