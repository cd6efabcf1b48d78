// Plays a video file by the wall clock: each Update shows the frame due at the
// time elapsed since Open, as 32-bit BGRA pixels (rows top-down, byte 3 = 255),
// and feeds the file's sound to the wave output. A thread of the player's own
// decodes the pictures a few frames ahead; Update only copies the one due (and
// waits for it when the decoder is behind). One player for the program.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Platform {

class VideoPlayer {
 public:
  // Where the player's lines go, with their level (LOG_NOTE, LOG_FAULT). Without
  // one, faults go to stderr and notes nowhere.
  enum LogLevel { LOG_NOTE = 0, LOG_FAULT = 1 };
  using LogFunction = void (*)(int level, const char* line);
  // Microseconds of a steady clock.
  using ClockFunction = std::function<int64_t()>;
  // Blocks of sound in flight at most, and the bytes of one block at most.
  static constexpr int AUDIO_RING = 4;
  static constexpr uint32_t AUDIO_BLOCK_BYTES = 0x3fff;

  // The library's start and end; the main menu calls them once each.
  static void Startup();
  static void Shutdown();
  static void SetLogFunction(LogFunction log);

  VideoPlayer();
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // False (with a logged line naming the file) when the file does not open or
  // holds no playable video.
  bool Open(const std::string& path);
  // The same from bytes in memory, which must stay alive until Close.
  bool OpenMemory(const void* data, size_t size, const std::string& name);
  // Writes the frame due now into pixels (GetWidth() * GetHeight() * 4 bytes).
  // True once the video has ended, and then the player is closed; true at
  // once on a player that is not open. The last frame is always shown once.
  bool Update(void* pixels);
  // Writes the frame the last Update showed into pixels, as Update does; false
  // while none has been shown or the player is closed.
  bool CopyShownFrame(void* pixels) const;
  // Trades buffers with the caller instead of copying: pixels (size bytes,
  // GetWidth() * GetHeight() * 4) gets the frame the last Update showed, and
  // the player decodes a later frame into the buffer it got. False, nothing
  // changed, without pixels or with another size, while none has been shown,
  // when the player is closed, or when the shown frame was traded already
  // (until a later frame shows, Update and CopyShownFrame then write nothing).
  bool ExchangeShownFrame(std::unique_ptr<uint8_t[]>& pixels, size_t size);
  // Starts the clock again at now, so that a player opened ahead of its
  // showing plays from its first frame; false (nothing changes) once a frame
  // has been shown or when the player is not open.
  bool StartClock();
  // Stops the decoder thread and the sound at once, then lets the file go.
  void Close();

  bool IsOpen() const;
  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetFrameCount() const { return m_uFrameCount; }
  // Length of the video in microseconds.
  int64_t GetLengthUs() const;
  // The frame the last Update showed, -1 before the first.
  int64_t GetShownFrame() const;
  bool HasSound() const;
  // Blocks of sound written to the wave output since Open.
  uint32_t GetBlocksWritten() const;
  // CPU time the decoder thread has spent since Open, in microseconds.
  int64_t GetDecoderCpuUs() const;

  // Replaces the wall clock (benchmarks, tests); the next Open starts on it.
  void SetClock(ClockFunction clock);

 private:
  struct State;
  bool Start(bool opened, const std::string& name, const std::string& error);
  void ShowFrame(int64_t frame);
  void StreamAudio();

  State* m_pState = nullptr;
  ClockFunction m_Clock;
  uint32_t m_uWidth = 0;
  uint32_t m_uHeight = 0;
  uint32_t m_uFrameCount = 0;
};

}  // namespace Platform
