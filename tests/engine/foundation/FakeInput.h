// A key-state source filed as "Input" whose table the test fills by hand.
#pragma once
#include "engine/foundation/InputSources.h"
#include "engine/foundation/PluginNode.h"

namespace CorvaneTest {

class FakeInput : public Corvane::PluginNode, public Corvane::IKeyStateSource {
  CV_CLASS(FakeInput, Corvane::PluginNode)
  CV_TYPE_NAME("Input")
  CV_SINGLETON()

 public:
  const uint8_t* GetKeyStates() const override { return m_aKeys; }
  uint8_t m_aKeys[256] = {};
};

}  // namespace CorvaneTest
