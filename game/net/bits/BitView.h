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

  // The low bits (1..32) of value. They gather from the top of a 64-bit
  // word that goes out whole when full; the rest waits for Finish.
  GAME_BITS_INLINE void WriteBits(uint32_t value, uint32_t bits) {
    if (bits - 1u >= 32u) return;
    const uint64_t low = bits == 32 ? value : value & ((1u << bits) - 1u);
    if (bits < m_uFree) {
      m_uFree -= bits;
      m_uAcc |= low << m_uFree;
      return;
    }
    // Fills the word: its last bits, then the rest starts the next one.
    const uint32_t over = bits - m_uFree;
    PutWord(m_uAcc | low >> over);
    m_uFree = 64 - over;
    m_uAcc = over ? low << m_uFree : 0;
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
    const uint32_t used = 64 - (m_uFree & ~7u);  // whole bytes, the padding's zeros included
    if (used == 0) return;
    if (m_pData && !m_bOverflow && m_uCapacity - m_uBytes >= 8) {
      // One store of the word: the bytes after the used ones are zeros inside the capacity.
      const uint64_t big = __builtin_bswap64(m_uAcc);
      std::memcpy(m_pData + m_uBytes, &big, 8);
      m_uBytes += used / 8;
    } else {
      for (uint32_t i = 0; i < used / 8; ++i) PutByte(static_cast<uint8_t>(m_uAcc >> (56 - 8 * i)));
    }
    m_uAcc = 0;
    m_uFree = 64;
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
  // Writes the last bits, zero-padded to a byte; the bytes used, 0 after an
  // overflow. Bytes after the used ones, up to the capacity, may be overwritten.
  size_t Finish() {
    AlignWriteToByteBoundary();
    return m_bOverflow ? 0 : m_uBytes;
  }

  bool Overflowed() const { return m_bOverflow; }
  size_t GetNumberOfBitsUsed() const { return m_uBytes * 8 + (64 - m_uFree); }
  size_t GetNumberOfBytesUsed() const { return m_uBytes + (64 - m_uFree + 7) / 8; }

 private:
  GAME_BITS_INLINE void PutWord(uint64_t word) {
    if (m_pData) {
      if (m_bOverflow || m_uCapacity - m_uBytes < 8) {
        m_bOverflow = true;
        return;
      }
      const uint64_t big = __builtin_bswap64(word);
      std::memcpy(m_pData + m_uBytes, &big, 8);
    }
    m_uBytes += 8;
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
  uint64_t m_uAcc = 0;   // the bits not yet written, from the top
  uint32_t m_uFree = 64;  // the bits still free in it (1..64)
  bool m_bOverflow = false;
};

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : BitReader(data, size, size) {}
  // A view whose buffer may be read (not used) readable bytes from data on, at
  // least size: reads load eight bytes at a time up to the end.
  BitReader(const uint8_t* data, size_t size, size_t readable)
      : m_pData(data), m_uSizeBits(data ? size * 8 : 0), m_uReadable(data ? (readable > size ? readable : size) : 0) {
    if (data) LoadTail(size);
  }

  // False, with nothing read, when fewer than bits remain.
  GAME_BITS_INLINE bool ReadBits(uint32_t bits, uint32_t* value) {
    if (bits - 1u >= 32u || GetNumberOfUnreadBits() < bits) return false;
    if (m_uWindowBits < bits) Refill();
    if (value) *value = static_cast<uint32_t>(m_uWindow >> (64 - bits));
    m_uWindow <<= bits;
    m_uWindowBits -= bits;
    m_uReadBits += bits;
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
    if (size && bytes) std::memcpy(bytes, m_pData + aligned / 8, size);
    Seek(aligned + size * 8);
    return true;
  }
  // The next size aligned bytes in place, or null with nothing read.
  const uint8_t* ViewAlignedBytes(size_t size) {
    const size_t aligned = (m_uReadBits + 7) / 8 * 8;
    if (aligned > m_uSizeBits || (m_uSizeBits - aligned) / 8 < size) return nullptr;
    const uint8_t* at = m_pData + aligned / 8;
    Seek(aligned + size * 8);
    return at;
  }
  void SetReadOffset(size_t bits) { Seek(bits < m_uSizeBits ? bits : m_uSizeBits); }

  size_t GetNumberOfUnreadBits() const { return m_uSizeBits - m_uReadBits; }
  size_t GetReadOffset() const { return m_uReadBits; }

 private:
  // The window: the next 64 bits from the read offset (zeros past the end).
  GAME_BITS_INLINE void Refill() {
    const size_t first = m_uReadBits >> 3;
    uint64_t word;
    if (first + 8 <= m_uReadable) {
      std::memcpy(&word, m_pData + first, 8);
      word = __builtin_bswap64(word);
    } else {
      // Within the last eight bytes: the kept word from the first one on.
      word = m_uTail << (8 * (first - m_uTailStart));
    }
    const uint32_t skip = static_cast<uint32_t>(m_uReadBits & 7u);
    m_uWindow = word << skip;
    m_uWindowBits = 64 - skip;
  }
  void Seek(size_t bits) {
    m_uReadBits = bits;
    m_uWindowBits = 0;
  }
  // The last eight bytes (all of fewer) as one big-endian word from the top,
  // zeros after the end.
  void LoadTail(size_t size) {
    if (size >= 8) {
      m_uTailStart = size - 8;
      std::memcpy(&m_uTail, m_pData + m_uTailStart, 8);
      m_uTail = __builtin_bswap64(m_uTail);
    } else if (size >= 4) {
      // Two loads of four that overlap in the middle.
      m_uTail = uint64_t{Big32(m_pData)} << 32 | uint64_t{Big32(m_pData + size - 4)} << (8 * (8 - size));
    } else {
      for (size_t i = 0; i < size; ++i) m_uTail |= uint64_t{m_pData[i]} << (56 - 8 * i);
    }
  }
  static uint32_t Big32(const uint8_t* at) {
    uint32_t word;
    std::memcpy(&word, at, 4);
    return __builtin_bswap32(word);
  }

  const uint8_t* m_pData;
  size_t m_uSizeBits;
  size_t m_uReadable;
  size_t m_uReadBits = 0;
  uint64_t m_uWindow = 0;      // the next bits from the top
  uint32_t m_uWindowBits = 0;  // how many of them are loaded
  uint64_t m_uTail = 0;
  size_t m_uTailStart = 0;
};

}  // namespace GameBits
