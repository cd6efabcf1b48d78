// Bit writing into a caller's fixed buffer and bit reading from a view of
// received bytes, in the layout of BitStream: values most significant bit
// first, n bits right-aligned, multi-byte values in network byte order. Neither
// allocates. A write that does not fit marks the writer overflowed and writes
// nothing more; a read past the end fails and leaves the position where it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace GameBits {

// The per-field calls are few instructions each: keep them in their callers.
#define GAME_BITS_INLINE [[gnu::always_inline]] inline

class BitWriter {
 public:
  // A writer without a buffer only counts the bits.
  BitWriter() = default;
  BitWriter(uint8_t* data, size_t capacity) : m_pData(data), m_uCapacity(capacity) {}

  // The low bits (1..32) of value. Whole bytes go out four at a time as the
  // accumulator fills; the last few wait for the next write or Finish.
  GAME_BITS_INLINE void WriteBits(uint32_t value, uint32_t bits) {
    if (bits - 1u >= 32u) return;
    const uint64_t low = bits == 32 ? value : value & ((1u << bits) - 1u);
    m_uAcc = m_uAcc << bits | low;
    m_uAccBits += bits;
    if (m_uAccBits >= 32) {
      m_uAccBits -= 32;
      PutWord(static_cast<uint32_t>(m_uAcc >> m_uAccBits));
      m_uAcc &= (uint64_t{1} << m_uAccBits) - 1u;
    }
  }
  GAME_BITS_INLINE void WriteU8(uint8_t value) { WriteBits(value, 8); }
  GAME_BITS_INLINE void WriteU16(uint16_t value) { WriteBits(value, 16); }
  GAME_BITS_INLINE void WriteU32(uint32_t value) { WriteBits(value, 32); }
  GAME_BITS_INLINE void WriteU64(uint64_t value) {
    WriteU32(static_cast<uint32_t>(value >> 32));
    WriteU32(static_cast<uint32_t>(value));
  }
  GAME_BITS_INLINE void WriteF32(float value) {
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    WriteU32(bits);
  }
  GAME_BITS_INLINE void WriteBit(bool value) { WriteBits(value ? 1u : 0u, 1); }
  // Zero bits up to the next byte boundary; the whole bytes waiting go out.
  void AlignWriteToByteBoundary() {
    if (m_uAccBits & 7u) WriteBits(0, 8 - (m_uAccBits & 7u));
    while (m_uAccBits >= 8) {
      m_uAccBits -= 8;
      PutByte(static_cast<uint8_t>(m_uAcc >> m_uAccBits));
    }
    m_uAcc = 0;
  }
  // Zero bits up to the next byte boundary, then the bytes.
  void WriteAlignedBytes(const uint8_t* bytes, size_t size) {
    AlignWriteToByteBoundary();
    if (!bytes || !size) return;
    if (m_pData) {
      if (m_bOverflow || size > m_uCapacity - m_uBytes) {
        m_bOverflow = true;
        return;
      }
      std::memcpy(m_pData + m_uBytes, bytes, size);
    }
    m_uBytes += size;
  }
  // Writes the last bits, zero-padded to a byte; the bytes used, 0 after an overflow.
  size_t Finish() {
    AlignWriteToByteBoundary();
    return m_bOverflow ? 0 : m_uBytes;
  }

  bool Overflowed() const { return m_bOverflow; }
  size_t GetNumberOfBitsUsed() const { return m_uBytes * 8 + m_uAccBits; }
  size_t GetNumberOfBytesUsed() const { return m_uBytes + (m_uAccBits + 7) / 8; }

 private:
  GAME_BITS_INLINE void PutWord(uint32_t word) {
    if (m_pData) {
      if (m_bOverflow || m_uCapacity - m_uBytes < 4) {
        m_bOverflow = true;
        return;
      }
      const uint32_t big = __builtin_bswap32(word);
      std::memcpy(m_pData + m_uBytes, &big, 4);
    }
    m_uBytes += 4;
  }
  void PutByte(uint8_t byte) {
    if (m_pData) {
      if (m_bOverflow || m_uBytes >= m_uCapacity) {
        m_bOverflow = true;
        return;
      }
      m_pData[m_uBytes] = byte;
    }
    ++m_uBytes;
  }

  uint8_t* m_pData = nullptr;
  size_t m_uCapacity = 0;
  size_t m_uBytes = 0;   // whole bytes written
  uint64_t m_uAcc = 0;   // the bits not yet written, fewer than 32
  uint32_t m_uAccBits = 0;
  bool m_bOverflow = false;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size)
      : m_pData(data), m_uSizeBits(data ? size * 8 : 0), m_uReadable(data ? size : 0) {}
  // A view whose buffer may be read (not used) readable bytes from data on, at
  // least size: reads load eight bytes at a time up to the end.
  BitReader(const uint8_t* data, size_t size, size_t readable)
      : m_pData(data), m_uSizeBits(data ? size * 8 : 0), m_uReadable(data ? readable : 0) {}

  // False, with nothing read, when fewer than bits remain.
  GAME_BITS_INLINE bool ReadBits(uint32_t bits, uint32_t* value) {
    if (bits - 1u >= 32u || GetNumberOfUnreadBits() < bits) return false;
    const size_t first = m_uReadBits >> 3;
    const uint32_t skip = static_cast<uint32_t>(m_uReadBits & 7u);
    uint64_t word = 0;
    if (first + 8 <= m_uReadable) {
      // Eight bytes from the first one, big-endian.
      std::memcpy(&word, m_pData + first, 8);
      word = __builtin_bswap64(word);
    } else {
      // Near the end: the bytes the bits span, from the top.
      const size_t last = (m_uReadBits + bits - 1) >> 3;
      for (size_t i = first; i <= last; ++i) word = word << 8 | m_pData[i];
      word <<= 8 * (7 - (last - first));
    }
    m_uReadBits += bits;
    if (value) *value = static_cast<uint32_t>(word << skip >> (64 - bits));
    return true;
  }
  GAME_BITS_INLINE bool ReadU8(uint8_t* value) {
    uint32_t bits = 0;
    if (!ReadBits(8, &bits)) return false;
    if (value) *value = static_cast<uint8_t>(bits);
    return true;
  }
  GAME_BITS_INLINE bool ReadU16(uint16_t* value) {
    uint32_t bits = 0;
    if (!ReadBits(16, &bits)) return false;
    if (value) *value = static_cast<uint16_t>(bits);
    return true;
  }
  GAME_BITS_INLINE bool ReadU32(uint32_t* value) { return ReadBits(32, value); }
  GAME_BITS_INLINE bool ReadU64(uint64_t* value) {
    if (GetNumberOfUnreadBits() < 64) return false;
    uint32_t high = 0, low = 0;
    ReadU32(&high);
    ReadU32(&low);
    if (value) *value = static_cast<uint64_t>(high) << 32 | low;
    return true;
  }
  GAME_BITS_INLINE bool ReadF32(float* value) {
    uint32_t bits = 0;
    if (!ReadU32(&bits)) return false;
    if (value) std::memcpy(value, &bits, sizeof bits);
    return true;
  }
  GAME_BITS_INLINE bool ReadBit(bool* value) {
    uint32_t bit = 0;
    if (!ReadBits(1, &bit)) return false;
    if (value) *value = bit != 0;
    return true;
  }
  // Skips to the next byte boundary; then size bytes, or false with nothing read.
  bool ReadAlignedBytes(uint8_t* bytes, size_t size) {
    const size_t aligned = (m_uReadBits + 7) / 8 * 8;
    if (aligned > m_uSizeBits || (m_uSizeBits - aligned) / 8 < size) return false;
    m_uReadBits = aligned;
    if (size && bytes) std::memcpy(bytes, m_pData + m_uReadBits / 8, size);
    m_uReadBits += size * 8;
    return true;
  }
  // The next size aligned bytes in place, or null with nothing read.
  const uint8_t* ViewAlignedBytes(size_t size) {
    const size_t aligned = (m_uReadBits + 7) / 8 * 8;
    if (aligned > m_uSizeBits || (m_uSizeBits - aligned) / 8 < size) return nullptr;
    const uint8_t* at = m_pData + aligned / 8;
    m_uReadBits = aligned + size * 8;
    return at;
  }
  void SetReadOffset(size_t bits) { m_uReadBits = bits < m_uSizeBits ? bits : m_uSizeBits; }

  size_t GetNumberOfUnreadBits() const { return m_uSizeBits - m_uReadBits; }
  size_t GetReadOffset() const { return m_uReadBits; }

 private:
  const uint8_t* m_pData;
  size_t m_uSizeBits;
  size_t m_uReadable;
  size_t m_uReadBits = 0;
};

}  // namespace GameBits
