// The terrain's height file (after decompression, little-endian):
// "FH01", u32 vertex columns C, u32 vertex rows R, C*R float heights row by
// row, then C*R*4 float layer weights in the same order. The counts are
// checked against the data before anything is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

struct HeightFile {
  // Largest vertex count per side a file may hold.
  static constexpr uint32_t MAX_SIDE = 2049;
  static constexpr size_t HEADER_SIZE = 12;
  static constexpr uint32_t LAYERS = 4;

  uint32_t uColumns = 0;
  uint32_t uRows = 0;
  std::vector<float> aHeights;  // uColumns * uRows
  std::vector<float> aWeights;  // uColumns * uRows * 4

  // Reads the bytes; false with the reason in error and out left empty.
  // Values that are not finite read as 0.
  static bool Read(const uint8_t* data, size_t size, HeightFile& out, std::string* error);
  // The bytes of a file of these counts; heights and weights must fit them.
  static std::vector<uint8_t> Write(uint32_t columns, uint32_t rows, const std::vector<float>& heights,
                                    const std::vector<float>& weights);
};

}  // namespace Corvane
