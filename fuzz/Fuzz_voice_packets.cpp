// Any bytes as a voice packet from a known talker (701, 702 and the rest),
// then as a coded voice packet for the Opus decoder at one of its rates.
// Nothing may read past the bytes; a packet's voice lies inside it; the
// decoder writes whole samples within its buffer or nothing.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/foundation/Log.h"
#include "game/net/VoiceChat.h"
#include "platform/services/SteamServices.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr uint64_t kTalker = 0x0110000100000002ull;
  static const bool s_bStarted = [] {
    Corvane::SetLogThreshold(1000);
    Platform::Services::SetClientLog([](int, const char*) {});
    Platform::Services::StartDetachedForTest(0x0110000100000001ull, "ana");
    return true;
  }();
  (void)s_bStarted;
  const CVoiceChat::PacketView view = CVoiceChat::ReadPacket(data, size);
  if (view.kind != CVoiceChat::PacketKind::MALFORMED && size > CVoiceChat::MAX_PACKET) std::abort();
  if (view.kind == CVoiceChat::PacketKind::VOICE &&
      (view.voice != data + CVoiceChat::HEAD_SIZE || view.voiceSize > size - CVoiceChat::HEAD_SIZE))
    std::abort();
  {
    CVoiceChat voice;
    voice.Start();
    voice.AddTalker(kTalker);
    voice.HandlePacket(kTalker, data, size);
    const bool dropped = voice.GetPacketsDropped() != 0;
    if (dropped != (view.kind == CVoiceChat::PacketKind::MALFORMED)) std::abort();
    if (dropped && voice.GetTalkerState(kTalker) != VoiceTalker::NEW) std::abort();
  }
  static const uint32_t kRates[] = {8000, 12000, 16000, 24000, 48000};
  std::vector<uint8_t> out(24000);
  uint32_t written = 0;
  const int result = SteamUser()->DecompressVoice(data, static_cast<uint32_t>(size), out.data(),
                                                  static_cast<uint32_t>(out.size()), &written, kRates[size % 5]);
  if (result == k_EVoiceResultOK ? (written == 0 || written > out.size() || written % 2) : written != 0) std::abort();
  return 0;
}
