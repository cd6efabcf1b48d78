// A fresh plug-in tree per test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "platform/os/Os.h"

namespace CorvaneTest {

using DebugOutputCapture = Corvane::Test::ScopedDebugOutputCapture;

class TreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registry outlives a tree, so it is emptied first: type ids then count from zero again in
    // each test.
    Corvane::ResetTypeRegistry();
    m_pRoot = new Corvane::Plugins();
  }
  void TearDown() override {
    if (m_pRoot) DestroyTree();
  }
  void DestroyTree() {
    m_pRoot->Delete();
    // Null tells TearDown that a test has already destroyed the tree, so it is not deleted twice.
    m_pRoot = nullptr;
  }
  Corvane::Plugins* m_pRoot = nullptr;
};

}  // namespace CorvaneTest
