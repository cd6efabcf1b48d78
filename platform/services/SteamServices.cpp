/*
 * Offers the game a Steam-style client API backed by a service reached over a Peer connection or
 * an in-process sink. An API call builds a numbered request with NewRequest, and Request records
 * it in the single Client and sends it. Pump passes answers to HandleReply, which matches them to
 * waiting requests, updates the client's caches and queues callbacks. SteamAPI_RunCallbacks later
 * runs that queue, so listeners are not entered from inside an API call. Getters read the caches
 * without waiting for the network. Configure must precede SteamAPI_Init, and SteamAPI_RunCallbacks
 * must be called regularly because it also drives reconnection.
 */
#include "platform/services/SteamServices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"

namespace PS = Platform::Services;
namespace Net = Platform::Peer;

namespace {

// When set, it receives messages of all levels and nothing goes to stderr. It lies outside Client,
// so it survives a shutdown and can be set before the first start.
PS::ClientLog g_pLog = nullptr;

// Declared apart from its definition so the compiler checks the arguments against the format
// string: the format is parameter 2 and the values start at 3.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Log(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // vsnprintf cuts longer messages to 511 characters and still ends them with a zero byte.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_pLog) return g_pLog(level, text);
  if (level >= 50) std::fprintf(stderr, "services: %s\n", text);
}

struct Incoming {
  uint64_t sender = 0;
  uint8_t channel = 0;
  std::vector<uint8_t> bytes;
};

// A cached stat with what has changed locally since the last store. StoreStats sends the dirty
// entries and then clears the three bookkeeping fields.
struct StatEntry {
  PS::StatValue value;
  bool dirty = false;
  float pendingCount = 0.0f;  // average rates: gathered since the last store
  double pendingSeconds = 0.0;
};

// Keeps the service connection answered while the main thread is held (a
// start-up, a map load, a shader precache): after a quiet spell it services
// the socket, whose packets wait for the main thread's Pump.
class PeerKeeper {
 public:
  // The thread wakes about every 100 ms and compares against this, so it steps in roughly 250 to
  // 350 ms after the main thread's last Touch.
  static constexpr auto kQuiet = std::chrono::milliseconds(250);

  ~PeerKeeper() { Stop(); }
  void Start(Net::Peer* peer) {
    // Joining a previous thread first matters twice over: assigning to a joinable std::thread
    // terminates the process, and m_pPeer may change only while no thread reads it.
    Stop();
    m_pPeer = peer;
    m_bStop = false;
    // Counts the start as a pump, so the new thread waits out a full quiet spell before it touches
    // the socket.
    Touch();
    m_Thread = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      // The flag is set under the mutex the waiting thread uses. Without it the notification could
      // fall between the thread's check of the flag and its wait, and the stop would be noticed
      // only at the next 100 ms timeout.
      std::lock_guard<std::mutex> hold(m_Wake);
      m_bStop = true;
    }
    m_WakeUp.notify_all();
    // After the join nothing else uses the peer through the keeper, so the caller may shut it down
    // or free it. A keeper that was not started has no joinable thread and passes straight
    // through.
    if (m_Thread.joinable()) m_Thread.join();
    m_pPeer = nullptr;
  }
  // Held by whoever uses the peer.
  std::mutex& Lock() { return m_Lock; }
  // The main thread has serviced the socket.
  void Touch() { m_LastPump = std::chrono::steady_clock::now().time_since_epoch().count(); }

 private:
  void Run() {
    std::unique_lock<std::mutex> wake(m_Wake);
    // wait_for gives the flag's value: true ends the loop, while false means 100 ms passed without
    // a stop. m_Wake is released during the wait but held during the work below, so Stop waits for
    // a running pump to finish.
    while (!m_WakeUp.wait_for(wake, std::chrono::milliseconds(100), [this] { return m_bStop; })) {
      const auto last = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(m_LastPump.load()));
      // Pumping here does not call Touch, so once the quiet limit is passed the thread pumps at
      // each wake-up until the main thread takes over again.
      if (std::chrono::steady_clock::now() - last < kQuiet) continue;
      std::lock_guard<std::mutex> hold(m_Lock);
      if (m_pPeer) m_pPeer->Pump();
    }
  }

  Net::Peer* m_pPeer = nullptr;
  std::mutex m_Lock;
  std::mutex m_Wake;
  std::condition_variable m_WakeUp;
  bool m_bStop = false;
  // Written by the main thread and read by the keeper's thread without a lock, hence atomic. It
  // holds steady_clock ticks, which clock changes do not disturb.
  std::atomic<std::chrono::steady_clock::duration::rep> m_LastPump{0};
  std::thread m_Thread;
};

// The whole client state; one per process, main thread only (its keeper
// touches the peer alone, under the keeper's lock).
struct Client {
  PS::ClientSettings settings;
  std::unique_ptr<Net::Peer> peer;
  // Declared after peer on purpose: members are destroyed in reverse order, so the keeper joins
  // its thread before the peer it points to is freed.
  PeerKeeper keeper;
  // The guid that accepted the connection. Pump takes replies from this sender alone.
  Net::Guid service;
  bool connected = false;
  // Set by a good hello answer and left set when the connection drops. It means the user is known,
  // while connected tells whether requests can go out now.
  bool ready = false;
  uint64_t user = 0;
  std::string name;
  // The number of the last request made. NewRequest skips 0, which stands for "no request" in
  // replies and for failure in return values.
  uint32_t seq = 0;
  std::map<uint32_t, uint8_t> pending;  // request number -> operation
  // Ticket requests and checks: request number -> lobby and tag asked for.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> ticketCalls;
  // Peer packets sent: request number -> target. The service answers only a
  // refusal, so only the newest are kept.
  std::map<uint32_t, uint64_t> p2pSends;
  std::map<uint64_t, std::string> friends;
  std::map<uint64_t, std::string> names;  // every name seen
  // Lobbies whose latest snapshot lists this user as a member. FindLobby looks here first.
  std::map<uint64_t, PS::LobbySnapshot> memberLobbies;
  // Lobbies asked for by id (RequestLobbyData).
  std::map<uint64_t, PS::LobbySnapshot> seenLobbies;
  std::vector<PS::LobbySnapshot> list;
  // The number of the latest list request; HandleReply ignores the list carried by an older one.
  uint32_t newestList = 0;
  std::map<std::string, StatEntry> stats;
  // Opens the stat calls. Until the first good answer reads and writes are refused, so a caller
  // cannot mistake an empty cache for real values.
  bool statsReceived = false;
  std::map<uint64_t, std::string> boards;
  // Packets from accepted senders waiting for ReadP2PPacket, oldest first and at most 512.
  std::deque<Incoming> p2p;
  std::set<uint64_t> accepted;
  // Senders already announced with P2PSessionRequest_t, so their further packets do not raise the
  // question again. Accepting or closing the session takes them out.
  std::set<uint64_t> requested;
  bool recording = false;
  // Deliveries waiting for SteamAPI_RunCallbacks. They go with the client, so whatever is still
  // queued at a shutdown is not delivered.
  std::deque<std::function<void()>> queue;
  uint32_t dropped = 0;
  PS::RequestSink sink;  // in-process service (tests)
  std::string nickname;
  std::vector<uint8_t> secret;  // the nickname's, as the service issued it
  std::string helloRefusal;
  // Reconnection after a loss: the next try and the pause before the one after.
  bool helloSent = false;
  std::chrono::steady_clock::time_point nextTry{};
  uint32_t delayMs = 1000;
};

// A copy outside the client: a refused SteamAPI_Init deletes the client, and GetHelloRefusal must
// still give the reason afterwards.
std::string g_sHelloRefusal;
uint32_t g_uReconnects = 0;

Client* g_pClient = nullptr;
PS::ClientSettings g_Settings;
// Listeners by callback number, several to a number. These registrations outlast a client, unlike
// the call results below, which are cleared at shutdown.
std::multimap<int, CCallbackBase*> g_Callbacks;
std::map<SteamAPICall_t, CCallbackBase*> g_CallResults;

ISteamUser g_User;
ISteamFriends g_Friends;
ISteamMatchmaking g_Matchmaking;
ISteamNetworking g_Networking;
ISteamUtils g_Utils;
ISteamUserStats g_UserStats;

// Queues a value for the listeners of its callback type. They are looked up when the value is
// delivered, not when it is posted, so one registered in between still gets it.
template <class T>
void Post(const T& value) {
  if (!g_pClient) return;
  // The value is copied into the queue because the caller's object is usually a temporary. The
  // init-capture also drops the const, so Run can be given a plain pointer.
  g_pClient->queue.push_back([value = value]() mutable {
    // A copy of the list: a callback may unregister itself or others.
    std::vector<CCallbackBase*> targets;
    auto range = g_Callbacks.equal_range(T::k_iCallback);
    for (auto it = range.first; it != range.second; ++it) targets.push_back(it->second);
    for (CCallbackBase* target : targets) {
      // An earlier target may have unregistered, and even destroyed, this one. The pointer is
      // therefore compared with the current registrations before it is used. A listener added
      // during the delivery is not in targets and misses this value.
      bool still = false;
      auto again = g_Callbacks.equal_range(T::k_iCallback);
      for (auto it = again.first; it != again.second; ++it) still |= it->second == target;
      if (still) target->Run(&value);
    }
  });
}

// Queues the answer to one call. Delivery is deferred, so a caller has time to register its call
// result even when an in-process service answers before the call has returned.
template <class T>
void PostResult(SteamAPICall_t call, const T& value, bool ioFailure) {
  if (!g_pClient) return;
  g_pClient->queue.push_back([call, value = value, ioFailure]() mutable {
    auto found = g_CallResults.find(call);
    if (found == g_CallResults.end()) return;
    CCallbackBase* target = found->second;
    // Taken out before Run, because a result serves one call and the target may register itself
    // for a new call while it runs. A target of another callback type is removed without being
    // run.
    g_CallResults.erase(found);
    if (target->GetICallback() == T::k_iCallback) target->Run(&value, ioFailure, call);
  });
}

// A request on its way; 0 without a connection.
uint32_t Request(PS::Writer&& w, uint8_t op) {
  Client* c = g_pClient;
  if (!c || !c->connected || (!c->peer && !c->sink)) return 0;
  std::vector<uint8_t> bytes = w.Take();
  // The header carries the number in bytes 2 to 5, lowest first: 1, 2, 0, 0 gives 1 + 2 * 256 =
  // 513. The cast keeps a top byte of 128 or more from being shifted into the sign bit of an int.
  const uint32_t seq = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | static_cast<uint32_t>(bytes[5]) << 24;
  // Recorded before sending, since the sink may deliver the answer before it returns. Without the
  // entry HandleReply would drop that answer as "no such request".
  c->pending[seq] = op;
  if (c->sink) {
    c->sink(bytes);
    return seq;
  }
  bool sent = false;
  {
    // The keeper's thread may be pumping the same peer at this moment.
    std::lock_guard<std::mutex> hold(c->keeper.Lock());
    sent = c->peer->Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, c->service, false);
  }
  if (!sent) {
    // A request that did not go out can have no answer, so its entry must not stay behind.
    c->pending.erase(seq);
    return 0;
  }
  return seq;
}

// Starts a request under the next number, which is used up even if the send then fails. After
// 4294967295 the counter wraps to 0 and is stepped once more to 1. Without a client the number
// stays 0, and Request turns the writer away.
PS::Writer NewRequest(uint8_t op) {
  uint32_t seq = 0;
  if (g_pClient) {
    seq = ++g_pClient->seq;
    if (seq == 0) seq = ++g_pClient->seq;
  }
  return PS::Writer(PS::KIND_REQUEST, op, seq);
}

// Counts and logs a refused reply. It returns nothing, so HandleReply can leave with "return
// Drop(...)" in one statement.
void Drop(uint8_t op, const char* why) {
  if (g_pClient) ++g_pClient->dropped;
  Log(50, "reply %u from the service dropped: %s", static_cast<unsigned>(op), why);
}

void Remember(const PS::LobbySnapshot& lobby) {
  Client* c = g_pClient;
  // An empty owner name is skipped so that it cannot wipe out a name learned earlier. The members
  // follow and overwrite the owner's entry if they name the same user.
  if (lobby.owner && !lobby.ownerName.empty()) c->names[lobby.owner] = lobby.ownerName;
  for (const PS::LobbyMember& member : lobby.members) c->names[member.id] = member.name;
}

// Records the state of the connection. The log line and the reset of the pause belong to a real
// loss only: a failed retry arrives with connected already false, so the pause Reconnect has
// doubled so far is kept.
void Connected(bool on) {
  Client* c = g_pClient;
  if (c->connected && !on) {
    Log(50, "the connection to the service was lost");
    c->delayMs = 1000;
    c->nextTry = std::chrono::steady_clock::now() + std::chrono::milliseconds(c->delayMs);
  }
  c->connected = on;
  // Makes Reconnect introduce the user again on the next connection.
  if (!on) c->helloSent = false;
}

// The path depends on the nickname, so the nickname must be set before this is called. With no
// folder configured the path is empty: ReadSecret then finds nothing, WriteSecret declines, and
// the secret lives in memory alone.
std::string SecretFile() {
  const Client* c = g_pClient;
  if (!c || c->settings.secretFolder.empty()) return {};
  return PS::SecretPath(c->settings.secretFolder, c->settings.host, c->settings.port, c->nickname);
}

// The kept secret: 64 hex digits; empty when there is none or it is bad.
std::vector<uint8_t> ReadSecret(const std::string& path) {
  std::vector<uint8_t> secret;
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rbe");
  if (!file) return secret;
  // Room for the digits, one more character and the closing zero. With 64 digits up to 65
  // characters are read: a final newline fits, and a 65th digit shows up and fails the length
  // check below.
  char text[2 * PS::SECRET_SIZE + 2] = {};
  const size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  size_t digits = got;
  while (digits > 0 && (text[digits - 1] == '\n' || text[digits - 1] == '\r')) --digits;
  if (digits != 2 * PS::SECRET_SIZE) {
    Log(50, "the kept secret %s is damaged and is not used", path.c_str());
    return secret;
  }
  for (size_t i = 0; i < PS::SECRET_SIZE; ++i) {
    unsigned value = 0;
    // sscanf alone is too lenient: %2x skips a leading blank and takes a sign, so " f" or "+f"
    // would convert. Testing both characters makes sure they are hex digits.
    if (std::sscanf(text + 2 * i, "%2x", &value) != 1 || !std::isxdigit(static_cast<unsigned char>(text[2 * i])) ||
        !std::isxdigit(static_cast<unsigned char>(text[2 * i + 1]))) {
      Log(50, "the kept secret %s is damaged and is not used", path.c_str());
      // A fresh empty vector drops the bytes decoded so far, so the caller gets a whole secret or
      // none.
      return {};
    }
    secret.push_back(static_cast<uint8_t>(value));
  }
  return secret;
}

// Writes the secret owner-only, through a temporary file renamed into place.
bool WriteSecret(const std::string& path, const std::vector<uint8_t>& secret) {
  if (path.empty()) return false;
  // The folders on the way, owner-only where made here.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
    ::mkdir(path.substr(0, slash).c_str(), 0700);
  const std::string temporary = path + ".new";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so the secret is not
  // written through it to another place.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    Log(100, "the secret cannot be kept in %s", path.c_str());
    return false;
  }
  std::string text;
  char two[3];
  for (uint8_t byte : secret) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  text += '\n';
  // fchmod is needed because the mode given to open applies only to a newly created file, not to a
  // leftover one. The fsync puts the data on disk before the rename, so a crash cannot leave the
  // final name on an empty file.
  const bool ok = ::fchmod(fd, 0600) == 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  // The rename replaces the old file in one step, as both names are in the same folder. A reader
  // sees the old secret or the new one, not half of either.
  if (!ok || std::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    Log(100, "the secret cannot be kept in %s", path.c_str());
    return false;
  }
  return true;
}

// Takes one reply or event. The cases parse into locals first and check that nothing is left over;
// then done() retires the request, and only after that do the caches change and callbacks get
// queued. A malformed reply returns before done(), so its request stays pending.
void HandleReply(const uint8_t* data, size_t size) {
  Client* c = g_pClient;
  if (!c) return;
  PS::Reader r(data, size);
  PS::Header head;
  if (!r.Head(&head) || head.kind != PS::KIND_REPLY) return Drop(head.op, "malformed");
  // Answers must match a request of the same operation still waiting.
  uint8_t asked = 0;
  uint64_t p2pTarget = 0;
  // Number 0 marks an event the service sends of its own accord. The cases decide for themselves
  // whether they accept one.
  if (head.seq != 0) {
    auto found = c->pending.find(head.seq);
    auto sent = c->p2pSends.find(head.seq);
    // Looked up first, because during an in-process send the number is in both maps and only this
    // one knows the target. After the send, SendP2PPacket removes the pending entry.
    if (sent != c->p2pSends.end()) {
      asked = PS::OP_P2P_SEND;
      p2pTarget = sent->second;
    } else if (found != c->pending.end()) {
      asked = found->second;
    } else {
      return Drop(head.op, "no such request");
    }
    // OP_ERROR can answer any operation; what was refused is then taken from asked, not from the
    // reply's own text.
    if (head.op != PS::OP_ERROR && head.op != asked) return Drop(head.op, "the answer of another request");
  }
  auto done = [&]() {
    c->pending.erase(head.seq);
    c->p2pSends.erase(head.seq);
  };
  switch (head.op) {
    case PS::OP_HELLO: {
      uint8_t result = 0, count = 0;
      uint64_t user = 0;
      std::string name;
      if (!r.U8(&result) || !r.U64(&user) || !r.Str(&name) || !r.U8(&count)) return Drop(head.op, "malformed");
      std::map<uint64_t, std::string> friends;
      for (uint8_t i = 0; i < count; ++i) {
        uint64_t id = 0;
        std::string friendName;
        if (!r.U64(&id) || !r.Str(&friendName)) return Drop(head.op, "malformed");
        friends[id] = friendName;
      }
      std::vector<uint8_t> issued;
      // The secret is an optional tail. When bytes remain they must form one field, and its length
      // is checked exactly on the next line.
      if (!r.AtEnd() && !r.Bytes(&issued, PS::SECRET_SIZE)) return Drop(head.op, "malformed");
      if (!r.AtEnd() || result != PS::RESULT_OK || user == 0 || (!issued.empty() && issued.size() != PS::SECRET_SIZE))
        return Drop(head.op, "malformed");
      done();
      // A nickname's first hello: the service's secret for it is kept.
      if (!issued.empty()) {
        // Held in memory whether or not the file can be written, so a reconnection in this run can
        // still present it.
        c->secret = issued;
        if (WriteSecret(SecretFile(), issued)) Log(10, "the service's secret for %s is kept", name.c_str());
      }
      c->helloRefusal.clear();
      g_sHelloRefusal.clear();
      c->user = user;
      c->name = name;
      // Replaced as a whole, so the hello after a reconnection also brings the friend list up to
      // date. The names map is only added to.
      c->friends = friends;
      for (const auto& [id, friendName] : friends) c->names[id] = friendName;
      // Ends the waiting loop in SteamAPI_Init and opens the interface accessors.
      c->ready = true;
      return;
    }
    case PS::OP_ADD_FRIEND: {
      uint8_t result = 0;
      uint64_t id = 0;
      std::string name;
      if (!r.U8(&result) || !r.U64(&id) || !r.Str(&name) || !r.AtEnd()) return Drop(head.op, "malformed");
      done();
      if (result == PS::RESULT_OK && id) {
        c->friends[id] = name;
        c->names[id] = name;
      } else {
        Log(50, "%s cannot be made a friend", name.c_str());
      }
      return;
    }
    case PS::OP_CREATE_LOBBY: {
      uint8_t result = 0;
      uint64_t lobby = 0;
      if (!r.U8(&result) || !r.U64(&lobby) || !r.AtEnd()) return Drop(head.op, "malformed");
      done();
      // Announced twice: to the call result waiting for this number, and to the general listeners
      // of the type.
      PostResult(head.seq, LobbyCreated_t{result, lobby}, false);
      Post(LobbyCreated_t{result, lobby});
      return;
    }
    case PS::OP_JOIN_LOBBY: {
      uint64_t lobby = 0;
      uint32_t response = 0;
      if (!r.U64(&lobby) || !r.U32(&response) || !r.AtEnd() || lobby == 0) return Drop(head.op, "malformed");
      // Entering a lobby can be an answer or an event. With number 0 there is no request to retire
      // and no call result to run, so just the general callback is posted.
      if (head.seq) done();
      LobbyEnter_t enter;
      enter.m_ulSteamIDLobby = lobby;
      enter.m_EChatRoomEnterResponse = response;
      if (head.seq) PostResult(head.seq, enter, false);
      Post(enter);
      return;
    }
    case PS::OP_LOBBY_DATA: {
      PS::LobbySnapshot lobby;
      if (head.seq || !PS::ReadLobby(r, &lobby) || !r.AtEnd()) return Drop(head.op, "malformed");
      Remember(lobby);
      // Being in the lobby is decided by the member list of the snapshot. One that no longer names
      // this user removes the lobby from memberLobbies, which is how a departure decided elsewhere
      // is noticed.
      const bool member = std::any_of(lobby.members.begin(), lobby.members.end(),
                                      [&](const PS::LobbyMember& m) { return m.id == c->user; });
      if (member)
        c->memberLobbies[lobby.id] = lobby;
      else
        c->memberLobbies.erase(lobby.id);
      Post(LobbyDataUpdate_t{lobby.id, lobby.id, 1});
      return;
    }
    case PS::OP_REQUEST_LOBBY_DATA: {
      uint8_t result = 0;
      PS::LobbySnapshot lobby;
      if (!head.seq || !r.U8(&result)) return Drop(head.op, "malformed");
      const bool found = result == PS::RESULT_OK;
      // A success carries the snapshot and a failure just the lobby's id, so the callback can name
      // the lobby in both cases.
      if (found ? !PS::ReadLobby(r, &lobby) : !r.U64(&lobby.id)) return Drop(head.op, "malformed");
      if (!r.AtEnd() || lobby.id == 0) return Drop(head.op, "malformed");
      done();
      if (found) {
        Remember(lobby);
        c->seenLobbies[lobby.id] = lobby;
      }
      Post(LobbyDataUpdate_t{lobby.id, lobby.id, static_cast<uint8_t>(found ? 1 : 0)});
      return;
    }
    case PS::OP_REQUEST_LOBBY_LIST: {
      uint8_t result = 0;
      std::vector<PS::LobbySnapshot> list;
      if (!r.U8(&result) || !PS::ReadLobbyList(r, &list)) return Drop(head.op, "malformed");
      done();
      // Only the newest request counts.
      if (head.seq != c->newestList) return;
      for (const PS::LobbySnapshot& lobby : list) Remember(lobby);
      c->list = std::move(list);
      // The size is read from c->list because the local vector has just been moved from.
      PostResult(head.seq, LobbyMatchList_t{static_cast<uint32_t>(c->list.size())}, result != PS::RESULT_OK);
      return;
    }
    case PS::OP_JOIN_TICKET: {
      uint8_t result = 0;
      LobbyJoinTicket_t ticket;
      std::vector<uint8_t> bytes;
      // A successful ticket must have its full size, and the answer must name the lobby this
      // request asked about. A ticket for another lobby is thus not passed on.
      if (!head.seq || !r.U8(&result) || !r.U64(&ticket.m_ulSteamIDLobby) || !r.Bytes(&bytes, PS::TICKET_SIZE) ||
          !r.AtEnd() || (result == PS::RESULT_OK && bytes.size() != PS::TICKET_SIZE) ||
          c->ticketCalls[head.seq].first != ticket.m_ulSteamIDLobby)
        return Drop(head.op, "malformed");
      done();
      c->ticketCalls.erase(head.seq);
      ticket.m_eResult = result;
      std::copy(bytes.begin(), bytes.end(), ticket.m_rgubTicket);
      Post(ticket);
      return;
    }
    case PS::OP_CHECK_TICKET: {
      uint8_t result = 0;
      LobbyTicketChecked_t checked;
      // Both lobby and tag must equal those noted by TicketRequest, so the result of one check
      // cannot be credited to another.
      if (!head.seq || !r.U8(&result) || !r.U64(&checked.m_ulSteamIDLobby) || !r.U64(&checked.m_ulTag) ||
          !r.U64(&checked.m_ulSteamIDMember) || !r.AtEnd() ||
          c->ticketCalls[head.seq] != std::make_pair(checked.m_ulSteamIDLobby, checked.m_ulTag))
        return Drop(head.op, "malformed");
      done();
      c->ticketCalls.erase(head.seq);
      checked.m_eResult = result;
      // Clears the member on a failed check, so a listener cannot pick up a user the ticket did
      // not prove.
      if (result != PS::RESULT_OK) checked.m_ulSteamIDMember = 0;
      Post(checked);
      return;
    }
    case PS::OP_LOBBY_INVITE: {
      uint64_t lobby = 0, from = 0;
      std::string name;
      if (head.seq || !r.U64(&lobby) || !r.U64(&from) || !r.Str(&name) || !r.AtEnd() || !lobby || !from)
        return Drop(head.op, "malformed");
      // Kept so that GetFriendPersonaName can name the inviter, who need not be a friend.
      c->names[from] = name;
      Post(GameLobbyJoinRequested_t{lobby, from});
      return;
    }
    case PS::OP_P2P_PACKET: {
      Incoming in;
      if (head.seq || !r.U64(&in.sender) || !r.U8(&in.channel) || !r.Bytes(&in.bytes, PS::MAX_P2P) || !r.AtEnd() ||
          in.sender == 0)
        return Drop(head.op, "malformed");
      // Packets from a sender not yet accepted are discarded, the first included; they are not
      // held for a later AcceptP2PSessionWithUser. The insert succeeds once per sender, so there
      // is one request however many packets come.
      if (!c->accepted.count(in.sender)) {
        // A session must be accepted first; the first packet asks for it.
        if (c->requested.insert(in.sender).second) Post(P2PSessionRequest_t{in.sender});
        return;
      }
      // The limit covers all senders and channels together. When 512 packets wait, the oldest
      // gives way to the new one.
      if (c->p2p.size() >= 512) c->p2p.pop_front();
      c->p2p.push_back(std::move(in));
      return;
    }
    case PS::OP_REQUEST_STATS: {
      uint32_t app = 0, count = 0;
      uint8_t result = 0;
      // The count is limited before it sizes the vector below, so a bad number cannot cause a huge
      // allocation.
      if (!r.U32(&app) || !r.U8(&result) || !r.U32(&count) || count > PS::MAX_STATS) return Drop(head.op, "malformed");
      std::vector<PS::StatValue> values(count);
      for (PS::StatValue& value : values)
        if (!PS::ReadStat(r, &value, true)) return Drop(head.op, "malformed");
      if (!r.AtEnd()) return Drop(head.op, "malformed");
      done();
      if (result == PS::RESULT_OK) {
        // The service's values replace the entries whole, dirty flags and gathered averages
        // included, so changes not yet stored do not outlive this answer. A failed answer leaves
        // the cache alone.
        c->stats.clear();
        for (PS::StatValue& value : values) c->stats[value.key].value = std::move(value);
        c->statsReceived = true;
      }
      Post(UserStatsReceived_t{app, result, c->user});
      return;
    }
    case PS::OP_STORE_STATS: {
      uint32_t app = 0, count = 0;
      uint8_t result = 0;
      if (!r.U32(&app) || !r.U8(&result) || !r.U32(&count) || count > PS::MAX_STATS) return Drop(head.op, "malformed");
      std::vector<std::string> keys(count);
      for (std::string& key : keys)
        if (!r.Str(&key)) return Drop(head.op, "malformed");
      if (!r.AtEnd()) return Drop(head.op, "malformed");
      done();
      Post(UserStatsStored_t{app, result});
      // One callback for each achievement the service reports as stored, queued after the general
      // UserStatsStored_t. snprintf shortens a key that is too long for the fixed field.
      for (const std::string& key : keys) {
        UserAchievementStored_t stored;
        stored.m_nGameID = app;
        std::snprintf(stored.m_rgchAchievementName, sizeof(stored.m_rgchAchievementName), "%s", key.c_str());
        Post(stored);
      }
      return;
    }
    case PS::OP_FIND_LEADERBOARD: {
      uint8_t found = 0;
      uint64_t board = 0;
      std::string name;
      if (!r.U8(&found) || found > 1 || !r.U64(&board) || !r.Str(&name) || !r.AtEnd())
        return Drop(head.op, "malformed");
      done();
      // Kept so that GetLeaderboardName can answer from the id alone.
      if (found && board) c->boards[board] = name;
      PostResult(head.seq, LeaderboardFindResult_t{board, found}, false);
      return;
    }
    case PS::OP_UPLOAD_SCORE: {
      uint8_t result = 0, changed = 0;
      int32_t score = 0;
      if (!r.U8(&result) || !r.I32(&score) || !r.U8(&changed) || !r.AtEnd()) return Drop(head.op, "malformed");
      done();
      LeaderboardScoreUploaded_t uploaded;
      uploaded.m_bSuccess = result == PS::RESULT_OK;
      uploaded.m_nScore = score;
      uploaded.m_bScoreChanged = changed;
      PostResult(head.seq, uploaded, false);
      return;
    }
    case PS::OP_ERROR: {
      uint8_t op = 0;
      std::string why;
      if (!r.U8(&op) || !r.Str(&why) || !r.AtEnd()) return Drop(head.op, "malformed");
      if (head.seq) done();
      // A peer packet to a player who has just gone offline, or who shares no
      // game with this user any more, is refused as expected: the refusal
      // below ends the session, so the sender stops.
      const bool expected = op == PS::OP_P2P_SEND && (why == PS::P2P_NO_LOBBY || why == PS::P2P_OFFLINE);
      Log(expected ? 10 : 50, "the service refused request %u: %s", static_cast<unsigned>(op), why.c_str());
      // Both copies are needed: the client's ends the waiting loop in SteamAPI_Init, and the
      // global one is still readable after the client is gone.
      if (head.seq && asked == PS::OP_HELLO) {
        c->helloRefusal = why;
        g_sHelloRefusal = why;
        Log(100, "the online service refused the name %s: %s; choose another name (CORVANE_NICKNAME)",
            c->nickname.c_str(), why.c_str());
      }
      // Waiting call results learn of the failure.
      if (head.seq && asked == PS::OP_CREATE_LOBBY) {
        PostResult(head.seq, LobbyCreated_t{PS::RESULT_FAIL, 0}, true);
        Post(LobbyCreated_t{PS::RESULT_FAIL, 0});
      } else if (head.seq && asked == PS::OP_REQUEST_LOBBY_LIST && head.seq == c->newestList) {
        PostResult(head.seq, LobbyMatchList_t{0}, true);
      } else if (head.seq && asked == PS::OP_FIND_LEADERBOARD) {
        PostResult(head.seq, LeaderboardFindResult_t{0, 0}, true);
      } else if (head.seq && asked == PS::OP_STORE_STATS) {
        Post(UserStatsStored_t{g_Settings.appId, PS::RESULT_FAIL});
      } else if (head.seq && asked == PS::OP_REQUEST_STATS) {
        Post(UserStatsReceived_t{g_Settings.appId, PS::RESULT_FAIL, c->user});
      } else if (head.seq && asked == PS::OP_JOIN_TICKET) {
        // A refusal carries no lobby of its own, so the lobby comes from the note made when the
        // ticket was asked for. It must be read before that note is erased.
        Post(LobbyJoinTicket_t{c->ticketCalls[head.seq].first, PS::RESULT_FAIL, {}});
        c->ticketCalls.erase(head.seq);
      } else if (head.seq && asked == PS::OP_CHECK_TICKET) {
        const auto call = c->ticketCalls[head.seq];
        c->ticketCalls.erase(head.seq);
        Post(LobbyTicketChecked_t{call.first, call.second, PS::RESULT_FAIL, 0});
      } else if (head.seq && asked == PS::OP_P2P_SEND) {
        // The session with the target fails: its talker gets no more packets.
        c->accepted.erase(p2pTarget);
        const uint8_t error = why == PS::P2P_OFFLINE ? PS::P2P_ERROR_OFFLINE : PS::P2P_ERROR_NO_RIGHTS;
        Post(P2PSessionConnectFail_t{p2pTarget, error});
      }
      return;
    }
    default:
      return Drop(head.op, "unknown reply");
  }
}

// Introduces the user by app, nickname and, once there is one, the kept secret. A send that fails
// leaves helloSent false, so Reconnect tries again at its next call.
bool SendHello() {
  Client* c = g_pClient;
  PS::Writer hello = NewRequest(PS::OP_HELLO);
  hello.U32(c->settings.appId).Str(c->nickname);
  if (!c->secret.empty()) hello.Bytes(c->secret.data(), c->secret.size());
  c->helloSent = Request(std::move(hello), PS::OP_HELLO) != 0;
  return c->helloSent;
}

// A lost connection is tried again at doubling intervals; once it
// stands the hello goes again with the kept secret.
void Reconnect() {
  Client* c = g_pClient;
  // Before the first good hello SteamAPI_Init does its own waiting, and a sink has no connection
  // to restore, so both are left out here.
  if (!c || !c->peer || c->sink || !c->ready) return;
  if (c->connected) {
    // Pump runs just before this and may have marked the connection as standing. helloSent then
    // keeps the hello to one per connection, and g_uReconnects counts the hellos sent, not those
    // answered.
    if (!c->helloSent && SendHello()) {
      ++g_uReconnects;
      Log(10, "the connection to the service stands again");
    }
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (now < c->nextTry || c->peer->NumberOfConnections() > 0) return;
  // Never while the last try may still be under way.
  c->nextTry = now + std::chrono::milliseconds(std::max(c->delayMs, c->settings.connectTimeoutMs + 100));
  c->delayMs = std::min(c->delayMs * 2, PS::MAX_RECONNECT_DELAY_MS);
  std::lock_guard<std::mutex> hold(c->keeper.Lock());
  c->peer->Connect(c->settings.host.c_str(), c->settings.port, c->settings.password, 4,
                   std::max<uint32_t>(50, c->settings.connectTimeoutMs / 4));
}

// Services the socket: replies and events go through the checks.
void Pump() {
  Client* c = g_pClient;
  if (!c || !c->peer || !c->peer->IsActive()) return;
  // Called before the work, so the keeper holds back while the main thread is busy here.
  c->keeper.Touch();
  Net::Packet packet;
  // The lock is taken for one Receive at a time. Replies are handled without it, so a request sent
  // from there can take the same lock itself; holding it throughout would lock a plain mutex
  // twice.
  const auto receive = [c](Net::Packet* out) {
    std::lock_guard<std::mutex> hold(c->keeper.Lock());
    return c->peer->Receive(out);
  };
  // The bound of 8192 packets keeps a steady stream from holding the frame forever; the rest waits
  // for the next call.
  for (int i = 0; i < 8192 && receive(&packet); ++i) {
    if (packet.data.empty()) continue;
    const uint8_t id = packet.data[0];
    if (id == Net::ID_CONNECTION_REQUEST_ACCEPTED) {
      c->service = packet.guid;
      Connected(true);
    } else if (id == Net::ID_CONNECTION_ATTEMPT_FAILED || id == Net::ID_DISCONNECTION_NOTIFICATION ||
               id == Net::ID_CONNECTION_LOST) {
      // A loss counts if it concerns the service's own guid. A failed attempt is taken from
      // whichever guid it names, since no connection was made that could have set c->service.
      if (packet.guid.value == c->service.value || id == Net::ID_CONNECTION_ATTEMPT_FAILED) Connected(false);
    } else if (id == PS::KIND_REPLY) {
      if (packet.guid.value != c->service.value) {
        Drop(id, "not from the service");
        continue;
      }
      HandleReply(packet.data.data(), packet.data.size());
    }
  }
}

// Looks up without creating, so asking for an unknown stat leaves no entry behind. The pointer
// holds until the next good OP_REQUEST_STATS answer replaces the cache.
PS::StatValue* FindStat(const char* name) {
  if (!g_pClient || !name || !g_pClient->statsReceived) return nullptr;
  auto found = g_pClient->stats.find(name);
  return found == g_pClient->stats.end() ? nullptr : &found->second.value;
}

// Finds or creates the entry to change. A new one gets its key and kind here, recognised by its
// empty key; for an existing one the callers set the kind themselves. Null, empty and overlong
// names are refused, as is a write before the first stats have arrived.
StatEntry* StatForWrite(const char* name, uint8_t kind) {
  if (!g_pClient || !name || !*name || !g_pClient->statsReceived || std::strlen(name) > PS::MAX_TEXT) return nullptr;
  StatEntry& entry = g_pClient->stats[name];
  if (entry.value.key.empty()) {
    entry.value.key = name;
    entry.value.kind = kind;
  }
  return &entry;
}

// Looks in order of freshness: lobbies the user is in, which the service keeps updated, then the
// last list, then lobbies asked for by id. The pointer reaches into these containers, so it must
// not be kept past the next Pump.
const PS::LobbySnapshot* FindLobby(uint64_t lobby) {
  if (!g_pClient) return nullptr;
  auto found = g_pClient->memberLobbies.find(lobby);
  if (found != g_pClient->memberLobbies.end()) return &found->second;
  for (const PS::LobbySnapshot& entry : g_pClient->list)
    if (entry.id == lobby) return &entry;
  auto seen = g_pClient->seenLobbies.find(lobby);
  return seen != g_pClient->seenLobbies.end() ? &seen->second : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- registration

void SteamAPI_RegisterCallback(CCallbackBase* callback, int id) {
  if (!callback) return;
  callback->m_iCallback = id;
  callback->m_bRegistered = true;
  g_Callbacks.emplace(id, callback);
}

// Removes the object under all its ids. It must be called before the object is destroyed, since
// the map holds bare pointers.
void SteamAPI_UnregisterCallback(CCallbackBase* callback) {
  if (!callback) return;
  for (auto it = g_Callbacks.begin(); it != g_Callbacks.end();)
    it = it->second == callback ? g_Callbacks.erase(it) : std::next(it);
  callback->m_bRegistered = false;
}

// The call number is the request number returned by the API method. A second registration for the
// same call replaces the first.
void SteamAPI_RegisterCallResult(CCallbackBase* result, SteamAPICall_t call) {
  if (result && call != k_uAPICallInvalid) g_CallResults[call] = result;
}

void SteamAPI_UnregisterCallResult(CCallbackBase* result, SteamAPICall_t call) {
  auto found = g_CallResults.find(call);
  // The owner is compared so that an object cannot remove a registration that another has since
  // taken over.
  if (found != g_CallResults.end() && found->second == result) g_CallResults.erase(found);
}

// ---------------------------------------------------------------- life

bool SteamAPI_Init() {
  SteamAPI_Shutdown();
  g_pClient = new Client();
  Client* c = g_pClient;
  // A copy, so a later Configure does not change the host or nickname of the running client.
  c->settings = g_Settings;
  std::string nickname = c->settings.nickname;
  if (nickname.empty())
    if (const char* user = std::getenv("USERNAME")) nickname.assign(user, strnlen(user, 63));
  if (nickname.empty()) {
    Log(50, "no nickname and no USERNAME: the online service is not used");
    SteamAPI_Shutdown();
    return false;
  }
  c->nickname = nickname;
  // Must follow the nickname, which is part of the file's name.
  c->secret = ReadSecret(SecretFile());
  g_sHelloRefusal.clear();
  c->peer = std::make_unique<Net::Peer>();
  // The socket is pumped from the main thread: a map load or a shader precache
  // may hold it for seconds, which must not cost the service's connection.
  c->peer->SetLostTimeouts(10000, 30000);
  c->peer->SetPingInterval(PS::PING_INTERVAL_MS);
  std::string bind = c->settings.bindAddress;
  // For a service on this machine the socket is bound to the loopback address, so it is not open
  // on other network interfaces. An address given in the settings goes first.
  if (bind.empty() && (c->settings.host == "localhost" || c->settings.host.rfind("127.", 0) == 0)) bind = "127.0.0.1";
  // The order matters: Startup has to succeed before Connect is tried. The last argument is a
  // quarter of the timeout but at least 50, so 2000 gives 500 and 100 gives 50.
  if (!c->peer->Startup(1, 0, bind.empty() ? nullptr : bind.c_str()) ||
      !c->peer->Connect(c->settings.host.c_str(), c->settings.port, c->settings.password, 4,
                        std::max<uint32_t>(50, c->settings.connectTimeoutMs / 4))) {
    Log(50, "the online service at %s:%u cannot be reached", c->settings.host.c_str(),
        static_cast<unsigned>(c->settings.port));
    SteamAPI_Shutdown();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(c->settings.connectTimeoutMs);
  // A local flag is needed because Connected(false) clears c->helloSent. This one keeps its value,
  // which lets the loop recognise a connection lost after the hello and stop early.
  bool helloSent = false;
  while (!c->ready && std::chrono::steady_clock::now() < deadline) {
    Pump();
    if (c->connected && !helloSent) helloSent = SendHello();
    if ((!c->connected && helloSent) || !c->helloRefusal.empty()) break;
    if (!c->ready) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Leaves without a log line of its own, because HandleReply has already reported the refusal.
  if (!c->ready && !c->helloRefusal.empty()) {
    SteamAPI_Shutdown();
    return false;
  }
  if (!c->ready) {
    Log(50, "the online service at %s:%u did not answer", c->settings.host.c_str(),
        static_cast<unsigned>(c->settings.port));
    SteamAPI_Shutdown();
    return false;
  }
  // From here the main thread pumps the socket only between its frames.
  c->keeper.Start(c->peer.get());
  // What came with the hello waits for the first RunCallbacks.
  return true;
}

// Does nothing without a client. The keeper's thread is joined before the peer is closed, as it
// would otherwise pump a peer that is being taken down.
void SteamAPI_Shutdown() {
  if (!g_pClient) return;
  g_pClient->keeper.Stop();
  if (g_pClient->peer) g_pClient->peer->Shutdown();
  delete g_pClient;
  g_pClient = nullptr;
  // A new client numbers its requests from 1 again, so a leftover entry could be run with the
  // answer to an unrelated call.
  g_CallResults.clear();
}

void SteamAPI_RunCallbacks() {
  if (!g_pClient) return;
  Pump();
  Reconnect();
  // Callbacks queued by what a callback does run at the next call.
  std::deque<std::function<void()>> now;
  now.swap(g_pClient->queue);
  // A callback may call SteamAPI_Shutdown. The deliveries are in a local queue, so deleting the
  // client does not free them, and the null check ends the loop.
  while (!now.empty() && g_pClient) {
    // Moved out and removed first, so nothing a callback does can run the same delivery twice.
    std::function<void()> run = std::move(now.front());
    now.pop_front();
    run();
  }
}

// The accessors give null until the hello has been answered. After a lost connection they keep
// working, with getters serving the cached state and requests failing.
ISteamUser* SteamUser() { return g_pClient && g_pClient->ready ? &g_User : nullptr; }
ISteamFriends* SteamFriends() { return g_pClient && g_pClient->ready ? &g_Friends : nullptr; }
ISteamMatchmaking* SteamMatchmaking() { return g_pClient && g_pClient->ready ? &g_Matchmaking : nullptr; }
ISteamNetworking* SteamNetworking() { return g_pClient && g_pClient->ready ? &g_Networking : nullptr; }
ISteamUtils* SteamUtils() { return g_pClient && g_pClient->ready ? &g_Utils : nullptr; }
ISteamUserStats* SteamUserStats() { return g_pClient && g_pClient->ready ? &g_UserStats : nullptr; }

// ---------------------------------------------------------------- user

uint64_t ISteamUser::GetSteamID() { return g_pClient ? g_pClient->user : 0; }
// Unlike SteamUser, this turns false while the connection is down.
bool ISteamUser::BLoggedOn() { return g_pClient && g_pClient->ready && g_pClient->connected; }
// Recording is a flag for IsRecording here; this method starts no capture.
void ISteamUser::StartVoiceRecording() {
  if (g_pClient) g_pClient->recording = true;
}
void ISteamUser::StopVoiceRecording() {
  if (g_pClient) g_pClient->recording = false;
}
bool ISteamUser::IsRecording() { return g_pClient && g_pClient->recording; }

// ---------------------------------------------------------------- friends

const char* ISteamFriends::GetPersonaName() { return g_pClient ? g_pClient->name.c_str() : ""; }

// Knows friends, lobby owners, lobby members and inviters seen so far; an unknown user gives an
// empty string, not null. The pointer may change when a newer name for the user arrives.
const char* ISteamFriends::GetFriendPersonaName(uint64_t user) {
  if (!g_pClient) return "";
  auto found = g_pClient->names.find(user);
  return found == g_pClient->names.end() ? "" : found->second.c_str();
}

// The friend calls answer when flags contains 4. With other bits alone they behave as if there
// were no friends.
bool ISteamFriends::HasFriend(uint64_t user, int flags) {
  return g_pClient && (flags & 4) && g_pClient->friends.count(user);
}

int ISteamFriends::GetFriendCount(int flags) {
  return g_pClient && (flags & 4) ? static_cast<int>(g_pClient->friends.size()) : 0;
}

uint64_t ISteamFriends::GetFriendByIndex(int index, int flags) {
  if (!g_pClient || !(flags & 4) || index < 0 || index >= static_cast<int>(g_pClient->friends.size())) return 0;
  // Friends are ordered by id, so an index is good for one pass: adding a friend can shift those
  // behind it.
  return std::next(g_pClient->friends.begin(), index)->first;
}

// True means the request went out. The friend appears in the list when the answer arrives, and a
// refusal is merely logged.
bool ISteamFriends::AddFriend(const char* name) {
  if (!name || !*name) return false;
  return Request(std::move(NewRequest(PS::OP_ADD_FRIEND).Str(name)), PS::OP_ADD_FRIEND) != 0;
}

// ---------------------------------------------------------------- matchmaking

SteamAPICall_t ISteamMatchmaking::CreateLobby(int type, int maxMembers) {
  if (type < 0 || type > PS::LOBBY_INVISIBLE || maxMembers < 1 || maxMembers > static_cast<int>(PS::MAX_LOBBY_MEMBERS))
    return k_uAPICallInvalid;
  return Request(std::move(NewRequest(PS::OP_CREATE_LOBBY).U8(static_cast<uint8_t>(type)).U8(static_cast<uint8_t>(maxMembers))),
                 PS::OP_CREATE_LOBBY);
}

SteamAPICall_t ISteamMatchmaking::JoinLobby(uint64_t lobby) {
  if (lobby == 0) return k_uAPICallInvalid;
  return Request(std::move(NewRequest(PS::OP_JOIN_LOBBY).U64(lobby)), PS::OP_JOIN_LOBBY);
}

// Forgets the membership at once instead of waiting for the service. Getters may still find the
// lobby in the last list or among those asked for by id.
void ISteamMatchmaking::LeaveLobby(uint64_t lobby) {
  if (!g_pClient) return;
  g_pClient->memberLobbies.erase(lobby);
  Request(std::move(NewRequest(PS::OP_LEAVE_LOBBY).U64(lobby)), PS::OP_LEAVE_LOBBY);
}

bool ISteamMatchmaking::SetLobbyType(uint64_t lobby, int type) {
  if (type < 0 || type > PS::LOBBY_INVISIBLE) return false;
  return Request(std::move(NewRequest(PS::OP_SET_LOBBY_TYPE).U64(lobby).U8(static_cast<uint8_t>(type))),
                 PS::OP_SET_LOBBY_TYPE) != 0;
}

// The local copy is changed only for a lobby the user is in. The service has the last word: its
// next OP_LOBBY_DATA replaces the whole snapshot, including a value it did not accept.
bool ISteamMatchmaking::SetLobbyData(uint64_t lobby, const char* key, const char* value) {
  if (!key || !value || !PS::IsLobbyKey(key) || std::strlen(value) > PS::MAX_TEXT) return false;
  if (g_pClient) {
    // Seen at once here; the service's update follows.
    auto found = g_pClient->memberLobbies.find(lobby);
    if (found != g_pClient->memberLobbies.end()) {
      auto& data = found->second.data;
      auto at = std::find_if(data.begin(), data.end(), [&](const auto& kv) { return kv.first == key; });
      if (at != data.end())
        at->second = value;
      else
        data.emplace_back(key, value);
    }
  }
  return Request(std::move(NewRequest(PS::OP_SET_LOBBY_DATA).U64(lobby).Str(key).Str(value)), PS::OP_SET_LOBBY_DATA) != 0;
}

const char* ISteamMatchmaking::GetLobbyData(uint64_t lobby, const char* key) {
  const PS::LobbySnapshot* found = FindLobby(lobby);
  if (!found || !key) return "";
  // Valid until the service's next word on the lobby.
  for (const auto& [k, v] : found->data)
    if (k == key) return v.c_str();
  return "";
}

// The outcome comes as LobbyDataUpdate_t, and a success also makes the lobby readable through the
// getters.
bool ISteamMatchmaking::RequestLobbyData(uint64_t lobby) {
  if (lobby == 0) return false;
  return Request(std::move(NewRequest(PS::OP_REQUEST_LOBBY_DATA).U64(lobby)), PS::OP_REQUEST_LOBBY_DATA) != 0;
}

uint64_t ISteamMatchmaking::GetLobbyOwner(uint64_t lobby) {
  const PS::LobbySnapshot* found = FindLobby(lobby);
  return found ? found->owner : 0;
}

int ISteamMatchmaking::GetNumLobbyMembers(uint64_t lobby) {
  const PS::LobbySnapshot* found = FindLobby(lobby);
  return found ? found->memberCount : 0;
}

int ISteamMatchmaking::GetLobbyMemberLimit(uint64_t lobby) {
  const PS::LobbySnapshot* found = FindLobby(lobby);
  return found ? found->maxMembers : 0;
}

uint64_t ISteamMatchmaking::GetLobbyMemberByIndex(uint64_t lobby, int index) {
  const PS::LobbySnapshot* found = FindLobby(lobby);
  // Bounded by the members actually held, not by memberCount, so a loop over GetNumLobbyMembers
  // must be ready for a 0.
  if (!found || index < 0 || index >= static_cast<int>(found->members.size())) return 0;
  return found->members[index].id;
}

// Accepted without effect: RequestLobbyList sends no filter.
void ISteamMatchmaking::AddRequestLobbyListDistanceFilter(int) {}

SteamAPICall_t ISteamMatchmaking::RequestLobbyList() {
  PS::Writer w = NewRequest(PS::OP_REQUEST_LOBBY_LIST);
  // Newest before it goes: an answer may come back at once.
  if (g_pClient) g_pClient->newestList = g_pClient->seq;
  return Request(std::move(w), PS::OP_REQUEST_LOBBY_LIST);
}

// Indexes the list of the latest answered request; a new answer can change what an index means.
uint64_t ISteamMatchmaking::GetLobbyByIndex(int index) {
  if (!g_pClient || index < 0 || index >= static_cast<int>(g_pClient->list.size())) return 0;
  return g_pClient->list[index].id;
}

bool ISteamMatchmaking::InviteUserToLobby(uint64_t lobby, uint64_t user) {
  return Request(std::move(NewRequest(PS::OP_INVITE).U64(lobby).U64(user)), PS::OP_INVITE) != 0;
}

// The call is noted before it goes: an in-process service answers at once.
static bool TicketRequest(PS::Writer&& w, uint8_t op, uint64_t lobby, uint64_t tag) {
  if (!g_pClient) return false;
  const std::vector<uint8_t>& bytes = w.Data();
  // Read from the header in the same way as in Request, because the note has to be in place before
  // Request runs.
  const uint32_t seq = bytes[2] | bytes[3] << 8 | bytes[4] << 16 | static_cast<uint32_t>(bytes[5]) << 24;
  g_pClient->ticketCalls[seq] = {lobby, tag};
  if (Request(std::move(w), op) != 0) return true;
  g_pClient->ticketCalls.erase(seq);
  return false;
}

bool ISteamMatchmaking::RequestJoinTicket(uint64_t lobby) {
  return TicketRequest(std::move(NewRequest(PS::OP_JOIN_TICKET).U64(lobby)), PS::OP_JOIN_TICKET, lobby, 0);
}

// The caller must supply TICKET_SIZE readable bytes. The tag comes back in LobbyTicketChecked_t,
// so several checks can be told apart.
bool ISteamMatchmaking::CheckJoinTicket(uint64_t lobby, uint64_t tag, const uint8_t* ticket) {
  if (!ticket) return false;
  return TicketRequest(std::move(NewRequest(PS::OP_CHECK_TICKET).U64(lobby).U64(tag).Bytes(ticket, PS::TICKET_SIZE)),
                       PS::OP_CHECK_TICKET, lobby, tag);
}

// ---------------------------------------------------------------- networking

bool ISteamNetworking::SendP2PPacket(uint64_t remote, const void* data, uint32_t size, int, int channel) {
  if (!data || size > PS::MAX_P2P || remote == 0 || channel < 0 || channel > 255) return false;
  if (g_pClient) g_pClient->accepted.insert(remote);  // sending opens the session from this side
  Client* c = g_pClient;
  if (!c) return false;
  PS::Writer request = NewRequest(PS::OP_P2P_SEND);
  request.U64(remote).U8(static_cast<uint8_t>(channel)).Bytes(static_cast<const uint8_t*>(data), size);
  // A sent packet waits for no answer: only its target is kept, for a refusal,
  // and only for the newest packets.
  const uint32_t seq = c->seq;
  // Noted before the send, so a refusal given at once by an in-process service still finds its
  // target.
  c->p2pSends[seq] = remote;
  // The map is ordered by number, so its first entry is the oldest as long as the numbering has
  // not wrapped.
  if (c->p2pSends.size() > PS::P2P_SENDS_KEPT) c->p2pSends.erase(c->p2pSends.begin());
  const bool sent = Request(std::move(request), PS::OP_P2P_SEND) != 0;
  // Request has entered the number as pending, but a delivered packet gets no answer, so the entry
  // would stay for good.
  c->pending.erase(seq);
  if (!sent) c->p2pSends.erase(seq);
  return sent;
}

// Gives the size of the first packet on the channel, the same one ReadP2PPacket takes next.
bool ISteamNetworking::IsP2PPacketAvailable(uint32_t* size, int channel) {
  if (!g_pClient) return false;
  for (const Incoming& in : g_pClient->p2p)
    if (in.channel == channel) {
      if (size) *size = static_cast<uint32_t>(in.bytes.size());
      return true;
    }
  return false;
}

bool ISteamNetworking::ReadP2PPacket(void* dest, uint32_t capacity, uint32_t* size, uint64_t* remote, int channel) {
  if (!g_pClient) return false;
  for (auto it = g_pClient->p2p.begin(); it != g_pClient->p2p.end(); ++it) {
    if (it->channel != channel) continue;
    // A packet larger than the buffer is cut, and the rest is lost as the packet is removed below:
    // with capacity 100 and a packet of 150, size becomes 100 and 50 bytes are gone.
    // IsP2PPacketAvailable gives the full size beforehand.
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(capacity, it->bytes.size()));
    if (dest && n) std::memcpy(dest, it->bytes.data(), n);
    if (size) *size = n;
    if (remote) *remote = it->sender;
    g_pClient->p2p.erase(it);
    return true;
  }
  return false;
}

// A local decision that sends nothing. It lets later packets through; those that came before it
// are not recovered.
bool ISteamNetworking::AcceptP2PSessionWithUser(uint64_t remote) {
  if (!g_pClient || remote == 0) return false;
  g_pClient->accepted.insert(remote);
  g_pClient->requested.erase(remote);
  return true;
}

// Also throws away the sender's unread packets. As the sender is no longer in requested, their
// next packet raises a new P2PSessionRequest_t.
bool ISteamNetworking::CloseP2PSessionWithUser(uint64_t remote) {
  if (!g_pClient) return false;
  g_pClient->accepted.erase(remote);
  g_pClient->requested.erase(remote);
  std::erase_if(g_pClient->p2p, [&](const Incoming& in) { return in.sender == remote; });
  return true;
}

// ---------------------------------------------------------------- utils

uint32_t ISteamUtils::GetAppID() { return g_pClient ? g_pClient->settings.appId : 0; }

// ---------------------------------------------------------------- user stats

bool ISteamUserStats::RequestCurrentStats() {
  // Again: the keys known are asked for by name (the first time, every one).
  PS::Writer w = NewRequest(PS::OP_REQUEST_STATS);
  // With more keys than one request may carry, the names are left out and the request goes as it
  // does the first time.
  if (g_pClient && !g_pClient->stats.empty() && g_pClient->stats.size() <= PS::MAX_STATS) {
    w.U32(static_cast<uint32_t>(g_pClient->stats.size()));
    for (const auto& [key, entry] : g_pClient->stats) w.Str(key);
  }
  return Request(std::move(w), PS::OP_REQUEST_STATS) != 0;
}

// A fractional value loses its fraction toward zero, so 2.9 reads as 2. False means the stat is
// unknown or the stats have not arrived, and data is then untouched.
bool ISteamUserStats::GetStat(const char* name, int32_t* data) {
  PS::StatValue* value = FindStat(name);
  if (!value || !data) return false;
  *data = value->kind == PS::STAT_INT ? value->iValue : static_cast<int32_t>(value->fValue);
  return true;
}

bool ISteamUserStats::GetStat(const char* name, float* data) {
  PS::StatValue* value = FindStat(name);
  if (!value || !data) return false;
  *data = value->kind == PS::STAT_INT ? static_cast<float>(value->iValue) : value->fValue;
  return true;
}

// Changes the cache and marks the entry; nothing reaches the service before StoreStats.
bool ISteamUserStats::SetStat(const char* name, int32_t data) {
  StatEntry* entry = StatForWrite(name, PS::STAT_INT);
  if (!entry) return false;
  entry->value.kind = PS::STAT_INT;
  entry->value.iValue = data;
  entry->dirty = true;
  return true;
}

bool ISteamUserStats::SetStat(const char* name, float data) {
  StatEntry* entry = StatForWrite(name, PS::STAT_FLOAT);
  // Infinity and NaN are refused, so they are not stored or sent.
  if (!entry || !std::isfinite(data)) return false;
  entry->value.kind = PS::STAT_FLOAT;
  entry->value.fValue = data;
  entry->dirty = true;
  return true;
}

// Adds to what has gathered since the last store: 10 over 5 seconds and then 20 over 10 seconds
// become 30 over 15 seconds. The average itself is not computed here, so GetStat keeps giving the
// last known value.
bool ISteamUserStats::UpdateAvgRateStat(const char* name, float count, double seconds) {
  StatEntry* entry = StatForWrite(name, PS::STAT_AVG_RATE);
  if (!entry || !std::isfinite(count) || !std::isfinite(seconds) || seconds <= 0.0) return false;
  entry->value.kind = PS::STAT_AVG_RATE;
  entry->pendingCount += count;
  entry->pendingSeconds += seconds;
  entry->dirty = true;
  return true;
}

// False means the question cannot be answered yet, not that the achievement is locked; the state
// is in achieved.
bool ISteamUserStats::GetAchievement(const char* name, bool* achieved) {
  if (!g_pClient || !name || !g_pClient->statsReceived) return false;
  auto found = g_pClient->stats.find(name);
  if (achieved) *achieved = found != g_pClient->stats.end() && found->second.value.bAchieved;
  // An achievement never stored reads as not achieved.
  return true;
}

bool ISteamUserStats::SetAchievement(const char* name) {
  StatEntry* entry = StatForWrite(name, PS::STAT_ACHIEVEMENT);
  if (!entry) return false;
  entry->value.kind = PS::STAT_ACHIEVEMENT;
  // Compared before the value is set, so setting an achievement already held does not cause
  // another store.
  if (!entry->value.bAchieved) entry->dirty = true;
  entry->value.bAchieved = true;
  return true;
}

bool ISteamUserStats::ClearAchievement(const char* name) {
  StatEntry* entry = StatForWrite(name, PS::STAT_ACHIEVEMENT);
  if (!entry) return false;
  entry->value.kind = PS::STAT_ACHIEVEMENT;
  // The mirror of SetAchievement: only a change from achieved to not achieved is marked for
  // storing.
  if (entry->value.bAchieved) entry->dirty = true;
  entry->value.bAchieved = false;
  return true;
}

const char* ISteamUserStats::GetAchievementDisplayAttribute(const char* name, const char* key) {
  PS::StatValue* value = FindStat(name);
  if (!value || !key) return "";
  // Without a display name the key is shown, so the caller has something to print.
  if (std::strcmp(key, "name") == 0) return value->name.empty() ? value->key.c_str() : value->name.c_str();
  if (std::strcmp(key, "desc") == 0) return value->desc.c_str();
  return "";
}

// Sends the dirty entries in one request. With none dirty a request with a count of zero still
// goes. The outcome arrives as UserStatsStored_t.
bool ISteamUserStats::StoreStats() {
  Client* c = g_pClient;
  if (!c || !c->statsReceived) return false;
  std::vector<StatEntry*> dirty;
  for (auto& [key, entry] : c->stats)
    if (entry.dirty) dirty.push_back(&entry);
  PS::Writer w = NewRequest(PS::OP_STORE_STATS);
  // What exceeds one request stays dirty for the next call: with MAX_STATS + 5 changed entries,
  // five are left over.
  const size_t count = std::min(dirty.size(), PS::MAX_STATS);
  w.U32(static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    // A copy, because an average rate is sent as its gathered count and seconds. Writing those
    // into the cached value would spoil what GetStat returns.
    PS::StatValue value = dirty[i]->value;
    if (value.kind == PS::STAT_AVG_RATE) {
      value.fValue = dirty[i]->pendingCount;
      value.dSeconds = dirty[i]->pendingSeconds;
    }
    PS::WriteStat(w, value, false);
  }
  // If the send fails, the flags and gathered amounts are kept, so a later call sends them again.
  // They are cleared once the request is out, without waiting for the service's answer.
  if (Request(std::move(w), PS::OP_STORE_STATS) == 0) return false;
  for (size_t i = 0; i < count; ++i) {
    dirty[i]->dirty = false;
    dirty[i]->pendingCount = 0.0f;
    dirty[i]->pendingSeconds = 0.0;
  }
  return true;
}

// The result comes as LeaderboardFindResult_t for the returned call number. The id in it is what
// UploadLeaderboardScore and GetLeaderboardName expect.
SteamAPICall_t ISteamUserStats::FindOrCreateLeaderboard(const char* name, int sortMethod, int displayType) {
  if (!name || !*name || sortMethod < 0 || sortMethod > 2 || displayType < 0 || displayType > 3) return k_uAPICallInvalid;
  return Request(std::move(NewRequest(PS::OP_FIND_LEADERBOARD)
                               .Str(name)
                               .U8(static_cast<uint8_t>(sortMethod))
                               .U8(static_cast<uint8_t>(displayType))),
                 PS::OP_FIND_LEADERBOARD);
}

const char* ISteamUserStats::GetLeaderboardName(uint64_t leaderboard) {
  if (!g_pClient) return "";
  auto found = g_pClient->boards.find(leaderboard);
  return found == g_pClient->boards.end() ? "" : found->second.c_str();
}

// The two unnamed parameters for score details are ignored; just the score and the method are
// sent.
SteamAPICall_t ISteamUserStats::UploadLeaderboardScore(uint64_t leaderboard, int method, int32_t score,
                                                       const int32_t*, int) {
  if (method < 1 || method > 2 || leaderboard == 0) return k_uAPICallInvalid;
  return Request(std::move(NewRequest(PS::OP_UPLOAD_SCORE).U64(leaderboard).U8(static_cast<uint8_t>(method)).I32(score)),
                 PS::OP_UPLOAD_SCORE);
}

// ---------------------------------------------------------------- settings and test hooks

namespace Platform::Services {

// Takes effect at the next start, when the client copies these settings.
void Configure(const ClientSettings& settings) { g_Settings = settings; }
const ClientSettings& GetSettings() { return g_Settings; }
void SetClientLog(ClientLog log) { g_pLog = log; }
// Passes the text as an argument, so a percent sign in it is not read as a format.
void WriteClientLog(int level, const char* text) { Log(level, "%s", text); }
bool IsConnected() { return g_pClient && g_pClient->connected; }
const std::string& GetHelloRefusal() { return g_sHelloRefusal; }
uint32_t GetReconnects() { return g_uReconnects; }

// With folder "/s", host "localhost", port 5000 and nickname "Al" the result is
// "/s/service-localhost_5000-416c.secret". Hex keeps a slash in a nickname from leading to another
// folder and keeps different nicknames apart.
std::string SecretPath(const std::string& folder, const std::string& host, uint16_t port, const std::string& nickname) {
  // Names in hex, the host with only safe characters: one file a nickname and service.
  std::string file = "service-";
  for (char ch : host) file += std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-' ? ch : '_';
  file += "_" + std::to_string(port) + "-";
  char two[3];
  // The unsigned type keeps bytes above 127 at two hex digits; a negative char would be widened to
  // eight.
  for (unsigned char ch : nickname) {
    std::snprintf(two, sizeof two, "%02x", ch);
    file += two;
  }
  return folder + "/" + file + ".secret";
}
// Counted per client, so it starts again at 0 after a new start.
uint32_t GetDroppedReplies() { return g_pClient ? g_pClient->dropped : 0; }

void HandleReplyForTest(const uint8_t* data, size_t size) { HandleReply(data, size); }

// Makes a client that is ready but has neither peer nor sink. Requests fail with 0, Pump returns
// at once, and state changes come through HandleReplyForTest.
void StartDetachedForTest(uint64_t user, const std::string& name) {
  SteamAPI_Shutdown();
  g_pClient = new Client();
  g_pClient->settings = g_Settings;
  g_pClient->user = user;
  g_pClient->name = name;
  g_pClient->ready = true;
}

bool StartInProcess(RequestSink sink, const std::string& nickname) {
  SteamAPI_Shutdown();
  g_pClient = new Client();
  g_pClient->settings = g_Settings;
  g_pClient->sink = std::move(sink);
  // There is no handshake to wait for, and Request refuses to send unless this is set.
  g_pClient->connected = true;
  g_pClient->nickname = nickname;
  g_pClient->secret = ReadSecret(SecretFile());
  SendHello();
  // The sink has to answer the hello before SendHello returns; there is no waiting loop here, so a
  // later answer counts as a failed start.
  if (g_pClient->ready) return true;
  SteamAPI_Shutdown();
  return false;
}

}  // namespace Platform::Services
