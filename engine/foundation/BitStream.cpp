#include "engine/foundation/BitStream.h"

#include <cmath>

BitStream::BitStream(const uint8_t* data, size_t size) {
  if (data && size) m_aData.assign(data, data + size);
  m_uWriteBits = m_aData.size() * 8;
}

void BitStream::WriteBits(uint32_t value, uint32_t bits) {
  if (bits == 0 || bits > 32) return;
  for (uint32_t i = bits; i-- > 0;) {
    if (m_uWriteBits % 8 == 0) m_aData.push_back(0);
    if (value >> i & 1u) m_aData[m_uWriteBits / 8] |= static_cast<uint8_t>(0x80u >> (m_uWriteBits % 8));
    ++m_uWriteBits;
  }
}

bool BitStream::ReadBits(uint32_t bits, uint32_t* value) {
  if (bits == 0 || bits > 32 || GetNumberOfUnreadBits() < bits) return false;
  uint32_t out = 0;
  for (uint32_t i = 0; i < bits; ++i) {
    out = out << 1 | (m_aData[m_uReadBits / 8] >> (7 - m_uReadBits % 8) & 1u);
    ++m_uReadBits;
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

bool BitStream::IgnoreBits(size_t bits) {
  if (GetNumberOfUnreadBits() < bits) return false;
  m_uReadBits += bits;
  return true;
}

namespace {

uint32_t Steps(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1u; }

}  // namespace

void WriteQuantizedFloat(float value, float min, float max, uint32_t bits, BitStream& stream) {
  if (bits == 0 || bits > 32) return;
  double f = max != min ? (static_cast<double>(value) - min) / (static_cast<double>(max) - min) : 0.0;
  if (!(f >= 0.0)) f = 0.0;
  if (f > 1.0) f = 1.0;
  const auto q = static_cast<uint32_t>(f * Steps(bits) + 0.5);
  stream.WriteBits(q, bits);
}

bool ReadQuantizedFloat(float min, float max, uint32_t bits, BitStream& stream, float* value) {
  uint32_t q = 0;
  const bool read = bits > 0 && bits <= 32 && stream.ReadBits(bits, &q);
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
