#include "platform/video/VideoPlayer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/video/AviFile.h"
#include "platform/waveout/WaveOut.h"

namespace Platform {

namespace {

VideoPlayer::LogFunction g_Log = nullptr;

void LogLine(const std::string& line, int level = VideoPlayer::LOG_FAULT) {
  if (g_Log) {
    g_Log(level, line.c_str());
    return;
  }
  if (level < VideoPlayer::LOG_FAULT) return;
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The pictures come from a decoder thread of the player's own: it decodes and
// converts the frames ahead of the clock into a few buffers; Update takes the
// one due and hands back the one it showed before.
struct VideoPlayer::State {
  AviFile file;
  std::string name;
  bool damageReported = false;
  WaveOut wave;
  int64_t startUs = 0;
  int64_t shown = -1;
  bool lastShown = false;
  // The frame buffer shown last, and whether the caller took it in trade.
  int held = -1;
  bool heldTraded = false;

  // Shared with the decoder thread under mutex. Buffers are in one of three
  // places: free (the decoder's to fill), ready (decoded, in frame order) or
  // held (shown last).
  std::mutex mutex;
  std::condition_variable decoded;  // the decoder pushed a frame or finished
  std::condition_variable wanted;   // a buffer came free, a frame is wanted, or stop
  std::vector<std::unique_ptr<uint8_t[]>> buffers;
  size_t frameBytes = 0;
  std::vector<int64_t> bufferFrame;  // the frame in each buffer
  std::vector<int> freeBuffers;
  std::deque<int> ready;
  int64_t want = 0;      // the earliest frame Update still needs
  bool finished = false;  // the decoder has pushed its last frame
  bool stop = false;
  std::atomic<int64_t> decoderCpuUs{0};
  std::thread decoder;

  // Sound: a ring of blocks; a block is free again once the wave output has
  // played it out.
  std::array<std::vector<int16_t>, AUDIO_RING> areas;
  uint8_t ringIndex = 0;
  std::atomic<int8_t> freeBlocks{AUDIO_RING};
  int8_t inFlight = 0;
  bool audioEnded = false;
  uint32_t written = 0;

  void Decode();
  void StopDecoder();
};

namespace {

int64_t ThreadCpuUs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Frames decoded ahead of the one shown: fewer for very large pictures.
int BufferCount(size_t frameBytes) {
  constexpr size_t kBudget = 64u << 20;
  return static_cast<int>(std::clamp<size_t>(kBudget / std::max<size_t>(frameBytes, 1), 2, 4));
}

}  // namespace

// The decoder thread: frames in order from the one wanted, each into a free
// buffer; the last frame (or the picture that stays past a short stream's
// end) ends it.
void VideoPlayer::State::Decode() {
  const int64_t frames = file.GetFrameCount();
  const size_t stride = static_cast<size_t>(file.GetWidth()) * 4;
  int64_t next = 0;
  const int64_t cpuStart = ThreadCpuUs();
  for (;;) {
    int buffer = -1;
    int64_t target = 0;
    {
      std::unique_lock<std::mutex> lock(mutex);
      wanted.wait(lock, [this] { return stop || !freeBuffers.empty(); });
      if (stop) break;
      buffer = freeBuffers.back();
      freeBuffers.pop_back();
      // Frames the clock has passed already are skipped.
      target = std::min(std::max(next, want), frames - 1);
    }
    const bool decodedOne = file.SeekFrame(static_cast<uint32_t>(target)) &&
                            file.ConvertFrame(buffers[buffer].get(), stride);
    const int64_t current = file.GetCurrentFrame();
    // A damaged stream may have passed over the target (the picture is a
    // later frame's) or ended before it (its last picture stays to the end).
    if ((!decodedOne || current != target) && !damageReported) {
      damageReported = true;
      LogLine("VideoPlayer: " + name + ": damaged or cut at frame " + std::to_string(target) + " of " +
              std::to_string(frames) + "; the rest is skipped");
    }
    int64_t frame = current > target ? current : target;
    const bool last = !decodedOne || current < target || frame >= frames - 1;
    if (last) frame = frames - 1;
    decoderCpuUs.store(ThreadCpuUs() - cpuStart, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(mutex);
    if (decodedOne) {
      bufferFrame[buffer] = frame;
      ready.push_back(buffer);
    } else {
      freeBuffers.push_back(buffer);
    }
    next = frame + 1;
    if (last) finished = true;
    decoded.notify_all();
    if (last) break;
  }
}

void VideoPlayer::State::StopDecoder() {
  if (!decoder.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  wanted.notify_all();
  decoder.join();
}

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
  s.name = name;
  std::string reason = error;
  if (opened && s.file.HasAudio()) {
    WaveFormat format;
    format.channels = static_cast<uint16_t>(s.file.GetAudioChannels());
    format.sampleRate = s.file.GetAudioRate();
    format.bitsPerSample = 16;
    // Without a sound device the pictures still play (the sound's own line has said so).
    if (!s.wave.Open(format))
      LogLine("VideoPlayer: " + name + ": no wave output device, playing without sound", VideoPlayer::LOG_NOTE);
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
  const size_t frameBytes = static_cast<size_t>(m_uWidth) * m_uHeight * 4;
  const int count = BufferCount(frameBytes);
  s.frameBytes = frameBytes;
  s.buffers.clear();
  for (int i = 0; i < count; ++i) s.buffers.push_back(std::make_unique<uint8_t[]>(frameBytes));
  s.bufferFrame.assign(count, -1);
  for (int i = count - 1; i >= 0; --i) s.freeBuffers.push_back(i);
  s.decoder = std::thread([&s] { s.Decode(); });
  // The clock starts last, as Open returns.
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
  if (frame > s.shown) ShowFrame(frame);
  CopyShownFrame(pixels);
  s.shown = std::max(s.shown, frame);
  s.lastShown = s.shown == m_uFrameCount - 1;
  StreamAudio();
  return false;
}

void VideoPlayer::ShowFrame(int64_t frame) {
  State& s = *m_pState;
  std::unique_lock<std::mutex> lock(s.mutex);
  if (s.want < frame) {
    s.want = frame;
    s.wanted.notify_one();
  }
  for (;;) {
    // Decoded frames up to the one due are taken in order, each handing back
    // the one before (those the clock passed are never copied out).
    bool taken = false;
    while (!s.ready.empty() && s.bufferFrame[s.ready.front()] <= frame) {
      if (s.held >= 0) s.freeBuffers.push_back(s.held);
      s.held = s.ready.front();
      s.heldTraded = false;
      s.ready.pop_front();
      taken = true;
    }
    if (taken) s.wanted.notify_one();
    // Done with the frame due, a later one waiting (the stream lost the due
    // one: the picture before stays), or the decoder's end.
    if ((s.held >= 0 && s.bufferFrame[s.held] == frame) || !s.ready.empty() || s.finished) return;
    s.decoded.wait(lock);
  }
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

bool VideoPlayer::StartClock() {
  if (!IsOpen() || m_pState->shown >= 0) return false;
  m_pState->startUs = m_Clock ? m_Clock() : SteadyUs();
  return true;
}

void VideoPlayer::Close() {
  if (m_pState) {
    // The decoder ends before the file it reads goes.
    m_pState->StopDecoder();
    // The sound stops and lets its blocks go before the file and the blocks' areas do.
    m_pState->wave.Close();
    delete m_pState;
    m_pState = nullptr;
  }
  m_uWidth = m_uHeight = m_uFrameCount = 0;
}

bool VideoPlayer::IsOpen() const { return m_pState != nullptr && m_pState->file.IsOpen(); }
int64_t VideoPlayer::GetLengthUs() const { return m_pState ? m_pState->file.GetLengthUs() : 0; }
bool VideoPlayer::CopyShownFrame(void* pixels) const {
  // The held buffer is the main thread's: the decoder never writes it.
  if (!pixels || !m_pState || m_pState->held < 0 || m_pState->heldTraded) return false;
  std::memcpy(pixels, m_pState->buffers[m_pState->held].get(), m_pState->frameBytes);
  return true;
}

bool VideoPlayer::ExchangeShownFrame(std::unique_ptr<uint8_t[]>& pixels, size_t size) {
  // The held buffer is the main thread's (the decoder never touches it): the
  // one traded in takes its place and goes to the decoder when a later frame shows.
  if (!pixels || !IsOpen() || m_pState->held < 0 || m_pState->heldTraded || size != m_pState->frameBytes) return false;
  m_pState->buffers[m_pState->held].swap(pixels);
  m_pState->heldTraded = true;
  return true;
}

int64_t VideoPlayer::GetShownFrame() const { return m_pState ? m_pState->shown : -1; }
bool VideoPlayer::HasSound() const { return m_pState && m_pState->file.HasAudio() && m_pState->wave.IsOpen(); }
uint32_t VideoPlayer::GetBlocksWritten() const { return m_pState ? m_pState->written : 0; }
int64_t VideoPlayer::GetDecoderCpuUs() const {
  return m_pState ? m_pState->decoderCpuUs.load(std::memory_order_relaxed) : 0;
}

}  // namespace Platform
