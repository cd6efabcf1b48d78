/*
 * Turns a byte buffer holding a shader cache into a list of permutations and lays out the same
 * format for writing. Parsing narrows step by step: a bounded reader over the file hands out one
 * over a record, then a table, then a permutation, so each level can only consume its own bytes.
 * Writing runs inside out, because every length and checksum precedes the bytes it covers. Parsed
 * entries hold pointers into the input, so that buffer must outlive them. Field order in the
 * parser and the permutation writer must change together.
 */
#include "engine/render/dx9/ShaderCacheDX.h"

#include <cstring>
#include <string>

namespace Corvane::DX9 {

namespace {

// Bounded cursor over borrowed bytes. The position never passes the size, so the subtraction in
// Left() can't wrap, and comparing a request with Left() avoids an overflowing position + size.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_pData(data), m_uSize(size) {}
  size_t Left() const { return m_uSize - m_uAt; }
  size_t Position() const { return m_uAt; }
  template <class T>
  bool Get(T& value) {
    if (Left() < sizeof(T)) return false;
    // Copied rather than cast because fields follow each other without padding and may be
    // unaligned.
    std::memcpy(&value, m_pData + m_uAt, sizeof(T));
    m_uAt += sizeof(T);
    return true;
  }
  const uint8_t* Take(size_t size) {
    if (Left() < size) return nullptr;
    const uint8_t* at = m_pData + m_uAt;
    m_uAt += size;
    return at;
  }

 private:
  const uint8_t* m_pData;
  size_t m_uSize;
  size_t m_uAt = 0;
};

bool Fail(std::string& error, const char* what, size_t at) {
  error = std::string(what) + " at byte " + std::to_string(at);
  return false;
}

}  // namespace

bool ParseShaderCache(const uint8_t* data, size_t size, uint32_t rendererId, std::vector<ShaderCacheEntry>& entries,
                      std::string& error) {
  // Results are collected in a local list and swapped in at the end, so every failure leaves
  // entries empty.
  entries.clear();
  if (!data && size > 0) return Fail(error, "no data", 0);
  Reader file(data, size);
  uint32_t magic = 0, id = 0, format = 0;
  if (!file.Get(magic) || !file.Get(id) || !file.Get(format)) return Fail(error, "truncated header", 0);
  if (magic != SHADER_CACHE_MAGIC || format != SHADER_CACHE_FORMAT) return Fail(error, "not a shader cache", 0);
  // Tested after magic and format, so the id reported comes from a file already recognised as this
  // format.
  if (id != rendererId) {
    error = "written by renderer " + std::to_string(id);
    return false;
  }
  std::vector<ShaderCacheEntry> read;
  while (file.Left() > 0) {
    const size_t recordAt = file.Position();
    uint32_t recordSize = 0, nameLength = 0;
    if (!file.Get(recordSize) || recordSize > file.Left()) return Fail(error, "truncated record", recordAt);
    Reader record(file.Take(recordSize), recordSize);
    // A record size below 4 also ends here, since the name length can't be read.
    if (!record.Get(nameLength) || nameLength == 0 || nameLength > SHADER_CACHE_MAX_NAME)
      return Fail(error, "bad name length", recordAt);
    const uint8_t* name = record.Take(nameLength);
    if (!name) return Fail(error, "truncated name", recordAt);
    ShaderCacheEntry entry;
    entry.sShader.assign(reinterpret_cast<const char*>(name), nameLength);
    // The assign above takes an explicit length, so embedded zeros survive to be found here.
    if (entry.sShader.find('\0') != std::string::npos) return Fail(error, "bad name", recordAt);
    while (record.Left() > 0) {
      uint16_t slot = 0;
      uint32_t tableSize = 0;
      if (!record.Get(slot) || !record.Get(tableSize) || tableSize > record.Left())
        return Fail(error, "truncated table", recordAt);
      // Set once per table; the permutations below inherit the slot and name and overwrite every
      // other field of entry.
      entry.slot = ShaderVariantSlot::FromPacked(slot);
      if (!entry.slot.IsValid()) return Fail(error, "bad slot", recordAt);
      Reader table(record.Take(tableSize), tableSize);
      while (table.Left() > 0) {
        uint32_t length = 0, reserved = 0;
        uint64_t checksum = 0;
        // The minimum of 48 covers the checksum (8) and the fixed fields (40), which is why the
        // Get results below go unchecked.
        if (!table.Get(length) || length < SHADER_CACHE_PERMUTATION_HEADER || length > table.Left())
          return Fail(error, "bad permutation", recordAt);
        Reader permutation(table.Take(length), length);
        permutation.Get(checksum);
        // Taking zero bytes yields the current position without moving: the start of the
        // checksummed range.
        const uint8_t* checked = permutation.Take(0);
        permutation.Get(entry.key.vertexElements);
        permutation.Get(entry.key.passFlags);
        permutation.Get(reserved);
        permutation.Get(entry.key.defines);
        permutation.Get(entry.uCompilerVersion);
        permutation.Get(entry.uSourceHash);
        permutation.Get(entry.uDriverIdentity);
        permutation.Get(entry.uCodeSize);
        if (entry.uCodeSize % 4 != 0 || entry.uCodeSize > permutation.Left())
          return Fail(error, "bad permutation", recordAt);
        entry.pCode = permutation.Take(entry.uCodeSize);
        // The translation has no length of its own and gets what remains: length 78 less 48 fixed
        // bytes and 20 of code leaves 10.
        entry.uTranslationSize = static_cast<uint32_t>(permutation.Left());
        entry.pTranslation = permutation.Take(entry.uTranslationSize);
        // A mismatch only marks the entry, whereas bad sizes reject the whole file. The checksum's
        // own 8 bytes are excluded.
        entry.bIntact = ShaderCacheChecksum(checked, length - 8) == checksum;
        if (entry.uCodeSize > 0) read.push_back(entry);
      }
    }
  }
  entries.swap(read);
  return true;
}

void WriteShaderCacheHeader(ByteBuffer& out, uint32_t rendererId) {
  out.AppendValue<uint32_t>(SHADER_CACHE_MAGIC);
  out.AppendValue<uint32_t>(rendererId);
  out.AppendValue<uint32_t>(SHADER_CACHE_FORMAT);
}

uint64_t ShaderCacheChecksum(const uint8_t* data, size_t size) {
  // Eight bytes a step, each mixed in with multiplies and rotations, then a
  // final avalanche: fast enough for the warm start, and any flipped bit shows.
  constexpr uint64_t kMulA = 0x87c37b91114253d5ull, kMulB = 0x4cf5ad432745937full;
  auto rotate = [](uint64_t v, int by) { return (v << by) | (v >> (64 - by)); };
  // Mixing in the size separates inputs whose zero-padded tails are equal, such as one differing
  // only by an extra trailing zero byte.
  uint64_t hash = 0x9e3779b97f4a7c15ull ^ (size * kMulB);
  size_t at = 0;
  for (; at + 8 <= size; at += 8) {
    uint64_t word;
    std::memcpy(&word, data + at, 8);
    hash ^= rotate(word * kMulA, 31) * kMulB;
    hash = rotate(hash, 27) * 5 + 0x52dce729;
  }
  uint64_t tail = 0;
  // Copies the 0 to 7 leftover bytes; the rest of tail stays zero.
  std::memcpy(&tail, data + at, size - at);
  hash ^= rotate(tail * kMulA, 31) * kMulB;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  return hash;
}

void AppendShaderCachePermutation(ByteBuffer& out, const ShaderCacheEntry& entry, const uint8_t* code,
                                  uint32_t codeSize, const std::string& translation) {
  // Built separately because its size and checksum must be written ahead of it.
  ByteBuffer body;
  body.AppendValue<uint16_t>(entry.key.vertexElements);
  body.AppendValue<uint16_t>(entry.key.passFlags);
  body.AppendValue<uint32_t>(0);
  body.AppendValue<uint64_t>(entry.key.defines);
  body.AppendValue<uint32_t>(entry.uCompilerVersion);
  body.AppendValue<uint64_t>(entry.uSourceHash);
  body.AppendValue<uint64_t>(entry.uDriverIdentity);
  body.AppendValue<uint32_t>(codeSize);
  body.Append(code, codeSize);
  body.Append(translation.data(), static_cast<uint32_t>(translation.size()));
  // Counts the checksum but not this field: 40 fixed bytes, 20 of code and 10 of translation give
  // 8 + 70 = 78.
  out.AppendValue<uint32_t>(8 + body.GetSize());
  out.AppendValue<uint64_t>(ShaderCacheChecksum(body.GetData(), body.GetSize()));
  out.Append(body.GetData(), body.GetSize());
}

void AppendShaderCachePermutation(ByteBuffer& out, const ShaderCacheEntry& entry,
                                  const Platform::D3DX::PreparedShader& shader) {
  std::string translation;
  Platform::D3DX::WriteTranslation(shader.Translation(), translation);
  AppendShaderCachePermutation(out, entry, reinterpret_cast<const uint8_t*>(shader.Code().data()),
                               static_cast<uint32_t>(shader.Code().size() * 4), translation);
}

void WriteShaderCacheRecord(ByteBuffer& out, const std::string& name, const ByteBuffer& payload) {
  // The 4 is the name length field; a 5-byte name with a 100-byte payload gives 109.
  out.AppendValue<uint32_t>(static_cast<uint32_t>(4 + name.size() + payload.GetSize()));
  out.AppendValue<uint32_t>(static_cast<uint32_t>(name.size()));
  out.Append(name.data(), static_cast<uint32_t>(name.size()));
  out.Append(payload.GetData(), payload.GetSize());
}

int32_t ShaderCodeStage(const uint32_t* words, size_t count) {
  // Instructions start after the five header words: word count in the high half, opcode in the low.
  for (size_t at = 5; at < count;) {
    const uint32_t wordCount = words[at] >> 16;
    const uint32_t opcode = words[at] & 0xFFFF;
    // A zero word count would never advance the loop, and one past the end would read outside the
    // array.
    if (wordCount == 0 || at + wordCount > count) return -1;
    // For example, 0x0005000F is five words with opcode 15. The first match decides.
    if (opcode == 15 && wordCount >= 2) return static_cast<int32_t>(words[at + 1]);  // OpEntryPoint
    at += wordCount;
  }
  return -1;
}

}  // namespace Corvane::DX9
