// Plays a video file by the wall clock: each Update shows the frame due at the
// time elapsed since Open, as 32-bit BGRA pixels (rows top-down, byte 3 = 255),
// and feeds the file's sound to the wave output. One player for the program.
#pragma once
#include <cstdint>
#include <string>

namespace Platform {

class VideoPlayer {
 public:
  // The library's start and end; the main menu calls them once each.
  static void Startup();
  static void Shutdown();

  VideoPlayer();
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // False (with a logged line naming the file) when the file does not open or
  // holds no playable video.
  bool Open(const std::string& path);
  // Writes the frame due now into pixels (GetWidth() * GetHeight() * 4 bytes).
  // True once the video has ended, and then the player is closed; true at
  // once on a player that is not open.
  bool Update(void* pixels);
  void Close();

  bool IsOpen() const;
  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetFrameCount() const { return m_uFrameCount; }

 private:
  struct State;
  State* m_pState = nullptr;
  uint32_t m_uWidth = 0;
  uint32_t m_uHeight = 0;
  uint32_t m_uFrameCount = 0;
};

}  // namespace Platform
