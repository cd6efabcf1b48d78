// A stream of bits for the game's messages: values are written with their
// most significant bit first, n bits right-aligned, and read back in the same
// order; multi-byte values go out in network byte order. A read past the end
// fails and leaves the read position where it was.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/foundation/ServiceSlot.h"

class BitStream {
 public:
  BitStream() = default;
  // A stream to read the bytes of a received message (copied).
  BitStream(const uint8_t* data, size_t size);

  // The low bits (1..32) of value.
  void WriteBits(uint32_t value, uint32_t bits);
  void WriteU8(uint8_t value) { WriteBits(value, 8); }
  void WriteU16(uint16_t value) { WriteBits(value, 16); }
  void WriteU32(uint32_t value) { WriteBits(value, 32); }
  void WriteU64(uint64_t value) {
    WriteU32(static_cast<uint32_t>(value >> 32));
    WriteU32(static_cast<uint32_t>(value));
  }
  // The IEEE 754 single-precision pattern as a u32.
  void WriteF32(float value);
  void WriteBit(bool value) { WriteBits(value ? 1u : 0u, 1); }
  // Zero bits up to the next byte boundary, then the bytes.
  void AlignWriteToByteBoundary();
  void WriteAlignedBytes(const uint8_t* bytes, size_t size);

  // False, with nothing read, when fewer than bits remain.
  bool ReadBits(uint32_t bits, uint32_t* value);
  bool ReadU8(uint8_t* value);
  bool ReadU16(uint16_t* value);
  bool ReadU32(uint32_t* value);
  bool ReadU64(uint64_t* value);
  bool ReadF32(float* value);
  bool ReadBit(bool* value);
  // Skips to the next byte boundary; then size bytes, or false with nothing read.
  void AlignReadToByteBoundary();
  bool ReadAlignedBytes(uint8_t* bytes, size_t size);
  bool IgnoreBits(size_t bits);
  void ResetReadPointer() { m_uReadBits = 0; }

  size_t GetNumberOfBitsUsed() const { return m_uWriteBits; }
  size_t GetNumberOfBytesUsed() const { return (m_uWriteBits + 7) / 8; }
  size_t GetNumberOfUnreadBits() const { return m_uWriteBits - m_uReadBits; }
  size_t GetReadOffset() const { return m_uReadBits; }
  const std::vector<uint8_t>& GetData() const { return m_aData; }

 private:
  std::vector<uint8_t> m_aData;
  size_t m_uWriteBits = 0;
  size_t m_uReadBits = 0;
};

// value in [min, max] packed into bits (1..32): f = (value - min) / (max - min)
// clamped to [0, 1] (0 for a value that is not a number), q = trunc(f x (2^bits
// - 1) + 0.5). Up to 8 bits q goes as it is; from 9 to 16 bits as its low
// byte, then the low bits - 8 bits of its high byte (its little-endian memory).
void WriteQuantizedFloat(float value, float min, float max, uint32_t bits, BitStream& stream);
// min + q / (2^bits - 1) x (max - min); q is 0 when the read fails.
float ReadQuantizedFloat(float min, float max, uint32_t bits, BitStream& stream);
// The same, telling whether the bits were there.
bool ReadQuantizedFloat(float min, float max, uint32_t bits, BitStream& stream, float* value);

// Sends whole messages to the other peers: the id byte, then the stream,
// reliable and ordered. The networking installs it; without it nothing goes out.
class IBitStreamSender {
 public:
  virtual ~IBitStreamSender() = default;
  virtual void SendBitStream(uint8_t messageId, const BitStream& stream) = 0;
};

inline IBitStreamSender* GetBitStreamSender() { return Corvane::ServiceSlot<IBitStreamSender>::Get(); }
