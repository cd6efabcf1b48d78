// The network layer against plain references, each ratio from one run (the
// median of the iterations' ratios, both sides timed back to back in each: the
// machine is shared, so a few iterations stall):
// - "codec_vs_packer": encoding and decoding 1,000 character states (117) and
//   one AI state (118) of 100 creatures through the game's codec, against a
//   plain byte packer of the same fields into a fixed array ("memcpy_floor":
//   copying the packed bytes, the least any packer can take);
// - "relay_vs_send": the host taking 100 messages a frame from one client
//   (as its peer received them) and passing them to the two others through
//   the network manager, against plain enet_peer_send of the same bytes to
//   two peers;
// - "bytes_vs_payload": bytes per second of the match one client receives
//   with 4 players (each sending its character's state ten times a second)
//   and 100 AI creatures (the host's AI state twice a second), against the
//   bytes the message layouts hold.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"
#include "platform/peer/Peer.h"

namespace {

using CorvaneBench::Clock;
using CorvaneBench::Ms;
namespace Msg = GameMessages;
namespace Net = Platform::Peer;

const std::string kPassword = "sorrel7@mist";

std::vector<Msg::CharacterState> States() {
  std::vector<Msg::CharacterState> states(1000);
  for (size_t i = 0; i < states.size(); ++i) {
    Msg::CharacterState& s = states[i];
    s.id = static_cast<uint16_t>(i);
    s.aim = 0.006f * static_cast<float>(i);
    s.moving = i % 3 != 0;
    s.move = 0.004f * static_cast<float>(i);
    s.x = -400.0f + 0.8f * static_cast<float>(i);
    s.z = 300.0f - 0.6f * static_cast<float>(i);
  }
  return states;
}

Msg::CreatureAIState Creatures() {
  Msg::CreatureAIState ai;
  ai.entries.resize(100);
  for (size_t i = 0; i < ai.entries.size(); ++i) {
    Msg::CreatureEntry& e = ai.entries[i];
    e.id = static_cast<uint16_t>(2000 + i);
    e.x = static_cast<float>(i) * 3.0f - 150.0f;
    e.z = static_cast<float>(i) * -2.0f + 80.0f;
    e.mode = i % 2 ? 2 : 9;
    e.hasTarget = true;
    e.pathValid = i % 4 == 0;
    e.startCell = 1000 + static_cast<uint32_t>(i);
    e.endCell = 5000 + static_cast<uint32_t>(i);
    e.targetId = 7;
    e.targetX = 1.0f;
    e.targetZ = 2.0f;
    e.behaviour = 3;
    e.words = {1u, 2u};
  }
  return ai;
}

// The plain packer: the same fields byte-aligned into a fixed array, the
// quantised values as whole bytes, no checks.
uint16_t Quantise(float v, float lo, float hi, uint32_t bits) {
  float t = (v - lo) / (hi - lo);
  t = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
  return static_cast<uint16_t>(t * static_cast<float>((1u << bits) - 1) + 0.5f);
}
float Unquantise(uint32_t k, float lo, float hi, uint32_t bits) {
  return lo + static_cast<float>(k) / static_cast<float>((1u << bits) - 1) * (hi - lo);
}
float Wrap(float a) {
  a = std::fmod(a, 6.2831855f);
  return a < 0.0f ? a + 6.2831855f : a;
}
struct Packer {
  std::array<uint8_t, 4096> bytes{};
  size_t at = 0;
  void U8(uint32_t v) { bytes[at++] = static_cast<uint8_t>(v); }
  void U16(uint32_t v) { U8(v >> 8), U8(v); }
  void U32(uint32_t v) { U16(v >> 16), U16(v); }
  uint32_t R8() { return bytes[at++]; }
  uint32_t R16() { return R8() << 8 | R8(); }
  uint32_t R32() { return R16() << 16 | R16(); }
};
size_t PackState(Packer& p, const Msg::CharacterState& s) {
  p.at = 0;
  p.U8(117);
  p.U16(s.id);
  p.U8(Quantise(Wrap(s.aim), 0.0f, 6.2831855f, 7));
  p.U8(s.moving);
  if (s.moving) p.U8(Quantise(Wrap(s.move), 0.0f, 6.2831855f, 8));
  p.U16(Quantise(s.x, -512.0f, 512.0f, 12));
  p.U16(Quantise(s.z, -512.0f, 512.0f, 12));
  return p.at;
}
void UnpackState(Packer& p, Msg::CharacterState* s) {
  p.at = 1;
  s->id = static_cast<uint16_t>(p.R16());
  s->aim = Unquantise(p.R8(), 0.0f, 6.2831855f, 7);
  s->moving = p.R8() != 0;
  if (s->moving) s->move = Unquantise(p.R8(), 0.0f, 6.2831855f, 8);
  s->x = Unquantise(p.R16(), -512.0f, 512.0f, 12);
  s->z = Unquantise(p.R16(), -512.0f, 512.0f, 12);
}
size_t PackCreatures(Packer& p, const Msg::CreatureAIState& ai) {
  p.at = 0;
  p.U8(118);
  p.U32(static_cast<uint32_t>(ai.entries.size()));
  for (const Msg::CreatureEntry& e : ai.entries) {
    p.U16(e.id);
    p.U16(Quantise(e.x, -512.0f, 512.0f, 12));
    p.U16(Quantise(e.z, -512.0f, 512.0f, 12));
    p.U32(e.mode | (e.hasTarget ? 1u << 30 : 0u) | (e.pathValid ? 1u << 31 : 0u));
    if (e.pathValid) p.U32(e.startCell), p.U32(e.endCell);
    if (e.hasTarget && e.mode >= 1 && e.mode <= 8) p.U16(e.targetId);
    if (e.hasTarget && (e.mode == 9 || e.mode == 10))
      p.U16(Quantise(e.targetX, -512.0f, 512.0f, 12)), p.U16(Quantise(e.targetZ, -512.0f, 512.0f, 12));
    p.U32(static_cast<uint32_t>(e.behaviour));
    p.U32(static_cast<uint32_t>(e.words.size()));
    for (uint32_t w : e.words) p.U32(w);
  }
  return p.at;
}
void UnpackCreatures(Packer& p, Msg::CreatureAIState* ai) {
  p.at = 1;
  ai->entries.resize(p.R32());
  for (Msg::CreatureEntry& e : ai->entries) {
    e.id = static_cast<uint16_t>(p.R16());
    e.x = Unquantise(p.R16(), -512.0f, 512.0f, 12);
    e.z = Unquantise(p.R16(), -512.0f, 512.0f, 12);
    const uint32_t word = p.R32();
    e.mode = word & 0x3FFFFFFFu;
    e.hasTarget = word >> 30 & 1u;
    e.pathValid = word >> 31 & 1u;
    if (e.pathValid) e.startCell = p.R32(), e.endCell = p.R32();
    if (e.hasTarget && e.mode >= 1 && e.mode <= 8) e.targetId = static_cast<uint16_t>(p.R16());
    if (e.hasTarget && (e.mode == 9 || e.mode == 10))
      e.targetX = Unquantise(p.R16(), -512.0f, 512.0f, 12), e.targetZ = Unquantise(p.R16(), -512.0f, 512.0f, 12);
    e.behaviour = static_cast<int32_t>(p.R32());
    e.words.resize(p.R32());
    for (uint32_t& w : e.words) w = p.R32();
  }
}

void BM_CodecVsBytePacker(benchmark::State& state) {
  const std::vector<Msg::CharacterState> states = States();
  const Msg::CreatureAIState creatures = Creatures();
  Packer packer;
  std::array<uint8_t, 4096> copy{};
  // Both sides write into a fixed array and decode into messages they keep.
  std::array<uint8_t, 4096> wire{};
  Msg::CharacterState codecState, packerState;
  Msg::CreatureAIState codecCreatures, packerCreatures;
  std::vector<double> ratios, floors;
  uint64_t sink = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (const Msg::CharacterState& s : states) {
      const size_t size = Msg::Encode(s, wire.data(), wire.size());
      sink += Msg::Read(wire.data(), size, &codecState, nullptr) ? codecState.id : 0;
      benchmark::DoNotOptimize(codecState);
    }
    {
      const size_t size = Msg::Encode(creatures, wire.data(), wire.size());
      sink += Msg::Read(wire.data(), size, &codecCreatures, nullptr) ? codecCreatures.entries.size() : 0;
      benchmark::DoNotOptimize(codecCreatures.entries.data());
      benchmark::ClobberMemory();
    }
    const double codec = Ms(start);
    start = Clock::now();
    for (const Msg::CharacterState& s : states) {
      PackState(packer, s);
      UnpackState(packer, &packerState);
      sink += packerState.id;
      // Every decoded field is kept, as the codec's are.
      benchmark::DoNotOptimize(packerState);
    }
    {
      PackCreatures(packer, creatures);
      UnpackCreatures(packer, &packerCreatures);
      sink += packerCreatures.entries.size();
      benchmark::DoNotOptimize(packerCreatures.entries.data());
      benchmark::ClobberMemory();
    }
    const double packed = Ms(start);
    start = Clock::now();
    for (size_t i = 0; i < states.size(); ++i) {
      std::memcpy(copy.data(), packer.bytes.data() + (i & 7), 8);
      benchmark::DoNotOptimize(copy.data());
    }
    std::memcpy(copy.data(), packer.bytes.data(), 1705);
    benchmark::DoNotOptimize(copy.data());
    const double copyMs = Ms(start);
    if (packed > 0.0) {
      ratios.push_back(codec / packed);
      floors.push_back(copyMs / packed);
    }
    state.SetIterationTime(codec * 1e-3);
  }
  benchmark::DoNotOptimize(sink);
  // The codec's checks and message framing cost at most twice the plain packer.
  CorvaneBench::AtMost(state, "codec_vs_packer", CorvaneBench::Median(ratios), 2.0);
  CorvaneBench::ForScale(state, "memcpy_floor", CorvaneBench::Median(floors));
}

// Services hosts until done answers true or two seconds pass.
template <class Done>
bool ServiceUntil(const std::vector<ENetHost*>& hosts, Done done) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  while (!done() && Clock::now() < end) {
    for (ENetHost* h : hosts) {
      ENetEvent event;
      while (enet_host_service(h, &event, 0) > 0)
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// A raw ENet host on loopback with two raw clients connected to it.
struct RawStar {
  ENetHost* host = nullptr;
  ENetHost* clients[2] = {};
  std::vector<ENetPeer*> peers;
  RawStar() {
    ENetAddress any{};
    any.host = ENET_HOST_ANY;
    enet_address_set_host(&any, "127.0.0.1");
    any.port = 0;
    host = enet_host_create(&any, 4, 2, 0, 0);
    ENetAddress bound{};
    enet_socket_get_address(host->socket, &bound);
    bound.host = any.host;
    for (ENetHost*& c : clients) {
      c = enet_host_create(&any, 1, 2, 0, 0);
      enet_host_connect(c, &bound, 2, 0);
    }
    ServiceUntil({host, clients[0], clients[1]}, [&] {
      peers.clear();
      for (size_t i = 0; i < host->peerCount; ++i)
        if (host->peers[i].state == ENET_PEER_STATE_CONNECTED) peers.push_back(&host->peers[i]);
      return peers.size() == 2;
    });
  }
  ~RawStar() {
    for (ENetHost* c : clients) enet_host_destroy(c);
    enet_host_destroy(host);
  }
};

void BM_HostRelayVsEnetSend(benchmark::State& state) {
  enet_initialize();
  // The network manager hosting three raw clients: the first one's messages
  // go to the two others.
  auto manager = std::make_unique<NetworkManager>();
  manager->BindAddress = "127.0.0.1";
  manager->HostPort = 0;
  manager->FacilitatorPort = 9;  // nobody there: the host goes on without it
  if (!manager->StartServer(false)) {
    state.SkipWithError("the host did not start");
    return;
  }
  Net::Address hostAddress;
  Net::Address::FromString("127.0.0.1", manager->GetBoundPort(), &hostAddress);
  Net::Peer clients[3];
  for (Net::Peer& c : clients) {
    c.Startup(1, 0, "127.0.0.1");
    c.Connect(hostAddress, kPassword, 4, 250);
  }
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (manager->GetPeer()->NumberOfConnections() < 3 && Clock::now() < end) {
    manager->Update();
    for (Net::Peer& c : clients)
      while (c.Receive(nullptr)) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (manager->GetPeer()->NumberOfConnections() < 3) {
    state.SkipWithError("the clients did not connect");
    return;
  }
  // Each client joins the board with its own row, as a player does: the host
  // takes no other message from a peer without one.
  static const char* const kNames[3] = {"Bo", "Cy", "Di"};
  for (int i = 0; i < 3; ++i) {
    Msg::BoardRow row;
    row.guid = clients[i].GetMyGuid().value;
    row.name = kNames[i];
    row.state = PlayerBoardRow::NOT_READY;
    const std::vector<uint8_t> bytes = Msg::Pack(row);
    clients[i].Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, Net::UNASSIGNED_GUID, true);
    clients[i].Flush();
  }
  const auto joined = Clock::now() + std::chrono::seconds(5);
  while (manager->GetBoard().Size() < 3 && Clock::now() < joined) {
    manager->Update();
    for (Net::Peer& c : clients)
      while (c.Receive(nullptr)) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (manager->GetBoard().Size() < 3) {
    state.SkipWithError("the clients did not join the board");
    return;
  }
  RawStar raw;
  if (raw.peers.size() != 2) {
    state.SkipWithError("the raw clients did not connect");
    return;
  }
  // 100 chat lines of a client, as the host's peer hands them to its packet
  // loop: the buffers they came in.
  std::vector<Net::Packet> packets;
  for (size_t i = 0; i < 100; ++i) {
    const std::vector<uint8_t> line = Msg::Pack(Msg::ChatText{"Bo: line " + std::to_string(i)});
    clients[0].Send(line.data(), line.size(), Net::RELIABLE_ORDERED, Net::UNASSIGNED_GUID, true);
  }
  clients[0].Flush();
  const auto taken = Clock::now() + std::chrono::seconds(5);
  while (packets.size() < 100 && Clock::now() < taken) {
    Net::Packet packet;
    while (manager->GetPeer()->Receive(&packet))
      if (!packet.data.empty() && packet.data[0] == Msg::ID_CHAT_TEXT) packets.push_back(packet);
    for (Net::Peer& c : clients)
      while (c.Receive(nullptr)) {
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (packets.size() < 100) {
    state.SkipWithError("the host did not receive the lines");
    return;
  }
  std::vector<double> ratios;
  uint64_t round = 0;
  for (auto _ : state) {
    auto relayAll = [&] {
      const auto start = Clock::now();
      for (const Net::Packet& p : packets) manager->HandlePacket(p);
      return Ms(start);
    };
    auto sendAll = [&] {
      const auto start = Clock::now();
      for (const Net::Packet& p : packets)
        for (ENetPeer* peer : raw.peers)
          enet_peer_send(peer, 0, enet_packet_create(p.data.data(), p.data.size(), ENET_PACKET_FLAG_RELIABLE));
      return Ms(start);
    };
    // Turn about which side goes first, so neither always meets the caches
    // the servicing below left behind.
    double relay = 0.0, sent = 0.0;
    if (++round % 2) {
      relay = relayAll();
      sent = sendAll();
    } else {
      sent = sendAll();
      relay = relayAll();
    }
    if (sent > 0.0) ratios.push_back(relay / sent);
    state.SetIterationTime(relay * 1e-3);
    // Out of the timing: both go out and are taken in.
    manager->Update();
    enet_host_flush(raw.host);
    for (Net::Peer& c : clients)
      while (c.Receive(nullptr)) {
      }
    for (ENetHost* c : raw.clients) {
      ENetEvent event;
      while (enet_host_service(c, &event, 0) > 0)
        if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
    }
    ENetEvent event;
    while (enet_host_service(raw.host, &event, 0) > 0)
      if (event.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(event.packet);
  }
  // Taking the message in and choosing its peers adds at most half to the sends.
  CorvaneBench::AtMost(state, "relay_vs_send", CorvaneBench::Median(ratios), 1.5);
  // Every line taken is relayed to the two others.
  CorvaneBench::AtLeast(state, "relayed_per_line",
                        static_cast<double>(manager->GetMessagesRelayed()) / (double(round) * double(packets.size())), 1.0);
  manager->Disconnect();
}

// Four seconds of a match: the host and three clients each send their
// character's state ten times a second, the host relays the clients' ones
// and sends the AI state of 100 creatures twice a second. The bytes one
// client's peer received in that time (with ENet's own headers and
// acknowledgements), per second of the match, against the payload the
// layouts give. The bytes are counted from the first send until the last
// message came, so a stall of the machine moves no message in or out of
// the count.
void BM_BytesPerClient(benchmark::State& state) {
  Net::Peer host, clients[3];
  host.Startup(3, 0, "127.0.0.1");
  host.SetMaximumIncomingConnections(3);
  host.SetIncomingPassword(kPassword);
  Net::Address hostAddress;
  Net::Address::FromString("127.0.0.1", host.GetBoundPort(), &hostAddress);
  for (Net::Peer& c : clients) {
    c.Startup(1, 0, "127.0.0.1");
    c.Connect(hostAddress, kPassword, 4, 250);
  }
  size_t taken = 0;  // game messages the first client received
  auto pump = [&] {
    Net::Packet packet;
    while (host.Receive(&packet))
      if (!packet.data.empty() && packet.data[0] == Msg::ID_CHARACTER_STATE)
        host.Send(packet.data, Net::UNRELIABLE_SEQUENCED, packet.guid, true);
    while (clients[0].Receive(&packet))
      if (!packet.data.empty() && Msg::IsGameMessage(packet.data[0])) ++taken;
    for (Net::Peer* c : {&clients[1], &clients[2]})
      while (c->Receive(nullptr)) {
      }
  };
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (host.NumberOfConnections() < 3 && Clock::now() < end) pump();
  if (host.NumberOfConnections() < 3) {
    state.SkipWithError("the clients did not connect");
    return;
  }
  const std::vector<uint8_t> creatures = Msg::Pack(Creatures());
  Msg::CharacterState character;
  character.moving = true;
  // What the layouts give one client a second: three other players' states
  // ten times, the AI state twice.
  const double payload = 30.0 * static_cast<double>(Msg::Pack(character).size()) + 2.0 * creatures.size();
  constexpr uint32_t kTicks = 40;  // ten a second
  constexpr size_t kExpected = 3 * kTicks + kTicks / 5;
  double ratio = 0.0, received = 0.0;
  for (auto _ : state) {
    for (int i = 0; i < 10; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(1))) pump();
    taken = 0;
    const uint64_t before = clients[0].GetBytesReceived();
    const auto start = Clock::now();
    uint32_t tick = 0;
    const auto limit = start + std::chrono::milliseconds(100 * kTicks + 3000);
    while ((tick < kTicks || taken < kExpected) && Clock::now() < limit) {
      if (tick < kTicks && Clock::now() >= start + std::chrono::milliseconds(100) * tick) {
        // Every player's state: the host's own straight away, the clients' through the host.
        for (uint16_t p = 0; p < 4; ++p) {
          character.id = p;
          character.x = static_cast<float>(tick % 100);
          const std::vector<uint8_t> bytes = Msg::Pack(character);
          Net::Peer& from = p == 0 ? host : clients[p - 1];
          from.Send(bytes.data(), bytes.size(), Net::UNRELIABLE_SEQUENCED, Net::UNASSIGNED_GUID, true);
        }
        if (tick % 5 == 0)
          host.Send(creatures.data(), creatures.size(), Net::UNRELIABLE_SEQUENCED, Net::UNASSIGNED_GUID, true);
        ++tick;
      }
      pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = static_cast<double>(kTicks) / 10.0;
    received = static_cast<double>(clients[0].GetBytesReceived() - before) / seconds;
    ratio = received / payload;
    state.SetIterationTime(seconds);
  }
  // Packet and protocol headers add at most half to the messages' bytes.
  CorvaneBench::AtMost(state, "bytes_vs_payload", ratio, 1.5);
  CorvaneBench::ForScale(state, "received_per_second", received, " B/s");
  CorvaneBench::ForScale(state, "payload_per_second", payload, " B/s");
  // Unreliable messages the client never got (none on a sound loopback).
  CorvaneBench::AtMost(state, "missing", static_cast<double>(kExpected - std::min(taken, kExpected)), 0.0);
}

}  // namespace

BENCHMARK(BM_CodecVsBytePacker)->UseManualTime();
BENCHMARK(BM_HostRelayVsEnetSend)->UseManualTime();
BENCHMARK(BM_BytesPerClient)->UseManualTime()->Iterations(1);
BENCHMARK_MAIN();
