#include "platform/video/VideoPlayer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/video/AviFile.h"
#include "platform/waveout/WaveOut.h"

namespace Platform {

namespace {

VideoPlayer::LogFunction g_Log = nullptr;

void LogLine(const std::string& line) {
  if (g_Log) {
    g_Log(line.c_str());
    return;
  }
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct VideoPlayer::State {
  AviFile file;
  WaveOut wave;
  int64_t startUs = 0;
  int64_t shown = -1;
  bool lastShown = false;
  // Sound: a ring of blocks; a block is free again once the wave output has
  // played it out.
  std::array<std::vector<int16_t>, AUDIO_RING> areas;
  uint8_t ringIndex = 0;
  std::atomic<int8_t> freeBlocks{AUDIO_RING};
  int8_t inFlight = 0;
  bool audioEnded = false;
  uint32_t written = 0;
};

void VideoPlayer::Startup() {}
void VideoPlayer::Shutdown() {}
void VideoPlayer::SetLogFunction(LogFunction log) { g_Log = log; }

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { Close(); }

void VideoPlayer::SetClock(ClockFunction clock) { m_Clock = std::move(clock); }

bool VideoPlayer::Open(const std::string& path) {
  Close();
  m_pState = new State;
  std::string error;
  const bool opened = m_pState->file.Open(path, &error);
  return Start(opened, path, error);
}

bool VideoPlayer::OpenMemory(const void* data, size_t size, const std::string& name) {
  Close();
  m_pState = new State;
  std::string error;
  const bool opened = m_pState->file.OpenMemory(data, size, &error);
  return Start(opened, name, error);
}

bool VideoPlayer::Start(bool opened, const std::string& name, const std::string& error) {
  State& s = *m_pState;
  std::string reason = error;
  if (opened && s.file.HasAudio()) {
    WaveFormat format;
    format.channels = static_cast<uint16_t>(s.file.GetAudioChannels());
    format.sampleRate = s.file.GetAudioRate();
    format.bitsPerSample = 16;
    // Without a sound device the pictures still play.
    if (!s.wave.Open(format)) LogLine("VideoPlayer: " + name + ": no wave output device, playing without sound");
  }
  if (!opened) {
    LogLine("VideoPlayer: cannot open " + name + ": " + reason);
    Close();
    return false;
  }
  const uint32_t channels = std::max<uint32_t>(1, s.file.GetAudioChannels());
  const uint32_t blockFrames = AUDIO_BLOCK_BYTES / (2 * channels);
  for (std::vector<int16_t>& area : s.areas) area.resize(static_cast<size_t>(blockFrames) * channels);
  m_uWidth = s.file.GetWidth();
  m_uHeight = s.file.GetHeight();
  m_uFrameCount = s.file.GetFrameCount();
  s.startUs = m_Clock ? m_Clock() : SteadyUs();
  return true;
}

bool VideoPlayer::Update(void* pixels) {
  if (!IsOpen()) return true;
  State& s = *m_pState;
  const int64_t elapsed = (m_Clock ? m_Clock() : SteadyUs()) - s.startUs;
  const int64_t length = s.file.GetLengthUs();
  int64_t frame = elapsed <= 0 ? 0 : elapsed >= length ? m_uFrameCount : elapsed * m_uFrameCount / length;
  if (frame >= m_uFrameCount) {
    if (s.lastShown) {
      Close();
      return true;
    }
    // Late updates still show the last frame once.
    frame = m_uFrameCount - 1;
  }
  if (pixels) s.file.DecodeFrame(static_cast<uint32_t>(frame), static_cast<uint8_t*>(pixels));
  s.shown = frame;
  s.lastShown = frame == m_uFrameCount - 1;
  StreamAudio();
  return false;
}

void VideoPlayer::StreamAudio() {
  State& s = *m_pState;
  if (!s.file.HasAudio() || !s.wave.IsOpen()) return;
  // Blocks played out are free again.
  const int8_t pending = static_cast<int8_t>(s.wave.GetPending());
  if (pending < s.inFlight) {
    s.freeBlocks += static_cast<int8_t>(s.inFlight - pending);
    s.inFlight = pending;
  }
  if (s.audioEnded || s.freeBlocks.load() <= 0) return;
  std::vector<int16_t>& area = s.areas[s.ringIndex];
  const uint32_t channels = s.file.GetAudioChannels();
  const uint32_t frames = s.file.ReadAudio(area.data(), static_cast<uint32_t>(area.size() / channels));
  if (frames == 0) {
    s.audioEnded = true;
    return;
  }
  if (!s.wave.Write(area.data(), frames * channels * 2)) return;
  --s.freeBlocks;
  ++s.inFlight;
  ++s.written;
  s.ringIndex = static_cast<uint8_t>((s.ringIndex + 1) % AUDIO_RING);
}

void VideoPlayer::Close() {
  if (m_pState) {
    // The sound stops and lets its blocks go before the file and the blocks' areas do.
    m_pState->wave.Close();
    delete m_pState;
    m_pState = nullptr;
  }
  m_uWidth = m_uHeight = m_uFrameCount = 0;
}

bool VideoPlayer::IsOpen() const { return m_pState != nullptr && m_pState->file.IsOpen(); }
int64_t VideoPlayer::GetLengthUs() const { return m_pState ? m_pState->file.GetLengthUs() : 0; }
int64_t VideoPlayer::GetShownFrame() const { return m_pState ? m_pState->shown : -1; }
bool VideoPlayer::HasSound() const { return m_pState && m_pState->file.HasAudio() && m_pState->wave.IsOpen(); }
uint32_t VideoPlayer::GetBlocksWritten() const { return m_pState ? m_pState->written : 0; }

}  // namespace Platform
