// The voice chat against the online service run in-process: "ana" is this
// machine's platform client, "bo" another connection sharing her lobby. Bo's
// packets go through the service's relay, which names their sender.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Log.h"
#include "game/net/VoiceChat.h"
#include "host/Waits.h"
#include "platform/services/ServiceProtocol.h"
#include "platform/services/SteamVoice.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"
#include "wyx/VoiceSignal.h"

namespace PS = Platform::Services;

namespace {

void QuietVoice(int, const char*) {}

std::vector<uint8_t> I32s(std::initializer_list<int32_t> values, size_t size) {
  std::vector<uint8_t> out(size, 0xAB);
  size_t at = 0;
  for (int32_t v : values)
    for (int i = 0; i < 4 && at < size; ++i) out[at++] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
  return out;
}

// Successive 20 ms Opus frames of one encoder: a tone of hz whose loudness
// swells, at the voice rate.
std::vector<std::vector<uint8_t>> OpusFrames(double hz, int frames) {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(PS::VOICE_SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &error);
  const size_t frame = PS::VOICE_SAMPLE_RATE / 50;
  std::vector<opus_int16> pcm(frame * frames);
  for (size_t i = 0; i < pcm.size(); ++i) {
    const double t = static_cast<double>(i) / PS::VOICE_SAMPLE_RATE;
    pcm[i] = static_cast<opus_int16>((5000 + 3000 * std::sin(2.0 * M_PI * 3.0 * t)) * std::sin(2.0 * M_PI * hz * t));
  }
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < frames; ++f) {
    uint8_t bytes[400];
    const int n = opus_encode(encoder, pcm.data() + f * frame, static_cast<int>(frame), bytes, sizeof bytes);
    out.emplace_back(bytes, bytes + std::max(n, 0));
  }
  opus_encoder_destroy(encoder);
  return out;
}

// One 20 ms Opus frame of a tone at the voice rate.
std::vector<uint8_t> OpusTone() { return OpusFrames(440.0, 1)[0]; }

struct VoiceFixture : ::testing::Test {
  Service::Database database;
  std::unique_ptr<Service::Core> core;
  std::unique_ptr<CVoiceChat> voice;
  std::vector<std::vector<uint8_t>> toBo;  // bo's connection's answers and events
  uint32_t seq = 100;
  uint64_t ana = 0, bo = 0;
  uint64_t now = 1000000;
  std::unique_ptr<Corvane::Test::ScopedLogCapture> log;

  void SetUp() override {
    // No sound card here: OpenAL's null back end plays in real time.
    setenv("ALSOFT_DRIVERS", "null", 0);
    Service::SetLogSink(&QuietVoice);
    PS::SetClientLog(&QuietVoice);
    log = std::make_unique<Corvane::Test::ScopedLogCapture>();
    ASSERT_TRUE(database.Open(":memory:"));
    core = std::make_unique<Service::Core>(database, 480, 5);
    PS::Configure(PS::ClientSettings{});
    ASSERT_TRUE(PS::StartInProcess(
        [this](const std::vector<uint8_t>& bytes) {
          std::vector<Service::Core::Outgoing> out;
          core->OnRequest(1, bytes.data(), bytes.size(), out);
          Route(out);
        },
        "ana"));
    ana = SteamUser()->GetSteamID();
    core->OnConnect(2, "bo");
    Bo(Q(PS::OP_HELLO).U32(480).Str("bo").Take());
    ASSERT_FALSE(toBo.empty());
    {
      PS::Reader r(toBo[0].data(), toBo[0].size());
      PS::Header head;
      uint8_t result = 0;
      ASSERT_TRUE(r.Head(&head) && r.U8(&result) && r.U64(&bo) && result == PS::RESULT_OK);
    }
    // Bo's public lobby, which ana joins: the relay needs a shared lobby.
    Bo(Q(PS::OP_CREATE_LOBBY).U8(PS::LOBBY_PUBLIC).U8(4).Take());
    uint64_t lobby = 0;
    for (const std::vector<uint8_t>& bytes : toBo) {
      PS::Reader r(bytes.data(), bytes.size());
      PS::Header head;
      uint8_t result = 0;
      if (r.Head(&head) && head.op == PS::OP_CREATE_LOBBY && r.U8(&result) && r.U64(&lobby)) break;
    }
    ASSERT_NE(lobby, 0u);
    SteamMatchmaking()->JoinLobby(lobby);
    SteamAPI_RunCallbacks();
    toBo.clear();
    voice = std::make_unique<CVoiceChat>();
    voice->SetClock([this] { return now; });
  }
  void TearDown() override {
    voice.reset();
    SteamAPI_Shutdown();
    PS::SetVoiceCaptureSource("");
    log.reset();
    Service::SetLogSink(nullptr);
    PS::SetClientLog(nullptr);
  }
  void Route(std::vector<Service::Core::Outgoing>& out) {
    for (Service::Core::Outgoing& o : out) {
      if (o.connection == 1)
        PS::HandleReplyForTest(o.bytes.data(), o.bytes.size());
      else if (o.connection == 2)
        toBo.push_back(std::move(o.bytes));
    }
  }
  void Bo(const std::vector<uint8_t>& bytes) {
    std::vector<Service::Core::Outgoing> out;
    core->OnRequest(2, bytes.data(), bytes.size(), out);
    Route(out);
  }
  PS::Writer Q(uint8_t op) { return PS::Writer(PS::KIND_REQUEST, op, ++seq); }
  // Bo sends a peer-to-peer packet to ana through the relay.
  void FromBo(const std::vector<uint8_t>& packet) {
    Bo(Q(PS::OP_P2P_SEND).U64(ana).U8(0).Bytes(packet.data(), packet.size()).Take());
  }
  // The peer-to-peer packets that reached bo since the last call, checked to come from ana.
  std::vector<std::vector<uint8_t>> ReachedBo() {
    std::vector<std::vector<uint8_t>> packets;
    for (const std::vector<uint8_t>& bytes : toBo) {
      PS::Reader r(bytes.data(), bytes.size());
      PS::Header head;
      uint64_t sender = 0;
      uint8_t channel = 0;
      std::vector<uint8_t> packet;
      if (!r.Head(&head) || head.op != PS::OP_P2P_PACKET) continue;
      EXPECT_TRUE(r.U64(&sender) && r.U8(&channel) && r.Bytes(&packet, PS::MAX_P2P));
      EXPECT_EQ(sender, ana) << "the service names the sender";
      EXPECT_EQ(channel, 0);
      packets.push_back(std::move(packet));
    }
    toBo.clear();
    return packets;
  }
  // A started chat with bo as a connected talker.
  void ConnectBo() {
    ASSERT_TRUE(voice->Start());
    voice->AddTalker(bo);
    voice->Update();  // the keep-alive to a new talker opens the session
    FromBo(CVoiceChat::PackKeepAlive());
    voice->Update();
    ASSERT_EQ(voice->GetTalkerState(bo), VoiceTalker::CONNECTED);
    toBo.clear();
  }
};

}  // namespace

TEST_F(VoiceFixture, PacketBoundsDropMalformedVoiceWithTheSenderLogged) {
  const std::vector<uint8_t> opus = OpusTone();
  ASSERT_GT(opus.size(), 0u);
  std::vector<uint8_t> real = CVoiceChat::PackVoice(opus.data(), static_cast<uint32_t>(opus.size()));
  std::vector<uint8_t> tail = real;
  tail.resize(1032, 0);  // n bytes of voice, then padding up to the largest size
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool dropped;
    int32_t state;  // the talker's state afterwards
    bool played;
    bool talking;
  };
  const Case cases[] = {
      {"empty", {}, true, VoiceTalker::NEW, false, false},
      {"3 bytes", {0xBD, 0x02, 0x00}, true, VoiceTalker::NEW, false, false},
      {"keep-alive", I32s({701}, 4), false, VoiceTalker::CONNECTED, false, false},
      {"voice of 4 bytes", I32s({702}, 4), true, VoiceTalker::NEW, false, false},
      {"voice of 7 bytes", I32s({702, 0}, 7), true, VoiceTalker::NEW, false, false},
      {"voice with n = 0", I32s({702, 0}, 8), false, VoiceTalker::CONNECTED, false, true},
      {"n one past the packet", I32s({702, 3}, 10), true, VoiceTalker::NEW, false, false},
      {"negative n", I32s({702, -1}, 16), true, VoiceTalker::NEW, false, false},
      {"n far past the packet", I32s({702, 0x7FFFFFFF}, 16), true, VoiceTalker::NEW, false, false},
      {"undecodable voice", I32s({702, 8}, 16), false, VoiceTalker::CONNECTED, false, true},
      {"real voice", real, false, VoiceTalker::CONNECTED, true, true},
      {"real voice padded to 1032 bytes", tail, false, VoiceTalker::CONNECTED, true, true},
      {"1033 bytes", I32s({701}, 1033), true, VoiceTalker::NEW, false, false},
      {"1200 bytes", I32s({702, 16}, 1200), true, VoiceTalker::NEW, false, false},
      {"another type", I32s({703, 0}, 8), false, VoiceTalker::NEW, false, false},
  };
  char hex[32];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, bo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    voice = std::make_unique<CVoiceChat>();
    voice->SetClock([this] { return now; });
    ASSERT_TRUE(voice->Start());
    voice->AddTalker(bo);
    voice->Update();  // opens the session to bo
    log->Clear();
    FromBo(c.packet);
    voice->Update();
    EXPECT_EQ(voice->GetPacketsDropped(), c.dropped ? 1u : 0u);
    EXPECT_EQ(log->Contains(hex), c.dropped) << "a dropped packet is logged with its sender";
    EXPECT_EQ(voice->GetTalkerState(bo), c.state);
    EXPECT_EQ(voice->GetPacketsPlayed(), c.played ? 1u : 0u);
    EXPECT_EQ(voice->IsUserTalking(bo), c.talking);
  }
}

TEST(VoicePacket, ReadsTheWireLittleEndian) {
  const uint8_t keepAlive[] = {0xBD, 0x02, 0x00, 0x00};
  EXPECT_EQ(CVoiceChat::PackKeepAlive(), std::vector<uint8_t>(keepAlive, keepAlive + 4));
  EXPECT_EQ(CVoiceChat::ReadPacket(keepAlive, 4).kind, CVoiceChat::PacketKind::KEEP_ALIVE);
  const uint8_t bytes[] = {1, 2, 3};
  const std::vector<uint8_t> packed = CVoiceChat::PackVoice(bytes, 3);
  const uint8_t expected[] = {0xBE, 0x02, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 1, 2, 3};
  EXPECT_EQ(packed, std::vector<uint8_t>(expected, expected + sizeof expected));
  const CVoiceChat::PacketView view = CVoiceChat::ReadPacket(packed.data(), packed.size());
  ASSERT_EQ(view.kind, CVoiceChat::PacketKind::VOICE);
  EXPECT_EQ(view.voiceSize, 3u);
  EXPECT_EQ(view.voice, packed.data() + 8);
}

TEST_F(VoiceFixture, PushToTalkFollowsTheCtrlKeyAndThePadsLeftStickEdges) {
  using namespace Corvane;
  struct Step {
    const char* name;
    uint8_t ctrl;
    bool padConnected;
    uint16_t padButtons;
    bool recording;
  };
  const uint16_t thumb = CVoiceChat::PAD_LEFT_THUMB;
  const Step steps[] = {
      {"idle", 0, true, 0, false},
      {"other pad buttons", 0, true, 0x1000, false},
      {"Ctrl goes down", KEY_PRESSED | KEY_HELD, true, 0, true},
      {"Ctrl held", KEY_HELD, true, 0, true},
      {"Ctrl goes up", KEY_RELEASED, true, 0, false},
      {"the stick button goes down", 0, true, thumb, true},
      {"the stick button held", 0, true, thumb, true},
      {"Ctrl goes up while the button is held", KEY_RELEASED, true, thumb, false},
      {"the button still held: no new edge", 0, true, thumb, false},
      {"the button goes up", 0, true, 0, false},
      {"the button goes down again", 0, true, thumb, true},
      {"the pad is unplugged", 0, false, thumb, false},
      {"Ctrl down and up in one frame", KEY_PRESSED | KEY_RELEASED, true, 0, false},
  };
  for (const Step& step : steps) {
    uint8_t keys[256] = {};
    keys[CVoiceChat::VK_CONTROL] = step.ctrl;
    GamePadState pad;
    pad.bConnected = step.padConnected;
    pad.uButtons = step.padButtons;
    voice->UpdatePushToTalk(keys, &pad);
    EXPECT_EQ(SteamUser()->IsRecording(), step.recording) << step.name;
  }
  // No key states and no pad: nothing changes.
  voice->StartRecording();
  voice->UpdatePushToTalk(nullptr, nullptr);
  EXPECT_TRUE(SteamUser()->IsRecording());
}

TEST_F(VoiceFixture, TalkersComeAndGoAsThePartSays) {
  voice->AddTalker(bo);
  EXPECT_EQ(voice->GetTalkerState(bo), -1) << "nothing is added while inactive";
  ASSERT_TRUE(voice->Start());
  EXPECT_EQ(voice->GetLocalUser(), ana);
  voice->AddTalker(ana);
  EXPECT_TRUE(voice->GetTalkers().empty()) << "the local user is no talker";
  voice->AddTalker(bo);
  EXPECT_EQ(voice->GetTalkerState(bo), VoiceTalker::NEW);
  // A new talker gets a keep-alive at once, then one every 10 s of silence.
  voice->Update();
  EXPECT_EQ(ReachedBo(), std::vector<std::vector<uint8_t>>{CVoiceChat::PackKeepAlive()});
  now += 10000;
  voice->Update();
  EXPECT_TRUE(ReachedBo().empty()) << "not before 10 s have passed";
  now += 1;
  voice->Update();
  EXPECT_EQ(ReachedBo().size(), 1u);
  // A session error stops the keep-alives until a packet comes from the talker.
  P2PSessionConnectFail_t failure{bo, 3};
  voice->OnP2PSessionConnectFail(&failure);
  EXPECT_EQ(voice->GetTalkerState(bo), 3);
  now += 20000;
  voice->Update();
  EXPECT_TRUE(ReachedBo().empty());
  // A session request from a talker connects it; a stranger's is not answered.
  P2PSessionRequest_t request{bo};
  voice->OnP2PSessionRequest(&request);
  EXPECT_EQ(voice->GetTalkerState(bo), VoiceTalker::CONNECTED);
  P2PSessionRequest_t stranger{0x0110000100000999ull};
  voice->OnP2PSessionRequest(&stranger);
  EXPECT_EQ(voice->GetTalkerState(stranger.m_steamIDRemote), -1);
  // A second start keeps the first local id.
  ASSERT_TRUE(voice->Start());
  EXPECT_EQ(voice->GetLocalUser(), ana);
  // Three talkers marked for removal go one an Update, in ascending order.
  voice->AddTalker(bo + 2);
  voice->AddTalker(bo + 1);
  voice->MarkAllTalkersForRemoval();
  voice->AddTalker(bo + 1);  // a known talker's removal is undone
  voice->MarkAllTalkersForRemoval();
  std::vector<uint64_t> expected = {bo, bo + 1, bo + 2};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(voice->GetTalkers().begin()->first, expected[i]);
    voice->Update();
    EXPECT_EQ(voice->GetTalkers().size(), expected.size() - i - 1);
    EXPECT_EQ(voice->GetTalkerState(expected[i]), -1);
  }
}

TEST_F(VoiceFixture, TalkingLastsA250MillisecondWindowAfterEachVoicePacket) {
  ConnectBo();
  const std::vector<uint8_t> opus = OpusTone();
  const std::vector<uint8_t> packet = CVoiceChat::PackVoice(opus.data(), static_cast<uint32_t>(opus.size()));
  EXPECT_FALSE(voice->IsUserTalking(bo));
  FromBo(packet);
  voice->Update();
  EXPECT_TRUE(voice->IsUserTalking(bo));
  now += 249;
  EXPECT_TRUE(voice->IsUserTalking(bo));
  now += 1;
  EXPECT_FALSE(voice->IsUserTalking(bo));
  // Right after voice, a session error makes the talker silent.
  FromBo(packet);
  voice->Update();
  P2PSessionConnectFail_t failure{bo, 2};
  voice->OnP2PSessionConnectFail(&failure);
  EXPECT_FALSE(voice->IsUserTalking(bo));
  // Voice from a talker in an error state connects it again and is played.
  const uint32_t played = voice->GetPacketsPlayed();
  FromBo(packet);
  voice->Update();
  EXPECT_EQ(voice->GetTalkerState(bo), VoiceTalker::CONNECTED);
  EXPECT_EQ(voice->GetPacketsPlayed(), played + 1);
  EXPECT_TRUE(voice->IsUserTalking(bo));
  // A voice packet from someone who is no talker is not played.
  voice->RemoveTalker(bo);
  voice->Update();
  FromBo(packet);
  voice->Update();
  EXPECT_EQ(voice->GetPacketsPlayed(), played + 1);
}

// Milliseconds of new voice skipped for what already waits on the output:
// nothing up to 160 ms in all, else back down to the 40 ms pre-buffer,
// keeping the newest voice.
TEST(VoiceCatchUp, SkipsTheOldestVoiceOnlyPastTheBound) {
  struct Case {
    uint32_t queuedMs, incomingMs, skippedMs;
  };
  const Case cases[] = {
      {0, 0, 0},       {0, 20, 0},      {0, 40, 0},      {40, 20, 0},    {60, 40, 0},
      {100, 60, 0},    {140, 20, 0},    {0, 160, 0},     {100, 61, 61},  {0, 161, 121},
      {150, 20, 20},   {300, 20, 20},   {20, 280, 260},  {0, 1100, 1060}, {40, 200, 200},
      {UINT32_MAX, 20, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.queuedMs << " ms queued, " << c.incomingMs << " ms new");
    const uint32_t skipped = CVoiceChat::CatchUpSkipMs(c.queuedMs, c.incomingMs);
    EXPECT_EQ(skipped, c.skippedMs);
    EXPECT_LE(skipped, c.incomingMs);
  }
}

// Voice arriving at the pace it is spoken plays whole; a burst held back by a
// resend plays only its newest part, so the talker's lag is back to the
// pre-buffer.
TEST_F(VoiceFixture, ABurstOfLateVoiceIsSkippedToItsNewestPart) {
  voice->SetClock(nullptr);
  ConnectBo();
  const std::vector<uint8_t> opus = OpusTone();
  const std::vector<uint8_t> packet = CVoiceChat::PackVoice(opus.data(), static_cast<uint32_t>(opus.size()));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(10));
  uint32_t longest = 0;
  for (int i = 0; i < 25 && limit.Waiting("the voice spoken at its pace"); ++i) {
    FromBo(packet);
    voice->Update();
    longest = std::max(longest, voice->GetPendingMs(bo));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The pace is the output's: a mixer that a busy machine holds back sees no burst.
    while (voice->GetPendingMs(bo) > CVoiceChat::PREBUFFER_MS && limit.Waiting("the output playing the voice"))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(voice->GetPacketsPlayed(), 25u);
  EXPECT_EQ(voice->GetSkippedMs(), 0u) << "nothing skipped at the spoken pace";
  EXPECT_GT(longest, 0u);
  EXPECT_LE(longest, CVoiceChat::PREBUFFER_MS + CVoiceChat::CATCH_UP_MS);
  // 300 ms arrive at once.
  for (int i = 0; i < 15; ++i) FromBo(packet);
  voice->Update();
  EXPECT_EQ(voice->GetPacketsPlayed(), 40u);
  EXPECT_GE(voice->GetSkippedMs(), 300u - CVoiceChat::PREBUFFER_MS - CVoiceChat::CATCH_UP_MS);
  EXPECT_LE(voice->GetPendingMs(bo), CVoiceChat::PREBUFFER_MS + 1);
}

// The WAV microphone through capture, Opus, the relay and back: what reaches
// bo decodes to the microphone's signal, and what bo sends plays on ana's
// output, whose blocks are let go once played.
TEST_F(VoiceFixture, TheMicrophoneReachesTheOtherSideAndPlayedBlocksAreFreed) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("voice_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string wav = (folder / "microphone.wav").string();
  const std::vector<int16_t> spoken = VoiceSignal::Vowels(16000, 0.8);
  ASSERT_TRUE(VoiceSignal::WriteWav(wav, spoken, 16000));
  PS::SetVoiceCaptureSource(wav);
  voice->SetClock(nullptr);
  ConnectBo();
  uint8_t keys[256] = {};
  keys[CVoiceChat::VK_CONTROL] = Corvane::KEY_PRESSED;
  voice->UpdatePushToTalk(keys, nullptr);
  ASSERT_TRUE(SteamUser()->IsRecording());
  std::vector<std::vector<uint8_t>> sent;
  bool talking = false;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(10));
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(1100) &&
         limit.Waiting("the microphone's voice to be sent")) {
    voice->Update();
    talking |= voice->IsUserTalking(ana);
    for (std::vector<uint8_t>& packet : ReachedBo()) sent.push_back(std::move(packet));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  keys[CVoiceChat::VK_CONTROL] = Corvane::KEY_RELEASED;
  voice->UpdatePushToTalk(keys, nullptr);
  EXPECT_TRUE(talking);
  ASSERT_FALSE(sent.empty());
  // Every packet is voice; decoded back to back they carry the microphone.
  std::vector<int16_t> heard;
  for (const std::vector<uint8_t>& packet : sent) {
    const CVoiceChat::PacketView view = CVoiceChat::ReadPacket(packet.data(), packet.size());
    ASSERT_EQ(view.kind, CVoiceChat::PacketKind::VOICE);
    ASSERT_LE(packet.size(), CVoiceChat::MAX_PACKET);
    std::vector<int16_t> pcm(PS::VOICE_SAMPLE_RATE);
    uint32_t written = 0;
    ASSERT_EQ(SteamUser()->DecompressVoice(view.voice, view.voiceSize, pcm.data(), pcm.size() * 2, &written,
                                           PS::VOICE_SAMPLE_RATE),
              k_EVoiceResultOK);
    heard.insert(heard.end(), pcm.begin(), pcm.begin() + written / 2);
  }
  const std::vector<int16_t> reference = VoiceSignal::Vowels(PS::VOICE_SAMPLE_RATE, 0.8);
  const VoiceSignal::Peak peak = VoiceSignal::CrossCorrelate(reference, heard, PS::VOICE_SAMPLE_RATE / 5);
  EXPECT_GT(peak.correlation, 0.6) << "the decoded voice is the microphone's";
  // Bo's voice plays on ana's output; the played blocks are let go.
  for (const std::vector<uint8_t>& packet : sent) FromBo(packet);
  voice->Update();
  EXPECT_EQ(voice->GetPacketsPlayed(), sent.size());
  EXPECT_GT(voice->GetPendingBlocks(bo), 0u);
  CorvaneTest::WaitLimit played(std::chrono::seconds(10));
  while (voice->GetPendingBlocks(bo) > 0 && played.Waiting("the played voice blocks to be freed")) {
    voice->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(voice->GetPendingBlocks(bo), 0u);
  std::filesystem::remove_all(folder);
}

// Two players talking at once: each voice decodes on a state of its own, so
// what is queued for each is exactly what its packets decode to alone.
TEST_F(VoiceFixture, TwoTalkersAtOnceEachDecodeAsIfAlone) {
  ConnectBo();
  const uint64_t cy = bo + 1;  // a second player in the game
  voice->AddTalker(cy);
  struct Talker {
    uint64_t id;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> alone, sharedDecoder;
  };
  Talker talkers[] = {{bo, OpusFrames(440.0, 12), {}, {}}, {cy, OpusFrames(185.0, 12), {}, {}}};
  // One frame's samples appended to into.
  auto decode = [](PS::VoiceDecoder& decoder, const std::vector<uint8_t>& frame, std::vector<uint8_t>& into) {
    std::vector<uint8_t> pcm(PS::VOICE_SAMPLE_RATE * 2);
    uint32_t written = 0;
    EXPECT_EQ(decoder.Decompress(frame.data(), static_cast<uint32_t>(frame.size()), pcm.data(),
                                 static_cast<uint32_t>(pcm.size()), &written, PS::VOICE_SAMPLE_RATE),
              k_EVoiceResultOK);
    into.insert(into.end(), pcm.begin(), pcm.begin() + written);
  };
  // Decoded alone, each on a fresh decoder.
  for (Talker& t : talkers) {
    PS::VoiceDecoder decoder;
    for (const std::vector<uint8_t>& frame : t.frames) decode(decoder, frame, t.alone);
  }
  // The fault this guards against: one decoder for both, frame by frame in turn.
  PS::VoiceDecoder shared;
  for (size_t i = 0; i < talkers[0].frames.size(); ++i)
    for (Talker& t : talkers) decode(shared, t.frames[i], t.sharedDecoder);
  EXPECT_NE(talkers[1].sharedDecoder, talkers[1].alone) << "a shared decoder mixes the voices";

  // The chat with both packets interleaved, as they arrive when both talk.
  for (size_t i = 0; i < talkers[0].frames.size(); ++i)
    for (const Talker& t : talkers) {
      const std::vector<uint8_t> packet =
          CVoiceChat::PackVoice(t.frames[i].data(), static_cast<uint32_t>(t.frames[i].size()));
      voice->HandlePacket(t.id, packet.data(), packet.size());
    }
  EXPECT_EQ(voice->GetPacketsPlayed(), 24u);
  for (const Talker& t : talkers) {
    SCOPED_TRACE(t.id == bo ? "bo" : "cy");
    const auto found = voice->GetTalkers().find(t.id);
    ASSERT_NE(found, voice->GetTalkers().end());
    ASSERT_FALSE(t.alone.empty());
    EXPECT_TRUE(found->second.held == t.alone) << "the voice queued differs from its packets decoded alone";
    EXPECT_TRUE(voice->IsUserTalking(t.id));
  }
  // A talker who goes takes its decoder along.
  voice->RemoveTalker(cy);
  voice->Update();
  EXPECT_EQ(voice->GetTalkers().count(cy), 0u);
}

TEST_F(VoiceFixture, WithoutACaptureDeviceOneLineIsLoggedAndNothingIsSent) {
  PS::SetClientLog(nullptr);
  std::vector<std::string> lines;
  static std::vector<std::string>* s_pLines = nullptr;
  s_pLines = &lines;
  PS::SetClientLog([](int, const char* text) { s_pLines->push_back(text); });
  // The null back end has no capture device.
  ConnectBo();
  for (int press = 0; press < 3; ++press) {
    voice->StartRecording();
    voice->Update();
    voice->StopRecording();
    voice->Update();
  }
  EXPECT_TRUE(ReachedBo().empty());
  size_t logged = 0;
  for (const std::string& line : lines) logged += line.find("no capture device") != std::string::npos;
  EXPECT_EQ(logged, 1u);
  EXPECT_FALSE(PS::IsVoiceCapturing());
  PS::SetClientLog(&QuietVoice);
  s_pLines = nullptr;
}

// Push-to-talk with no capture device (OpenAL's null back end captures
// nothing): while the key is held the device is tried once, not every frame,
// the warning comes at most once, and no voice goes out.
TEST_F(VoiceFixture, WithNoCaptureDeviceTheKeyHeldTriesOnceAndSendsNothing) {
  ConnectBo();
  PS::ShutdownVoice();
  const uint32_t before = PS::GetVoiceCaptureStarts();
  voice->StartRecording();
  const auto start = std::chrono::steady_clock::now();
  const auto held = std::chrono::milliseconds(PS::VOICE_CAPTURE_RETRY_MS / 2);
  uint32_t frames = 0;
  for (; frames < 5000 && std::chrono::steady_clock::now() - start < held; ++frames) {
    voice->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (PS::IsVoiceCapturing()) {
    voice->StopRecording();
    GTEST_SKIP() << "this machine has a capture device";
  }
  voice->StopRecording();
  EXPECT_GT(frames, 20u);
  EXPECT_EQ(PS::GetVoiceCaptureStarts(), before + 1) << "one start in " << frames << " frames";
  EXPECT_LE(log->CountContaining("there is no capture device"), 1u);
  for (const std::vector<uint8_t>& packet : ReachedBo())
    EXPECT_FALSE(packet.size() >= 4 && packet[0] == 0xBE && packet[1] == 0x02) << "voice went out";
}
