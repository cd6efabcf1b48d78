// Edits of glslang's SPIR-V that map Direct3D 9 register files and outputs.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace Platform::D3DX {

// Byte offset in glslang's "$Global" block where the integer and bool
// registers start after the text rewrite (iN -> c(256+N), bN -> c(272+N)).
constexpr uint32_t INT_BOOL_BASE_OFFSET = 256 * 16;

// Moves the members of the uniform block at or beyond INT_BOOL_BASE_OFFSET into
// a second block (offsets made relative to it, sorted by offset), so the float
// registers and the integer/bool registers become separate blocks. Float
// constants named in unplaced (declared without a register) are first moved to
// the lowest free registers below floatRegisters. Refuses integer constants in
// float registers, float constants beyond them and overlapping integer/bool
// registers; error names the constant.
bool SplitRegisterBlock(std::vector<uint32_t>& words, const std::set<std::string>& unplaced,
                        uint32_t floatRegisters, std::string& error);

// In a vertex shader, turns a float4 output with the semantic POSITION into
// the built-in position (glslang leaves it an ordinary output unless it is an
// out parameter). Does nothing when the shader already writes SV_Position.
void MapPositionOutput(std::vector<uint32_t>& words);

// Makes every float, float2 and float3 varying (vertex-shader outputs, pixel-
// shader inputs) a float4, so the stages link whatever widths each declares,
// as Direct3D 9 registers do. Stores fill the missing components with
// (0, 0, 0, 1); loads take the leading components.
void WidenVaryings(std::vector<uint32_t>& words);

}  // namespace Platform::D3DX
