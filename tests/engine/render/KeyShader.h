// A shader that remembers the keys it is bound with and the permutations asked of it.
#pragma once
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "engine/render/Shader.h"

namespace CorvaneTest {

class KeyShader : public Corvane::Shader {
  CV_CLASS(KeyShader, Corvane::Shader)
  CV_MASTER(KeyShader)

 public:
  bool Bind(const Corvane::ShaderKey& key, const char* const*) override {
    m_aBound.push_back(key.defines);
    return m_bBinds;
  }
  bool RequestVariant(const Corvane::ShaderKey& key, const char* const*,
                      const Corvane::ShaderVariantSlot* slot) override {
    return m_Requested.insert({key.vertexElements, key.passFlags, key.defines, slot ? slot->Packed() : 0}).second;
  }
  uint64_t Last() const { return m_aBound.empty() ? ~uint64_t(0) : m_aBound.back(); }

  std::vector<uint64_t> m_aBound;
  // (vertex elements, pass flags, defines, packed variant slot)
  std::set<std::tuple<uint16_t, uint16_t, uint64_t, uint16_t>> m_Requested;
  bool m_bBinds = true;
};

}  // namespace CorvaneTest
