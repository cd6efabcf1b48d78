// The online service against plain references, each ratio from one run:
// - "list_vs_select": the service answering a lobby list of 1,000 lobbies
//   for 100 clients (each polling every 2 s: 50 queries a second), CPU per
//   query against a plain prepared SELECT of the same rows packed into the
//   same bytes (bound: 1.5); the p99 of the service's query time is reported;
// - "opus_vs_realtime": Opus encoding and decoding of 20 ms of voice against
//   the 20 ms it lasts (bound: 0.02);
// - "commit_vs_inserts": a commit of 100 stats in one transaction through the
//   service against 100 plain INSERTs of the same keyed rows in one
//   transaction (bound: 1.5).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "BenchClock.h"
#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"

namespace {

namespace PS = Platform::Services;
using CorvaneBench::Clock;
using CorvaneBench::Ms;

void Quiet(int, const char*) {}

std::string Key(const char* prefix, int i) { return std::string(prefix) + std::to_string(i); }

// The service with 1,000 public lobbies, each of a user of its own, and one
// more user who lists them.
struct ListedService {
  Service::Database database;
  std::unique_ptr<Service::Core> core;
  uint32_t seq = 0;
  ListedService() {
    Service::SetLogSink(&Quiet);
    database.Open(":memory:");
    core = std::make_unique<Service::Core>(database, 480, 1);
    std::vector<Service::Core::Outgoing> out;
    for (uint64_t c = 1; c <= 1001; ++c) {
      core->OnConnect(c, "bench");
      const auto hello = PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++seq).U32(480).Str(Key("user", int(c))).Take();
      core->OnRequest(c, hello.data(), hello.size(), out);
      if (c == 1001) break;
      const auto create = PS::Writer(PS::KIND_REQUEST, PS::OP_CREATE_LOBBY, ++seq).U8(PS::LOBBY_PUBLIC).U8(4).Take();
      core->OnRequest(c, create.data(), create.size(), out);
      out.clear();
    }
  }
  size_t Query() {
    std::vector<Service::Core::Outgoing> out;
    const auto list = PS::Writer(PS::KIND_REQUEST, PS::OP_REQUEST_LOBBY_LIST, ++seq).Take();
    core->OnRequest(1001, list.data(), list.size(), out);
    return out.empty() ? 0 : out[0].bytes.size();
  }
};

// The reference: the same rows in a table, one prepared SELECT packed into the same bytes.
struct PlainSelect {
  sqlite3* db = nullptr;
  sqlite3_stmt* select = nullptr;
  PlainSelect() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE lobbies(id INTEGER PRIMARY KEY, owner INTEGER, name TEXT, type INTEGER, "
                     "max INTEGER, members INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO lobbies VALUES(?1, ?2, ?3, 2, 4, 1)", -1, &insert, nullptr);
    for (int i = 1; i <= 1000; ++i) {
      sqlite3_bind_int64(insert, 1, (int64_t(1) << 60) + i);
      sqlite3_bind_int64(insert, 2, i);
      const std::string name = Key("user", i);
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, owner, name, type, max, members FROM lobbies WHERE type = 2 AND members < max",
                       -1, &select, nullptr);
  }
  ~PlainSelect() {
    sqlite3_finalize(select);
    sqlite3_close(db);
  }
  size_t Query() {
    PS::Writer w(PS::KIND_REPLY, PS::OP_REQUEST_LOBBY_LIST, 1);
    w.U8(1).U32(1000);
    while (sqlite3_step(select) == SQLITE_ROW) {
      PS::LobbySnapshot s;
      s.id = static_cast<uint64_t>(sqlite3_column_int64(select, 0));
      s.owner = static_cast<uint64_t>(sqlite3_column_int64(select, 1));
      s.ownerName = reinterpret_cast<const char*>(sqlite3_column_text(select, 2));
      s.type = static_cast<uint8_t>(sqlite3_column_int(select, 3));
      s.maxMembers = static_cast<uint8_t>(sqlite3_column_int(select, 4));
      s.memberCount = static_cast<uint8_t>(sqlite3_column_int(select, 5));
      PS::WriteLobby(w, s);
    }
    sqlite3_reset(select);
    return w.Data().size();
  }
};

template <class F>
std::vector<double> Times(F&& f, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(f());
    out.push_back(Ms(start));
  }
  return out;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void list_vs_select(benchmark::State& state) {
  ListedService service;
  PlainSelect plain;
  for (auto _ : state) {
    // 100 clients every 2 s: the 50 queries of one second, three times over.
    std::vector<double> ours = Times([&] { return service.Query(); }, 150);
    std::vector<double> theirs = Times([&] { return plain.Query(); }, 150);
    const double ratio = Median(ours) / std::max(Median(theirs), 1e-6);
    std::sort(ours.begin(), ours.end());
    state.counters["ratio"] = ratio;
    state.counters["p99_ms"] = ours[ours.size() * 99 / 100];
    state.counters["bound"] = 1.5;
  }
}

void opus_vs_realtime(benchmark::State& state) {
  constexpr int kRate = 48000, kFrame = kRate / 50;  // 20 ms
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &error);
  OpusDecoder* decoder = opus_decoder_create(kRate, 1, &error);
  std::vector<int16_t> pcm(kFrame), back(kFrame);
  for (int i = 0; i < kFrame; ++i)
    pcm[i] = static_cast<int16_t>(8000.0 * std::sin(i * 2.0 * M_PI * 220.0 / kRate) +
                                  3000.0 * std::sin(i * 2.0 * M_PI * 660.0 / kRate));
  unsigned char packet[1024];
  for (auto _ : state) {
    std::vector<double> times = Times(
        [&] {
          const int n = opus_encode(encoder, pcm.data(), kFrame, packet, sizeof packet);
          return opus_decode(decoder, packet, n, back.data(), kFrame, 0);
        },
        200);
    state.counters["ratio"] = Median(times) / 20.0;
    state.counters["bound"] = 0.02;
  }
  opus_encoder_destroy(encoder);
  opus_decoder_destroy(decoder);
}

void commit_vs_inserts(benchmark::State& state) {
  Service::SetLogSink(&Quiet);
  Service::Database database;
  database.Open(":memory:");
  const uint64_t user = database.UserByName("bench");
  std::vector<PS::StatValue> stats;
  for (int i = 0; i < 100; ++i) stats.push_back(PS::StatValue{Key("Stat/", i), PS::STAT_INT, i});
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // The same keyed rows: each round's INSERT replaces the last round's.
  sqlite3_exec(db, "CREATE TABLE plain(user INTEGER, app INTEGER, key TEXT, ival INTEGER, PRIMARY KEY(user, app, key))",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO plain VALUES(?1, ?2, ?3, ?4)", -1, &insert, nullptr);
  int round = 0;
  for (auto _ : state) {
    std::vector<double> ours = Times(
        [&] {
          for (PS::StatValue& s : stats) s.iValue = ++round;
          return database.StoreStats(user, 480, stats);
        },
        50);
    std::vector<double> theirs = Times(
        [&] {
          sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
          for (const PS::StatValue& s : stats) {
            sqlite3_bind_int64(insert, 1, 1);
            sqlite3_bind_int64(insert, 2, 480);
            sqlite3_bind_text(insert, 3, s.key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 4, s.iValue);
            sqlite3_step(insert);
            sqlite3_reset(insert);
          }
          return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        },
        50);
    state.counters["ratio"] = Median(ours) / std::max(Median(theirs), 1e-6);
    state.counters["bound"] = 1.5;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(list_vs_select)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(opus_vs_realtime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(commit_vs_inserts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
