// Test helpers that capture what the engine reports: log lines (through a log
// sink), the debugger output (through its hook) and the raw stderr stream, and
// that pin the log threshold for the duration of a test.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/Log.h"
#include "platform/os/Os.h"

namespace Corvane::Test {

struct CapturedLogLine {
  int32_t iLevel;
  std::string sText;
  int32_t iColour;
};

// Installs itself as the log sink and restores the previous sink when it goes.
// Thread-safe: lines may arrive from any thread.
class ScopedLogCapture : public ILogSink {
 public:
  ScopedLogCapture() : m_pPrevious(GetLogSink()) { SetLogSink(this); }
  ~ScopedLogCapture() override { SetLogSink(m_pPrevious); }
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  void Write(int32_t level, const char* text, int32_t colour) override {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_aLines.push_back({level, text ? text : "", colour});
  }

  std::vector<CapturedLogLine> Lines() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_aLines;
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> texts;
    for (const CapturedLogLine& line : m_aLines) texts.push_back(line.sText);
    return texts;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_aLines.size();
  }
  // Lines whose text contains fragment (at the given level, when one is given).
  size_t CountContaining(const std::string& fragment, int32_t level = -1) const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    size_t n = 0;
    for (const CapturedLogLine& line : m_aLines)
      if ((level < 0 || line.iLevel == level) && line.sText.find(fragment) != std::string::npos) ++n;
    return n;
  }
  bool Contains(const std::string& fragment, int32_t level = -1) const { return CountContaining(fragment, level) > 0; }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_aLines.clear();
  }

 private:
  ILogSink* m_pPrevious;
  mutable std::mutex m_Mutex;
  std::vector<CapturedLogLine> m_aLines;
};

// Sets the log threshold and restores the old one when it goes.
class ScopedLogThreshold {
 public:
  explicit ScopedLogThreshold(int32_t threshold) : m_iPrevious(GetLogThreshold()) { SetLogThreshold(threshold); }
  ~ScopedLogThreshold() { SetLogThreshold(m_iPrevious); }
  ScopedLogThreshold(const ScopedLogThreshold&) = delete;
  ScopedLogThreshold& operator=(const ScopedLogThreshold&) = delete;

 private:
  int32_t m_iPrevious;
};

// Collects every Platform::DebugOutput text. The hook has no getter, so the
// output goes back to stderr (no hook) when the capture ends.
class ScopedDebugOutputCapture {
 public:
  ScopedDebugOutputCapture() { Platform::SetDebugOutputHook(&ScopedDebugOutputCapture::Hook, this); }
  ~ScopedDebugOutputCapture() { Platform::SetDebugOutputHook(nullptr, nullptr); }
  ScopedDebugOutputCapture(const ScopedDebugOutputCapture&) = delete;
  ScopedDebugOutputCapture& operator=(const ScopedDebugOutputCapture&) = delete;

  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_aTexts;
  }
  // Everything written, concatenated.
  std::string All() const {
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::string all;
    for (const std::string& t : m_aTexts) all += t;
    return all;
  }
  std::string Text() const { return All(); }
  bool Contains(const std::string& fragment) const { return All().find(fragment) != std::string::npos; }
  // How often the fragment occurs in everything written.
  int Count(const std::string& fragment) const {
    const std::string all = All();
    int n = 0;
    for (size_t at = all.find(fragment); at != std::string::npos; at = all.find(fragment, at + 1)) ++n;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_aTexts.clear();
  }

 private:
  static void Hook(const char* text, void* user) {
    auto* self = static_cast<ScopedDebugOutputCapture*>(user);
    std::lock_guard<std::mutex> lock(self->m_Mutex);
    self->m_aTexts.emplace_back(text ? text : "");
  }

  mutable std::mutex m_Mutex;
  std::vector<std::string> m_aTexts;
};

// Redirects file descriptor 2 into a temporary file; Text() reads what was
// written so far. Restores the old stderr when it goes.
class ScopedStderrCapture {
 public:
  ScopedStderrCapture() {
    std::fflush(stderr);
    m_pFile = std::tmpfile();
    m_iSaved = ::dup(STDERR_FILENO);
    if (m_pFile && m_iSaved >= 0) ::dup2(::fileno(m_pFile), STDERR_FILENO);
  }
  ~ScopedStderrCapture() {
    std::fflush(stderr);
    if (m_iSaved >= 0) {
      ::dup2(m_iSaved, STDERR_FILENO);
      ::close(m_iSaved);
    }
    if (m_pFile) std::fclose(m_pFile);
  }
  ScopedStderrCapture(const ScopedStderrCapture&) = delete;
  ScopedStderrCapture& operator=(const ScopedStderrCapture&) = delete;

  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    if (!m_pFile) return text;
    const int fd = ::fileno(m_pFile);
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
      ssize_t n = ::pread(fd, buffer, sizeof(buffer), offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  std::FILE* m_pFile = nullptr;
  int m_iSaved = -1;
};

}  // namespace Corvane::Test
