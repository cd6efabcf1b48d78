// Voice capture and coding for the platform client. The capture runs while
// the user records (push-to-talk): each call reads what the device (or the
// WAV source) has gathered, codes it in 20 ms Opus frames and hands several
// frames at once as one packet.
#include "platform/services/SteamVoice.h"

#include <AL/al.h>
#include <AL/alc.h>
#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/services/SteamServices.h"

namespace PS = Platform::Services;

namespace {

// 24000 / 50 gives 480 samples. Opus codes only certain frame lengths and 20 ms is one of them, so
// another divisor must still give a length it takes.
constexpr uint32_t FRAME_SAMPLES = PS::VOICE_SAMPLE_RATE / 50;  // 20 ms
// Bounds both the packets Pack writes and the packets VoiceDecoder::Decompress accepts, so a
// larger packet needs both sides to agree.
constexpr size_t MAX_PACKET = 1024;
constexpr size_t MAX_QUEUED_FRAMES = 50;  // one second; older frames are dropped
// A quarter of a second, 6000 samples, per call.
constexpr uint32_t MAX_READ = PS::VOICE_SAMPLE_RATE / 4;

// The format must hold exactly one %s, as detail is the only argument; text past 511 characters is
// cut.
void VoiceLog(int level, const char* format, const char* detail) {
  char text[512];
  std::snprintf(text, sizeof text, format, detail);
  PS::WriteClientLog(level, text);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// The top byte is widened before the shift: as an int, a byte of 128 or more shifted by 24 would
// run into the sign bit.
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// 16-bit PCM of a RIFF WAV as mono samples at the voice rate; false when the
// file is no such WAV.
bool ReadWavSource(const std::string& path, std::vector<int16_t>* out, const char** why) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return *why = "it cannot be opened", false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) || std::memcmp(bytes.data() + 8, "WAVE", 4))
    return *why = "it is no RIFF WAVE file", false;
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  const uint8_t* data = nullptr;
  size_t dataSize = 0;
  // Walks the chunks, each a 4-byte name and a 4-byte size before its body. The format is judged
  // only after the loop, so the order of "fmt " and "data" does not matter.
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = Le32(&bytes[at + 4]);
    const size_t body = at + 8;
    // A size that runs past the end of the file ends the walk, which keeps the reads below inside
    // bytes.
    if (size > bytes.size() - body) break;
    // The last field read ends 16 bytes into the body.
    if (!std::memcmp(&bytes[at], "fmt ", 4) && size >= 16) {
      format = Le16(&bytes[body]);
      channels = Le16(&bytes[body + 2]);
      rate = Le32(&bytes[body + 4]);
      bits = Le16(&bytes[body + 14]);
    } else if (!std::memcmp(&bytes[at], "data", 4)) {
      data = &bytes[body];
      dataSize = size;
    }
    // RIFF pads chunks to an even length: after a body of 5 bytes the next header is 6 bytes on.
    at = body + size + (size & 1);
  }
  if (format != 1 || bits != 16 || channels < 1 || channels > 2 || rate < 1000 || rate > 192000 || !data)
    return *why = "it holds no 16-bit PCM in one or two channels", false;
  // The division drops an incomplete sample frame at the end.
  const size_t frames = dataSize / (2u * channels);
  std::vector<float> mono(frames);
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (uint16_t c = 0; c < channels; ++c)
      sum += static_cast<int16_t>(Le16(data + (i * channels + c) * 2));
    // The mean, not the sum, keeps two loud channels within the 16-bit range.
    mono[i] = sum / channels;
  }
  // Linear resampling to the voice rate.
  const double step = static_cast<double>(rate) / PS::VOICE_SAMPLE_RATE;
  // The last position never passes the last frame: 5 frames at 48000 Hz have a step of 2 and give
  // 4 / 2 + 1 = 3 samples, from frames 0, 2 and 4. No frames is a case of its own because frames -
  // 1 would wrap.
  const size_t count = frames ? static_cast<size_t>((frames - 1) / step) + 1 : 0;
  out->resize(count);
  for (size_t i = 0; i < count; ++i) {
    const double at = i * step;
    const size_t a = static_cast<size_t>(at);
    // The last output sample may sit on the last frame, which has no neighbour to blend with.
    const size_t b = std::min(a + 1, frames - 1);
    const double t = at - a;
    (*out)[i] = static_cast<int16_t>(std::lround(mono[a] * (1.0 - t) + mono[b] * t));
  }
  return true;
}

// The one voice state of the process. Sound moves through it in three stages, pcm to frames to
// ready, and each stage holds what the next has not taken yet. Nothing here locks it, so calls
// that touch it must not overlap.
struct VoiceState {
  std::string source;
  bool capturing = false;
  bool noDeviceLogged = false;
  // Cleared when another source is set, so that each new path can be reported once.
  bool sourceRefusedLogged = false;
  // A failed start is tried again only after a pause; the starts tried so far.
  std::chrono::steady_clock::time_point nextStart{};
  uint32_t starts = 0;
  ALCdevice* device = nullptr;
  // The WAV source: its samples, where it started and how much was read.
  std::vector<int16_t> wav;
  std::chrono::steady_clock::time_point wavStart;
  size_t wavRead = 0;
  std::vector<int16_t> pcm;                  // captured, not yet coded
  std::deque<std::vector<uint8_t>> frames;   // coded, not yet packed
  std::vector<uint8_t> ready;                // the next packet GetVoice hands out
  // Made at the first start and kept from one recording to the next; ShutdownVoice frees it.
  OpusEncoder* encoder = nullptr;
  // ISteamUser::DecompressVoice's, which knows no talker.
  std::unique_ptr<PS::VoiceDecoder> decoder;
  OpusRepacketizer* packer = nullptr;
};

VoiceState& State() {
  static VoiceState state;
  return state;
}

// The start on the monotonic clock, which every process on the machine shares.
void LogStart(const char* what) {
  const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
  char text[160];
  std::snprintf(text, sizeof text, "Voice: recording from %s started at %lld ms", what, ms);
  PS::WriteClientLog(10, text);
}

// Drops the samples not yet coded but leaves frames and ready alone, so the end of the speech can
// still be fetched after the key is released.
void StopCapture(VoiceState& v) {
  if (v.device) {
    alcCaptureStop(v.device);
    alcCaptureCloseDevice(v.device);
    v.device = nullptr;
  }
  v.wav.clear();
  v.wavRead = 0;
  v.pcm.clear();
  v.capturing = false;
}

// Sets capturing only when everything has opened. A source that is set but refused fails the
// start; the device is not tried in its place.
bool StartCapture(VoiceState& v) {
  StopCapture(v);
  if (!v.encoder) {
    int error = 0;
    v.encoder = opus_encoder_create(PS::VOICE_SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &error);
    if (!v.encoder || error != OPUS_OK) {
      v.encoder = nullptr;
      VoiceLog(100, "Voice: the Opus encoder cannot start (%s)", opus_strerror(error));
      return false;
    }
    // About 480 bits, or 60 bytes, for a 20 ms frame, so six usual frames fit well within
    // MAX_PACKET.
    opus_encoder_ctl(v.encoder, OPUS_SET_BITRATE(24000));
  }
  if (!v.source.empty()) {
    const char* why = nullptr;
    if (!ReadWavSource(v.source, &v.wav, &why)) {
      char detail[400];
      std::snprintf(detail, sizeof detail, "%s: %s", v.source.c_str(), why);
      if (!v.sourceRefusedLogged) VoiceLog(100, "Voice: the capture source is refused, %s", detail);
      v.sourceRefusedLogged = true;
      return false;
    }
    v.wavStart = std::chrono::steady_clock::now();
    v.capturing = true;
    LogStart("the capture source");
    return true;
  }
  // Null asks for the default device. The last argument is its buffer in samples, here one second,
  // which is how long Pump may stay away before sound is lost.
  v.device = alcCaptureOpenDevice(nullptr, PS::VOICE_SAMPLE_RATE, AL_FORMAT_MONO16, PS::VOICE_SAMPLE_RATE);
  if (!v.device) {
    if (!v.noDeviceLogged)
      VoiceLog(50, "Voice: %s", "there is no capture device; no voice is sent");
    v.noDeviceLogged = true;
    return false;
  }
  alcCaptureStart(v.device);
  v.capturing = true;
  LogStart("the capture device");
  return true;
}

// Adds the new samples to pcm, then codes every whole frame in it. It needs the encoder
// StartCapture made.
void ReadCapture(VoiceState& v) {
  if (v.device) {
    ALCint available = 0;
    alcGetIntegerv(v.device, ALC_CAPTURE_SAMPLES, 1, &available);
    // Some devices report far more than they hold: read a bounded share.
    const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(0, available)), MAX_READ);
    // Samples beyond the bound stay in the device's buffer for the next call.
    if (n) {
      const size_t at = v.pcm.size();
      v.pcm.resize(at + n);
      alcCaptureSamples(v.device, v.pcm.data() + at, static_cast<ALCsizei>(n));
    }
  } else if (!v.wav.empty()) {
    // The amount due is counted from the start, not from the last call, so rounding does not add
    // up. After 50 ms 1200 samples are due; if 960 were read, 240 are added. The file is played
    // once, without a loop.
    const auto elapsed = std::chrono::steady_clock::now() - v.wavStart;
    const size_t due = std::min(
        v.wav.size(),
        static_cast<size_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count() *
                            static_cast<int64_t>(PS::VOICE_SAMPLE_RATE) / 1000000));
    if (due > v.wavRead) {
      v.pcm.insert(v.pcm.end(), v.wav.begin() + v.wavRead, v.wav.begin() + due);
      v.wavRead = due;
    }
  }
  // With 1200 samples waiting, two frames are coded and 240 samples stay for the next call.
  size_t at = 0;
  for (; at + FRAME_SAMPLES <= v.pcm.size(); at += FRAME_SAMPLES) {
    uint8_t out[400];
    const int n = opus_encode(v.encoder, v.pcm.data() + at, FRAME_SAMPLES, out, sizeof out);
    // A frame that fails to code is left out, but its samples are still used up, so it cannot
    // block those after it.
    if (n <= 0) continue;
    if (v.frames.size() >= MAX_QUEUED_FRAMES) v.frames.pop_front();
    v.frames.emplace_back(out, out + n);
  }
  v.pcm.erase(v.pcm.begin(), v.pcm.begin() + static_cast<std::ptrdiff_t>(at));
}

// Packs the waiting frames, as many as fit, into the next packet.
void Pack(VoiceState& v) {
  // Only one packet waits at a time. Until GetVoice takes it, coded frames gather in the queue up
  // to its limit.
  if (!v.ready.empty() || v.frames.empty()) return;
  if (!v.packer) v.packer = opus_repacketizer_create();
  if (!v.packer) return;
  // The repacketizer keeps pointers to the frame data, not copies, so v.frames must stay unchanged
  // until the packet is written out.
  opus_repacketizer_init(v.packer);
  int taken = 0;
  for (const std::vector<uint8_t>& frame : v.frames) {
    if (taken == static_cast<int>(PS::VOICE_MAX_FRAMES)) break;
    // Opus joins only frames of the same configuration and at most 120 ms; a refused frame starts
    // the next packet.
    if (opus_repacketizer_cat(v.packer, frame.data(), static_cast<opus_int32>(frame.size())) != OPUS_OK) break;
    ++taken;
  }
  if (taken == 0) {  // a frame no packet takes
    v.frames.pop_front();
    return;
  }
  uint8_t out[MAX_PACKET];
  // Tries with fewer frames until the packet fits: six frames of 200 bytes exceed 1024, five do
  // not. Only the frames written leave the queue.
  for (int count = taken; count > 0; --count) {
    const opus_int32 n = opus_repacketizer_out_range(v.packer, 0, count, out, sizeof out);
    if (n > 0) {
      v.ready.assign(out, out + n);
      v.frames.erase(v.frames.begin(), v.frames.begin() + count);
      return;
    }
  }
  // Not even the first frame fits alone; it goes, so that the queue can move on.
  v.frames.pop_front();
}

// Follows the recording flag, reads the capture and prepares a packet.
int Pump(bool recording) {
  VoiceState& v = State();
  // Without a device (or with a bad source) the start is tried again at
  // most every VOICE_CAPTURE_RETRY_MS while the key is held.
  if (recording && !v.capturing && std::chrono::steady_clock::now() >= v.nextStart) {
    ++v.starts;
    // Only a failed start sets the pause, and releasing the key does not clear it. After a good
    // start the next recording begins at once.
    if (!StartCapture(v))
      v.nextStart = std::chrono::steady_clock::now() + std::chrono::milliseconds(PS::VOICE_CAPTURE_RETRY_MS);
  }
  if (!recording && v.capturing) StopCapture(v);
  if (v.capturing) ReadCapture(v);
  Pack(v);
  // Checked before the recording flag, so packets left from a finished recording are still handed
  // out.
  if (!v.ready.empty()) return k_EVoiceResultOK;
  if (!recording) return k_EVoiceResultNotRecording;
  return v.capturing ? k_EVoiceResultNoData : k_EVoiceResultNotInitialized;
}

// The only sampling rates an Opus decoder can be created with.
bool IsOpusRate(uint32_t rate) {
  return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

}  // namespace

// Polling this also drives the capture. The packet it reports stays in ready for GetVoice, and the
// uncompressed size is always 0.
int ISteamUser::GetAvailableVoice(uint32_t* compressed, uint32_t* uncompressed, uint32_t) {
  if (compressed) *compressed = 0;
  if (uncompressed) *uncompressed = 0;
  const int result = Pump(IsRecording());
  if (compressed) *compressed = static_cast<uint32_t>(State().ready.size());
  return result;
}

int ISteamUser::GetVoice(bool wantCompressed, void* dest, uint32_t capacity, uint32_t* written) {
  if (written) *written = 0;
  // Refused before Pump, so such a call neither starts nor reads the capture.
  if (!wantCompressed || !dest) return k_EVoiceResultNotInitialized;
  const int result = Pump(IsRecording());
  if (result != k_EVoiceResultOK) return result;
  VoiceState& v = State();
  // The packet stays in ready, so the caller can come back with a larger buffer.
  if (v.ready.size() > capacity) return k_EVoiceResultBufferTooSmall;
  std::memcpy(dest, v.ready.data(), v.ready.size());
  if (written) *written = static_cast<uint32_t>(v.ready.size());
  v.ready.clear();
  return k_EVoiceResultOK;
}

int ISteamUser::DecompressVoice(const void* compressed, uint32_t size, void* dest, uint32_t capacity,
                                uint32_t* written, uint32_t rate) {
  VoiceState& v = State();
  if (!v.decoder) v.decoder = std::make_unique<PS::VoiceDecoder>();
  return v.decoder->Decompress(compressed, size, dest, capacity, written, rate);
}

uint32_t ISteamUser::GetVoiceOptimalSampleRate() { return PS::VOICE_SAMPLE_RATE; }

namespace Platform::Services {

VoiceDecoder::~VoiceDecoder() {
  if (m_pDecoder) opus_decoder_destroy(m_pDecoder);
}

int VoiceDecoder::Decompress(const void* compressed, uint32_t size, void* dest, uint32_t capacity, uint32_t* written,
                             uint32_t rate) {
  if (written) *written = 0;
  if (!IsOpusRate(rate) || !dest) return k_EVoiceResultNotInitialized;
  if (!compressed || size == 0 || size > MAX_PACKET) return k_EVoiceResultDataCorrupted;
  // A decoder is bound to its rate; another rate makes a new one, which starts without the history
  // of earlier packets.
  if (!m_pDecoder || m_uRate != rate) {
    if (m_pDecoder) opus_decoder_destroy(m_pDecoder);
    int error = 0;
    m_pDecoder = opus_decoder_create(static_cast<opus_int32>(rate), 1, &error);
    m_uRate = rate;
    if (!m_pDecoder || error != OPUS_OK) {
      // With the pointer null the next call tries to create the decoder again, although m_uRate is
      // already set.
      m_pDecoder = nullptr;
      return k_EVoiceResultNotInitialized;
    }
  }
  const unsigned char* bytes = static_cast<const unsigned char*>(compressed);
  // The length is read from the packet before anything is decoded, so a buffer that is too small
  // leaves the decoder's state as it was. Six frames at 24000 Hz are 2880 samples and need 5760
  // bytes.
  const int samples = opus_packet_get_nb_samples(bytes, static_cast<opus_int32>(size), static_cast<opus_int32>(rate));
  if (samples <= 0) return k_EVoiceResultDataCorrupted;
  if (static_cast<uint32_t>(samples) * 2u > capacity) return k_EVoiceResultBufferTooSmall;
  std::vector<opus_int16> pcm(static_cast<size_t>(samples));
  const int n = opus_decode(m_pDecoder, bytes, static_cast<opus_int32>(size), pcm.data(), samples, 0);
  if (n <= 0) return k_EVoiceResultDataCorrupted;
  std::memcpy(dest, pcm.data(), static_cast<size_t>(n) * 2u);
  if (written) *written = static_cast<uint32_t>(n) * 2u;
  return k_EVoiceResultOK;
}

// A new path lifts the retry pause and lets a refusal be logged again; the same path keeps both. A
// running capture goes on with what it has.
void SetVoiceCaptureSource(const std::string& wavPath) {
  VoiceState& v = State();
  if (wavPath != v.source) {
    v.sourceRefusedLogged = false;
    v.nextStart = {};
  }
  v.source = wavPath;
}
uint32_t GetVoiceCaptureStarts() { return State().starts; }
const std::string& GetVoiceCaptureSource() { return State().source; }
bool IsVoiceCapturing() { return State().capturing; }

// The state can be used again afterwards: the encoder, the packer and the decoder are each made
// anew when first needed. The source and the count of starts are kept.
void ShutdownVoice() {
  VoiceState& v = State();
  StopCapture(v);
  v.frames.clear();
  v.ready.clear();
  if (v.encoder) opus_encoder_destroy(v.encoder);
  if (v.packer) opus_repacketizer_destroy(v.packer);
  v.encoder = nullptr;
  v.decoder.reset();
  v.packer = nullptr;
  v.nextStart = {};
}

}  // namespace Platform::Services
