// The service's lasting data in SQLite: users by nickname, friends, stats and
// achievements per user and application, leaderboards and their scores.
// Every statement is prepared once and takes its values as bound parameters.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/services/ServiceProtocol.h"

struct sqlite3;
struct sqlite3_stmt;

namespace Service {

class Database {
 public:
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens (creating when missing) the file at path, or ":memory:"; a new file
  // is readable and writable by its owner only. False, logged, on failure.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return m_pDb != nullptr; }

  // The user of a nickname, made on first use; 0 on failure.
  uint64_t UserByName(const std::string& name);
  // The digest of the user's secret; false when the user has none yet.
  bool UserSecret(uint64_t user, std::array<uint8_t, 32>* digest);
  bool SetUserSecret(uint64_t user, const std::array<uint8_t, 32>& digest);
  size_t CountFriends(uint64_t user);
  uint64_t FindUser(const std::string& name);
  std::string NameOfUser(uint64_t user);
  bool AddFriend(uint64_t user, uint64_t other);
  bool IsFriend(uint64_t user, uint64_t other);
  std::vector<std::pair<uint64_t, std::string>> Friends(uint64_t user);

  // The stats and achievements of user in app named by keys (every one,
  // at most MAX_STATS, when keys is empty); average rates as the rate.
  bool ReadStats(uint64_t user, uint32_t app, const std::vector<std::string>& keys,
                 std::vector<Platform::Services::StatValue>* out);
  bool ReadStats(uint64_t user, uint32_t app, std::vector<Platform::Services::StatValue>* out) {
    return ReadStats(user, app, {}, out);
  }
  // Writes values in one transaction; all or nothing. False, with nothing
  // written and *overCap set, when the user would hold more than maxKeys keys in app.
  bool StoreStats(uint64_t user, uint32_t app, const std::vector<Platform::Services::StatValue>& values,
                  size_t maxKeys = Platform::Services::MAX_STATS, bool* overCap = nullptr);

  // Which cap refused a new board.
  enum class BoardCap { NONE, APPLICATION, USER };
  // The board of name in app, made for user when missing while app has fewer
  // than maxBoards and user made fewer than maxPerUser there; 0 on failure or
  // past a cap (*cap tells which).
  uint64_t FindOrCreateBoard(uint32_t app, uint64_t user, const std::string& name, uint8_t sort, uint8_t display,
                             size_t maxBoards = 64, size_t maxPerUser = 8, BoardCap* cap = nullptr);
  std::string BoardName(uint64_t board, uint32_t app);
  // keepBest: the higher score stays; otherwise the new one replaces it.
  bool UploadScore(uint64_t board, uint64_t user, int32_t score, bool keepBest, bool* changed);
  bool ReadScore(uint64_t board, uint64_t user, int32_t* score);

  // User ids as the clients see them: a fixed high part and the row id.
  static constexpr uint64_t USER_BASE = 0x0110000100000000ull;

 private:
  bool Exec(const char* sql);
  // Gives an older leaderboards table its creator column.
  bool AddBoardCreator();
  sqlite3_stmt* Prepare(const char* sql);
  bool Prepared();

  sqlite3* m_pDb = nullptr;
  std::vector<sqlite3_stmt*> m_aStatements;
  sqlite3_stmt* m_pInsertUser = nullptr;
  sqlite3_stmt* m_pFindUser = nullptr;
  sqlite3_stmt* m_pUserName = nullptr;
  sqlite3_stmt* m_pAddFriend = nullptr;
  sqlite3_stmt* m_pIsFriend = nullptr;
  sqlite3_stmt* m_pFriends = nullptr;
  sqlite3_stmt* m_pReadStats = nullptr;
  sqlite3_stmt* m_pWriteStat = nullptr;
  sqlite3_stmt* m_pAddRate = nullptr;
  sqlite3_stmt* m_pFindBoard = nullptr;
  sqlite3_stmt* m_pInsertBoard = nullptr;
  sqlite3_stmt* m_pBoardName = nullptr;
  sqlite3_stmt* m_pReadScore = nullptr;
  sqlite3_stmt* m_pWriteScore = nullptr;
  sqlite3_stmt* m_pReadStat = nullptr;
  sqlite3_stmt* m_pCountStats = nullptr;
  sqlite3_stmt* m_pCountBoards = nullptr;
  sqlite3_stmt* m_pCountUserBoards = nullptr;
  sqlite3_stmt* m_pCountFriends = nullptr;
  sqlite3_stmt* m_pReadSecret = nullptr;
  sqlite3_stmt* m_pWriteSecret = nullptr;
};

}  // namespace Service
