// Reads arbitrary bytes as a shader cache file and puts every entry it accepts
// through the checks the shader manager runs before code reaches the device.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/render/dx9/ShaderCacheDX.h"
#include "platform/d3dx/ShaderCompiler.h"

uint32_t g_uSink = 0;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<Corvane::DX9::ShaderCacheEntry> entries;
  std::string error;
  if (!Corvane::DX9::ParseShaderCache(data, size, 0, entries, error)) {
    if (!entries.empty()) __builtin_trap();  // a refused file hands out nothing
    return 0;
  }
  for (const Corvane::DX9::ShaderCacheEntry& entry : entries) {
    if (entry.pCode < data || entry.pCode + entry.uCodeSize > data + size) __builtin_trap();
    if (entry.uCodeSize % 4 != 0 || entry.sShader.empty() || !entry.slot.IsValid()) __builtin_trap();
    std::vector<uint32_t> words(entry.uCodeSize / 4);
    std::memcpy(words.data(), entry.pCode, entry.uCodeSize);
    std::string invalid;
    if (Platform::D3DX::ValidateByteCode(words.data(), words.size(), invalid))
      g_uSink += static_cast<uint32_t>(Corvane::DX9::ShaderCodeStage(words.data(), words.size()));
  }
  return 0;
}
