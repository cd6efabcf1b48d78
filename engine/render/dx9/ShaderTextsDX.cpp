/*
 * Picks the packed block for a built-in text, unpacks it and copies the result into the caller's
 * string, which stays untouched on failure.
 */
#include "engine/render/dx9/ShaderTextsDX.h"

#include <cstdlib>
#include <cstring>

#include "BasicShaderBlock.inc"
#include "BlinnShaderBlock.inc"
#include "CommonShaderBlock.inc"
#include "ShaderParticleShaderBlock.inc"
#include "engine/resources/filesystem/Compression.h"

namespace Corvane::DX9 {

bool GetBuiltinShaderText(BuiltinShaderText which, std::string& text) {
  const unsigned char* block = nullptr;
  size_t size = 0;
  switch (which) {
    case SHADER_TEXT_COMMON:
      block = s_aCommonShaderBlock;
      // This has to see the array itself; through a pointer, sizeof would give the pointer's size.
      size = sizeof(s_aCommonShaderBlock);
      break;
    case SHADER_TEXT_BASIC:
      block = s_aBasicShaderBlock;
      size = sizeof(s_aBasicShaderBlock);
      break;
    case SHADER_TEXT_BLINN:
      block = s_aBlinnShaderBlock;
      size = sizeof(s_aBlinnShaderBlock);
      break;
    case SHADER_TEXT_SHADER_PARTICLE:
      block = s_aShaderParticleShaderBlock;
      size = sizeof(s_aShaderParticleShaderBlock);
      break;
    default:
      return false;
  }
  uint8_t* data = nullptr;
  uint32_t unpacked = 0;
  if (!UncompressBlock(block, size, &data, &unpacked) || !data) return false;
  // Stops at the first zero byte or at the unpacked size, so the text may come with or without a
  // terminator.
  text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), unpacked));
  // The unpacked buffer belongs to this function once the call succeeds; the string has its own
  // copy.
  std::free(data);
  return true;
}

}  // namespace Corvane::DX9
