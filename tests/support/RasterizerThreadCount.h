// The threads of Mesa's software rasterizer in a process, by the names they
// give themselves ("llvmpipe-N") when they start. Each context runs a set of
// its own, so the distinct names count the threads of one.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "host/Waits.h"

namespace CorvaneTest {

// In the process pid, or in this one when pid is 0.
inline int CountRasterizerThreads(pid_t pid = 0) {
  std::set<std::string> names;
  std::error_code error;
  const std::string tasks = pid ? "/proc/" + std::to_string(pid) + "/task" : std::string("/proc/self/task");
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0) names.insert(name);
  }
  return int(names.size());
}

// The count once it reaches `expected` (a thread is named a moment after it
// is made), or at the end of the wait.
inline int WaitForRasterizerThreads(int expected, pid_t pid = 0,
                                    std::chrono::steady_clock::duration wait = std::chrono::seconds(10)) {
  WaitLimit limit(wait);
  while (CountRasterizerThreads(pid) < expected && limit.Waiting("the rasterizer threads"))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return CountRasterizerThreads(pid);
}

}  // namespace CorvaneTest
