// The service program on loopback with games that stop pumping their
// connections: one silent for longer than the peer's default lost time, as a
// map load or a shader precache does on a busy machine, which the service
// keeps and answers afterwards; one that died without a word, which the
// service drops within its ping and lost times.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"
#include "support/FacilitatorProcess.h"

namespace {

using namespace Platform::Peer;
namespace PS = Platform::Services;
using CorvaneTest::WaitLimit;

const char* Password() {
  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  return password ? password : "sorrel7@mist";
}

// A game's connection to the service program, as the game's client sets it.
struct Game {
  Peer peer;
  Guid service;
  uint32_t seq = 0;

  bool Connect(uint16_t port, WaitLimit& wait) {
    peer.SetLostTimeouts(10000, 30000);
    peer.SetPingInterval(PS::PING_INTERVAL_MS);
    if (!peer.Startup(1, 0, "127.0.0.1") || !peer.Connect("127.0.0.1", port, Password(), 4, 500)) return false;
    Packet packet;
    while (wait.Waiting("the connection to the service")) {
      while (peer.Receive(&packet))
        if (!packet.data.empty() && packet.data[0] == ID_CONNECTION_REQUEST_ACCEPTED) {
          service = packet.guid;
          return true;
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Sends a request of op and waits for its reply (an error reply included).
  bool Ask(PS::Writer request, std::vector<uint8_t>* reply, WaitLimit& wait, const char* state) {
    const std::vector<uint8_t> bytes = request.Take();
    PS::Header asked;
    PS::Reader(bytes.data(), bytes.size()).Head(&asked);
    if (!peer.Send(bytes.data(), bytes.size(), RELIABLE_ORDERED, service, false)) return false;
    Packet packet;
    while (wait.Waiting(state)) {
      while (peer.Receive(&packet)) {
        PS::Header head;
        PS::Reader r(packet.data.data(), packet.data.size());
        if (r.Head(&head) && head.kind == PS::KIND_REPLY && head.seq == asked.seq) {
          *reply = packet.data.ToVector();
          return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  PS::Writer Request(uint8_t op) { return PS::Writer(PS::KIND_REQUEST, op, ++seq); }
  // Hello as name, showing *secret when it holds one and keeping the one
  // the service issues; true when the service took it (why: its refusal).
  bool Hello(const std::string& name, WaitLimit& wait, std::vector<uint8_t>* secret = nullptr,
             std::string* why = nullptr) {
    std::vector<uint8_t> reply;
    PS::Writer hello = Request(PS::OP_HELLO);
    hello.U32(480).Str(name);
    if (secret && !secret->empty()) hello.Bytes(secret->data(), secret->size());
    if (!Ask(std::move(hello), &reply, wait, "the hello's answer")) return false;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0, friends = 0, op = 0;
    uint64_t user = 0;
    std::string named;
    if (r.Head(&head) && head.op == PS::OP_ERROR && r.U8(&op) && why) r.Str(why);
    if (head.op != PS::OP_HELLO || !r.U8(&result) || !r.U64(&user) || !r.Str(&named) || !r.U8(&friends) ||
        result != PS::RESULT_OK)
      return false;
    std::vector<uint8_t> issued;
    if (!r.AtEnd() && r.Bytes(&issued, PS::SECRET_SIZE) && secret && !issued.empty()) *secret = issued;
    return true;
  }
  // Stores values; the refusal's text in why, empty when taken.
  bool Store(const std::vector<PS::StatValue>& values, WaitLimit& wait, std::string* why) {
    PS::Writer w = Request(PS::OP_STORE_STATS);
    w.U32(static_cast<uint32_t>(values.size()));
    for (const PS::StatValue& value : values) PS::WriteStat(w, value, false);
    std::vector<uint8_t> reply;
    why->clear();
    if (!Ask(std::move(w), &reply, wait, "the store's answer")) return false;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t op = 0;
    if (r.Head(&head) && head.op == PS::OP_ERROR && r.U8(&op) && r.Str(why)) return false;
    return head.op == PS::OP_STORE_STATS;
  }
  // The stats of keys (every one when empty); false without an answer.
  bool Read(const std::vector<std::string>& keys, std::vector<PS::StatValue>* stats, WaitLimit& wait) {
    PS::Writer w = Request(PS::OP_REQUEST_STATS);
    if (!keys.empty()) {
      w.U32(static_cast<uint32_t>(keys.size()));
      for (const std::string& key : keys) w.Str(key);
    }
    std::vector<uint8_t> reply;
    if (!Ask(std::move(w), &reply, wait, "the stats")) return false;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint32_t app = 0, count = 0;
    uint8_t result = 0;
    if (!r.Head(&head) || head.op != PS::OP_REQUEST_STATS || !r.U32(&app) || !r.U8(&result) || !r.U32(&count))
      return false;
    stats->resize(count);
    for (PS::StatValue& value : *stats)
      if (!PS::ReadStat(r, &value, true)) return false;
    return result == PS::RESULT_OK;
  }
  // The public lobbies' count, or -1 without an answer.
  int Listed(WaitLimit& wait) {
    std::vector<uint8_t> reply;
    if (!Ask(Request(PS::OP_REQUEST_LOBBY_LIST), &reply, wait, "the lobby list")) return -1;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    std::vector<PS::LobbySnapshot> lobbies;
    if (!r.Head(&head) || !r.U8(&result) || result != PS::RESULT_OK || !PS::ReadLobbyList(r, &lobbies)) return -1;
    return static_cast<int>(lobbies.size());
  }
};

TEST(ServiceProcess, AGameSilentForSevenSecondsKeepsItsConnection) {
  char folder[] = "/tmp/service-silent-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  WaitLimit wait(std::chrono::seconds(30));
  Game game;
  ASSERT_TRUE(game.Connect(service.Port(), wait));

  // Nothing pumped for 7 s, past the peer's default of 2 to 5 s.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  const std::vector<uint8_t> hello = game.Request(PS::OP_HELLO).U32(480).Str("ana").Take();
  ASSERT_TRUE(game.peer.Send(hello.data(), hello.size(), RELIABLE_ORDERED, game.service, false));
  Packet packet;
  bool answered = false, lost = false;
  while (!answered && !lost && wait.Waiting("the service's answer after the silence")) {
    while (game.peer.Receive(&packet)) {
      if (packet.data.empty()) continue;
      answered = answered || packet.data[0] == PS::KIND_REPLY;
      lost = lost || packet.data[0] == ID_CONNECTION_LOST || packet.data[0] == ID_DISCONNECTION_NOTIFICATION;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(lost);
  EXPECT_TRUE(answered) << "the service dropped the silent game";
  game.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A game that died (no notice, no answers) is dropped after the service's
// ping interval and at most its longest lost time: its lobby leaves the list
// and its nickname is free again.
TEST(ServiceProcess, AGameThatDiedIsDroppedWithinThePingAndLostTimes) {
  char folder[] = "/tmp/service-died-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  constexpr int kPingMs = 500, kLostMinMs = 2000, kLostMaxMs = 4000;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder,
                                   {"--ping-interval-ms", std::to_string(kPingMs), "--lost-min-ms",
                                    std::to_string(kLostMinMs), "--lost-max-ms", std::to_string(kLostMaxMs)}));
  WaitLimit wait(std::chrono::seconds(30));
  Game dying, lister;
  ASSERT_TRUE(dying.Connect(service.Port(), wait));
  ASSERT_TRUE(lister.Connect(service.Port(), wait));
  std::vector<uint8_t> anaSecret;
  ASSERT_TRUE(dying.Hello("ana", wait, &anaSecret));
  ASSERT_TRUE(lister.Hello("bo", wait));
  std::vector<uint8_t> made;
  ASSERT_TRUE(dying.Ask(dying.Request(PS::OP_CREATE_LOBBY).U8(PS::LOBBY_PUBLIC).U8(4), &made, wait, "the lobby"));
  ASSERT_EQ(made[1], PS::OP_CREATE_LOBBY);
  ASSERT_EQ(lister.Listed(wait), 1);

  // The game's side forgets the connection and answers nothing more.
  dying.peer.CloseConnection(dying.service, false);
  // The ping after the interval, unanswered for the longest lost time, and
  // a second for the passes around them (stretched on a busy machine).
  WaitLimit dropped(std::chrono::milliseconds(kPingMs + kLostMaxMs + 1000));
  int listed = 1;
  while (listed != 0 && dropped.Waiting("the dead game's lobby gone from the list")) {
    listed = lister.Listed(wait);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(listed, 0);
  Game again;
  ASSERT_TRUE(again.Connect(service.Port(), wait));
  EXPECT_TRUE(again.Hello("ana", wait, &anaSecret)) << "the dead game's nickname is still taken";
  lister.peer.Shutdown();
  again.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A nickname is its first player's: the service issues a secret at the
// first hello and takes the name later only with it, across a restart; one
// player's storage stays within its caps however much it sends, and a
// refused flood leaves the real score readable.
TEST(ServiceProcess, ANicknameIsKnownByItsSecretAndItsStorageIsBounded) {
  char folder[] = "/tmp/service-secret-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string database = std::string(folder) + "/service.db";
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  WaitLimit wait(std::chrono::seconds(60));
  Game ana, mallory;
  ASSERT_TRUE(ana.Connect(service.Port(), wait));
  ASSERT_TRUE(mallory.Connect(service.Port(), wait));
  std::vector<uint8_t> secret;
  ASSERT_TRUE(ana.Hello("ana", wait, &secret));
  ASSERT_EQ(secret.size(), PS::SECRET_SIZE);
  std::string why;
  const PS::StatValue score{"Stat/Score/Mission_1", PS::STAT_INT, 1200};
  ASSERT_TRUE(ana.Store({score}, wait, &why)) << why;

  // ---- the stores past the caps are refused, naming the cap
  std::vector<std::string> refusals;
  for (int batch = 0; batch < 6; ++batch) {
    std::vector<PS::StatValue> values;
    for (int i = 0; i < 50; ++i)
      values.push_back(PS::StatValue{"Flood/" + std::to_string(batch) + "/" + std::to_string(i), PS::STAT_INT, i});
    if (!ana.Store(values, wait, &why)) refusals.push_back(why);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  EXPECT_EQ(refusals, std::vector<std::string>{"over the cap of 256 stat keys"});
  // A second on, the writes of the last one no longer count.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(ana.Store({PS::StatValue{std::string(65, 'k'), PS::STAT_INT, 1}}, wait, &why));
  EXPECT_EQ(why, "a stat key over the cap of 64 bytes");
  size_t fast = 0;
  const auto flood = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) fast += !ana.Store({score}, wait, &why) && why == "over the cap of 8 writes a second";
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood);
  EXPECT_GE(fast, 1u) << "a flood of writes";
  EXPECT_LE(20 - fast, 8u * (seconds.count() + 2)) << "writes taken past the cap";
  std::vector<PS::StatValue> stats;
  ASSERT_TRUE(ana.Read({score.key, "Stat/None"}, &stats, wait));
  ASSERT_EQ(stats.size(), 1u) << "the keys asked for, the ones held";
  EXPECT_EQ(stats[0].key, score.key);
  EXPECT_EQ(stats[0].iValue, 1200);

  // ---- ana's name from another game: without or with a wrong secret, refused
  EXPECT_FALSE(mallory.Hello("ana", wait, nullptr, &why));
  EXPECT_EQ(why, "the nickname is taken: its secret was not shown");
  std::vector<uint8_t> wrong = secret;
  wrong[7] ^= 1;
  EXPECT_FALSE(mallory.Hello("ana", wait, &wrong, &why));
  EXPECT_EQ(why, "the nickname is taken: its secret was not shown");
  ana.peer.Shutdown();
  mallory.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);

  // ---- what the database holds: ana alone, her keys within the cap, no secret in clear
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    auto count = [&](const char* sql) {
      sqlite3_stmt* statement = nullptr;
      int64_t n = -1;
      if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
        n = sqlite3_column_int64(statement, 0);
      sqlite3_finalize(statement);
      return n;
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM stats"), 251) << "the score and five batches";
    EXPECT_EQ(count("SELECT COUNT(*) FROM secrets WHERE length(digest) = 32"), 1);
    std::string hex;
    for (uint8_t byte : secret) {
      char two[3];
      std::snprintf(two, sizeof two, "%02X", byte);
      hex += two;
    }
    EXPECT_EQ(count(("SELECT COUNT(*) FROM secrets WHERE hex(digest) = '" + hex + "'").c_str()), 0);
    sqlite3_close(db);
  }

  // ---- after a restart the secret still names ana, and her score is there
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  Game back, stranger;
  ASSERT_TRUE(back.Connect(service.Port(), wait));
  ASSERT_TRUE(stranger.Connect(service.Port(), wait));
  EXPECT_FALSE(stranger.Hello("ana", wait, nullptr, &why));
  std::vector<uint8_t> kept = secret;
  ASSERT_TRUE(back.Hello("ana", wait, &kept));
  EXPECT_EQ(kept, secret) << "no new secret for a known player";
  ASSERT_TRUE(back.Read({score.key}, &stats, wait));
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0].iValue, 1200);
  back.peer.Shutdown();
  stranger.peer.Shutdown();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
