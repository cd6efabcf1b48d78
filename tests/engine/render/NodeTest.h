// Tests that make plug-in nodes on the stack or with new outside a tree: a
// torn-down tree leaves node bookkeeping off, so it is switched on again.
#pragma once
#include <gtest/gtest.h>

#include "engine/foundation/Plugins.h"

namespace CorvaneTest {

class NodeTest : public ::testing::Test {
 protected:
  void SetUp() override { Corvane::SetLifetimeOperations(true); }
};

}  // namespace CorvaneTest
