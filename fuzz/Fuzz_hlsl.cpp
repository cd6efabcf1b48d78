// HLSL text through the compile layer's own work around the compiler: the
// #line map, the register rewrite and the reading of compiler messages
// against the map. The input is the text, then optionally "\n#LOG#\n" and a
// compiler log. The system's glslang itself is left out (it crashes on some
// malformed HLSL); configure with CORVANE_FUZZ_GLSLANG=ON to compile every
// input too.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/d3dx/ShaderCompiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char kSeparator[] = "\n#LOG#\n";
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find(kSeparator);
  std::string text = input.substr(0, cut);
  const std::string log = cut == std::string::npos ? std::string() : input.substr(cut + sizeof(kSeparator) - 1);
  std::string messages;
  Platform::D3DX::PrepareSourceText(text, log.c_str(), messages);
#ifdef CORVANE_FUZZ_GLSLANG
  const std::string source = input.substr(0, cut);
  std::vector<uint32_t> code;
  for (const char* profile : {"vs_3_0", "ps_3_0"})
    Platform::D3DX::CompileShader(source.c_str(), source.size(), nullptr, "main", profile, code, messages);
#endif
  return 0;
}
