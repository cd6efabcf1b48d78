// The service's handlers: one decoded request from one connection in, the
// replies and events for any connections out. Users, friends, stats and
// leaderboards live in the database; lobbies, invitations and the voice
// relay in memory. No network here: the program (main.cpp), the tests and
// the fuzz target feed it bytes.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceDatabase.h"
#include "server/service/ServiceLog.h"

namespace Service {

class Core {
 public:
  struct Outgoing {
    uint64_t connection = 0;
    std::vector<uint8_t> bytes;
  };

  // What one user may keep and ask for: the game's own lists need 56 stat
  // keys of at most 40 bytes, a few requests at a mission's end.
  struct Limits {
    size_t statKeys = 256;         // stat and achievement keys per user and application
    size_t keyBytes = 64;          // the length of a key
    uint32_t storesPerSecond = 8;  // requests that write (stats, scores, boards, friends) per user
    size_t friends = 250;          // per user
    size_t boards = 64;            // leaderboards per application
    size_t boardsPerUser = 8;      // leaderboards one user makes, per application
    uint32_t newUsersPerHour = 64;  // nicknames first seen from one address
  };

  Core(Database& database, uint32_t appId, uint64_t seed = std::random_device{}());
  void SetLimits(const Limits& limits) { m_Limits = limits; }
  const Limits& GetLimits() const { return m_Limits; }

  // label names the connection in log lines (its address).
  void OnConnect(uint64_t connection, const std::string& label);
  // The user leaves every lobby; the others there are told.
  void OnDisconnect(uint64_t connection, std::vector<Outgoing>& out);
  // One request; anything malformed is logged with its sender and answered
  // with an error, nothing stored.
  void OnRequest(uint64_t connection, const uint8_t* data, size_t size, std::vector<Outgoing>& out);

  uint32_t GetAppId() const { return m_uAppId; }
  size_t GetLobbyCount() const { return m_Lobbies.size(); }
  uint32_t GetRejected() const { return m_uRejected; }

 private:
  struct Connection {
    std::string label;
    uint64_t user = 0;
    std::string name;
    // The writes of the current second.
    std::chrono::steady_clock::time_point second{};
    uint32_t writes = 0;
  };
  struct NewUsers {
    std::chrono::steady_clock::time_point since{};
    uint32_t count = 0;
  };
  struct Lobby {
    uint64_t owner = 0;
    uint8_t type = Platform::Services::LOBBY_PRIVATE;
    uint8_t maxMembers = Platform::Services::MAX_LOBBY_MEMBERS;
    std::vector<uint64_t> members;  // users, the order they came in
    std::map<std::string, std::string> data;
    std::set<uint64_t> invited;
    std::map<std::string, uint64_t> tickets;  // join ticket -> member
  };

  // Refuses the request with why, logged with the connection and its user
  // (a warning unless level says otherwise).
  bool Reject(uint64_t connection, const Platform::Services::Header& head, const char* why, std::vector<Outgoing>& out,
              int level = LOG_WARNING);
  void Send(uint64_t connection, std::vector<uint8_t> bytes, std::vector<Outgoing>& out);
  void SendToUser(uint64_t user, std::vector<uint8_t> bytes, std::vector<Outgoing>& out);
  Platform::Services::LobbySnapshot Snapshot(uint64_t id, const Lobby& lobby, bool member);
  void PublishLobby(uint64_t id, std::vector<Outgoing>& out);
  // The public list as every stranger sees it: the count and the entries,
  // built again only after a lobby changed.
  const std::vector<uint8_t>& PublicList();
  void LeaveLobby(uint64_t user, uint64_t id, std::vector<Outgoing>& out);
  void LeaveAll(uint64_t user, std::vector<Outgoing>& out);
  bool IsMember(const Lobby& lobby, uint64_t user) const;
  // Members of one lobby, or members who left one they shared (a started game) while both stay online.
  bool ShareLobby(uint64_t a, uint64_t b) const;
  std::string NameOf(uint64_t user);
  std::string NewTicket();
  // False, refused with a line naming the user and the cap, past the user's writes a second.
  bool CountWrite(uint64_t connection, Connection& c, const Platform::Services::Header& head,
                  std::vector<Outgoing>& out);

  void Hello(uint64_t connection, Connection& c, uint32_t seq, Platform::Services::Reader& r, std::vector<Outgoing>& out);
  void Handle(uint64_t connection, Connection& c, const Platform::Services::Header& head,
              Platform::Services::Reader& r, std::vector<Outgoing>& out);

  Database& m_Database;
  uint32_t m_uAppId;
  std::mt19937_64 m_Random;
  std::map<uint64_t, Connection> m_Connections;
  std::map<uint64_t, uint64_t> m_UserConnection;  // user -> connection
  std::map<uint64_t, Lobby> m_Lobbies;
  std::set<std::pair<uint64_t, uint64_t>> m_Met;  // (lower, higher) user ids who left a lobby they shared
  std::vector<uint8_t> m_PublicList;
  bool m_bPublicListFresh = false;
  uint32_t m_uRejected = 0;
  Limits m_Limits;
  std::map<std::string, NewUsers> m_NewUsers;  // by address
};

}  // namespace Service
