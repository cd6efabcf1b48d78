// A fresh plug-in tree per test, and the debugger output captured.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "platform/os/Os.h"

namespace CorvaneTest {

// Collects what goes to the debugger output while it lives.
class DebugOutputCapture {
 public:
  DebugOutputCapture() { Platform::SetDebugOutputHook(&Hook, this); }
  ~DebugOutputCapture() { Platform::SetDebugOutputHook(nullptr, nullptr); }
  const std::string& Text() const { return m_sText; }
  int Count(const std::string& needle) const {
    int n = 0;
    for (size_t at = m_sText.find(needle); at != std::string::npos; at = m_sText.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  static void Hook(const char* text, void* user) { static_cast<DebugOutputCapture*>(user)->m_sText += text; }
  std::string m_sText;
};

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::ResetTypeRegistry();
    m_pRoot = new Corvane::Plugins();
  }
  void TearDown() override {
    if (m_pRoot) DestroyTree();
  }
  void DestroyTree() {
    m_pRoot->Delete();
    m_pRoot = nullptr;
  }
  Corvane::Plugins* m_pRoot = nullptr;
};

}  // namespace CorvaneTest
