/*
 * Unpacks the Lua text embedded through PreludeBlock.inc into a string, or hands out the packed
 * bytes with their size.
 */
#include "engine/script/ScriptPrelude.h"

#include <cstdlib>
#include <cstring>

#include "PreludeBlock.inc"
#include "engine/resources/filesystem/Compression.h"

namespace Corvane {

const unsigned char* GetScriptPreludeBlock(size_t& size) {
  size = sizeof(s_aPreludeBlock);
  return s_aPreludeBlock;
}

bool GetScriptPrelude(std::string& text) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  if (!UncompressBlock(s_aPreludeBlock, sizeof(s_aPreludeBlock), &data, &size) || !data) return false;
  // The block's text ends with a zero byte.
  text.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  // The string holds its own copy by now, so the decoder's buffer is released here.
  std::free(data);
  return true;
}

}  // namespace Corvane
