/*
 * Keeps a text in a malloc'd, zero-terminated buffer together with its length and a sampled hash.
 * Texts come in through Assign, which clamps the length, grows the buffer, copies and rehashes,
 * while a move may take over the other buffer instead. Comparing two strings starts with the
 * stored hashes, so code that changes the bytes has to call UpdateHash afterwards.
 */
#include "engine/foundation/String.h"

#include <cstdlib>
#include <cstring>

namespace Corvane {

namespace {
// Texts longer than the 16-bit length holds are cut at the limit.
size_t ClampLength(size_t n) { return n > String::MAX_LENGTH ? String::MAX_LENGTH : n; }
}  // namespace

uint32_t String::Hash(const char* text, size_t n) {
  // Long texts are sampled: 25 bytes give step 3 and end 22, so the eight bytes at 0, 3, up to 21
  // are hashed.
  const size_t step = n / 10 + 1;
  // The last step bytes are left out, so "abcd1" and "abcd2" share a hash and equality still needs
  // its memcmp.
  const size_t end = step < n ? n - step : n;
  uint32_t h = 0x811C9DC5u;
  for (size_t pos = 0; pos < end; pos += step) {
    h *= 0x01000193u;
    h ^= static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(text[pos])));
  }
  return h;
}

String::String() {
  Reserve(MIN_CAPACITY);
  UpdateHash();
}

String::String(const char* text) { Assign(text ? text : "", text ? std::strlen(text) : 0); }

String::String(const char* text, size_t length) { Assign(text ? text : "", text ? length : 0); }

String::String(const String& other) { Assign(other.c_str(), other.m_uLength); }

String::String(String&& other) noexcept
    : m_pData(other.m_pData), m_uCapacity(other.m_uCapacity), m_uLength(other.m_uLength), m_uHash(other.m_uHash) {
  // The source gets a fresh minimum buffer and stays a usable empty string, so even a move
  // allocates.
  other.m_pData = nullptr;
  other.m_uCapacity = 0;
  other.m_uLength = 0;
  other.m_uHash = 0;
  other.Reserve(MIN_CAPACITY);
  other.UpdateHash();
}

String::String(const std::string& text) { Assign(text.data(), text.size()); }

String::~String() { std::free(m_pData); }

String& String::operator=(const String& other) {
  if (this != &other) Assign(other.c_str(), other.m_uLength);
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this == &other) return *this;
  // The buffer never shrinks: a text that fits is copied into it.
  if (m_pData && m_uCapacity >= other.m_uLength + 1u) {
    // The source keeps its text on this path; it is emptied only when its buffer is taken.
    Assign(other.c_str(), other.m_uLength);
    return *this;
  }
  std::free(m_pData);
  m_pData = other.m_pData;
  m_uCapacity = other.m_uCapacity;
  m_uLength = other.m_uLength;
  m_uHash = other.m_uHash;
  other.m_pData = nullptr;
  other.m_uCapacity = 0;
  other.m_uLength = 0;
  other.Reserve(MIN_CAPACITY);
  other.UpdateHash();
  return *this;
}

String& String::operator=(const char* text) {
  if (!text) text = "";
  // The text may point into this string's own buffer.
  if (m_pData && text >= m_pData && text < m_pData + m_uCapacity) {
    std::string copy(text);
    Assign(copy.data(), copy.size());
  } else {
    Assign(text, std::strlen(text));
  }
  return *this;
}

// The text must not lie in this string's own buffer, because Reserve may free that before the
// copy.
void String::Assign(const char* text, size_t length) {
  length = ClampLength(length);
  Reserve(static_cast<uint32_t>(length + 1));
  std::memmove(m_pData, text, length);
  m_pData[length] = '\0';
  m_uLength = static_cast<uint16_t>(length);
  UpdateHash();
}

void String::Reserve(uint32_t n) {
  // Capacities are powers of two from 32 up: 33 bytes give 64. The cap, 32768, is itself one and
  // fits the 16-bit field.
  if (n > MAX_LENGTH + 1) n = MAX_LENGTH + 1;
  if (m_pData && m_uCapacity >= n) return;
  uint32_t capacity;
  if (n < MIN_CAPACITY) {
    capacity = MIN_CAPACITY;
  } else {
    capacity = 1;
    while (capacity < n) capacity <<= 1;
  }
  char* data = static_cast<char*>(std::malloc(capacity));
  data[0] = '\0';
  if (m_pData) {
    std::memcpy(data, m_pData, m_uLength + 1u);
    std::free(m_pData);
  }
  m_pData = data;
  m_uCapacity = static_cast<uint16_t>(capacity);
}

void String::UpdateHash() { m_uHash = m_pData ? Hash(m_pData, m_uLength) : 0; }

String String::operator+(const String& other) const {
  String result(*this);
  // The left text is kept whole and the right one is cut: lengths 32760 and 10 give total 32767
  // and take 7.
  size_t total = ClampLength(static_cast<size_t>(m_uLength) + other.m_uLength);
  size_t take = total - m_uLength;
  result.Reserve(static_cast<uint32_t>(total + 1));
  std::memcpy(result.m_pData + m_uLength, other.c_str(), take);
  result.m_pData[total] = '\0';
  result.m_uLength = static_cast<uint16_t>(total);
  result.UpdateHash();
  return result;
}

bool String::operator==(const char* text) const {
  // Null equals nothing, not even the empty text that construction from null gives.
  if (!text) return false;
  // Bytes 0..length inclusive; stops early at the other text's terminator.
  const char* mine = c_str();
  for (uint32_t i = 0; i <= m_uLength; ++i) {
    if (mine[i] != text[i]) return false;
    if (text[i] == '\0') return i == m_uLength;
  }
  return true;
}

}  // namespace Corvane
