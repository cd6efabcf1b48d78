/*
 * Converts between a height file's bytes and its float arrays, building every number byte by byte
 * so the result doesn't depend on the machine's byte order. Read checks the header and total size
 * before it copies floats; Write emits the same layout, so its output reads back if the counts lie
 * within Read's limits.
 */
#include "engine/models/HeightFile.h"

#include <cmath>
#include <cstring>

namespace Corvane {

namespace {

constexpr uint8_t MAGIC[4] = {'F', 'H', '0', '1'};

uint32_t ReadU32(const uint8_t* at) {
  // Each byte is widened before its shift; a plain uint8_t would become a signed int, which a top
  // byte of 128 or more would overflow at << 24.
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

void WriteU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void ReadFloats(const uint8_t* at, size_t count, std::vector<float>& out) {
  out.resize(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t bits = ReadU32(at + i * 4);
    float value;
    std::memcpy(&value, &bits, 4);
    out[i] = std::isfinite(value) ? value : 0.0f;
  }
}

bool Fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool HeightFile::Read(const uint8_t* data, size_t size, HeightFile& out, std::string* error) {
  // Cleared before the checks, so a failed read can't leave an earlier file's data behind.
  out = HeightFile();
  if (!data || size < HEADER_SIZE) return Fail(error, "shorter than its header");
  if (std::memcmp(data, MAGIC, 4) != 0) return Fail(error, "not a height file");
  const uint32_t columns = ReadU32(data + 4);
  const uint32_t rows = ReadU32(data + 8);
  if (columns < 2 || rows < 2 || columns > MAX_SIDE || rows > MAX_SIDE)
    return Fail(error, "vertex counts outside 2..2049");
  const uint64_t vertices = static_cast<uint64_t>(columns) * rows;
  // One height and four weights make 20 bytes a vertex: a 2 x 2 file is 12 + 4 * 20 = 92 bytes.
  // Requiring the exact size keeps both ReadFloats calls inside data.
  const uint64_t expected = HEADER_SIZE + vertices * 4 * (1 + LAYERS);
  if (size != expected) return Fail(error, "size does not match its vertex counts");
  ReadFloats(data + HEADER_SIZE, vertices, out.aHeights);
  ReadFloats(data + HEADER_SIZE + vertices * 4, vertices * LAYERS, out.aWeights);
  out.uColumns = columns;
  out.uRows = rows;
  return true;
}

std::vector<uint8_t> HeightFile::Write(uint32_t columns, uint32_t rows, const std::vector<float>& heights,
                                       const std::vector<float>& weights) {
  std::vector<uint8_t> out(MAGIC, MAGIC + 4);
  WriteU32(out, columns);
  WriteU32(out, rows);
  const size_t vertices = static_cast<size_t>(columns) * rows;
  out.reserve(HEADER_SIZE + vertices * 4 * (1 + LAYERS));
  auto put = [&](const std::vector<float>& values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      uint32_t bits;
      // Values missing from a short vector are written as 0 and surplus ones are dropped, so the
      // size always matches the counts.
      const float value = i < values.size() ? values[i] : 0.0f;
      std::memcpy(&bits, &value, 4);
      WriteU32(out, bits);
    }
  };
  put(heights, vertices);
  put(weights, vertices * LAYERS);
  return out;
}

}  // namespace Corvane
