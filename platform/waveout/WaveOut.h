// Wave output: PCM blocks written one after another play back to back, on a
// streaming OpenAL source. It plays in the OpenAL context current when it is
// opened (the game's); without one it opens the default device itself.
// No device is not an error of the caller's: Open answers false and every
// later call does nothing.
#pragma once
#include <cstdint>
#include <vector>

namespace Platform {

struct WaveFormat {
  uint16_t channels = 1;       // 1 or 2
  uint32_t sampleRate = 11025;
  uint16_t bitsPerSample = 16;  // 8 or 16
};

class WaveOut {
 public:
  WaveOut() = default;
  ~WaveOut();
  WaveOut(const WaveOut&) = delete;
  WaveOut& operator=(const WaveOut&) = delete;

  bool Open(const WaveFormat& format);
  // Queues a copy of the block behind those still playing. False when closed
  // or when the block is not whole frames.
  bool Write(const void* data, uint32_t bytes);
  // Blocks queued and not yet played out.
  uint32_t GetPending();
  // Milliseconds queued and not yet played out.
  uint32_t GetPendingMs();
  // Stops at once, lets every block go and closes.
  void Close();
  bool IsOpen() const { return m_uSource != 0; }

 private:
  // Deletes the blocks that have played out.
  void Recycle();

  WaveFormat m_Format;
  uint32_t m_uSource = 0;
  int32_t m_iFormat = 0;
  void* m_pOwnDevice = nullptr;
  void* m_pOwnContext = nullptr;
  std::vector<uint32_t> m_aBuffers;
};

}  // namespace Platform
