// Voice for the platform client: push-to-talk capture with OpenAL Soft (or,
// when a capture source is set, a WAV file played in real time as the
// microphone), coded with Opus. ISteamUser's voice calls (SteamServices.h)
// read and decode through here.
#pragma once
#include <cstdint>
#include <string>

struct OpusDecoder;

namespace Platform::Services {

// The rate the voice is captured and decoded at (Opus's wide band).
constexpr uint32_t VOICE_SAMPLE_RATE = 24000;
// At most this many 20 ms frames go in one compressed packet.
constexpr uint32_t VOICE_MAX_FRAMES = 6;

// One talker's decoder: Opus keeps state from frame to frame, so each voice
// decodes on a state of its own and voices at once do not bleed into each
// other. Made at the first packet, at the rate asked for.
class VoiceDecoder {
 public:
  VoiceDecoder() = default;
  ~VoiceDecoder();
  VoiceDecoder(const VoiceDecoder&) = delete;
  VoiceDecoder& operator=(const VoiceDecoder&) = delete;
  // 16-bit PCM of one compressed packet into dest, as ISteamUser::DecompressVoice.
  int Decompress(const void* compressed, uint32_t size, void* dest, uint32_t capacity, uint32_t* written,
                 uint32_t rate);

 private:
  OpusDecoder* m_pDecoder = nullptr;
  uint32_t m_uRate = 0;
};

// A WAV file read as the microphone (16-bit PCM, any rate, mono or stereo);
// empty: the default OpenAL capture device. Taken at the next recording start.
void SetVoiceCaptureSource(const std::string& wavPath);
const std::string& GetVoiceCaptureSource();
// Stops the capture and lets the device and the coders go; the next
// recording tries the capture at once.
void ShutdownVoice();
// Whether a capture is running (recording and a device or source opened).
bool IsVoiceCapturing();
// A capture that cannot start (no device, a bad source) is tried again no
// sooner than this; the warning comes once.
constexpr uint32_t VOICE_CAPTURE_RETRY_MS = 3000;
// The capture starts tried since the process began.
uint32_t GetVoiceCaptureStarts();

}  // namespace Platform::Services
