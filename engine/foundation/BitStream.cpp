/*
 * Packs values into a byte vector through two cursors counted in bits, one for writing and one for
 * reading. Typed values go through WriteBits and ReadBits, aligned bytes are copied whole, and the
 * quantised floats sit on top. Reads check what is left before they move the read cursor, which
 * must not pass the write cursor because the unread count is an unsigned difference. The stream
 * stores no types, widths or ranges, so a reader must repeat the writer's calls in the same order.
 */
#include "engine/foundation/BitStream.h"

#include <cmath>
#include <cstring>

BitStream::BitStream(const uint8_t* data, size_t size) {
  if (data && size) m_aData.assign(data, data + size);
  m_uWriteBits = m_aData.size() * 8;
}

void BitStream::WriteBits(uint32_t value, uint32_t bits) {
  if (bits == 0 || bits > 32) return;
  // Whole runs of a byte at a time, most significant bits first.
  m_aData.resize((m_uWriteBits + bits + 7) / 8, 0);
  // Each turn fills what is left of the current byte. With 6 bits used, writing 10110 in 5 bits
  // puts 10 in the last two bits of that byte, then 110 at the top of the next one, which becomes
  // 0xC0.
  for (uint32_t left = bits; left > 0;) {
    const uint32_t room = 8 - static_cast<uint32_t>(m_uWriteBits % 8);
    const uint32_t take = left < room ? left : room;
    const uint32_t chunk = value >> (left - take) & ((1u << take) - 1u);
    // OR is enough because resize added the new bytes as zeros and earlier bits in a shared byte
    // must survive.
    m_aData[m_uWriteBits / 8] |= static_cast<uint8_t>(chunk << (room - take));
    m_uWriteBits += take;
    left -= take;
  }
}

bool BitStream::ReadBits(uint32_t bits, uint32_t* value) {
  if (bits == 0 || bits > 32 || GetNumberOfUnreadBits() < bits) return false;
  uint32_t out = 0;
  for (uint32_t left = bits; left > 0;) {
    const uint32_t room = 8 - static_cast<uint32_t>(m_uReadBits % 8);
    const uint32_t take = left < room ? left : room;
    out = out << take | (static_cast<uint32_t>(m_aData[m_uReadBits / 8]) >> (room - take) & ((1u << take) - 1u));
    m_uReadBits += take;
    left -= take;
  }
  if (value) *value = out;
  return true;
}

bool BitStream::ReadU8(uint8_t* value) {
  uint32_t bits = 0;
  if (!ReadBits(8, &bits)) return false;
  if (value) *value = static_cast<uint8_t>(bits);
  return true;
}

bool BitStream::ReadU16(uint16_t* value) {
  uint32_t bits = 0;
  if (!ReadBits(16, &bits)) return false;
  if (value) *value = static_cast<uint16_t>(bits);
  return true;
}

bool BitStream::ReadU32(uint32_t* value) { return ReadBits(32, value); }

bool BitStream::ReadU64(uint64_t* value) {
  // Checked for both halves at once; otherwise a stream with 32 to 63 bits left would lose its
  // high half before the failure.
  if (GetNumberOfUnreadBits() < 64) return false;
  uint32_t high = 0, low = 0;
  ReadU32(&high);
  ReadU32(&low);
  if (value) *value = static_cast<uint64_t>(high) << 32 | low;
  return true;
}

void BitStream::WriteF32(float value) {
  uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  WriteU32(bits);
}

bool BitStream::ReadF32(float* value) {
  uint32_t bits = 0;
  if (!ReadU32(&bits)) return false;
  if (value) std::memcpy(value, &bits, sizeof bits);
  return true;
}

bool BitStream::ReadBit(bool* value) {
  uint32_t bit = 0;
  if (!ReadBits(1, &bit)) return false;
  if (value) *value = bit != 0;
  return true;
}

void BitStream::AlignWriteToByteBoundary() { m_uWriteBits = (m_uWriteBits + 7) / 8 * 8; }

void BitStream::WriteAlignedBytes(const uint8_t* bytes, size_t size) {
  AlignWriteToByteBoundary();
  if (!bytes || !size) return;
  m_aData.insert(m_aData.end(), bytes, bytes + size);
  m_uWriteBits += size * 8;
}

void BitStream::AlignReadToByteBoundary() {
  const size_t aligned = (m_uReadBits + 7) / 8 * 8;
  // The last byte may be partly used: with 12 bits written and 9 read, the boundary at 16 lies
  // past the end, so the cursor stops at 12.
  m_uReadBits = aligned < m_uWriteBits ? aligned : m_uWriteBits;
}

bool BitStream::ReadAlignedBytes(uint8_t* bytes, size_t size) {
  const size_t aligned = (m_uReadBits + 7) / 8 * 8;
  // The first test keeps the subtraction from wrapping round. Dividing the remainder, rather than
  // multiplying size, keeps a huge size from overflowing.
  if (aligned > m_uWriteBits || (m_uWriteBits - aligned) / 8 < size) return false;
  m_uReadBits = aligned;
  if (size && bytes) std::memcpy(bytes, &m_aData[m_uReadBits / 8], size);
  m_uReadBits += size * 8;
  return true;
}

bool BitStream::IgnoreBits(size_t bits) {
  if (GetNumberOfUnreadBits() < bits) return false;
  m_uReadBits += bits;
  return true;
}

namespace {

// The highest step number for a width, 1023 for 10 bits. A 32-bit shift of a 32-bit value is
// undefined, hence the separate case.
uint32_t Steps(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

}  // namespace

void WriteQuantizedFloat(float value, float min, float max, uint32_t bits, BitStream& stream) {
  if (bits == 0 || bits > 32) return;
  double f = max != min ? (static_cast<double>(value) - min) / (static_cast<double>(max) - min) : 0.0;
  // Written as a negated test so that NaN, which fails every comparison, also becomes 0.
  if (!(f >= 0.0)) f = 0.0;
  if (f > 1.0) f = 1.0;
  // Halfway through [0, 1] in 10 bits gives 511.5 + 0.5 = 512, or 0x200: byte 0x00 goes first,
  // then the two bits 10. Double precision keeps 32-bit steps exact.
  const auto q = static_cast<uint32_t>(f * Steps(bits) + 0.5);
  if (bits > 8 && bits <= 16) {
    stream.WriteBits(q & 0xFFu, 8);
    stream.WriteBits(q >> 8, bits - 8);
    return;
  }
  stream.WriteBits(q, bits);
}

bool ReadQuantizedFloat(float min, float max, uint32_t bits, BitStream& stream, float* value) {
  uint32_t q = 0;
  bool read = false;
  if (bits > 8 && bits <= 16) {
    uint32_t low = 0, high = 0;
    // The full width is checked first, so a failure cannot consume the low byte alone.
    read = stream.GetNumberOfUnreadBits() >= bits && stream.ReadBits(8, &low) && stream.ReadBits(bits - 8, &high);
    if (read) q = high << 8 | low;
  } else {
    read = bits > 0 && bits <= 32 && stream.ReadBits(bits, &q);
  }
  // An invalid width leaves q at 0 and divides by 1, so the result is min.
  const uint32_t steps = bits > 0 && bits <= 32 ? Steps(bits) : 1u;
  if (value)
    *value = static_cast<float>(min + static_cast<double>(q) / steps * (static_cast<double>(max) - min));
  return read;
}

float ReadQuantizedFloat(float min, float max, uint32_t bits, BitStream& stream) {
  float value = min;
  ReadQuantizedFloat(min, max, bits, stream, &value);
  return value;
}
