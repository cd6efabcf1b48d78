// An AVI file read through libav: its first video stream decoded frame by
// frame into 32-bit BGRA (rows top-down, byte 3 = 255) and its first audio
// stream read as interleaved signed 16-bit PCM. The file comes from disk or
// from memory (a custom AVIOContext); video and sound have a demuxer each, so
// both run at their own pace.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace Platform {

class AviFile {
 public:
  // Largest frame side accepted.
  static constexpr uint32_t MAX_SIDE = 4096;
  // Most frames a stream may claim.
  static constexpr uint32_t MAX_FRAMES = 1u << 24;

  AviFile();
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // False with the reason in error (libav's text where libav failed).
  bool Open(const std::string& path, std::string* error);
  // The bytes must stay alive until Close.
  bool OpenMemory(const void* data, size_t size, std::string* error);
  void Close();
  bool IsOpen() const;

  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeight() const { return m_uHeight; }
  uint32_t GetFrameCount() const { return m_uFrameCount; }
  // Length of the video stream in microseconds, from its time base.
  int64_t GetLengthUs() const { return m_iLengthUs; }

  // Makes frame n the current picture: decodes forward from the current one,
  // or from the start for an earlier frame. Past the stream's end the last
  // decoded picture stays. False when no picture could be decoded.
  bool SeekFrame(uint32_t n);
  // The current picture as BGRA into pixels (stride bytes a row, at least
  // width * 4). False without a picture.
  bool ConvertFrame(uint8_t* pixels, size_t stride);
  // SeekFrame then ConvertFrame with rows of width * 4 bytes.
  bool DecodeFrame(uint32_t n, uint8_t* pixels);
  // Index of the current picture, -1 before the first.
  int64_t GetCurrentFrame() const;

  bool HasAudio() const;
  uint32_t GetAudioRate() const;
  // 1 or 2 (more source channels are mixed down to 2).
  uint32_t GetAudioChannels() const;
  // Up to maxFrames sample frames of interleaved 16-bit PCM; 0 at the end.
  uint32_t ReadAudio(int16_t* out, uint32_t maxFrames);

  // Why a stream of this shape cannot play (null when it can): sides from 1
  // to MAX_SIDE, 1 to MAX_FRAMES frames, a frame at least 1 ms long and the
  // whole no longer than a day.
  static const char* CheckShape(int64_t width, int64_t height, int64_t frames, int64_t lengthUs);

 private:
  struct Demuxer;
  struct Video;
  struct Audio;
  bool OpenStreams(std::string* error);

  std::unique_ptr<Video> m_pVideo;
  std::unique_ptr<Audio> m_pAudio;
  std::string m_sPath;
  const uint8_t* m_pData = nullptr;
  size_t m_uSize = 0;
  uint32_t m_uWidth = 0;
  uint32_t m_uHeight = 0;
  uint32_t m_uFrameCount = 0;
  int64_t m_iLengthUs = 0;
};

}  // namespace Platform
