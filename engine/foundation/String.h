// The engine string: a growable, zero-terminated byte string that keeps a
// sampled 32-bit hash of its text so unequal names differ by one compare.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

namespace Corvane {

class String {
 public:
  static constexpr uint16_t MIN_CAPACITY = 32;
  static constexpr uint32_t MAX_LENGTH = 32767;

  String();
  String(const char* text);  // null gives the empty text
  String(const char* text, size_t length);
  String(const String& other);
  String(String&& other) noexcept;
  String(const std::string& text);
  ~String();

  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const char* text);

  // Grow the buffer so that it holds n bytes (text and terminator); never shrinks.
  void Reserve(uint32_t n);
  void UpdateHash();

  String operator+(const String& other) const;
  // Unequal names mostly differ in their hash: one compare, inline.
  bool operator==(const String& other) const {
    return m_uHash == other.m_uHash && m_uLength == other.m_uLength &&
           std::memcmp(c_str(), other.c_str(), m_uLength) == 0;
  }
  bool operator!=(const String& other) const { return !(*this == other); }
  bool operator==(const char* text) const;
  bool operator!=(const char* text) const { return !(*this == text); }

  std::string ToStdString() const { return std::string(m_pData ? m_pData : "", m_uLength); }

  const char* c_str() const { return m_pData ? m_pData : ""; }
  const char* GetData() const { return m_pData; }
  uint16_t GetLength() const { return m_uLength; }
  uint16_t GetCapacity() const { return m_uCapacity; }
  uint32_t GetHash() const { return m_uHash; }
  bool IsEmpty() const { return m_uLength == 0; }

  // Sampled FNV-1 over every (n/10+1)-th byte, bytes taken as signed chars.
  static uint32_t Hash(const char* text, size_t n);

 private:
  void Assign(const char* text, size_t length);

  char* m_pData = nullptr;
  uint16_t m_uCapacity = 0;
  uint16_t m_uLength = 0;
  uint32_t m_uHash = 0;
};

}  // namespace Corvane
