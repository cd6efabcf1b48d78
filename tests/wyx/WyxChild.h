// The wyx program as a child process of a test, in a folder of its own, with
// its console on: Lua lines come either from a file written before the start
// or from a FIFO the test writes to as it goes; its output goes to a file.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "host/SharedShaderCache.h"

extern char** environ;

namespace CorvaneTest {

// The command line of every run: the console, in a window; on the demo data
// no shader cache kept and, unless menus, the demo mission at once.
inline std::vector<std::string> WyxArguments(bool demoData, bool menus = false) {
  std::vector<std::string> arguments = {"-console", "-windowed"};
  if (demoData) arguments.push_back("-noshadercache");
  if (demoData && !menus) arguments.insert(arguments.end(), {"+map", "demo"});
  return arguments;
}

// A console line after which a run counts a silent peer as lost within two
// seconds instead of the game's ten to twenty; it answers "short lost
// timeouts 2". For a run whose host the test kills: its own detection
// follows at once.
inline constexpr const char* kShortLostTimeouts =
    "error('short lost timeouts ' .. gNetworkManager.SetSetting('LostMinMs', '1000') + "
    "gNetworkManager.SetSetting('LostMaxMs', '2000'))";
inline constexpr const char* kShortLostTimeoutsSet = "short lost timeouts 2";

struct WyxStart {
  // Lines read from a file made before the start (fifo false), or a FIFO
  // written with Line as the run goes.
  bool fifo = false;
  std::string lines;
  // HOME and the XDG folders inside the run's folder, and the log level.
  bool ownUserFolders = false;
  int logLevel = -1;  // -1: the program's default
  // stdout joins stderr in the output file (stderr alone otherwise).
  bool withStdout = false;
  // The run's data folder is the demo's (the program starts its mission);
  // an empty one otherwise.
  bool demoData = false;
  // On the demo data: the menus first instead of the mission.
  bool menus = false;
  // Further "NAME=value" entries of the environment (replacing the test's own).
  std::vector<std::string> env;
  // Further command-line arguments.
  std::vector<std::string> arguments;
  // With its own user folders: the window's client size in the run's settings
  // (0 x 0 keeps the demo data's 1280 x 720). The software rasteriser's time
  // goes with the pixels.
  int windowWidth = 0;
  int windowHeight = 0;
};

// A run driven through its console on a FIFO, with its own HOME and XDG
// folders and every log line from level 10 in its output.
inline WyxStart ConsoleStart(bool demoData, bool menus = false) {
  WyxStart start;
  start.demoData = demoData;
  start.menus = menus;
  start.fifo = true;
  start.ownUserFolders = true;
  start.logLevel = 10;
  start.withStdout = true;
  // Nothing reads its pixels: a quarter of the default window's.
  start.windowWidth = 640;
  start.windowHeight = 360;
  return start;
}

class WyxChild {
 public:
  explicit WyxChild(const char* prefix = "wyx-run") {
    std::string folder = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(folder.data())) m_sFolder = folder;
  }
  ~WyxChild() {
    Kill();
    if (m_iInput >= 0) close(m_iInput);
    if (!m_sFolder.empty()) {
      [[maybe_unused]] const int removed = std::system(("rm -rf '" + m_sFolder + "'").c_str());
    }
  }
  WyxChild(const WyxChild&) = delete;
  WyxChild& operator=(const WyxChild&) = delete;

  bool Start(const WyxStart& start) {
    if (m_sFolder.empty()) return false;
    if (start.demoData) {
      if (symlink(WYX_DATA_DIR "/base", (m_sFolder + "/base").c_str()) != 0) return false;
    } else {
      mkdir((m_sFolder + "/base").c_str(), 0700);
    }
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen"};
    std::vector<const char*> replaced = {"SDL_VIDEODRIVER=", "DISPLAY=", "WAYLAND_DISPLAY=", "CORVANE_LOG_LEVEL="};
    if (start.logLevel >= 0) env.push_back("CORVANE_LOG_LEVEL=" + std::to_string(start.logLevel));
    if (start.ownUserFolders) {
      for (const char* sub : {"/home", "/config", "/data", "/cache"}) mkdir((m_sFolder + sub).c_str(), 0700);
      env.push_back("HOME=" + m_sFolder + "/home");
      env.push_back("XDG_CONFIG_HOME=" + m_sFolder + "/config");
      env.push_back("XDG_DATA_HOME=" + m_sFolder + "/data");
      env.push_back("XDG_CACHE_HOME=" + m_sFolder + "/cache");
      replaced.insert(replaced.end(), {"HOME=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_CACHE_HOME="});
      if (start.windowWidth > 0 && start.windowHeight > 0) {
        const std::string settings = SettingsWithWindow(start.windowWidth, start.windowHeight);
        if (settings.empty() || mkdir((m_sFolder + "/config/wyx").c_str(), 0700) != 0) return false;
        std::ofstream(m_sFolder + "/config/wyx/config.xml") << settings;
      }
    }
    std::vector<std::string> extraNames;
    bool cacheGiven = false;
    for (const std::string& entry : start.env) {
      cacheGiven = cacheGiven || entry.rfind("XDG_CACHE_HOME=", 0) == 0;
      // The start's value replaces a default of the same name.
      const std::string name = entry.substr(0, entry.find('=') + 1);
      env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
                env.end());
      env.push_back(entry);
      extraNames.push_back(name);
    }
    for (const std::string& name : extraNames) replaced.push_back(name.c_str());
    if (Corvane::Test::ChoosesSoundBackEnd(start.env)) replaced.push_back("ALSOFT_DRIVERS=");
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      bool ours = false;
      for (const char* name : replaced) ours = ours || entry.rfind(name, 0) == 0;
      for (const std::string& name : extraNames) ours = ours || entry.rfind(name, 0) == 0;
      if (!ours) env.push_back(entry);
    }
    // Everything the child needs is made before the fork.
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string binary = WYX_BINARY;
    std::vector<std::string> arguments = WyxArguments(start.demoData, start.menus);
    // A folder of its own reads the shared shader cache, never writing it.
    if (start.ownUserFolders && !cacheGiven && LinkSharedShaderCache(m_sFolder + "/cache"))
      std::replace(arguments.begin(), arguments.end(), std::string("-noshadercache"), std::string("-readonlyshadercache"));
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    std::vector<char*> argv = {binary.data()};
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    int in = -1;
    if (start.fifo) {
      const std::string fifo = m_sFolder + "/console";
      if (mkfifo(fifo.c_str(), 0600) != 0) return false;
      // Read and write: opening never blocks, and the reader never sees an end.
      m_iInput = open(fifo.c_str(), O_RDWR);
      in = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      // The child reads its console blocking, as from a terminal.
      if (in >= 0) fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
      if (m_iInput < 0) return false;
    } else {
      std::ofstream(m_sFolder + "/lines.txt") << start.lines;
      in = open((m_sFolder + "/lines.txt").c_str(), O_RDONLY);
    }
    const int out = open(OutputPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0) return false;
    const bool withStdout = start.withStdout;
    m_Pid = fork();
    if (m_Pid == 0) {
      if (chdir(m_sFolder.c_str()) != 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0 ||
          (withStdout && dup2(out, STDOUT_FILENO) < 0))
        _exit(126);
      execve(binary.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(in);
    close(out);
    return m_Pid > 0;
  }

  // One Lua line to a FIFO console.
  void Line(const std::string& lua) {
    const std::string line = lua + "\n";
    [[maybe_unused]] const ssize_t written = write(m_iInput, line.data(), line.size());
  }
  std::string OutputPath() const { return m_sFolder + "/output.txt"; }
  std::string Output() const {
    std::ifstream in(OutputPath());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Running() const { return m_Pid > 0 && waitpid(m_Pid, nullptr, WNOHANG) == 0; }
  void Kill() {
    if (m_Pid <= 0) return;
    kill(m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    m_Pid = -1;
  }
  // Sends lua every second until the output matches pattern (its first group
  // handed back), while waiting answers true and the process runs.
  bool AskWhile(const std::string& lua, const std::string& pattern, const std::function<bool()>& waiting,
                std::string* group = nullptr) {
    const std::regex re(pattern);
    auto last = std::chrono::steady_clock::time_point{};
    while (waiting() && Running()) {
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
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // SIGTERM, then the exit status (-1 when it did not end within limit).
  int Stop(std::chrono::milliseconds limit) {
    if (m_Pid <= 0) return -1;
    kill(m_Pid, SIGTERM);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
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
  int m_iInput = -1;
  pid_t m_Pid = -1;
};

}  // namespace CorvaneTest
