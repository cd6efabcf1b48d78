/*
 * Answers the service's questions about users, friends, stats and boards with prepared SQLite
 * statements on one connection. Open makes the file and tables, updates an older leaderboards
 * table and then compiles the statements, in that order because a statement compiles only against
 * tables and columns that exist. The compiled statements are shared members, so methods wrap their
 * use in a Reset that leaves them ready for the next caller. User ids arrive as USER_BASE plus a
 * row id and pass through RowOf before they are bound; the creator of a board is the exception and
 * is stored whole.
 */
#include "server/service/ServiceDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "server/service/ServiceLog.h"

namespace Service {

using Platform::Services::StatValue;
namespace PS = Platform::Services;

namespace {

// Resets a statement when the scope ends, whatever happened.
struct Reset {
  // Borrowed: the statement belongs to m_aStatements, and Close finalizes it.
  sqlite3_stmt* statement;
  // Most lookups stop at their first row, and a statement stepped but not reset refuses new
  // bindings and can hold its read transaction open. A reset alone keeps the bound values, so they
  // are cleared separately.
  ~Reset() {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
  }
};

// Takes the fixed high part off a user id: 0x0110000100000005 gives row 5. USER_BASE itself and
// anything below it give -1, which matches no user, since SQLite numbers the rows of users from 1.
int64_t RowOf(uint64_t user) {
  return user > Database::USER_BASE ? static_cast<int64_t>(user - Database::USER_BASE) : -1;
}

}  // namespace

Database::~Database() { Close(); }

// Statements go before the connection, because sqlite3_close refuses to close while one is still
// unfinalized. Safe to call twice: the list is emptied and m_pDb set to null.
void Database::Close() {
  for (sqlite3_stmt* statement : m_aStatements) sqlite3_finalize(statement);
  m_aStatements.clear();
  if (m_pDb) sqlite3_close(m_pDb);
  m_pDb = nullptr;
}

bool Database::Open(const std::string& path) {
  // Lets Open be called again on an open object without leaking the old connection and its
  // statements.
  Close();
  // SQLite takes ":memory:" as a database without a file; creating one here would leave a stray
  // file of that name.
  if (path != ":memory:") {
    // Made owner-only before SQLite opens it; an existing file is narrowed too.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      Log(LOG_ERROR, "cannot open the database %s", path.c_str());
      return false;
    }
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // SQLite usually hands back a connection even when opening fails. It carries the error text and
  // still has to be closed, hence the Close below; m_pDb is null only when memory ran out.
  if (sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    Log(LOG_ERROR, "cannot open the database %s: %s", path.c_str(), m_pDb ? sqlite3_errmsg(m_pDb) : "no memory");
    Close();
    return false;
  }
  // A statement that meets another connection's lock retries for up to two seconds before it fails
  // as busy.
  sqlite3_busy_timeout(m_pDb, 2000);
  // The chain stops at the first failure. CREATE TABLE IF NOT EXISTS leaves an older table as it
  // is, so AddBoardCreator has to follow the leaderboards table, and Prepared comes last because
  // its statements name all the tables and the creator column.
  const bool ok = Exec("PRAGMA journal_mode=WAL") &&
                  Exec("CREATE TABLE IF NOT EXISTS users(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE)") &&
                  Exec("CREATE TABLE IF NOT EXISTS friends(user INTEGER NOT NULL, friend INTEGER NOT NULL, "
                       "PRIMARY KEY(user, friend))") &&
                  Exec("CREATE TABLE IF NOT EXISTS stats(user INTEGER NOT NULL, app INTEGER NOT NULL, "
                       "key TEXT NOT NULL, kind INTEGER NOT NULL, ival INTEGER NOT NULL DEFAULT 0, "
                       "fval REAL NOT NULL DEFAULT 0, seconds REAL NOT NULL DEFAULT 0, "
                       "PRIMARY KEY(user, app, key))") &&
                  Exec("CREATE TABLE IF NOT EXISTS leaderboards(id INTEGER PRIMARY KEY, app INTEGER NOT NULL, "
                       "name TEXT NOT NULL, sort INTEGER NOT NULL, display INTEGER NOT NULL, "
                       "creator INTEGER NOT NULL DEFAULT 0, UNIQUE(app, name))") &&
                  AddBoardCreator() &&
                  Exec("CREATE TABLE IF NOT EXISTS scores(board INTEGER NOT NULL, user INTEGER NOT NULL, "
                       "score INTEGER NOT NULL, PRIMARY KEY(board, user))") &&
                  Exec("CREATE TABLE IF NOT EXISTS secrets(user INTEGER PRIMARY KEY, digest BLOB NOT NULL)") &&
                  Prepared();
  if (!ok) {
    Log(LOG_ERROR, "the database %s cannot be set up", path.c_str());
    Close();
  }
  return ok;
}

// Asks SQLite for the table's columns first, because ADD COLUMN has no "if not exists" form and
// fails on a column already there. The default of 0 is what existing rows receive.
bool Database::AddBoardCreator() {
  // A database from before boards knew who made them: its boards count for nobody.
  sqlite3_stmt* statement = nullptr;
  // Compiled directly and not through Prepare, which would list it in m_aStatements: it is
  // finalized here after one use, and Close must not finalize it again.
  if (sqlite3_prepare_v2(m_pDb, "SELECT COUNT(*) FROM pragma_table_info('leaderboards') WHERE name = 'creator'", -1,
                         &statement, nullptr) != SQLITE_OK)
    return false;
  const bool has = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) > 0;
  sqlite3_finalize(statement);
  return has || Exec("ALTER TABLE leaderboards ADD COLUMN creator INTEGER NOT NULL DEFAULT 0");
}

// For fixed SQL without values: the schema and the transaction commands. On failure SQLite
// allocates the message, which must be given back with sqlite3_free.
bool Database::Exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_pDb, sql, nullptr, nullptr, &error) == SQLITE_OK) return true;
  Log(LOG_ERROR, "database: %s", error ? error : "error");
  sqlite3_free(error);
  return false;
}

// Compiles a statement meant to live until Close, which finds it through m_aStatements. The
// persistent flag tells SQLite that it will be kept and reused for long. Null, logged, when the
// SQL does not compile.
sqlite3_stmt* Database::Prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v3(m_pDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
    Log(LOG_ERROR, "database: %s", sqlite3_errmsg(m_pDb));
    return nullptr;
  }
  m_aStatements.push_back(statement);
  return statement;
}

// Compiles all statements before checking any, so one failed start logs every statement that does
// not compile. A new statement needs its member in the check at the end too.
bool Database::Prepared() {
  // Relies on UNIQUE(name): a name already there is skipped and the step still ends in
  // SQLITE_DONE.
  m_pInsertUser = Prepare("INSERT OR IGNORE INTO users(name) VALUES(?1)");
  m_pFindUser = Prepare("SELECT id FROM users WHERE name = ?1");
  m_pUserName = Prepare("SELECT name FROM users WHERE id = ?1");
  // Stores one direction only; the other user's side is a row of its own.
  m_pAddFriend = Prepare("INSERT OR IGNORE INTO friends(user, friend) VALUES(?1, ?2)");
  m_pIsFriend = Prepare("SELECT 1 FROM friends WHERE user = ?1 AND friend = ?2");
  // The join drops a friend without a row in users, while m_pCountFriends counts the friends table
  // alone.
  m_pFriends = Prepare("SELECT f.friend, u.name FROM friends f JOIN users u ON u.id = f.friend WHERE f.user = ?1 "
                       "ORDER BY f.friend");
  m_pReadStats = Prepare("SELECT key, kind, ival, fval, seconds FROM stats WHERE user = ?1 AND app = ?2 ORDER BY key");
  // Overwrites the value but leaves seconds alone: a new row gets the default 0, an existing one
  // keeps what it had.
  m_pWriteStat = Prepare("INSERT INTO stats(user, app, key, kind, ival, fval) VALUES(?1, ?2, ?3, ?4, ?5, ?6) "
                         "ON CONFLICT(user, app, key) DO UPDATE SET kind = ?4, ival = ?5, fval = ?6");
  // Adds to the stored totals instead of replacing them: 10 over 2 seconds, then 20 over 3, leave
  // fval 30 and seconds 5. The literal 2 has to stay equal to PS::STAT_AVG_RATE, or StatOfRow
  // would not divide the totals.
  m_pAddRate = Prepare("INSERT INTO stats(user, app, key, kind, fval, seconds) VALUES(?1, ?2, ?3, 2, ?4, ?5) "
                       "ON CONFLICT(user, app, key) DO UPDATE SET kind = 2, fval = fval + ?4, seconds = seconds + ?5");
  m_pFindBoard = Prepare("SELECT id FROM leaderboards WHERE app = ?1 AND name = ?2");
  m_pInsertBoard =
      Prepare("INSERT OR IGNORE INTO leaderboards(app, name, sort, display, creator) VALUES(?1, ?2, ?3, ?4, ?5)");
  // The application is part of the condition, so a board id from another application finds
  // nothing.
  m_pBoardName = Prepare("SELECT name FROM leaderboards WHERE id = ?1 AND app = ?2");
  m_pReadScore = Prepare("SELECT score FROM scores WHERE board = ?1 AND user = ?2");
  m_pWriteScore = Prepare("INSERT INTO scores(board, user, score) VALUES(?1, ?2, ?3) "
                          "ON CONFLICT(board, user) DO UPDATE SET score = ?3");
  m_pReadStat = Prepare("SELECT key, kind, ival, fval, seconds FROM stats WHERE user = ?1 AND app = ?2 AND key = ?3");
  m_pCountStats = Prepare("SELECT COUNT(*) FROM stats WHERE user = ?1 AND app = ?2");
  m_pCountBoards = Prepare("SELECT COUNT(*) FROM leaderboards WHERE app = ?1");
  m_pCountUserBoards = Prepare("SELECT COUNT(*) FROM leaderboards WHERE app = ?1 AND creator = ?2");
  m_pCountFriends = Prepare("SELECT COUNT(*) FROM friends WHERE user = ?1");
  m_pReadSecret = Prepare("SELECT digest FROM secrets WHERE user = ?1");
  m_pWriteSecret = Prepare("INSERT INTO secrets(user, digest) VALUES(?1, ?2) "
                           "ON CONFLICT(user) DO UPDATE SET digest = ?2");
  for (sqlite3_stmt* statement : {m_pInsertUser, m_pFindUser, m_pUserName, m_pAddFriend, m_pIsFriend, m_pFriends,
                                  m_pReadStats, m_pWriteStat, m_pAddRate, m_pFindBoard, m_pInsertBoard, m_pBoardName,
                                  m_pReadScore, m_pWriteScore, m_pReadStat, m_pCountStats, m_pCountBoards,
                                  m_pCountUserBoards,
                                  m_pCountFriends, m_pReadSecret, m_pWriteSecret})
    if (!statement) return false;
  return true;
}

// Only looks up and never creates. 0 means no such user or a failed read; a found user cannot give
// 0, because USER_BASE is added.
uint64_t Database::FindUser(const std::string& name) {
  if (!m_pDb) return 0;
  Reset reset{m_pFindUser};
  sqlite3_bind_text(m_pFindUser, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(m_pFindUser) != SQLITE_ROW) return 0;
  // The column is read before reset's destructor runs, while the row is still current.
  return USER_BASE + static_cast<uint64_t>(sqlite3_column_int64(m_pFindUser, 0));
}

// Inserts first and looks up afterwards, so new and known names take the same path. The row id of
// the last insert would not do, since an ignored insert does not set it. An empty name is refused.
uint64_t Database::UserByName(const std::string& name) {
  if (!m_pDb || name.empty()) return 0;
  {
    Reset reset{m_pInsertUser};
    sqlite3_bind_text(m_pInsertUser, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(m_pInsertUser) != SQLITE_DONE) {
      Log(LOG_ERROR, "database: a user cannot be stored: %s", sqlite3_errmsg(m_pDb));
      return 0;
    }
  }
  return FindUser(name);
}

// False also when the read fails; digest is written only on success.
bool Database::UserSecret(uint64_t user, std::array<uint8_t, 32>* digest) {
  if (!m_pDb) return false;
  Reset reset{m_pReadSecret};
  sqlite3_bind_int64(m_pReadSecret, 1, RowOf(user));
  if (sqlite3_step(m_pReadSecret) != SQLITE_ROW) return false;
  const void* blob = sqlite3_column_blob(m_pReadSecret, 0);
  // A stored blob of any size other than 32 bytes counts as no secret, which keeps the copy below
  // within both buffers. SQLite owns the blob and may free it at the reset, so it is copied out
  // here.
  if (!blob || sqlite3_column_bytes(m_pReadSecret, 0) != static_cast<int>(digest->size())) return false;
  std::memcpy(digest->data(), blob, digest->size());
  return true;
}

// Replaces an earlier digest, as a user has one row in secrets.
bool Database::SetUserSecret(uint64_t user, const std::array<uint8_t, 32>& digest) {
  if (!m_pDb) return false;
  Reset reset{m_pWriteSecret};
  sqlite3_bind_int64(m_pWriteSecret, 1, RowOf(user));
  sqlite3_bind_blob(m_pWriteSecret, 2, digest.data(), static_cast<int>(digest.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(m_pWriteSecret) == SQLITE_DONE) return true;
  Log(LOG_ERROR, "database: a secret cannot be stored: %s", sqlite3_errmsg(m_pDb));
  return false;
}

// Counts without the limit that Friends has; 0 also stands for a failed read.
size_t Database::CountFriends(uint64_t user) {
  if (!m_pDb) return 0;
  Reset reset{m_pCountFriends};
  sqlite3_bind_int64(m_pCountFriends, 1, RowOf(user));
  return sqlite3_step(m_pCountFriends) == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(m_pCountFriends, 0)) : 0;
}

std::string Database::NameOfUser(uint64_t user) {
  if (!m_pDb) return {};
  Reset reset{m_pUserName};
  sqlite3_bind_int64(m_pUserName, 1, RowOf(user));
  if (sqlite3_step(m_pUserName) != SQLITE_ROW) return {};
  const unsigned char* text = sqlite3_column_text(m_pUserName, 0);
  return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}

// True also when the friend was there already, because the ignored insert ends in SQLITE_DONE.
// Nobody can befriend themselves.
bool Database::AddFriend(uint64_t user, uint64_t other) {
  if (!m_pDb || user == other) return false;
  Reset reset{m_pAddFriend};
  sqlite3_bind_int64(m_pAddFriend, 1, RowOf(user));
  sqlite3_bind_int64(m_pAddFriend, 2, RowOf(other));
  if (sqlite3_step(m_pAddFriend) == SQLITE_DONE) return true;
  Log(LOG_ERROR, "database: a friend cannot be stored: %s", sqlite3_errmsg(m_pDb));
  return false;
}

bool Database::IsFriend(uint64_t user, uint64_t other) {
  if (!m_pDb) return false;
  Reset reset{m_pIsFriend};
  sqlite3_bind_int64(m_pIsFriend, 1, RowOf(user));
  sqlite3_bind_int64(m_pIsFriend, 2, RowOf(other));
  return sqlite3_step(m_pIsFriend) == SQLITE_ROW;
}

// Ordered by row id, so the limit keeps the friends with the lowest ids. A failed read ends the
// list early and is not told apart from its end.
std::vector<std::pair<uint64_t, std::string>> Database::Friends(uint64_t user) {
  std::vector<std::pair<uint64_t, std::string>> out;
  if (!m_pDb) return out;
  Reset reset{m_pFriends};
  sqlite3_bind_int64(m_pFriends, 1, RowOf(user));
  // The step runs before the size is tested: with more than 250 friends, row 251 is fetched and
  // dropped.
  while (sqlite3_step(m_pFriends) == SQLITE_ROW && out.size() < 250) {
    const unsigned char* text = sqlite3_column_text(m_pFriends, 1);
    out.emplace_back(USER_BASE + static_cast<uint64_t>(sqlite3_column_int64(m_pFriends, 0)),
                     text ? reinterpret_cast<const char*>(text) : "");
  }
  return out;
}

namespace {

// Reads columns by position, so m_pReadStats and m_pReadStat must both select key, kind, ival,
// fval and seconds in this order.
StatValue StatOfRow(sqlite3_stmt* statement) {
  StatValue value;
  const unsigned char* key = sqlite3_column_text(statement, 0);
  value.key = key ? reinterpret_cast<const char*>(key) : "";
  value.kind = static_cast<uint8_t>(sqlite3_column_int(statement, 1));
  const int64_t ival = sqlite3_column_int64(statement, 2);
  const double fval = sqlite3_column_double(statement, 3);
  const double seconds = sqlite3_column_double(statement, 4);
  value.iValue = static_cast<int32_t>(ival);
  value.fValue = static_cast<float>(fval);
  value.bAchieved = ival != 0;
  // For a rate, fval and seconds are running totals: 30 over 5 seconds reads as 6. Without any
  // time the rate is 0, which avoids the division by zero.
  if (value.kind == PS::STAT_AVG_RATE) value.fValue = seconds > 0.0 ? static_cast<float>(fval / seconds) : 0.0f;
  // The table holds no separate name for an achievement, so its key stands in.
  if (value.kind == PS::STAT_ACHIEVEMENT) value.name = value.key;
  return value;
}

}  // namespace

// Keys without a row are left out, so out can be shorter than keys and must be matched by key, not
// by position. A failure midway returns false with the rows read so far still in out.
bool Database::ReadStats(uint64_t user, uint32_t app, const std::vector<std::string>& keys, std::vector<StatValue>* out) {
  out->clear();
  if (!m_pDb) return false;
  // The keys asked for, one by one.
  for (size_t i = 0; i < keys.size() && i < PS::MAX_STATS; ++i) {
    // Inside the loop, so the statement is reset before the next key is bound.
    Reset reset{m_pReadStat};
    sqlite3_bind_int64(m_pReadStat, 1, RowOf(user));
    sqlite3_bind_int64(m_pReadStat, 2, app);
    sqlite3_bind_text(m_pReadStat, 3, keys[i].data(), static_cast<int>(keys[i].size()), SQLITE_TRANSIENT);
    const int step = sqlite3_step(m_pReadStat);
    if (step == SQLITE_ROW) out->push_back(StatOfRow(m_pReadStat));
    else if (step != SQLITE_DONE) {
      Log(LOG_ERROR, "database: stats cannot be read: %s", sqlite3_errmsg(m_pDb));
      return false;
    }
  }
  // Named keys are done here; what follows serves the empty list, which asks for everything.
  if (!keys.empty()) return true;
  Reset reset{m_pReadStats};
  sqlite3_bind_int64(m_pReadStats, 1, RowOf(user));
  sqlite3_bind_int64(m_pReadStats, 2, app);
  int step = SQLITE_ROW;
  // At the limit the loop ends with a row still pending, so SQLITE_ROW counts as success below.
  while ((step = sqlite3_step(m_pReadStats)) == SQLITE_ROW && out->size() < PS::MAX_STATS)
    out->push_back(StatOfRow(m_pReadStats));
  if (step != SQLITE_ROW && step != SQLITE_DONE) {
    Log(LOG_ERROR, "database: stats cannot be read: %s", sqlite3_errmsg(m_pDb));
    return false;
  }
  return true;
}

bool Database::StoreStats(uint64_t user, uint32_t app, const std::vector<StatValue>& values, size_t maxKeys,
                          bool* overCap) {
  if (overCap) *overCap = false;
  // IMMEDIATE takes the write lock now, so a competing writer makes this fail before any value is
  // written rather than halfway through.
  if (!m_pDb || !Exec("BEGIN IMMEDIATE")) return false;
  enum { STORE_OK, STORE_FAILED, STORE_OVER_CAP } result = STORE_OK;
  for (const StatValue& value : values) {
    // Rates are added to the stored totals; other kinds replace the stored value.
    sqlite3_stmt* statement = value.kind == PS::STAT_AVG_RATE ? m_pAddRate : m_pWriteStat;
    Reset reset{statement};
    sqlite3_bind_int64(statement, 1, RowOf(user));
    sqlite3_bind_int64(statement, 2, app);
    sqlite3_bind_text(statement, 3, value.key.data(), static_cast<int>(value.key.size()), SQLITE_TRANSIENT);
    // Parameters 4 and up differ between the two statements: m_pAddRate takes value and seconds,
    // m_pWriteStat takes kind, integer and float.
    if (value.kind == PS::STAT_AVG_RATE) {
      sqlite3_bind_double(statement, 4, value.fValue);
      sqlite3_bind_double(statement, 5, value.dSeconds);
    } else {
      sqlite3_bind_int(statement, 4, value.kind);
      // An achievement lives in ival as 1 or 0, which StatOfRow turns back into bAchieved.
      sqlite3_bind_int64(statement, 5, value.kind == PS::STAT_ACHIEVEMENT ? (value.bAchieved ? 1 : 0) : value.iValue);
      sqlite3_bind_double(statement, 6, value.fValue);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
      Log(LOG_ERROR, "database: the stat %s cannot be stored: %s", value.key.c_str(), sqlite3_errmsg(m_pDb));
      result = STORE_FAILED;
      break;
    }
  }
  // Counting after the writes lets updates of existing keys through at the cap: with maxKeys 3 and
  // 3 keys held, overwriting one leaves 3 and passes, while a new key makes 4 and is rolled back.
  // The count sees this transaction's own uncommitted rows.
  if (result == STORE_OK) {
    // The user's keys after the writes: past the cap, none of them stays.
    Reset reset{m_pCountStats};
    sqlite3_bind_int64(m_pCountStats, 1, RowOf(user));
    sqlite3_bind_int64(m_pCountStats, 2, app);
    if (sqlite3_step(m_pCountStats) != SQLITE_ROW) result = STORE_FAILED;
    else if (static_cast<size_t>(sqlite3_column_int64(m_pCountStats, 0)) > maxKeys) result = STORE_OVER_CAP;
  }
  if (result != STORE_OK) {
    Exec("ROLLBACK");
    if (overCap) *overCap = result == STORE_OVER_CAP;
    return false;
  }
  return Exec("COMMIT");
}

// An existing board is returned before any cap is looked at, and keeps the sort and display it was
// made with. When both caps are reached, the application's is reported, as it is tested first.
uint64_t Database::FindOrCreateBoard(uint32_t app, uint64_t user, const std::string& name, uint8_t sort,
                                     uint8_t display, size_t maxBoards, size_t maxPerUser, BoardCap* cap) {
  if (cap) *cap = BoardCap::NONE;
  if (!m_pDb || name.empty()) return 0;
  {
    Reset reset{m_pFindBoard};
    sqlite3_bind_int64(m_pFindBoard, 1, app);
    sqlite3_bind_text(m_pFindBoard, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(m_pFindBoard) == SQLITE_ROW) return static_cast<uint64_t>(sqlite3_column_int64(m_pFindBoard, 0));
  }
  {
    Reset reset{m_pCountBoards};
    sqlite3_bind_int64(m_pCountBoards, 1, app);
    if (sqlite3_step(m_pCountBoards) != SQLITE_ROW) return 0;
    // Counted before the insert, hence >=: with a cap of 64, a count of 63 still allows one more
    // board and 64 refuses.
    if (static_cast<size_t>(sqlite3_column_int64(m_pCountBoards, 0)) >= maxBoards) {
      if (cap) *cap = BoardCap::APPLICATION;
      return 0;
    }
  }
  {
    Reset reset{m_pCountUserBoards};
    sqlite3_bind_int64(m_pCountUserBoards, 1, app);
    // The whole user id, not RowOf; the insert below must store the same form, or the count would
    // miss the user's boards.
    sqlite3_bind_int64(m_pCountUserBoards, 2, static_cast<int64_t>(user));
    if (sqlite3_step(m_pCountUserBoards) != SQLITE_ROW) return 0;
    if (static_cast<size_t>(sqlite3_column_int64(m_pCountUserBoards, 0)) >= maxPerUser) {
      if (cap) *cap = BoardCap::USER;
      return 0;
    }
  }
  {
    Reset reset{m_pInsertBoard};
    sqlite3_bind_int64(m_pInsertBoard, 1, app);
    sqlite3_bind_text(m_pInsertBoard, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(m_pInsertBoard, 3, sort);
    sqlite3_bind_int(m_pInsertBoard, 4, display);
    sqlite3_bind_int64(m_pInsertBoard, 5, static_cast<int64_t>(user));
    if (sqlite3_step(m_pInsertBoard) != SQLITE_DONE) {
      Log(LOG_ERROR, "database: a leaderboard cannot be stored: %s", sqlite3_errmsg(m_pDb));
      return 0;
    }
  }
  // Looked up again because the insert is ignored when another connection made the same board in
  // the meantime; its id is then the answer.
  Reset reset{m_pFindBoard};
  sqlite3_bind_int64(m_pFindBoard, 1, app);
  sqlite3_bind_text(m_pFindBoard, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(m_pFindBoard) != SQLITE_ROW) return 0;
  return static_cast<uint64_t>(sqlite3_column_int64(m_pFindBoard, 0));
}

std::string Database::BoardName(uint64_t board, uint32_t app) {
  if (!m_pDb) return {};
  Reset reset{m_pBoardName};
  sqlite3_bind_int64(m_pBoardName, 1, static_cast<int64_t>(board));
  sqlite3_bind_int64(m_pBoardName, 2, app);
  if (sqlite3_step(m_pBoardName) != SQLITE_ROW) return {};
  const unsigned char* text = sqlite3_column_text(m_pBoardName, 0);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// False when the user has no score on the board or the read fails; score is then left as it was.
bool Database::ReadScore(uint64_t board, uint64_t user, int32_t* score) {
  if (!m_pDb) return false;
  Reset reset{m_pReadScore};
  sqlite3_bind_int64(m_pReadScore, 1, static_cast<int64_t>(board));
  sqlite3_bind_int64(m_pReadScore, 2, RowOf(user));
  if (sqlite3_step(m_pReadScore) != SQLITE_ROW) return false;
  *score = sqlite3_column_int(m_pReadScore, 0);
  return true;
}

bool Database::UploadScore(uint64_t board, uint64_t user, int32_t score, bool keepBest, bool* changed) {
  *changed = false;
  int32_t old = 0;
  const bool had = ReadScore(board, user, &old);
  // Nothing to write, which is still a success with changed false. With 50 stored and keepBest, 40
  // and 50 stop here and 60 is written; without keepBest only 50 stops here.
  if (had && (old == score || (keepBest && old >= score))) return true;
  Reset reset{m_pWriteScore};
  sqlite3_bind_int64(m_pWriteScore, 1, static_cast<int64_t>(board));
  sqlite3_bind_int64(m_pWriteScore, 2, RowOf(user));
  sqlite3_bind_int(m_pWriteScore, 3, score);
  if (sqlite3_step(m_pWriteScore) != SQLITE_DONE) {
    Log(LOG_ERROR, "database: a score cannot be stored: %s", sqlite3_errmsg(m_pDb));
    return false;
  }
  *changed = true;
  return true;
}

}  // namespace Service
