// Seeds of the drop-message target: messages 134 as boxes send them (one
// health pick-up; three of a weapon, a power-up and a grenade; an empty drop).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/foundation/BitStream.h"

namespace {

// Builds drop messages field by field in a BitStream and saves the bytes of each as one seed file
// under drop_pickups. main passes Write a box number and a list of records, and the chain of &&
// stops at the first file that fails and turns that into exit code 1.
struct Record {
  uint16_t id;
  uint8_t item;
  int extra;  // -1: none
  float dx, dz;
};

bool Write(const std::string& path, uint16_t box, std::initializer_list<Record> records) {
  BitStream message;
  message.WriteU8(134);
  message.WriteU16(box);
  // The count goes ahead of the records in a single byte, so a list may hold at most 255.
  message.WriteU8(static_cast<uint8_t>(records.size()));
  for (const Record& r : records) {
    message.WriteU16(r.id);
    message.WriteU8(r.item);
    // A negative extra leaves the byte out, and no other field of the record marks its absence.
    if (r.extra >= 0) message.WriteU8(static_cast<uint8_t>(r.extra));
    WriteQuantizedFloat(r.dx, -4.0f, 4.0f, 8, message);
    WriteQuantizedFloat(r.dz, -4.0f, 4.0f, 8, message);
  }
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(message.GetData().data()),
             static_cast<std::streamsize>(message.GetData().size()));
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = std::string(argv[1]) + "/drop_pickups";
  std::filesystem::create_directories(folder);
  const bool ok = Write(folder + "/health.bin", 5401, {{120, 1, -1, 3.1f, -1.2f}}) &&
                  Write(folder + "/three.bin", 5401,
                        {{121, 7, 2, 3.5f, 0.0f}, {122, 8, 11, -1.7f, 3.0f}, {123, 9, 3, -1.9f, -3.3f}}) &&
                  Write(folder + "/empty.bin", 7, {});
  return ok ? 0 : 1;
}
