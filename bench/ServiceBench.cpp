// The online service against plain references, each ratio from one run:
// - "list_vs_select": the service program on loopback holding 1,000 public
//   lobbies while 100 clients each ask for the list every 2 s (50 queries a
//   second, for 10 s): the service process's CPU per query answered against
//   the CPU of a plain prepared SELECT of the same rows packed into the same
//   entries (which the service deflates once after a change, not per query)
//   (bound: 1.5); also reported: the same beyond what the connections
//   cost at rest (ratio_beyond_rest), that cost, the service's wake-ups a
//   second at rest and over the stretch, the p99 of the clients' round trip,
//   and the ratio against the same SELECT run once as each query is sent
//   (ratio_paced), cold as the service's answers are, rather than in a loop;
// - "opus_vs_realtime": Opus encoding and decoding of 20 ms of voice against
//   the 20 ms it lasts (bound: 0.02);
// - "commit_vs_inserts": a commit of 100 stats in one transaction through the
//   service against 100 plain INSERTs of the same keyed rows in one
//   transaction (bound: 1.5).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <sqlite3.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceDatabase.h"
#include "server/service/ServiceLog.h"
#include "support/FacilitatorProcess.h"

namespace {

namespace PS = Platform::Services;
namespace Net = Platform::Peer;
using CorvaneBench::Clock;
using CorvaneBench::Ms;
using CorvaneBench::ThreadCpuMs;

void Quiet(int, const char*) {}

std::string Key(const char* prefix, int i) { return std::string(prefix) + std::to_string(i); }

const char* const kPassword = "sorrel7@mist";

// A process's CPU time in milliseconds: the scheduler's nanoseconds summed
// over its threads where the kernel keeps them, else utime + stime.
double ProcessCpuMs(pid_t pid) {
  const std::string base = "/proc/" + std::to_string(pid);
  double ns = 0.0;
  bool any = false;
  if (DIR* tasks = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(tasks)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream in(base + "/task/" + e->d_name + "/schedstat");
      double run = 0.0;
      if (in >> run) ns += run, any = true;
    }
    closedir(tasks);
  }
  if (any) return ns / 1e6;
  std::ifstream in(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return 0.0;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  double utime = 0.0, stime = 0.0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::atof(field.c_str());
    if (i == 15) stime = std::atof(field.c_str());
  }
  return (utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// How often a process went to sleep (its threads' voluntary context
// switches): the service's wake-ups.
double ProcessSleeps(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::atof(line.c_str() + 24);
  return 0.0;
}

// One client of the service program: its own socket, connection and user.
struct Client {
  Net::Peer peer;
  Net::Guid service;
  bool connected = false;
  uint32_t seq = 0;
  // Replies by op: how many came and, for the lobby list, the last count.
  std::map<uint8_t, int> replies;
  uint32_t listed = 0;
  size_t listBytes = 0;
  std::chrono::steady_clock::time_point asked{};
  std::vector<double>* latencies = nullptr;

  bool Send(const PS::Writer& w) {
    return peer.Send(w.Data().data(), w.Data().size(), Net::RELIABLE_ORDERED, service, false);
  }
  void Pump() {
    Net::Packet packet;
    while (peer.Receive(&packet)) {
      if (packet.data.empty()) continue;
      if (packet.data[0] == Net::ID_CONNECTION_REQUEST_ACCEPTED) {
        connected = true;
        service = packet.guid;
      } else if (packet.data[0] == PS::KIND_REPLY && packet.data.size() >= 6) {
        const uint8_t op = packet.data[1];
        ++replies[op];
        if (op == PS::OP_REQUEST_LOBBY_LIST && packet.data.size() >= 11) {
          listed = packet.data[7] | (packet.data[8] << 8) | (packet.data[9] << 16) | (uint32_t(packet.data[10]) << 24);
          listBytes = packet.data.size();
          if (latencies) latencies->push_back(Ms(asked));
        }
      }
    }
  }
};

// The service program on loopback with 1,000 public lobbies, each of a user
// of its own who stays connected, and 100 more users who list them.
struct ServiceProgram {
  static constexpr int kOwners = 1000, kListers = 100;
  CorvaneTest::FacilitatorProcess process;
  std::vector<std::unique_ptr<Client>> owners, listers;
  bool ready = false;

  // Pumps every client until done() holds or limit passes.
  template <class Done>
  bool PumpUntil(Done done, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      for (auto& c : owners) c->Pump();
      for (auto& c : listers) c->Pump();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  template <class F>
  bool All(F f) {
    for (auto& c : owners)
      if (!f(*c)) return false;
    for (auto& c : listers)
      if (!f(*c)) return false;
    return true;
  }

  // The users known before the run, as a service that has run a while knows
  // its players: it takes only a few new nicknames an hour from one address,
  // and every client here comes from loopback.
  std::string database;

  static std::string DatabasePath() {
    const char* folder = std::getenv("CORVANE_TEST_USER_FOLDER");
    return std::string(folder ? folder : "/tmp") + "/bench-service-" + std::to_string(::getpid()) + ".db";
  }

  bool MakeUsers() {
    database = DatabasePath();
    std::remove(database.c_str());
    Service::Database users;
    if (!users.Open(database)) return false;
    for (int i = 1; i <= kOwners; ++i)
      if (!users.UserByName(Key("owner", i))) return false;
    for (int i = kOwners + 1; i <= kOwners + kListers; ++i)
      if (!users.UserByName(Key("lister", i))) return false;
    return true;
  }

  ServiceProgram() {
    if (!MakeUsers()) {
      std::fprintf(stderr, "the service's users could not be stored in %s\n", database.c_str());
      return;
    }
    if (!process.Start(SERVICE_BINARY, std::chrono::seconds(20),
                       {"--database", database, "--app-id", "480", "--max-connections", "1200"}))
      return;
    // A hundred at a time: a busy machine answers a thousand handshakes at once late.
    for (int i = 0; i < kOwners + kListers; ++i) {
      auto c = std::make_unique<Client>();
      // As the game's client sets its connection.
      c->peer.SetLostTimeouts(10000, 30000);
      c->peer.SetPingInterval(PS::PING_INTERVAL_MS);
      if (!c->peer.Startup(1, 0, "127.0.0.1") ||
          !c->peer.Connect("127.0.0.1", process.Port(), kPassword, 40, 500))
        return;
      (i < kOwners ? owners : listers).push_back(std::move(c));
      if (i % 100 == 99 && !PumpUntil([&] { return All([](Client& c) { return c.connected; }); },
                                      std::chrono::seconds(30)))
        break;
    }
    if (!PumpUntil([&] { return All([](Client& c) { return c.connected; }); }, std::chrono::seconds(30))) {
      int n = 0;
      All([&](Client& c) { return n += c.connected, true; });
      std::fprintf(stderr, "%d of %d clients connected to the service\n", n, kOwners + kListers);
      return;
    }
    int i = 0;
    for (auto& c : owners) {
      c->Send(PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++c->seq).U32(480).Str(Key("owner", ++i)));
      c->Send(PS::Writer(PS::KIND_REQUEST, PS::OP_CREATE_LOBBY, ++c->seq).U8(PS::LOBBY_PUBLIC).U8(4));
    }
    for (auto& c : listers) c->Send(PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++c->seq).U32(480).Str(Key("lister", ++i)));
    ready = PumpUntil(
        [&] {
          for (auto& c : owners)
            if (!c->replies[PS::OP_CREATE_LOBBY]) return false;
          for (auto& c : listers)
            if (!c->replies[PS::OP_HELLO]) return false;
          return true;
        },
        std::chrono::seconds(120));
    if (!ready) {
      int made = 0, greeted = 0, refused = 0;
      for (auto& c : owners) made += c->replies[PS::OP_CREATE_LOBBY] > 0, refused += c->replies[PS::OP_ERROR];
      for (auto& c : listers) greeted += c->replies[PS::OP_HELLO] > 0, refused += c->replies[PS::OP_ERROR];
      std::fprintf(stderr, "the service did not answer every client: %d lobbies made, %d listers greeted, %d refusals\n",
                   made, greeted, refused);
    }
  }
  ~ServiceProgram() {
    for (auto& c : owners) c->peer.Shutdown();
    for (auto& c : listers) c->peer.Shutdown();
    process.Stop();
    if (!database.empty()) std::remove(database.c_str());
  }
};

// The reference: the same rows in a table, one prepared SELECT packed into the same entries.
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
      const std::string name = Key("owner", i);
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

// The service's CPU over a stretch of seconds with every lister polling
// every 2 s (each at its own offset), per query answered.
void list_vs_select(benchmark::State& state) {
  ServiceProgram service;
  if (!service.ready) {
    state.SkipWithError("the service program with 1,000 lobbies did not come up");
    return;
  }
  PlainSelect plain;
  constexpr auto kPeriod = std::chrono::seconds(2);
  constexpr int kRounds = 5;
  for (auto _ : state) {
    // At rest first: the connections alone, once the service is done with
    // the set-up's last answers.
    const pid_t pid = service.process.Pid();
    service.PumpUntil([] { return false; }, std::chrono::seconds(1));
    double cpu = ProcessCpuMs(pid);
    double sleeps = ProcessSleeps(pid);
    service.PumpUntil([] { return false; }, std::chrono::seconds(2));
    const double idleMsPerS = (ProcessCpuMs(pid) - cpu) / 2.0;
    const double idleWakeupsPerS = (ProcessSleeps(pid) - sleeps) / 2.0;

    std::vector<double> latencies;
    int before = 0;
    for (auto& c : service.listers) {
      c->latencies = &latencies;
      before += c->replies[PS::OP_REQUEST_LOBBY_LIST];
    }
    const auto start = Clock::now();
    cpu = ProcessCpuMs(pid);
    sleeps = ProcessSleeps(pid);
    std::vector<int> sent(service.listers.size(), 0);
    double pacedSelectMs = 0.0;
    int pacedSelects = 0;
    size_t next = 0;
    // Every lister asks kRounds times, the last within kPeriod * kRounds: the
    // stretch lasts until the last one asked, however late a busy machine
    // runs a pass of this loop.
    auto allAsked = [&] { return std::all_of(sent.begin(), sent.end(), [](int n) { return n >= kRounds; }); };
    for (auto now = Clock::now(); !allAsked(); now = Clock::now()) {
      for (size_t i = 0; i < service.listers.size(); ++i) {
        Client& c = *service.listers[i];
        const auto due = start + kPeriod * sent[i] +
                         std::chrono::milliseconds(2000) * static_cast<int>(i) / static_cast<int>(service.listers.size());
        if (sent[i] < kRounds && now >= due) {
          c.asked = Clock::now();
          c.Send(PS::Writer(PS::KIND_REQUEST, PS::OP_REQUEST_LOBBY_LIST, ++c.seq));
          ++sent[i];
          // The reference answers the same query at the same moment, on the
          // machine as it is then.
          const double selectStart = ThreadCpuMs();
          benchmark::DoNotOptimize(plain.Query());
          pacedSelectMs += ThreadCpuMs() - selectStart;
          ++pacedSelects;
        }
        c.Pump();
      }
      // The owners keep their connections alive, a tenth of them each pass.
      for (int k = 0; k < 100; ++k) service.owners[next++ % service.owners.size()]->Pump();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last answers still on their way count with their CPU.
    const int expected = before + kRounds * static_cast<int>(service.listers.size());
    auto answered = [&] {
      int n = 0;
      for (auto& c : service.listers) n += c->replies[PS::OP_REQUEST_LOBBY_LIST];
      return n;
    };
    service.PumpUntil([&] { return answered() >= expected; }, std::chrono::seconds(10));
    const double serviceMs = ProcessCpuMs(pid) - cpu;
    const double seconds = Ms(start) / 1e3;
    const double wakeupsPerS = (ProcessSleeps(pid) - sleeps) / seconds;
    const int queries = answered() - before;
    uint32_t listed = 0;
    size_t listBytes = 0;
    for (auto& c : service.listers)
      listed = std::max(listed, c->listed), listBytes = std::max(listBytes, c->listBytes), c->latencies = nullptr;

    const double selectStart = ThreadCpuMs();
    for (int i = 0; i < queries; ++i) benchmark::DoNotOptimize(plain.Query());
    const double selectMs = ThreadCpuMs() - selectStart;

    std::sort(latencies.begin(), latencies.end());
    const double perQuery = serviceMs / std::max(queries, 1);
    const double selectPerQuery = std::max(selectMs / std::max(queries, 1), 1e-6);
    const double pacedSelectPerQuery = std::max(pacedSelectMs / std::max(pacedSelects, 1), 1e-6);
    // Beyond what the same connections cost at rest over the same time.
    const double beyondRest = std::max(serviceMs - idleMsPerS * seconds, 0.0) / std::max(queries, 1);
    // A query answered costs the service at most half again the plain SELECT
    // and packing, in a loop and run cold as each query is sent.
    CorvaneBench::AtMost(state, "list_vs_select", perQuery / selectPerQuery, 1.5);
    CorvaneBench::AtMost(state, "ratio_beyond_rest", beyondRest / selectPerQuery, 1.5);
    CorvaneBench::AtMost(state, "ratio_paced", perQuery / pacedSelectPerQuery, 1.5);
    CorvaneBench::ForScale(state, "select_paced_cpu_ms_per_query", pacedSelectPerQuery, " ms");
    CorvaneBench::ForScale(state, "service_cpu_ms_per_query", perQuery, " ms");
    CorvaneBench::ForScale(state, "select_cpu_ms_per_query", selectPerQuery, " ms");
    // At rest, with every connection's pings, the service takes at most a
    // hundredth of a core; its wake-ups (the pings decide them) for scale.
    CorvaneBench::AtMost(state, "idle_cpu_ms_per_s", idleMsPerS, 10.0, " ms");
    CorvaneBench::ForScale(state, "idle_wakeups_per_s", idleWakeupsPerS);
    CorvaneBench::ForScale(state, "wakeups_per_s", wakeupsPerS);
    CorvaneBench::ForScale(state, "queries", queries);
    CorvaneBench::ForScale(state, "lobbies_listed", listed);
    CorvaneBench::ForScale(state, "list_reply_bytes", static_cast<double>(listBytes));
    // A list asked for comes back within a tenth of a second.
    CorvaneBench::AtMost(state, "p99_round_trip_ms",
                         latencies.empty() ? 0.0 : latencies[latencies.size() * 99 / 100], 100.0, " ms");
    if (queries < expected - before || listed != ServiceProgram::kOwners) {
      const std::string why = "the service answered " + std::to_string(queries) + " of " +
                              std::to_string(expected - before) + " queries and listed " + std::to_string(listed) +
                              " of " + std::to_string(ServiceProgram::kOwners) + " lobbies";
      state.SkipWithError(why.c_str());
    }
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
    CorvaneBench::AtMost(state, "opus_vs_realtime", Median(times) / 20.0, 0.02);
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
    CorvaneBench::AtMost(state, "commit_vs_inserts", Median(ours) / std::max(Median(theirs), 1e-6), 1.5);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

}  // namespace

BENCHMARK(list_vs_select)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(opus_vs_realtime)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(commit_vs_inserts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
