// The shader cache file "shadercache.bin": compiled permutations of every
// shader with their GLSL translations, saved at shut-down and loaded at
// start-up. Little-endian:
//   header   u32 magic 0xABCDEF01, u32 renderer id, u32 format tag "CSC2"
//   record   u32 size of the rest of the record, u32 name length (1..511), name,
//            then table entries up to the record's end:
//   entry    u16 slot (shader model | quality << 8), u32 size, permutations:
//   perm.    u32 length of the rest, u64 checksum of what follows it,
//            u16 elements, u16 pass flags, u32 0, u64 defines,
//            u32 compiler version, u64 source hash, u64 driver identity,
//            u32 code size, code (SPIR-V), translation (to the end)
// The file comes from the disk, so the reader trusts nothing: any record that
// does not add up makes the whole file ignored; a permutation whose checksum
// does not match is marked damaged and compiles again. Whoever can write the
// file can also replace the program, so intact entries of the same compiler,
// driver and source are taken as the program wrote them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/render/DataBlock.h"
#include "engine/render/ShaderKey.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Corvane::DX9 {

constexpr uint32_t SHADER_CACHE_MAGIC = 0xABCDEF01u;
constexpr uint32_t SHADER_CACHE_FORMAT = 0x32435343u;  // "CSC2"
constexpr uint32_t SHADER_CACHE_MAX_NAME = 511;
// Bytes of a permutation after its length field and before its code.
constexpr uint32_t SHADER_CACHE_PERMUTATION_HEADER = 48;

// One permutation read from a cache file; code and translation point into the file's bytes.
struct ShaderCacheEntry {
  std::string sShader;
  ShaderVariantSlot slot;
  ShaderKey key;
  uint32_t uCompilerVersion = 0;
  uint64_t uSourceHash = 0;
  uint64_t uDriverIdentity = 0;
  const uint8_t* pCode = nullptr;
  uint32_t uCodeSize = 0;
  const uint8_t* pTranslation = nullptr;
  uint32_t uTranslationSize = 0;
  bool bIntact = false;  // the checksum matched
};

// Reads a whole cache file. false with the reason when it is not a cache of
// this renderer and format, or when anything in it is out of bounds.
bool ParseShaderCache(const uint8_t* data, size_t size, uint32_t rendererId, std::vector<ShaderCacheEntry>& entries,
                      std::string& error);

void WriteShaderCacheHeader(ByteBuffer& out, uint32_t rendererId);
// Appends one permutation (key, identities of entry; code and translation of shader) with its checksum.
void AppendShaderCachePermutation(ByteBuffer& out, const ShaderCacheEntry& entry,
                                  const Platform::D3DX::PreparedShader& shader);
// Appends one permutation of raw parts (tests write damaged or foreign entries with it).
void AppendShaderCachePermutation(ByteBuffer& out, const ShaderCacheEntry& entry, const uint8_t* code,
                                  uint32_t codeSize, const std::string& translation);
// The checksum of a permutation's bytes.
uint64_t ShaderCacheChecksum(const uint8_t* data, size_t size);
// Appends a record: the name and the table entries already laid out in payload.
void WriteShaderCacheRecord(ByteBuffer& out, const std::string& name, const ByteBuffer& payload);

// The execution model of SPIR-V words (0 vertex, 4 fragment), or -1.
int32_t ShaderCodeStage(const uint32_t* words, size_t count);

}  // namespace Corvane::DX9
