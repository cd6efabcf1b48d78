/*
 * Sends the local player's recorded voice to the other talkers and plays what they send. Each
 * Update reads the waiting packets, decodes voice into the sender's held bytes and flushes those
 * to that talker's output device, then sends new local voice and tends the talkers. The talker map
 * is the shared state: AddTalker and RemoveTalker set its keep flags, and UpdateTalkers does the
 * actual removing. Start has to find a platform user before AddTalker accepts anyone.
 */
#include "game/net/VoiceChat.h"

#include <algorithm>
#include <cinttypes>
#include <chrono>
#include <cstring>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/Log.h"
#include "platform/services/SteamVoice.h"
#include "platform/waveout/WaveOut.h"

using namespace Corvane;

namespace {

int32_t ReadI32(const uint8_t* p) {
  // The bytes are little-endian. The top one is made unsigned before its shift, since a value of
  // 128 or more moved up by 24 does not fit a signed int.
  return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

void WriteI32(std::vector<uint8_t>& out, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// ---------------------------------------------------------------- packets

CVoiceChat::PacketView CVoiceChat::ReadPacket(const uint8_t* data, size_t size) {
  // Returns that set why leave kind at its initial value, which HandlePacket takes as malformed.
  PacketView view;
  if (!data || size < 4) return view.why = "shorter than its type", view;
  if (size > MAX_PACKET) return view.why = "longer than 1032 bytes", view;
  const int32_t type = ReadI32(data);
  if (type == VOICE_PACKET_KEEP_ALIVE) return view.kind = PacketKind::KEEP_ALIVE, view;
  if (type != VOICE_PACKET_DATA) return view.kind = PacketKind::OTHER, view;
  if (size < HEAD_SIZE) return view.why = "voice shorter than its 8-byte head", view;
  const int32_t n = ReadI32(data + 4);
  // The size check above keeps the subtraction from wrapping. A 20-byte packet may claim up to 12
  // voice bytes; a smaller claim is accepted and the bytes after it are ignored.
  if (n < 0 || static_cast<size_t>(n) > size - HEAD_SIZE) return view.why = "a voice length past the packet", view;
  view.kind = PacketKind::VOICE;
  // Points into the caller's buffer and copies nothing, so the view is good only until that buffer
  // changes.
  view.voice = data + HEAD_SIZE;
  view.voiceSize = static_cast<uint32_t>(n);
  return view;
}

std::vector<uint8_t> CVoiceChat::PackKeepAlive() {
  std::vector<uint8_t> out;
  WriteI32(out, VOICE_PACKET_KEEP_ALIVE);
  return out;
}

std::vector<uint8_t> CVoiceChat::PackVoice(const uint8_t* voice, uint32_t size) {
  std::vector<uint8_t> out;
  out.reserve(HEAD_SIZE + size);
  WriteI32(out, VOICE_PACKET_DATA);
  WriteI32(out, static_cast<int32_t>(size));
  out.insert(out.end(), voice, voice + size);
  return out;
}

// ---------------------------------------------------------------- life cycle

CVoiceChat::CVoiceChat()
    : m_SessionRequest(this, &CVoiceChat::OnP2PSessionRequest),
      m_ConnectFail(this, &CVoiceChat::OnP2PSessionConnectFail) {}

CVoiceChat::~CVoiceChat() {
  // Stop drops the talkers and with them their decoders, so none is left when ShutdownVoice runs
  // last. If the chat was inactive the map is already empty, as AddTalker adds no one then.
  Stop();
  for (size_t i = 0; i < m_aOutputs.size(); ++i) CloseOutputDevice(static_cast<int32_t>(i + 1));
  Platform::Services::ShutdownVoice();
}

uint64_t CVoiceChat::Now() const {
  // A clock set in m_Clock replaces the steady one, which is not moved by changes to the system
  // time.
  if (m_Clock) return m_Clock();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Returns true on every path, so the result does not tell whether voice is active.
bool CVoiceChat::Start() {
  if (m_bActive) return true;
  // Voice needs the platform: without it the chat stays inactive.
  ISteamUser* user = SteamUser();
  if (!user) return true;
  m_uLocalUser = user->GetSteamID();
  m_bActive = true;
  return true;
}

void CVoiceChat::Stop() {
  if (!m_bActive) return;
  ISteamNetworking* networking = SteamNetworking();
  for (auto& [id, talker] : m_Talkers) {
    // This call walks m_Talkers as well, but only empties held bytes, so the loop here stays
    // valid.
    CloseOutputDevice(talker.device);
    if (networking) networking->CloseP2PSessionWithUser(id);
  }
  m_Talkers.clear();
  if (ISteamUser* user = SteamUser()) user->StopVoiceRecording();
  m_bActive = false;
}

void CVoiceChat::StartRecording() {
  if (ISteamUser* user = SteamUser()) user->StartVoiceRecording();
}

void CVoiceChat::StopRecording() {
  if (ISteamUser* user = SteamUser()) user->StopVoiceRecording();
}

// The pad reports only whether the button is down, so presses and releases are found by comparing
// with the last call. A pad that disconnects with the button held counts as a release.
void CVoiceChat::UpdatePushToTalk(const uint8_t* keyStates, const GamePadState* pad) {
  const bool thumb = pad && pad->bConnected && (pad->uButtons & PAD_LEFT_THUMB);
  const bool padDown = thumb && !m_bPadThumb;
  const bool padUp = !thumb && m_bPadThumb;
  m_bPadThumb = thumb;
  const uint8_t ctrl = keyStates ? keyStates[VK_CONTROL] : 0;
  if ((ctrl & KEY_PRESSED) || padDown) StartRecording();
  // Stopping comes second, so a press and a release in the same call end with recording off.
  if ((ctrl & KEY_RELEASED) || padUp) StopRecording();
}

// ---------------------------------------------------------------- the frame

void CVoiceChat::Update() {
  // Runs even while inactive, so waiting packets are still taken off the queue; with no talkers,
  // HandlePacket plays none of them.
  ReceivePackets();
  if (!m_bActive) return;
  if (ISteamUser* user = SteamUser()) {
    uint32_t available = 0;
    if (user->GetAvailableVoice(&available) == k_EVoiceResultOK && available > 0) {
      uint8_t voice[MAX_VOICE];
      uint32_t n = 0;
      if (user->GetVoice(true, voice, sizeof voice, &n) == k_EVoiceResultOK && n > 0) {
        SendToAll(PackVoice(voice, n));
        // Set whether or not anyone was connected to receive the voice; IsUserTalking reads it for
        // the local user.
        m_uLocalLastVoice = Now();
      }
    }
  }
  UpdateTalkers();
}

void CVoiceChat::ReceivePackets() {
  ISteamNetworking* networking = SteamNetworking();
  if (!networking) return;
  std::vector<uint8_t> buffer(MAX_VOICE);
  uint32_t size = 0;
  // At most 1024 packets are read per call, so a flood cannot hold up the frame; the rest wait for
  // the next one.
  for (int guard = 0; guard < 1024 && networking->IsP2PPacketAvailable(&size, 0); ++guard) {
    // A packet larger than the usual buffer is read whole.
    if (size > buffer.size()) buffer.resize(size);
    uint32_t read = 0;
    uint64_t sender = 0;
    if (!networking->ReadP2PPacket(buffer.data(), static_cast<uint32_t>(buffer.size()), &read, &sender, 0)) break;
    HandlePacket(sender, buffer.data(), read);
    // Back to the usual size, so one large packet does not keep the buffer big for the rest of the
    // loop.
    if (buffer.size() > MAX_VOICE) buffer.resize(MAX_VOICE);
  }
  // Voice read in a burst plays together, so catching up keeps its newest part.
  for (auto& [id, talker] : m_Talkers) FlushHeld(talker, false);
}

void CVoiceChat::HandlePacket(uint64_t sender, const uint8_t* data, size_t size) {
  const PacketView view = ReadPacket(data, size);
  if (view.kind == PacketKind::MALFORMED) {
    ++m_uDropped;
    CV_LOG(LOG_ERROR, "CVoiceChat->ERROR: %s", "Voice: a packet of %zu bytes from %016" PRIx64 " dropped: %s", size,
           sender, view.why);
    return;
  }
  if (view.kind == PacketKind::OTHER) return;
  auto found = m_Talkers.find(sender);
  // Only users put in by AddTalker are heard; a packet from anyone else gets no decoder and no
  // device.
  if (found == m_Talkers.end()) return;
  VoiceTalker& talker = found->second;
  // Any valid voice or keep-alive packet proves the link, so it also brings back a talker whose
  // session had failed.
  talker.state = VoiceTalker::CONNECTED;
  if (view.kind == PacketKind::KEEP_ALIVE) return;
  // Set after the keep-alive return, so keep-alives do not make a silent user appear to be
  // talking.
  talker.lastReceived = Now();
  ISteamUser* user = SteamUser();
  if (!user || view.voiceSize == 0) return;
  const uint32_t rate = user->GetVoiceOptimalSampleRate();
  m_aDecoded.resize(rate * 2);  // one second
  uint32_t written = 0;
  // Each talker gets a decoder of their own at the first voice, so two streams do not pass through
  // the same one.
  if (!talker.decoder) talker.decoder = std::make_unique<Platform::Services::VoiceDecoder>();
  if (talker.decoder->Decompress(view.voice, view.voiceSize, m_aDecoded.data(),
                                 static_cast<uint32_t>(m_aDecoded.size()), &written, rate) != k_EVoiceResultOK ||
      written == 0)
    return;
  // The device opens only once some voice has been decoded. Zero means none, so a failed opening
  // is tried again with the next voice packet.
  if (talker.device == 0) talker.device = OpenOutputDevice();
  if (talker.device == 0) return;
  QueueVoice(talker, m_aDecoded.data(), written, rate);
  ++m_uPlayed;
}

// Device numbers are the index plus one, leaving 0 for none. A closed slot gives null as well.
Platform::WaveOut* CVoiceChat::Output(int32_t device) const {
  if (device <= 0 || static_cast<size_t>(device) > m_aOutputs.size()) return nullptr;
  return m_aOutputs[device - 1].get();
}

// Tells how much incoming voice to drop so that playback does not lag. Were PREBUFFER_MS 100 and
// CATCH_UP_MS 200, then 50 queued and 350 incoming would make 400, above the limit of 300, so 300
// is skipped and 50 + 50 = 100 remains.
uint32_t CVoiceChat::CatchUpSkipMs(uint32_t queuedMs, uint32_t incomingMs) {
  const uint64_t total = static_cast<uint64_t>(queuedMs) + incomingMs;
  if (total <= PREBUFFER_MS + CATCH_UP_MS) return 0;
  // Capped at the incoming part, because voice already written to the output is not taken back.
  return static_cast<uint32_t>(std::min<uint64_t>(incomingMs, total - PREBUFFER_MS));
}

void CVoiceChat::QueueVoice(VoiceTalker& talker, const uint8_t* bytes, uint32_t count, uint32_t rate) {
  // Set only when the first bytes come in, so the time is that of the oldest held voice and later
  // packets do not extend the wait.
  if (talker.held.empty()) talker.heldSince = Now();
  talker.rate = rate;
  talker.held.insert(talker.held.end(), bytes, bytes + count);
}

// Moves a talker's held voice to the output, in one block. ReceivePackets calls it after each
// burst, and UpdateTalkers calls it again with the timeout so that short remainders get played.
void CVoiceChat::FlushHeld(VoiceTalker& talker, bool timedOut) {
  Platform::WaveOut* output = Output(talker.device);
  if (talker.held.empty() || !output || talker.rate == 0) return;
  const uint32_t queuedMs = output->GetPendingMs();
  const uint64_t heldFrames = talker.held.size() / 2;
  // Samples are 16-bit mono, two bytes a frame: 8820 bytes at 11025 Hz are 4410 frames, or 400 ms.
  const uint32_t heldMs = static_cast<uint32_t>(heldFrames * 1000u / talker.rate);
  // An idle output waits until PREBUFFER_MS of voice is held, so that playback does not start on a
  // scrap and break off. While blocks are still playing, new voice follows at once.
  if (queuedMs == 0 && output->GetPending() == 0 && heldMs < PREBUFFER_MS && !timedOut) return;
  const uint32_t skipMs = CatchUpSkipMs(queuedMs, heldMs);
  const size_t skipFrames = std::min<uint64_t>(heldFrames, static_cast<uint64_t>(skipMs) * talker.rate / 1000u);
  m_uSkippedMs += skipMs;
  // Skips from the front, which drops the oldest voice, and by whole frames, so that playback
  // starts on a sample boundary.
  const size_t from = skipFrames * 2;
  if (from < talker.held.size())
    PlayBuffer(talker.device, talker.held.data() + from, static_cast<uint32_t>(talker.held.size() - from));
  talker.held.clear();
}

void CVoiceChat::SendToAll(const std::vector<uint8_t>& packet) {
  ISteamNetworking* networking = SteamNetworking();
  if (!networking) return;
  const uint64_t now = Now();
  for (auto& [id, talker] : m_Talkers) {
    // New talkers get no voice yet; the keep-alives in UpdateTalkers make the first contact with
    // them.
    if (talker.state != VoiceTalker::CONNECTED) continue;
    networking->SendP2PPacket(id, packet.data(), static_cast<uint32_t>(packet.size()), 2, 0);
    // Voice counts as traffic too, so a keep-alive goes out only after a pause in sending.
    talker.lastSent = now;
    ++m_uSent;
  }
}

void CVoiceChat::UpdateTalkers() {
  ISteamNetworking* networking = SteamNetworking();
  const uint64_t now = Now();
  for (auto it = m_Talkers.begin(); it != m_Talkers.end(); ++it) {
    VoiceTalker& talker = it->second;
    if (!talker.keep) {
      // One removal a frame; the rest wait for the next.
      if (networking) networking->CloseP2PSessionWithUser(it->first);
      // The device has to be closed before the erase, which destroys the talker holding its
      // number. Returning straight after the erase keeps the loop from stepping an invalid
      // iterator.
      CloseOutputDevice(talker.device);
      m_Talkers.erase(it);
      return;
    }
    // A phrase shorter than the prebuffer would otherwise wait for more voice that may not come;
    // after PREBUFFER_MS it is played as it is.
    if (!talker.held.empty()) FlushHeld(talker, now >= talker.heldSince + PREBUFFER_MS);
    // Blocks that have played are let go.
    if (Platform::WaveOut* output = Output(talker.device)) output->GetPending();
    // New talkers are included because a first packet is what opens a Steam P2P session; the other
    // side answers it in OnP2PSessionRequest.
    if ((talker.state == VoiceTalker::CONNECTED || talker.state == VoiceTalker::NEW) &&
        talker.lastSent + KEEP_ALIVE_MS < now && networking) {
      const std::vector<uint8_t> keepAlive = PackKeepAlive();
      networking->SendP2PPacket(it->first, keepAlive.data(), static_cast<uint32_t>(keepAlive.size()), 2, 0);
      talker.lastSent = now;
      ++m_uSent;
    }
  }
}

// ---------------------------------------------------------------- output devices

int32_t CVoiceChat::OpenOutputDevice() {
  ISteamUser* user = SteamUser();
  Platform::WaveFormat format;
  format.channels = 1;
  format.bitsPerSample = 16;
  // The same rate HandlePacket asks the decoder for, so the samples play at the right speed.
  format.sampleRate = user ? user->GetVoiceOptimalSampleRate() : Platform::Services::VOICE_SAMPLE_RATE;
  auto output = std::make_unique<Platform::WaveOut>();
  if (!output->Open(format)) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Voice: no wave output opens; the voice is not played");
    return 0;
  }
  // Closed slots are reused before the list grows: with device 2 of three closed, the next one
  // opened is 2 again.
  for (size_t i = 0; i < m_aOutputs.size(); ++i)
    if (!m_aOutputs[i]) {
      m_aOutputs[i] = std::move(output);
      return static_cast<int32_t>(i + 1);
    }
  m_aOutputs.push_back(std::move(output));
  return static_cast<int32_t>(m_aOutputs.size());
}

void CVoiceChat::PlayBuffer(int32_t device, const uint8_t* bytes, uint32_t count) {
  if (device <= 0 || static_cast<size_t>(device) > m_aOutputs.size() || !m_aOutputs[device - 1]) return;
  // The output copies the block and lets it go once it has played.
  m_aOutputs[device - 1]->Write(bytes, count);
}

void CVoiceChat::CloseOutputDevice(int32_t device) {
  // Unplayed voice goes with the device. The talker's device number is not reset here; Stop and
  // UpdateTalkers drop the talker right afterwards.
  for (auto& [id, talker] : m_Talkers)
    if (talker.device == device) talker.held.clear();
  if (device <= 0 || static_cast<size_t>(device) > m_aOutputs.size()) return;
  // Only the slot is emptied, not removed, so the numbers of the devices after it stay right.
  m_aOutputs[device - 1].reset();
}

// ---------------------------------------------------------------- talkers

void CVoiceChat::AddTalker(uint64_t user) {
  if (!m_bActive || user == m_uLocalUser || user == 0) return;
  auto found = m_Talkers.find(user);
  if (found != m_Talkers.end()) {
    // Adding a known user cancels a pending removal and keeps their decoder and device. The list
    // can thus be refreshed by marking everyone with MarkAllTalkersForRemoval and adding the
    // present ones again before the next Update.
    found->second.keep = true;
    return;
  }
  m_Talkers.emplace(user, VoiceTalker{});
}

void CVoiceChat::RemoveTalker(uint64_t user) {
  auto found = m_Talkers.find(user);
  // Only marks the talker; UpdateTalkers closes the session and the device in a later frame.
  if (found != m_Talkers.end()) found->second.keep = false;
}

void CVoiceChat::MarkAllTalkersForRemoval() {
  for (auto& [id, talker] : m_Talkers) talker.keep = false;
}

bool CVoiceChat::IsUserTalking(uint64_t user) const {
  const uint64_t now = Now();
  // The local user is handled apart because AddTalker never puts them in the map. Zero means no
  // voice yet and is tested on its own, as a clock still below TALKING_MS would otherwise show
  // them as talking.
  if (m_bActive && user == m_uLocalUser) return m_uLocalLastVoice != 0 && now < m_uLocalLastVoice + TALKING_MS;
  auto found = m_Talkers.find(user);
  if (found == m_Talkers.end() || found->second.state != VoiceTalker::CONNECTED) return false;
  return found->second.lastReceived != 0 && now < found->second.lastReceived + TALKING_MS;
}

int32_t CVoiceChat::GetTalkerState(uint64_t user) const {
  auto found = m_Talkers.find(user);
  // -1 stands for an unknown user; for a failed session the state is the error code stored by
  // OnP2PSessionConnectFail.
  return found == m_Talkers.end() ? -1 : found->second.state;
}

uint32_t CVoiceChat::GetPendingBlocks(uint64_t user) const {
  auto found = m_Talkers.find(user);
  Platform::WaveOut* output = found == m_Talkers.end() ? nullptr : Output(found->second.device);
  return output ? output->GetPending() : 0;
}

uint32_t CVoiceChat::GetPendingMs(uint64_t user) const {
  auto found = m_Talkers.find(user);
  Platform::WaveOut* output = found == m_Talkers.end() ? nullptr : Output(found->second.device);
  return output ? output->GetPendingMs() : 0;
}

void CVoiceChat::OnP2PSessionRequest(P2PSessionRequest_t* request) {
  if (!request) return;
  auto found = m_Talkers.find(request->m_steamIDRemote);
  // A request from someone who is not a talker is left unanswered.
  if (found == m_Talkers.end()) return;
  // Connected from here on, so SendToAll includes them without waiting for their first packet.
  found->second.state = VoiceTalker::CONNECTED;
  if (ISteamNetworking* networking = SteamNetworking()) networking->AcceptP2PSessionWithUser(request->m_steamIDRemote);
}

void CVoiceChat::OnP2PSessionConnectFail(P2PSessionConnectFail_t* failure) {
  if (!failure) return;
  auto found = m_Talkers.find(failure->m_steamIDRemote);
  // The talker stays in the map with the error code as state; a later packet or session request
  // from them sets CONNECTED again.
  if (found != m_Talkers.end()) found->second.state = failure->m_eP2PSessionError;
}
