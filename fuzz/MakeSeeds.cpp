// Writes the seed corpus of the fuzz targets: valid compressed blocks (both
// byte orders), compressed files and small archives. Encoded here with zlib
// and libzip directly, independently of the engine's encoders.
#include <sys/stat.h>
#include <zip.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v, bool bigEndian) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bigEndian ? 3 - i : i)));
}

std::vector<uint8_t> Deflate(const std::string& text) {
  uLongf n = compressBound(text.size());
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, reinterpret_cast<const Bytef*>(text.data()), text.size(), 9);
  out.resize(n);
  return out;
}

std::vector<uint8_t> Block(const std::string& text, bool swapped) {
  const std::vector<uint8_t> z = Deflate(text);
  std::vector<uint8_t> b(16);
  b[0] = 'P';
  b[1] = swapped ? 'M' : 'C';
  b[2] = swapped ? 'C' : 'M';
  b[3] = 'P';
  Put32(b, 4, static_cast<uint32_t>(text.size()), swapped);
  Put32(b, 8, static_cast<uint32_t>(z.size()), swapped);
  Put32(b, 12, swapped ? 1 : 0, false);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

std::vector<uint8_t> CompressedFile(const std::string& text) {
  const std::vector<uint8_t> z = Deflate(text);
  std::vector<uint8_t> b(4);
  Put32(b, 0, static_cast<uint32_t>(text.size()), false);
  b.insert(b.end(), z.begin(), z.end());
  return b;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

bool Archive(const std::string& path, bool encrypted) {
  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) return false;
  static const std::string texts[] = {"scene text <a/>", "Textures\\Wall.DDS", std::string(300, 'x')};
  zip_dir_add(za, "maps", 0);
  const char* names[] = {"scenes/demo.scene", "Textures\\Wall.DDS", "maps/big.bin"};
  for (int i = 0; i < 3; ++i) {
    zip_source_t* src = zip_source_buffer(za, texts[i].data(), texts[i].size(), 0);
    const zip_int64_t index = zip_file_add(za, names[i], src, 0);
    if (index < 0) return zip_discard(za), false;
    if (i == 2) zip_set_file_compression(za, index, ZIP_CM_STORE, 0);
    if (encrypted && i == 0) zip_file_set_encryption(za, index, ZIP_EM_TRAD_PKWARE, "pw");
  }
  return zip_close(za) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds <corpus folder>\n");
    return 2;
  }
  const std::string root = argv[1];
  for (const char* sub : {"", "/compressed_block", "/compressed_file", "/archive"}) ::mkdir((root + sub).c_str(), 0755);
  const std::string text = std::string("local t = {1, 2, 3} -- built-in text\n") + '\0';
  bool ok = Write(root + "/compressed_block/le", Block(text, false)) &&
            Write(root + "/compressed_block/be", Block(text, true)) &&
            Write(root + "/compressed_file/text", CompressedFile(text)) &&
            Write(root + "/compressed_file/empty", CompressedFile("")) &&
            Archive(root + "/archive/plain.zip", false) && Archive(root + "/archive/encrypted.zip", true);
  if (!ok) std::fprintf(stderr, "fuzz_make_seeds: cannot write the corpus under %s\n", root.c_str());
  return ok ? 0 : 1;
}
