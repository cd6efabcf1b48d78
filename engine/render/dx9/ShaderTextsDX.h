// The built-in shader texts, packed into "PCMP" blocks at build time from
// engine/render/dx9/shaders: the common header put in front of every shader
// text, the basic and Blinn shaders and the GPU particle clouds.
#pragma once
#include <string>

namespace Corvane::DX9 {

enum BuiltinShaderText : int {
  SHADER_TEXT_COMMON = 0,
  SHADER_TEXT_BASIC = 1,
  SHADER_TEXT_BLINN = 2,
  SHADER_TEXT_SHADER_PARTICLE = 3,
};

// Unpacks one text; false when its block does not unpack.
bool GetBuiltinShaderText(BuiltinShaderText which, std::string& text);

}  // namespace Corvane::DX9
