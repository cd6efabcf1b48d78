/*
 * Answers requests for sign-in, friends, lobbies, stats, leaderboards and relayed packets, and
 * appends what is to go out to a list the caller owns instead of sending it. OnRequest reads the
 * header, lets Hello bind a nickname's user id to the connection, and passes later requests to
 * Handle, whose cases parse the whole body before they touch a lobby or the database. Changes to
 * what a lobby shows end in PublishLobby or LeaveLobby, which mark the cached public list stale
 * and tell the members. A user id of 0 means no user. The shared maps have no lock, so calls must
 * come one at a time.
 */
#include "server/service/ServiceCore.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "server/service/ServiceLog.h"
#include "server/service/Sha256.h"

namespace Service {

namespace PS = Platform::Services;
using PS::Reader;
using PS::Writer;

namespace {

// Nicknames: 1 to 63 bytes, no control characters.
bool IsNickname(const std::string& name) {
  // The length counts bytes, not letters: a nickname of two-byte UTF-8 letters can hold 31 of
  // them.
  if (name.empty() || name.size() > 63) return false;
  // unsigned char matters: where plain char is signed, bytes from 0x80 up would be negative, pass
  // for less than 0x20 and get every non-ASCII nickname refused.
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7F) return false;
  return true;
}

// seq repeats the number of the request being answered. Events that nobody asked for carry 0,
// which cannot clash because OnRequest refuses requests numbered 0.
Writer Reply(uint8_t op, uint32_t seq) { return Writer(PS::KIND_REPLY, op, seq); }

// Random bytes from the kernel's generator; false when it gives none.
bool RandomBytes(uint8_t* out, size_t size) {
  // getrandom may deliver fewer bytes than asked for, so the loop goes on from where the last call
  // stopped.
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::getrandom(out + got, size - got, 0);
    // The buffer may be partly filled by now, so a caller must not use it after false.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The database gets this digest, not the secret. The secret itself goes out once, in the hello
// reply that issues it.
std::array<uint8_t, 32> DigestOf(const std::vector<uint8_t>& secret) { return Sha256(secret.data(), secret.size()); }

// Compares in a time that does not depend on where the bytes differ.
bool SameDigest(const std::array<uint8_t, 32>& a, const std::array<uint8_t, 32>& b) {
  // Gathers the differences of all 32 bytes before judging; a return at the first mismatch would
  // make the time depend on its place.
  uint8_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ |= static_cast<uint8_t>(a[i] ^ b[i]);
  return differ == 0;
}

// Keeps what stands before the first '|', so "a|1" and "a|2" both give "a" and share one count of
// new nicknames. Without a '|', find returns npos and the whole label is kept.
std::string AddressOf(const std::string& label) { return label.substr(0, label.find('|')); }

}  // namespace

// The seed feeds nothing but lobby ids, so a fixed one makes them repeatable. Tickets and secrets
// draw on other sources.
Core::Core(Database& database, uint32_t appId, uint64_t seed) : m_Database(database), m_uAppId(appId), m_Random(seed) {}

// Call this before the connection's first request: otherwise OnRequest makes an entry labelled
// "?", and its new nicknames are counted under that label.
void Core::OnConnect(uint64_t connection, const std::string& label) { m_Connections[connection].label = label; }

void Core::OnDisconnect(uint64_t connection, std::vector<Outgoing>& out) {
  auto found = m_Connections.find(connection);
  if (found == m_Connections.end()) return;
  // Copied because erasing the entry ends the life of what found points to.
  const uint64_t user = found->second.user;
  m_Connections.erase(found);
  if (user == 0) return;
  auto mapped = m_UserConnection.find(user);
  // Removes the user's mapping only if it still points at this connection, so a mapping to another
  // one survives.
  if (mapped != m_UserConnection.end() && mapped->second == connection) m_UserConnection.erase(mapped);
  LeaveAll(user, out);
  if (m_UserConnection.count(user)) return;
  // Must follow LeaveAll, which has just recorded pairs of this user through LeaveLobby. Swept
  // earlier, they would stay, and ShareLobby would still say yes after the user came back.
  for (auto met = m_Met.begin(); met != m_Met.end();)
    met = met->first == user || met->second == user ? m_Met.erase(met) : std::next(met);
}

void Core::Send(uint64_t connection, std::vector<uint8_t> bytes, std::vector<Outgoing>& out) {
  out.push_back(Outgoing{connection, std::move(bytes)});
}

// Drops the bytes silently when the user has no connection. The invite and packet cases look in
// m_UserConnection first, because they have to report that.
void Core::SendToUser(uint64_t user, std::vector<uint8_t> bytes, std::vector<Outgoing>& out) {
  auto found = m_UserConnection.find(user);
  if (found != m_UserConnection.end()) Send(found->second, std::move(bytes), out);
}

// Returns false in every case, so that CountWrite can refuse and report it in one statement. The
// error reply carries the refused op and seq, by which the sender can match it to its request.
bool Core::Reject(uint64_t connection, const PS::Header& head, const char* why, std::vector<Outgoing>& out,
                  int level) {
  ++m_uRejected;
  auto found = m_Connections.find(connection);
  const char* label = found != m_Connections.end() ? found->second.label.c_str() : "?";
  // Before a successful hello the connection has no name, and the log line shows "-".
  const char* name = found != m_Connections.end() && !found->second.name.empty() ? found->second.name.c_str() : "-";
  Log(level, "request %u from %s (%s) refused: %s", static_cast<unsigned>(head.op), label, name, why);
  Send(connection, Reply(PS::OP_ERROR, head.seq).U8(head.op).Str(why).Take(), out);
  return false;
}

void Core::OnRequest(uint64_t connection, const uint8_t* data, size_t size, std::vector<Outgoing>& out) {
  auto found = m_Connections.find(connection);
  // A connection that was not announced through OnConnect still gets an entry, with no user, so it
  // has to say hello like the others.
  if (found == m_Connections.end()) found = m_Connections.emplace(connection, Connection{"?", 0, {}}).first;
  // The reference stays good through the whole request: std::map does not move its entries when
  // others are added or removed.
  Connection& c = found->second;
  Reader r(data, size);
  PS::Header head;
  if (!r.Head(&head) || head.kind != PS::KIND_REQUEST || head.seq == 0) {
    Reject(connection, head, "malformed request", out);
    return;
  }
  // Comes before the test for a user because Hello is what sets it; Hello itself refuses a second
  // one.
  if (head.op == PS::OP_HELLO) return Hello(connection, c, head.seq, r, out);
  if (c.user == 0) {
    Reject(connection, head, "no hello yet", out);
    return;
  }
  Handle(connection, c, head, r, out);
}

// The connection is bound to the user only after the last check and database write have succeeded.
// A refused hello therefore leaves c without a user, and the client may try again on the same
// connection.
void Core::Hello(uint64_t connection, Connection& c, uint32_t seq, Reader& r, std::vector<Outgoing>& out) {
  const PS::Header head{PS::KIND_REQUEST, PS::OP_HELLO, seq};
  uint32_t app = 0;
  std::string name;
  // Stays empty when the hello ends after the name, which counts as showing no secret. A non-empty
  // one must have exactly SECRET_SIZE bytes.
  std::vector<uint8_t> secret;
  // The secret is absent on a nickname's first hello.
  if (!r.U32(&app) || !r.Str(&name) || (!r.AtEnd() && !r.Bytes(&secret, PS::SECRET_SIZE)) || !r.AtEnd() ||
      !IsNickname(name) || (!secret.empty() && secret.size() != PS::SECRET_SIZE)) {
    Reject(connection, head, "malformed hello", out);
    return;
  }
  if (c.user != 0) {
    Reject(connection, head, "hello twice", out);
    return;
  }
  if (app != m_uAppId) {
    Reject(connection, head, "another application", out);
    return;
  }
  // 0 means the nickname is not known yet. The cap per address applies only then, so known users
  // can sign in however many new nicknames came from their address.
  uint64_t user = m_Database.FindUser(name);
  if (user == 0) {
    // New nicknames from one address are few an hour: each is a row for good.
    NewUsers& fresh = m_NewUsers[AddressOf(c.label)];
    const auto now = std::chrono::steady_clock::now();
    // The hour starts with the first nickname stored, not with the clock's hour. At a cap of 64,
    // if the first comes at 10:00 and the 64th at 10:30, the next is refused until 11:00 has
    // passed; then the count starts again from 0.
    if (fresh.count == 0 || now - fresh.since > std::chrono::hours(1)) fresh = NewUsers{now, 0};
    if (fresh.count >= m_Limits.newUsersPerHour) {
      Log(LOG_WARNING, "%s: new nickname %s refused: over the cap of %u new nicknames an hour from one address",
          c.label.c_str(), name.c_str(), m_Limits.newUsersPerHour);
      Reject(connection, head, "too many new nicknames from this address", out);
      return;
    }
    user = m_Database.UserByName(name);
    // Counted only once stored, so refused or failed attempts do not use up the cap.
    if (user != 0) ++fresh.count;
  }
  if (user == 0) {
    Reject(connection, head, "the user cannot be stored", out);
    return;
  }
  std::array<uint8_t, 32> kept{};
  const bool hasSecret = m_Database.UserSecret(user, &kept);
  // A nickname with a stored digest opens only to the matching secret. One without a digest passes
  // here and is given a secret further down.
  if (hasSecret && (secret.empty() || !SameDigest(DigestOf(secret), kept))) {
    Log(LOG_WARNING, "%s: hello as %s refused: %s", c.label.c_str(), name.c_str(),
        secret.empty() ? "no secret" : "a wrong secret");
    Reject(connection, head, "the nickname is taken: its secret was not shown", out);
    return;
  }
  // Tested after the secret, so a hello that fails there does not learn whether the user is
  // online. The connection that already holds the user keeps it, and the newcomer is refused.
  if (m_UserConnection.count(user)) {
    Reject(connection, head, "the nickname is in use", out);
    return;
  }
  // A nickname's first hello (or one from before secrets) gets its secret.
  std::vector<uint8_t> issued;
  if (!hasSecret) {
    issued.resize(PS::SECRET_SIZE);
    // The digest is stored before the secret is sent. If either step fails the hello is refused,
    // so a client is not handed a secret that the database does not know.
    if (!RandomBytes(issued.data(), issued.size()) || !m_Database.SetUserSecret(user, DigestOf(issued))) {
      Reject(connection, head, "the user cannot be stored", out);
      return;
    }
  }
  // From here Handle serves this connection and SendToUser can reach the user. c.user and
  // m_UserConnection must change together, as OnDisconnect relies on both.
  c.user = user;
  c.name = name;
  m_UserConnection[user] = connection;
  Log(LOG_INFO, "%s is %s%s", c.label.c_str(), name.c_str(), issued.empty() ? "" : " (new secret issued)");
  Writer w = Reply(PS::OP_HELLO, seq);
  w.U8(PS::RESULT_OK).U64(user).Str(name);
  const auto friends = m_Database.Friends(user);
  // The count has one byte, so it is clipped, and the loop below must stop at the same 250 or the
  // reader would lose its place. Unclipped, 300 friends would be announced as 44.
  w.U8(static_cast<uint8_t>(std::min<size_t>(friends.size(), 250)));
  for (size_t i = 0; i < friends.size() && i < 250; ++i) w.U64(friends[i].first).Str(friends[i].second);
  // Written even when empty, so the reply has the same fields each time; an empty one means no new
  // secret was issued.
  w.Bytes(issued.data(), issued.size());
  Send(connection, w.Take(), out);
}

// Called after the request has parsed and before the database writes, so malformed requests cost
// nothing. One request counts once, however many stats it carries.
bool Core::CountWrite(uint64_t connection, Connection& c, const PS::Header& head, std::vector<Outgoing>& out) {
  const auto now = std::chrono::steady_clock::now();
  // The window opens with a write and lasts one second. At a cap of 8, with the first write at 0.0
  // s, a ninth at 0.5 s is refused and one at 1.0 s opens a new window.
  if (now - c.second >= std::chrono::seconds(1)) {
    c.second = now;
    c.writes = 0;
  }
  // Refused writes are counted too, but they do not lengthen the window.
  if (++c.writes <= m_Limits.storesPerSecond) return true;
  char why[96];
  std::snprintf(why, sizeof why, "over the cap of %u writes a second", m_Limits.storesPerSecond);
  return Reject(connection, head, why, out);
}

bool Core::IsMember(const Lobby& lobby, uint64_t user) const {
  return std::find(lobby.members.begin(), lobby.members.end(), user) != lobby.members.end();
}

bool Core::ShareLobby(uint64_t a, uint64_t b) const {
  // minmax orders the ids as LeaveLobby does when it inserts them: 7 and 3 are looked up as (3, 7)
  // whichever is given first.
  if (m_Met.count(std::minmax(a, b))) return true;
  for (const auto& [id, lobby] : m_Lobbies)
    if (IsMember(lobby, a) && IsMember(lobby, b)) return true;
  return false;
}

// Takes the name from the live connection when there is one, which spares a database query for
// each online member in a snapshot.
std::string Core::NameOf(uint64_t user) {
  auto found = m_UserConnection.find(user);
  if (found != m_UserConnection.end()) {
    auto c = m_Connections.find(found->second);
    if (c != m_Connections.end()) return c->second.name;
  }
  return m_Database.NameOfUser(user);
}

// Unguessable, unlike the lobby ids' generator.
std::string Core::NewTicket() {
  std::random_device device;
  std::string ticket(PS::TICKET_SIZE, '\0');
  // Each draw fills four bytes, lowest first: 0x11223344 gives 44 33 22 11. The inner bound keeps
  // the last draw inside the string when TICKET_SIZE is not a multiple of 4.
  for (size_t i = 0; i < ticket.size(); i += 4) {
    const uint32_t bits = device();
    for (size_t b = 0; b < 4 && i + b < ticket.size(); ++b) ticket[i + b] = static_cast<char>(bits >> (8 * b));
  }
  return ticket;
}

// With member false the member list and the member-only keys are left out, but the owner and the
// member count remain.
PS::LobbySnapshot Core::Snapshot(uint64_t id, const Lobby& lobby, bool member) {
  PS::LobbySnapshot s;
  s.id = id;
  s.owner = lobby.owner;
  s.ownerName = NameOf(lobby.owner);
  s.type = lobby.type;
  s.maxMembers = lobby.maxMembers;
  // Fits in a byte: joining stops at maxMembers, which is a byte itself.
  s.memberCount = static_cast<uint8_t>(lobby.members.size());
  if (member)
    for (uint64_t user : lobby.members) s.members.push_back(PS::LobbyMember{user, NameOf(user)});
  for (const auto& [key, value] : lobby.data)
    if (member || !PS::IsMemberOnlyKey(key)) s.data.emplace_back(key, value);
  return s;
}

void Core::PublishLobby(uint64_t id, std::vector<Outgoing>& out) {
  // Every change of a lobby is published: the list is stale from here.
  m_bPublicListFresh = false;
  // A lobby that is gone has nobody to tell, but the list has been marked stale by then.
  auto found = m_Lobbies.find(id);
  if (found == m_Lobbies.end()) return;
  // Packed once from the members' view and copied to each of them, including the one who made the
  // change. It must not go to outsiders, since it holds the member-only keys.
  Writer w = Reply(PS::OP_LOBBY_DATA, 0);
  PS::WriteLobby(w, Snapshot(id, found->second, true));
  for (uint64_t user : found->second.members) SendToUser(user, w.Data(), out);
}

const std::vector<uint8_t>& Core::PublicList() {
  // The returned reference points at the cache itself and holds its contents only until the next
  // rebuild.
  if (m_bPublicListFresh) return m_PublicList;
  std::vector<PS::LobbySnapshot> listed;
  for (const auto& [id, lobby] : m_Lobbies) {
    // The map is walked in order of id, so when there are more than MAX_LIST open lobbies, those
    // with the lowest ids are listed.
    if (listed.size() == PS::MAX_LIST) break;
    if (lobby.type == PS::LOBBY_PUBLIC && lobby.members.size() < lobby.maxMembers)
      listed.push_back(Snapshot(id, lobby, false));
  }
  m_PublicList = PS::PackLobbyList(listed);
  if (m_PublicList.empty()) Log(LOG_ERROR, "the lobby list of %zu lobbies cannot be packed", listed.size());
  // An empty buffer stands for failed packing, not for an absence of lobbies. It is not marked
  // fresh, so the next request tries again.
  m_bPublicListFresh = !m_PublicList.empty();
  return m_PublicList;
}

// Does nothing when the lobby is gone or the user is not in it, so callers need not check first.
void Core::LeaveLobby(uint64_t user, uint64_t id, std::vector<Outgoing>& out) {
  auto found = m_Lobbies.find(id);
  if (found == m_Lobbies.end()) return;
  Lobby& lobby = found->second;
  auto at = std::find(lobby.members.begin(), lobby.members.end(), user);
  if (at == lobby.members.end()) return;
  // Taken out before the rest, so that the leaver is not paired with itself in m_Met, cannot be
  // chosen as the next owner and is not sent the news.
  lobby.members.erase(at);
  // A game leaves its lobby when it starts: its players' voices still reach each other.
  for (uint64_t other : lobby.members) m_Met.insert(std::minmax(user, other));
  // A ticket is worth no more than its holder's membership.
  for (auto t = lobby.tickets.begin(); t != lobby.tickets.end();)
    t = t->second == user ? lobby.tickets.erase(t) : std::next(t);
  // The last one out removes the lobby, so a stored lobby has at least one member. PublishLobby is
  // not reached on this path, so the list is marked stale here. The lobby reference is dead after
  // the erase.
  if (lobby.members.empty()) {
    m_Lobbies.erase(found);
    m_bPublicListFresh = false;
    return;
  }
  // Ownership goes to the one who has been there longest: with members 5, 9, 2, when 5 leaves, 9
  // takes over.
  if (lobby.owner == user) lobby.owner = lobby.members.front();
  PublishLobby(id, out);
}

void Core::LeaveAll(uint64_t user, std::vector<Outgoing>& out) {
  // Ids are gathered first because LeaveLobby may erase from m_Lobbies, which would break a loop
  // running over it.
  std::vector<uint64_t> ids;
  for (const auto& [id, lobby] : m_Lobbies)
    if (IsMember(lobby, user)) ids.push_back(id);
  for (uint64_t id : ids) LeaveLobby(user, id, out);
}

// Expects c.user to be set, which OnRequest sees to. Each known request must be used up to its
// last byte, or it is refused as malformed.
void Core::Handle(uint64_t connection, Connection& c, const PS::Header& head, Reader& r, std::vector<Outgoing>& out) {
  const uint32_t seq = head.seq;
  switch (head.op) {
    case PS::OP_ADD_FRIEND: {
      std::string name;
      if (!r.Str(&name) || !r.AtEnd() || !IsNickname(name)) return (void)Reject(connection, head, "malformed", out);
      if (!CountWrite(connection, c, head, out)) return;
      if (m_Database.CountFriends(c.user) >= m_Limits.friends) {
        char why[64];
        std::snprintf(why, sizeof why, "over the cap of %zu friends", m_Limits.friends);
        return (void)Reject(connection, head, why, out);
      }
      const uint64_t other = m_Database.FindUser(name);
      // An unknown nickname or the user's own is answered with RESULT_FAIL and id 0, not refused.
      // FindUser is used so that a mistyped name does not go through the path that counts new
      // nicknames.
      const bool ok = other != 0 && other != c.user && m_Database.AddFriend(c.user, other);
      Send(connection, Reply(head.op, seq).U8(ok ? PS::RESULT_OK : PS::RESULT_FAIL).U64(ok ? other : 0).Str(name).Take(),
           out);
      return;
    }
    case PS::OP_CREATE_LOBBY: {
      uint8_t type = 0, max = 0;
      if (!r.U8(&type) || !r.U8(&max) || !r.AtEnd() || type > PS::LOBBY_INVISIBLE || max == 0 ||
          max > PS::MAX_LOBBY_MEMBERS)
        return (void)Reject(connection, head, "malformed", out);
      // Creating and joining both leave the old lobby first, which keeps a user in at most one.
      LeaveAll(c.user, out);
      // Starts at 0 to make the loop run, and draws again while the id is taken. A draw of
      // 0x8000000000000005 becomes 0x9000000000000005 with bit 60 set, then 0x1000000000000005
      // with bit 63 cleared.
      uint64_t id = 0;
      // Always 16 hex digits: bit 60 set, bit 63 clear.
      while (id == 0 || m_Lobbies.count(id)) id = (m_Random() | (uint64_t(1) << 60)) & ~(uint64_t(1) << 63);
      Lobby& lobby = m_Lobbies[id];
      lobby.owner = c.user;
      lobby.type = type;
      lobby.maxMembers = max;
      lobby.members.push_back(c.user);
      Log(LOG_INFO, "%s made lobby %016llx", c.name.c_str(), static_cast<unsigned long long>(id));
      // The order tells the maker the id first, then that it has entered, then what the lobby
      // holds.
      Send(connection, Reply(PS::OP_CREATE_LOBBY, seq).U8(PS::RESULT_OK).U64(id).Take(), out);
      Send(connection, Reply(PS::OP_JOIN_LOBBY, 0).U64(id).U32(PS::ENTER_SUCCESS).Take(), out);
      PublishLobby(id, out);
      return;
    }
    case PS::OP_JOIN_LOBBY: {
      uint64_t id = 0;
      if (!r.U64(&id) || !r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      uint32_t response = PS::ENTER_SUCCESS;
      // The first test that matches decides. A member joining again succeeds without being added
      // twice. A private lobby asks for an invitation or the owner's friendship, and says no
      // before it would say full; the other types let in whoever has the id while there is room.
      if (found == m_Lobbies.end()) {
        response = PS::ENTER_DOESNT_EXIST;
      } else if (IsMember(found->second, c.user)) {
        response = PS::ENTER_SUCCESS;
      } else if (found->second.type == PS::LOBBY_PRIVATE && !found->second.invited.count(c.user) &&
                 !m_Database.IsFriend(found->second.owner, c.user)) {
        response = PS::ENTER_NOT_ALLOWED;
      } else if (found->second.members.size() >= found->second.maxMembers) {
        response = PS::ENTER_FULL;
      }
      if (response == PS::ENTER_SUCCESS && found != m_Lobbies.end() && !IsMember(found->second, c.user)) {
        LeaveAll(c.user, out);
        // LeaveAll may have erased other lobbies, but not this one: the user was not in it, and it
        // had members.
        found = m_Lobbies.find(id);
        found->second.members.push_back(c.user);
        // An invitation is used up by entering; coming back to a private lobby takes a new one or
        // the owner's friendship.
        found->second.invited.erase(c.user);
      }
      Send(connection, Reply(PS::OP_JOIN_LOBBY, seq).U64(id).U32(response).Take(), out);
      if (response == PS::ENTER_SUCCESS) PublishLobby(id, out);
      return;
    }
    case PS::OP_LEAVE_LOBBY: {
      uint64_t id = 0;
      if (!r.U64(&id) || !r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      // Leaving gets no reply, whether or not the user was in the lobby; those who remain are
      // told.
      LeaveLobby(c.user, id, out);
      return;
    }
    case PS::OP_SET_LOBBY_TYPE: {
      uint64_t id = 0;
      uint8_t type = 0;
      if (!r.U64(&id) || !r.U8(&type) || !r.AtEnd() || type > PS::LOBBY_INVISIBLE)
        return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      if (found == m_Lobbies.end() || found->second.owner != c.user)
        return (void)Reject(connection, head, "not the lobby's owner", out);
      // Members and invitations stay as they are; the type governs later joins and whether the
      // public list shows the lobby.
      found->second.type = type;
      PublishLobby(id, out);
      return;
    }
    case PS::OP_SET_LOBBY_DATA: {
      uint64_t id = 0;
      std::string key, value;
      if (!r.U64(&id) || !r.Str(&key) || !r.Str(&value) || !r.AtEnd() || !PS::IsLobbyKey(key))
        return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      if (found == m_Lobbies.end() || found->second.owner != c.user)
        return (void)Reject(connection, head, "not the lobby's owner", out);
      // An empty value is stored like any other and does not remove the key.
      found->second.data[key] = value;
      PublishLobby(id, out);
      return;
    }
    case PS::OP_REQUEST_LOBBY_LIST: {
      if (!r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      Writer w = Reply(PS::OP_REQUEST_LOBBY_LIST, seq);
      const std::vector<uint8_t>& list = PublicList();
      // A failed packing still sends a well-formed empty list after RESULT_FAIL, so the reader
      // finds the same layout either way.
      if (list.empty())
        w.U8(PS::RESULT_FAIL).Raw(PS::PackLobbyList({}));
      else
        w.U8(PS::RESULT_OK).Raw(list);
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_REQUEST_LOBBY_DATA: {
      uint64_t id = 0;
      if (!r.U64(&id) || !r.AtEnd() || id == 0) return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      Writer w = Reply(PS::OP_REQUEST_LOBBY_DATA, seq);
      // An unknown lobby is an ordinary answer here, not a refusal, so it does not add to the
      // rejected count.
      if (found == m_Lobbies.end()) {
        w.U8(PS::RESULT_FAIL).U64(id);
      } else {
        w.U8(PS::RESULT_OK);
        PS::WriteLobby(w, Snapshot(id, found->second, IsMember(found->second, c.user)));
      }
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_JOIN_TICKET: {
      uint64_t id = 0;
      if (!r.U64(&id) || !r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      if (found == m_Lobbies.end() || !IsMember(found->second, c.user))
        return (void)Reject(connection, head, "not in the lobby", out);
      Lobby& lobby = found->second;
      // A new ticket replaces the member's earlier one, so a member holds at most one at a time.
      for (auto t = lobby.tickets.begin(); t != lobby.tickets.end();)
        t = t->second == c.user ? lobby.tickets.erase(t) : std::next(t);
      // A ticket equal to another member's would overwrite that entry in the map, so it is drawn
      // again until it is unused.
      std::string ticket = NewTicket();
      while (lobby.tickets.count(ticket)) ticket = NewTicket();
      lobby.tickets[ticket] = c.user;
      Writer w = Reply(PS::OP_JOIN_TICKET, seq);
      w.U8(PS::RESULT_OK).U64(id).Bytes(reinterpret_cast<const uint8_t*>(ticket.data()), ticket.size());
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_CHECK_TICKET: {
      // tag is not interpreted, only sent back, so the owner can tell which check an answer
      // belongs to.
      uint64_t id = 0, tag = 0;
      std::vector<uint8_t> bytes;
      if (!r.U64(&id) || !r.U64(&tag) || !r.Bytes(&bytes, PS::TICKET_SIZE) || !r.AtEnd())
        return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      if (found == m_Lobbies.end() || found->second.owner != c.user)
        return (void)Reject(connection, head, "not the lobby's owner", out);
      Lobby& lobby = found->second;
      // Each ticket opens one connection.
      auto ticket = lobby.tickets.find(std::string(bytes.begin(), bytes.end()));
      uint64_t user = 0;
      if (ticket != lobby.tickets.end()) {
        user = ticket->second;
        // Erased on its first check, so showing the same ticket again finds nothing.
        lobby.tickets.erase(ticket);
      }
      const bool member = user != 0 && IsMember(lobby, user);
      if (!member)
        Log(LOG_INFO, "%s's ticket check for lobby %016llx: no member holds that ticket", c.name.c_str(),
            static_cast<unsigned long long>(id));
      Writer w = Reply(PS::OP_CHECK_TICKET, seq);
      w.U8(member ? PS::RESULT_OK : PS::RESULT_ACCESS).U64(id).U64(tag).U64(member ? user : 0);
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_INVITE: {
      uint64_t id = 0, user = 0;
      if (!r.U64(&id) || !r.U64(&user) || !r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      auto found = m_Lobbies.find(id);
      if (found == m_Lobbies.end() || !IsMember(found->second, c.user))
        return (void)Reject(connection, head, "not in the lobby", out);
      // Only a friend's invitation reaches the user.
      if (!m_Database.IsFriend(user, c.user)) return (void)Reject(connection, head, "not a friend of the user", out);
      // Asked after the friendship test, so only someone who passes it learns whether the user is
      // online.
      if (!m_UserConnection.count(user)) return (void)Reject(connection, head, "the user is not online", out);
      // Recorded for every lobby type, though a join consults it only while the lobby is private.
      found->second.invited.insert(user);
      SendToUser(user, Reply(PS::OP_LOBBY_INVITE, 0).U64(id).U64(c.user).Str(c.name).Take(), out);
      return;
    }
    case PS::OP_P2P_SEND: {
      uint64_t target = 0;
      uint8_t channel = 0;
      std::vector<uint8_t> bytes;
      if (!r.U64(&target) || !r.U8(&channel) || !r.Bytes(&bytes, PS::MAX_P2P) || !r.AtEnd())
        return (void)Reject(connection, head, "malformed", out);
      // Voice still on its way when a player has just gone offline, or the
      // last keep-alive to one who left the game, is expected: refused without
      // a warning (the sender's session with the target ends on it).
      if (target != c.user && !m_UserConnection.count(target))
        return (void)Reject(connection, head, PS::P2P_OFFLINE, out, LOG_INFO);
      // A packet to oneself also ends here, since the test above lets it through.
      if (target == c.user || !ShareLobby(c.user, target))
        return (void)Reject(connection, head, PS::P2P_NO_LOBBY, out, LOG_INFO);
      // The sender is the connection's user, whatever the packet says inside.
      Writer w = Reply(PS::OP_P2P_PACKET, 0);
      w.U64(c.user).U8(channel).Bytes(bytes.data(), bytes.size());
      // The sender gets no reply when the packet is passed on; only refusals are answered.
      SendToUser(target, w.Take(), out);
      return;
    }
    case PS::OP_REQUEST_STATS: {
      // The keys asked for (none: every one the user has).
      uint32_t count = 0;
      std::vector<std::string> keys;
      // A request without a body skips the count and leaves keys empty. A count that is sent is
      // held to MAX_STATS before the resize below allocates for it.
      if (!r.AtEnd() && (!r.U32(&count) || count > PS::MAX_STATS))
        return (void)Reject(connection, head, "malformed", out);
      keys.resize(count);
      for (std::string& key : keys)
        if (!r.Str(&key) || key.empty()) return (void)Reject(connection, head, "malformed", out);
      if (!r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      std::vector<PS::StatValue> stats;
      const bool ok = m_Database.ReadStats(c.user, m_uAppId, keys, &stats);
      Writer w = Reply(PS::OP_REQUEST_STATS, seq);
      w.U32(m_uAppId).U8(ok ? PS::RESULT_OK : PS::RESULT_FAIL).U32(static_cast<uint32_t>(stats.size()));
      for (const PS::StatValue& value : stats) PS::WriteStat(w, value, true);
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_STORE_STATS: {
      uint32_t count = 0;
      if (!r.U32(&count) || count > PS::MAX_STATS) return (void)Reject(connection, head, "malformed", out);
      std::vector<PS::StatValue> values(count);
      for (PS::StatValue& value : values)
        if (!PS::ReadStat(r, &value, false)) return (void)Reject(connection, head, "malformed stat", out);
      if (!r.AtEnd()) return (void)Reject(connection, head, "malformed", out);
      if (!CountWrite(connection, c, head, out)) return;
      char why[96];
      // One unfit key refuses the whole batch before the database sees any of it.
      for (const PS::StatValue& value : values)
        if (value.key.empty() || value.key.size() > m_Limits.keyBytes) {
          std::snprintf(why, sizeof why, "a stat key over the cap of %zu bytes", m_Limits.keyBytes);
          return (void)Reject(connection, head, why, out);
        }
      // Separates a refusal for too many keys from a failed store, which is answered with
      // RESULT_FAIL instead.
      bool overCap = false;
      const bool ok = m_Database.StoreStats(c.user, m_uAppId, values, m_Limits.statKeys, &overCap);
      if (overCap) {
        std::snprintf(why, sizeof why, "over the cap of %zu stat keys", m_Limits.statKeys);
        return (void)Reject(connection, head, why, out);
      }
      Writer w = Reply(PS::OP_STORE_STATS, seq);
      w.U32(m_uAppId).U8(ok ? PS::RESULT_OK : PS::RESULT_FAIL);
      // Gathered first because their number is written ahead of the keys. The pointers stay good
      // since values is not resized, and a failed store leaves the list empty.
      std::vector<const PS::StatValue*> achievements;
      for (const PS::StatValue& value : values)
        if (ok && value.kind == PS::STAT_ACHIEVEMENT && value.bAchieved) achievements.push_back(&value);
      w.U32(static_cast<uint32_t>(achievements.size()));
      for (const PS::StatValue* value : achievements) w.Str(value->key);
      Send(connection, w.Take(), out);
      return;
    }
    case PS::OP_FIND_LEADERBOARD: {
      std::string name;
      uint8_t sort = 0, display = 0;
      if (!r.Str(&name) || !r.U8(&sort) || !r.U8(&display) || !r.AtEnd() || name.empty() || sort > 2 || display > 3)
        return (void)Reject(connection, head, "malformed", out);
      // Counted even when the leaderboard already exists, because the call below may create one.
      if (!CountWrite(connection, c, head, out)) return;
      Database::BoardCap cap = Database::BoardCap::NONE;
      const uint64_t board =
          m_Database.FindOrCreateBoard(m_uAppId, c.user, name, sort, display, m_Limits.boards, m_Limits.boardsPerUser, &cap);
      if (cap != Database::BoardCap::NONE) {
        char why[96];
        if (cap == Database::BoardCap::USER)
          std::snprintf(why, sizeof why, "over the cap of %zu leaderboards per user", m_Limits.boardsPerUser);
        else
          std::snprintf(why, sizeof why, "over the cap of %zu leaderboards per application", m_Limits.boards);
        return (void)Reject(connection, head, why, out);
      }
      // A board id of 0 means none could be found or made, and the first byte then says 0 as well.
      Send(connection, Reply(head.op, seq).U8(board ? 1 : 0).U64(board).Str(name).Take(), out);
      return;
    }
    case PS::OP_UPLOAD_SCORE: {
      uint64_t board = 0;
      uint8_t method = 0;
      int32_t score = 0;
      if (!r.U64(&board) || !r.U8(&method) || !r.I32(&score) || !r.AtEnd() || method < 1 || method > 2)
        return (void)Reject(connection, head, "malformed", out);
      // Looked up together with the application, and ahead of CountWrite, so an unknown
      // leaderboard does not use up a write.
      if (m_Database.BoardName(board, m_uAppId).empty()) return (void)Reject(connection, head, "no such leaderboard", out);
      if (!CountWrite(connection, c, head, out)) return;
      bool changed = false;
      const bool ok = m_Database.UploadScore(board, c.user, score, method == 1, &changed);
      // The score sent back is the one uploaded; changed carries what the database reported.
      Send(connection, Reply(head.op, seq).U8(ok ? PS::RESULT_OK : PS::RESULT_FAIL).I32(score).U8(changed).Take(), out);
      return;
    }
    default:
      Reject(connection, head, "unknown request", out);
      return;
  }
}

}  // namespace Service
