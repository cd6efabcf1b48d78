// The shader cache file "shadercache.bin": compiled permutations of every
// shader, saved at shut-down and loaded at start-up. Little-endian:
//   header   u32 magic 0xABCDEF01, u32 renderer id, u32 format tag "CSC1"
//   record   u32 size of the rest of the record, u32 name length (1..511), name,
//            then table entries up to the record's end:
//   entry    u16 slot (shader model | quality << 8), u32 size, permutations:
//   perm.    u32 length (28 + code size), u16 elements, u16 pass flags,
//            u32 0, u64 defines, u32 compiler version, u64 source hash, code
// The file comes from the disk, so the reader trusts nothing: any record that
// does not add up makes the whole file ignored.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/DataBlock.h"
#include "engine/render/ShaderKey.h"

namespace Corvane::DX9 {

constexpr uint32_t SHADER_CACHE_MAGIC = 0xABCDEF01u;
constexpr uint32_t SHADER_CACHE_FORMAT = 0x31435343u;  // "CSC1"
constexpr uint32_t SHADER_CACHE_MAX_NAME = 511;
constexpr uint32_t SHADER_CACHE_PERMUTATION_HEADER = 28;

// One permutation read from a cache file; the code points into the file's bytes.
struct ShaderCacheEntry {
  std::string sShader;
  ShaderVariantSlot slot;
  ShaderKey key;
  uint32_t uCompilerVersion = 0;
  uint64_t uSourceHash = 0;
  const uint8_t* pCode = nullptr;
  uint32_t uCodeSize = 0;
};

// Reads a whole cache file. false with the reason when it is not a cache of
// this renderer and format, or when anything in it is out of bounds.
bool ParseShaderCache(const uint8_t* data, size_t size, uint32_t rendererId, std::vector<ShaderCacheEntry>& entries,
                      std::string& error);

void WriteShaderCacheHeader(ByteBuffer& out, uint32_t rendererId);
// Appends a record: the name and the table entries already laid out in payload.
void WriteShaderCacheRecord(ByteBuffer& out, const std::string& name, const ByteBuffer& payload);

// The execution model of SPIR-V words (0 vertex, 4 fragment), or -1.
int32_t ShaderCodeStage(const uint32_t* words, size_t count);

}  // namespace Corvane::DX9
