// The threads of Mesa's software rasterizer in this process, by the names
// they give themselves ("llvmpipe-N") when they start.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include "host/Waits.h"

namespace CorvaneTest {

inline int CountRasterizerThreads() {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.rfind("llvmpipe-", 0) == 0) ++count;
  }
  return count;
}

// The count once it reaches `expected` (a thread is named a moment after it
// is made), or at the end of the wait.
inline int WaitForRasterizerThreads(int expected) {
  WaitLimit limit(std::chrono::seconds(10));
  while (CountRasterizerThreads() < expected && limit.Waiting("the rasterizer threads"))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return CountRasterizerThreads();
}

}  // namespace CorvaneTest
