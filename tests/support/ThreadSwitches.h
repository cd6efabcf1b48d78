// The kernel's count of voluntary context switches (each time a thread went
// to sleep and was woken again) for this process's threads of one name, as
// /proc/self/task/<id>/status gives it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

namespace CorvaneTest {

// Thread id -> its voluntary switches so far, for the threads named name.
inline std::map<std::string, uint64_t> VoluntarySwitches(const std::string& name) {
  std::map<std::string, uint64_t> switches;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string taskName;
    if (!std::getline(comm, taskName) || taskName != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      const std::string key = "voluntary_ctxt_switches:";
      if (line.rfind(key, 0) == 0) switches[task.path().filename().string()] = std::stoull(line.substr(key.size()));
    }
  }
  return switches;
}

// The switches between two readings: by the threads alive at the second (a
// thread started between them counts from 0), and one for each thread of the
// first that has ended since (the wake-up it ended on; its count is gone).
inline uint64_t SwitchesBetween(const std::map<std::string, uint64_t>& before,
                                const std::map<std::string, uint64_t>& after) {
  uint64_t total = 0;
  for (const auto& [thread, count] : after) {
    auto earlier = before.find(thread);
    total += count - (earlier == before.end() ? 0 : earlier->second);
  }
  for (const auto& [thread, count] : before) total += after.count(thread) ? 0 : 1;
  return total;
}

}  // namespace CorvaneTest
