// Build tool: packs a file into a "PCMP" block (zlib level 9) and writes it
// as a C++ byte array. A text gets a closing zero byte; "binary" packs the
// bytes as they are (font files).
//   BlockPacker <input> <output.inc> <array name> [binary]
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/resources/filesystem/Compression.h"

int main(int argc, char** argv) {
  if (argc != 4 && !(argc == 5 && std::string(argv[4]) == "binary")) {
    std::fprintf(stderr, "usage: %s <input> <output.inc> <array name> [binary]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 1;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (argc == 4) text.push_back('\0');
  std::vector<uint8_t> block;
  if (!Corvane::CompressBlock(text.data(), text.size(), block, 9)) {
    std::fprintf(stderr, "cannot compress %s\n", argv[1]);
    return 1;
  }
  std::FILE* out = std::fopen(argv[2], "w");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::fprintf(out, "// Packed from %s at build time.\nstatic const unsigned char %s[] = {", argv[1], argv[3]);
  for (size_t i = 0; i < block.size(); ++i) std::fprintf(out, "%s0x%02x,", i % 16 ? " " : "\n  ", block[i]);
  std::fprintf(out, "\n};\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
