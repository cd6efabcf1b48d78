// Opens arbitrary bytes as an Ogg Vorbis sound of the audio device layer
// through in-memory file operations, and decodes it whole and then block by
// block after a rewind, as a first play and a stream do.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game/audio/paudio/PAudio.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
Memory g_Input;

void* Open(const char*) {
  g_Input.pos = 0;
  return &g_Input;
}
size_t Read(void* buffer, size_t size, size_t count, void* handle) {
  auto* m = static_cast<Memory*>(handle);
  if (size == 0) return 0;
  size_t bytes = size * count;
  if (bytes > m->size - m->pos) bytes = m->size - m->pos;
  std::memcpy(buffer, m->data + m->pos, bytes);
  m->pos += bytes;
  return bytes / size;
}
int Seek(void* handle, int64_t offset, int origin) {
  auto* m = static_cast<Memory*>(handle);
  int64_t target = offset;
  if (origin == SEEK_CUR) target += static_cast<int64_t>(m->pos);
  if (origin == SEEK_END) target += static_cast<int64_t>(m->size);
  if (target < 0 || target > static_cast<int64_t>(m->size)) return -1;
  m->pos = static_cast<size_t>(target);
  return 0;
}
int Close(void*) { return 0; }
long Tell(void* handle) { return static_cast<long>(static_cast<Memory*>(handle)->pos); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bFiles = (PAudio::SetFileOperations({Open, Read, Seek, Close, Tell}), true);
  (void)s_bFiles;
  g_Input = {data, size, 0};
  PAudio::Sound sound("input.ogg");
  if (!sound.Open()) return 0;
  // Bounded: a header may claim any length.
  std::vector<uint8_t> pcm(std::min<uint32_t>(sound.GetSize(), 1u << 20));
  const uint32_t whole = sound.ReadPCM(pcm.data(), static_cast<uint32_t>(pcm.size()));
  if (whole > pcm.size()) __builtin_trap();
  sound.Open();
  sound.Rewind();
  std::vector<uint8_t> block(0x10000);
  for (int i = 0; i < 16; ++i)
    if (sound.ReadPCM(block.data(), static_cast<uint32_t>(block.size())) == 0) break;
  sound.GetLength();
  return 0;
}
