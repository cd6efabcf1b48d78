// The tests' data folder in memory: files by name, the names asked for, a
// count of writes and, when wanted, writes refused; files it does not hold may
// be read from a folder on disk, which is never written. Safe to use from
// several threads through its methods; tests set up m_Files directly before
// any runs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"

namespace Corvane::Test {

class MemoryFileAccess : public IFileAccess {
 public:
  bool ReadWholeFile(const char* name, std::string& out) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::string key = name ? name : "";
    m_aAsked.push_back(key);
    auto at = m_Files.find(key);
    if (at != m_Files.end()) {
      out = at->second;
      return true;
    }
    return !m_sFolder.empty() && ReadFromFolder(key, out);
  }
  bool WriteWholeFile(const char* name, const std::string& data) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    ++m_iWrites;
    if (m_bRefuseWrites) return false;
    m_Files[name ? name : ""] = data;
    return true;
  }

  void Put(const std::string& name, const std::string& data) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files[name] = data;
  }
  void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Files[name].assign(bytes.begin(), bytes.end());
  }
  // Bytes written out in the call: Put(name, {0x89, 'P', ...}).
  void Put(const std::string& name, std::initializer_list<uint8_t> bytes) {
    Put(name, std::vector<uint8_t>(bytes));
  }
  bool Get(const std::string& name, std::string& out) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto at = m_Files.find(name);
    if (at == m_Files.end()) return false;
    out = at->second;
    return true;
  }
  void RefuseWrites() { m_bRefuseWrites = true; }
  // Names it does not hold are read from under folder (ending in "/").
  void ReadThrough(const std::string& folder) { m_sFolder = folder; }
  int Writes() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_iWrites;
  }

  std::map<std::string, std::string> m_Files;
  std::vector<std::string> m_aAsked;

 private:
  bool ReadFromFolder(const std::string& name, std::string& out) const {
    FILE* file = std::fopen((m_sFolder + name).c_str(), "rb");
    if (!file) return false;
    char buffer[4096];
    size_t n;
    out.clear();
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
    std::fclose(file);
    return true;
  }

  mutable std::mutex m_Mutex;
  std::string m_sFolder;
  int m_iWrites = 0;
  bool m_bRefuseWrites = false;
};

}  // namespace Corvane::Test
