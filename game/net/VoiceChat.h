// Voice chat between the players of an online game and its lobby: the voice
// is captured and coded by the platform client while the user holds
// push-to-talk, goes to every other player as platform peer-to-peer packets
// (relayed by the service, which names the sender) and plays on one wave
// output per talker.
//
// Packets, channel 0, reliable, integers little-endian:
//   701 keep-alive: i32 701
//   702 voice:      i32 702, i32 n, n bytes of coded voice
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/services/SteamServices.h"
#include "platform/services/SteamVoice.h"

namespace Platform {
class WaveOut;
}
namespace Corvane {
struct GamePadState;
}

struct VoiceTalker {
  enum : int32_t { CONNECTED = 0, NEW = 4 };
  int32_t state = NEW;  // other values: the platform's session error
  uint64_t lastReceived = 0;
  uint64_t lastSent = 0;
  int32_t device = 0;  // 1-based output device, 0 = none
  bool keep = true;
  // Voice held back while the output is dry, so it starts with some to spare.
  std::vector<uint8_t> held;
  uint64_t heldSince = 0;
  uint32_t rate = 0;  // samples a second of the held voice
  // This talker's own decoding state, made at its first voice, gone with it.
  std::unique_ptr<Platform::Services::VoiceDecoder> decoder;
};

class CVoiceChat {
 public:
  static constexpr int32_t VOICE_PACKET_KEEP_ALIVE = 701;
  static constexpr int32_t VOICE_PACKET_DATA = 702;
  static constexpr size_t HEAD_SIZE = 8;
  static constexpr size_t MAX_VOICE = 1024;
  static constexpr size_t MAX_PACKET = HEAD_SIZE + MAX_VOICE;
  static constexpr uint64_t KEEP_ALIVE_MS = 10000;
  static constexpr uint64_t TALKING_MS = 250;
  static constexpr uint64_t PREBUFFER_MS = 40;
  // Queued voice past the pre-buffer beyond which playback skips ahead.
  static constexpr uint32_t CATCH_UP_MS = 120;
  static constexpr uint8_t VK_CONTROL = 17;
  static constexpr uint16_t PAD_LEFT_THUMB = 0x0040;

  // What a received packet is, after the bounds checks.
  enum class PacketKind { KEEP_ALIVE, VOICE, OTHER, MALFORMED };
  struct PacketView {
    PacketKind kind = PacketKind::MALFORMED;
    const uint8_t* voice = nullptr;  // VOICE: the n coded bytes
    uint32_t voiceSize = 0;
    const char* why = nullptr;  // MALFORMED: the reason
  };
  static PacketView ReadPacket(const uint8_t* data, size_t size);
  static std::vector<uint8_t> PackKeepAlive();
  static std::vector<uint8_t> PackVoice(const uint8_t* voice, uint32_t size);
  // Milliseconds to skip from the front of incomingMs of new voice when
  // queuedMs wait on the output: none while both stay within PREBUFFER_MS +
  // CATCH_UP_MS, else as much as brings them back to PREBUFFER_MS (the
  // newest voice is kept).
  static uint32_t CatchUpSkipMs(uint32_t queuedMs, uint32_t incomingMs);

  CVoiceChat();
  ~CVoiceChat();
  CVoiceChat(const CVoiceChat&) = delete;
  CVoiceChat& operator=(const CVoiceChat&) = delete;

  bool Start();
  void Stop();
  void Update();
  void StartRecording();
  void StopRecording();
  // Push-to-talk from this frame's key states (256 bytes, KeyStateBits; may be
  // null) and pad 0 (may be null): the Ctrl key's or the left-stick button's
  // edges start and stop the recording.
  void UpdatePushToTalk(const uint8_t* keyStates, const Corvane::GamePadState* pad);
  void AddTalker(uint64_t user);
  void RemoveTalker(uint64_t user);
  void MarkAllTalkersForRemoval();
  bool IsUserTalking(uint64_t user) const;
  void OnP2PSessionRequest(P2PSessionRequest_t* request);
  void OnP2PSessionConnectFail(P2PSessionConnectFail_t* failure);

  // One received packet (the receive loop and the fuzz target).
  void HandlePacket(uint64_t sender, const uint8_t* data, size_t size);

  bool IsActive() const { return m_bActive; }
  uint64_t GetLocalUser() const { return m_uLocalUser; }
  const std::map<uint64_t, VoiceTalker>& GetTalkers() const { return m_Talkers; }
  // The talker's state, -1 for no talker.
  int32_t GetTalkerState(uint64_t user) const;
  // Blocks queued on the talker's output and not yet played (played ones are let go).
  uint32_t GetPendingBlocks(uint64_t user) const;
  // Milliseconds queued on the talker's output and not yet played.
  uint32_t GetPendingMs(uint64_t user) const;
  uint32_t GetPacketsDropped() const { return m_uDropped; }
  // Voice packets decoded and queued for playing.
  uint32_t GetPacketsPlayed() const { return m_uPlayed; }
  uint32_t GetPacketsSent() const { return m_uSent; }
  // Milliseconds of received voice skipped to catch up.
  uint64_t GetSkippedMs() const { return m_uSkippedMs; }
  // The millisecond clock (tests set their own; null: the steady clock).
  void SetClock(std::function<uint64_t()> clock) { m_Clock = std::move(clock); }

 private:
  uint64_t Now() const;
  void ReceivePackets();
  void SendToAll(const std::vector<uint8_t>& packet);
  void UpdateTalkers();
  int32_t OpenOutputDevice();
  void PlayBuffer(int32_t device, const uint8_t* bytes, uint32_t count);
  void CloseOutputDevice(int32_t device);
  // Holds the talker's voice until the packets at hand are read.
  void QueueVoice(VoiceTalker& talker, const uint8_t* bytes, uint32_t count, uint32_t rate);
  // Plays the held voice while the output plays, or once PREBUFFER_MS of it
  // are there or have waited (timedOut); skips its oldest part when too much
  // waits to be played.
  void FlushHeld(VoiceTalker& talker, bool timedOut);
  Platform::WaveOut* Output(int32_t device) const;

  std::vector<std::unique_ptr<Platform::WaveOut>> m_aOutputs;
  CCallback<CVoiceChat, P2PSessionRequest_t> m_SessionRequest;
  CCallback<CVoiceChat, P2PSessionConnectFail_t> m_ConnectFail;
  std::map<uint64_t, VoiceTalker> m_Talkers;
  uint64_t m_uLocalUser = 0;
  bool m_bActive = false;
  uint64_t m_uLocalLastVoice = 0;
  bool m_bPadThumb = false;
  uint32_t m_uDropped = 0, m_uPlayed = 0, m_uSent = 0;
  uint64_t m_uSkippedMs = 0;
  std::function<uint64_t()> m_Clock;
  std::vector<uint8_t> m_aDecoded;
};
