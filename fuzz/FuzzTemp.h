// Private folders for the targets' files, removed at exit (left behind only
// when a run fails). Most targets write a file or more per input: on a disk
// file system a file rewritten through truncation is written out to the disk
// when it is closed (ext4), which costs more than reading it, so the folders
// go in memory (/dev/shm) where the system has one.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace FuzzTemp {

// Makes "<folder>/<prefix>-XXXXXX" and answers its name (no trailing slash).
inline std::string MakeFolder(const char* prefix) {
  static std::mutex s_Lock;
  static std::vector<std::string>* s_pFolders = nullptr;
  std::error_code error;
  const bool inMemory = std::filesystem::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0;
  std::string name = std::string(inMemory ? "/dev/shm/" : "/tmp/") + prefix + "-XXXXXX";
  if (!::mkdtemp(name.data())) std::abort();
  std::lock_guard<std::mutex> hold(s_Lock);
  if (!s_pFolders) {
    s_pFolders = new std::vector<std::string>();
    std::atexit([] {
      for (const std::string& folder : *s_pFolders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
      }
    });
  }
  s_pFolders->push_back(name);
  return name;
}

}  // namespace FuzzTemp
