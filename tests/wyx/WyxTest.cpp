#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/ComputeManager.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "wyx/Registration.h"

extern char** environ;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Child {
  pid_t pid = -1;
  std::string stderrPath;
};

// Starts wyx in dir with its stderr in a file and the given extra environment.
Child StartWyx(const std::string& dir, const std::vector<std::string>& env, const std::vector<std::string>& args) {
  Child child;
  child.stderrPath = dir + "/stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) {
    std::string s = *e;
    if (s.rfind("SDL_VIDEODRIVER=", 0) == 0 || s.rfind("CORVANE_LOG_LEVEL=", 0) == 0 || s.rfind("DISPLAY=", 0) == 0)
      continue;
    envStrings.push_back(s);
  }
  for (const std::string& e : env) envStrings.push_back(e);
  std::vector<char*> envp;
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStrings = {WYX_BINARY};
  for (const std::string& a : args) argStrings.push_back(a);
  std::vector<char*> argv;
  for (std::string& s : argStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (posix_spawn(&child.pid, WYX_BINARY, &actions, nullptr, argv.data(), envp.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

int WaitFor(pid_t pid, int timeoutMs) {
  int status = 0;
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class WyxProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/wyx-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_sDir = tmpl;
    mkdir((m_sDir + "/base").c_str(), 0700);
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + m_sDir + "'";
    [[maybe_unused]] int r = std::system(cmd.c_str());
  }
  std::string m_sDir;
};

}  // namespace

TEST_F(WyxProcess, RunsOffscreenAndEndsCleanlyOnSigterm) {
  Child child = StartWyx(m_sDir, {"SDL_VIDEODRIVER=offscreen", "CORVANE_LOG_LEVEL=0"}, {"-windowed"});
  ASSERT_GT(child.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "wyx ended before it was asked to: "
                                                     << ReadFile(child.stderrPath);
  kill(child.pid, SIGTERM);
  const int status = WaitFor(child.pid, 20000);
  const std::string err = ReadFile(child.stderrPath);
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 0) << err;
  EXPECT_EQ(err.find("Objects still has references"), std::string::npos) << err;
  const size_t first = err.find("Uninitializing Plugins...");
  const size_t second = err.find("All Plugins Uninitialized");
  ASSERT_NE(first, std::string::npos) << err;
  ASSERT_NE(second, std::string::npos) << err;
  EXPECT_LT(first, second);
}

TEST_F(WyxProcess, StaysQuietAtTheDefaultLogLevel) {
  Child child = StartWyx(m_sDir, {"SDL_VIDEODRIVER=offscreen"}, {});
  ASSERT_GT(child.pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  kill(child.pid, SIGINT);
  const int status = WaitFor(child.pid, 20000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(child.stderrPath).find("Uninitializing Plugins..."), std::string::npos);
}

TEST(WyxRegistration, TheListsFillTheTreeInOrder) {
  Corvane::ResetTypeRegistry();
  Corvane::Plugins* root = new Corvane::Plugins();
  CreateSingletons(root);
  RegisterGamePlugins(root);
  EXPECT_NE(dynamic_cast<Corvane::Application*>(root->GetChild("Application")), nullptr);
  EXPECT_NE(root->GetChild("Input"), nullptr);
  EXPECT_NE(root->GetChild("Renderer"), nullptr);
  EXPECT_NE(dynamic_cast<Corvane::JobManager*>(root->GetChild("JobManager")), nullptr);
  Corvane::PluginNode* compute = root->GetChild("ComputeManager");
  ASSERT_NE(compute, nullptr);
  EXPECT_NE(compute->GetChild("ComputePlatform"), nullptr);
  // Type indices follow the order of first registration.
  EXPECT_LT(Corvane::FindTypeId("Application"), Corvane::FindTypeId("Renderer"));
  EXPECT_LT(Corvane::FindTypeId("Renderer"), Corvane::FindTypeId("JobManager"));
  EXPECT_LT(Corvane::FindTypeId("ComputePlatform"), Corvane::FindTypeId("StringResource"));
  EXPECT_EQ(Corvane::FindTypeId("StringResourceInstance"), Corvane::GetTypeCount() - 1);
  root->Delete();
}
