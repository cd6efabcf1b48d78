// Seeds for the shader cache reader: a real cache of the built-in basic
// shaders, compiled from their texts and written with the engine's writer,
// plus its header alone.
//   fuzz_make_shader_cache_seeds <shader text folder> <corpus folder>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/render/dx9/ShaderCacheDX.h"
#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace {

// Compiles one joined shader text twice, as a vertex and as a pixel shader, and wraps each result
// in a record of a cache file built in memory. The buffer named file only grows: the header goes
// in first and is saved alone, then each stage appends its record, and the whole is saved as
// basic. A failed compile prints the compiler's messages and ends the program with 1.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Write(const std::string& path, const Corvane::ByteBuffer& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <shader text folder> <corpus folder>\n", argv[0]);
    return 2;
  }
  // The order matters, as HLSL needs a name declared before its use: Basic can use what Common
  // declares, but not the reverse.
  const std::string text = Read(std::string(argv[1]) + "/Common.hlsl") + Read(std::string(argv[1]) + "/Basic.hlsl");
  const std::string corpus = std::string(argv[2]) + "/shader_cache";
  ::mkdir(argv[2], 0755);
  ::mkdir(corpus.c_str(), 0755);
  Corvane::ByteBuffer file;
  Corvane::DX9::WriteShaderCacheHeader(file, 0);
  // Saved before the loop, while the buffer holds nothing but the header.
  if (!Write(corpus + "/header", file)) return 1;
  const char* const names[2] = {"internal/basicVS", "internal/basicPS"};
  for (int stage = 0; stage < 2; ++stage) {
    Corvane::ByteBuffer payload, table;
    // The pair of null pointers ends the list, and stage picks the one macro that differs between
    // the two compiles.
    const Platform::D3DX::ShaderMacro macros[] = {{"_SM3", "1"}, {"_HQ", "1"}, {"_DX9", "1"},
                                                  {"INDICES", "BLENDINDICES"}, {"WEIGHTS", "BLENDWEIGHT"},
                                                  {stage ? "_PIXEL_SHADER" : "_VERTEX_SHADER", "1"},
                                                  {"_POSITION", "1"}, {"_COLOR", "1"}, {nullptr, nullptr}};
    std::vector<uint32_t> code;
    std::string messages;
    if (!Platform::D3DX::CompileShader(text.c_str(), text.size(), macros, "main", stage ? "ps_3_0" : "vs_3_0", code,
                                       messages)) {
      std::fprintf(stderr, "%s", messages.c_str());
      return 1;
    }
    // The code is counted in 32-bit words, so its size in bytes is four times that: 50 words add
    // 200 to the header constant.
    table.AppendValue<uint32_t>(Corvane::DX9::SHADER_CACHE_PERMUTATION_HEADER + uint32_t(code.size() * 4));
    table.AppendValue<uint16_t>(stage ? 0 : 0x9);
    table.AppendValue<uint16_t>(0);
    table.AppendValue<uint32_t>(0);
    table.AppendValue<uint64_t>(0);
    table.AppendValue<uint32_t>(Platform::D3DX::GetCompilerVersion());
    table.AppendValue<uint64_t>(0x1234);
    table.Append(code.data(), uint32_t(code.size() * 4));
    // The table has to be complete by now, because its size is written ahead of its bytes.
    payload.AppendValue<uint16_t>(Corvane::ShaderVariantSlot{3, 2}.Packed());
    payload.AppendValue<uint32_t>(table.GetSize());
    payload.Append(table.GetData(), table.GetSize());
    Corvane::DX9::WriteShaderCacheRecord(file, names[stage], payload);
  }
  return Write(corpus + "/basic", file) ? 0 : 1;
}
