#include "src/db/DbConnection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "src/db/DbSchema.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

const char NOT_CONNECTED_MESSAGE[] = "database is not open";
// Databases hold events, findings and offline codes: owner only. SQLite gives
// the journal the database's mode.
constexpr mode_t DATABASE_FILE_MODE = 0600;
// How long a statement waits for a lock that another connection or process holds
// (an administrator's sqlite3 reading the file, say) before it fails: without a
// wait such a reader makes a write fail at once and its row is lost.
constexpr int BUSY_TIMEOUT_MS = 5000;
// The first bytes of every SQLite database file.
constexpr char DATABASE_HEADER[] = "SQLite format 3";
// Prepared statements kept per connection. The agent's fixed texts fit; texts
// built with varying numbers in them (limits, lists of row ids) take turns in
// the room left, the least recently used making way.
constexpr size_t KEPT_STATEMENTS_LIMIT = 32;
// How much of a database file is read through a memory mapping (256 MiB): the
// pages are the system's file cache, shared and given back under memory
// pressure, not the process's heap; the part past it is read as before.
constexpr char MAPPED_READS_SETTING[] = "PRAGMA mmap_size=268435456;";

// True when the open file is empty or begins as a SQLite database does.
bool holdsDatabaseOrNothing(int descriptor, const struct stat& status) {
  if (status.st_size == 0) return true;
  char header[sizeof(DATABASE_HEADER)] = {};
  return pread(descriptor, header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header)) &&
         std::memcmp(header, DATABASE_HEADER, sizeof(header)) == 0;
}

// Makes the file at `path` owner-only before SQLite opens it: a missing one is
// created so, an existing database is set so. A file that is no database keeps
// its mode (a setting can name any path, and SQLite refuses such a file anyway).
// False, logged, when `path` is a link, anything but a regular file, or
// another user's file; other failures are left to SQLite's open, which reports
// them.
bool preparePrivateFile(const std::string& path) {
  const FileDescriptor created(
      open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, DATABASE_FILE_MODE));
  if (created.valid() || errno != EEXIST) return true;

  struct stat status;
  file_util::FileKind kind = file_util::FileKind::REGULAR;
  const FileDescriptor existing(file_util::openRegularFileQuietly(path.c_str(), &status, &kind));
  if (!existing.valid()) {
    if (errno != EINVAL) return true;
    const std::string reason = std::string("it is a ") + file_util::fileKindName(kind) + ", not a regular file";
    QLOG_ERROR("Failed to connect to the database: %d, %s", SQLITE_CANTOPEN, reason.c_str());
    return false;
  }
  // Another user's file would stay theirs to read, whatever its mode is made.
  if (status.st_uid != geteuid()) {
    QLOG_ERROR("Failed to connect to the database: %d, %s belongs to user %u", SQLITE_CANTOPEN, path.c_str(),
               static_cast<unsigned>(status.st_uid));
    return false;
  }
  const mode_t mode = status.st_mode & 07777;
  if (mode == DATABASE_FILE_MODE || !holdsDatabaseOrNothing(existing.get(), status)) return true;
  if (fchmod(existing.get(), DATABASE_FILE_MODE) != 0) {
    const int error = errno;
    QLOG_ERROR("Failed to make private: %s, errno: %d, %s", path.c_str(), error, strerror(error));
  } else {
    QLOG_INFO("Made private: %s (mode was 0%o)", path.c_str(), static_cast<unsigned>(mode));
  }
  return true;
}

}  // namespace

DbConnection::DbConnection(const std::string& path, const DbObjectInfo* objects) {
  if (!connect(path, objects)) QLOG_ERROR("Failed to connect to the database: \"%s\"", path.c_str());
}

DbConnection::~DbConnection() { dissconnect(); }

bool DbConnection::connect(const std::string& path, const DbObjectInfo* objects) {
  // Opening over a handle that cannot be closed would lose it together with the
  // statements still using it.
  if (db_ != nullptr && !dissconnect()) return false;

  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_INFO("Connecting database: %s", path.c_str());
  if (!preparePrivateFile(path)) return false;
  sqlite3* db = nullptr;
  // The file exists by now: SQLite must not create one under the process's umask.
  const int result = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  if (result != SQLITE_OK) {
    QLOG_ERROR("Failed to connect to the database: %d, %s", result,
               db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result));
    sqlite3_close(db);
    db_ = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
  db_ = db;
  // Reads come from a read-only mapping of the file instead of a read call for
  // each page the page cache lost. Without it reads go through the file as
  // before, so a refusal is only logged.
  executeUpdate(MAPPED_READS_SETTING);
  // A schema that could not be fully repaired still leaves a usable database;
  // statements on a missing table fail and log when they are prepared.
  createdAtConnect_.clear();
  DbSchema::initializeSchema(*this, objects, &createdAtConnect_);
  return true;
}

bool DbConnection::lastFailureWasLock() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (db_ == nullptr) return false;
  const int code = sqlite3_errcode(db_);
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

bool DbConnection::dissconnect() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  QLOG_INFO("Disconnecting from the database.");
  if (db_ == nullptr) return true;
  finalizeKeptStatements();
  const int result = sqlite3_close(db_);
  if (result != SQLITE_OK) {
    QLOG_ERROR("Failed to disconnect from the database. Error code: %d", result);
    return false;
  }
  db_ = nullptr;
  return true;
}

bool DbConnection::executeUpdate(const char* sql) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (db_ == nullptr) {
    QLOG_ERROR("Update query failed: %d, %s, %s", SQLITE_MISUSE, NOT_CONNECTED_MESSAGE, sql);
    return false;
  }
  char* message = nullptr;
  const int result = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (result != SQLITE_OK) {
    QLOG_ERROR("Update query failed: %d, %s, %s", result, message != nullptr ? message : sqlite3_errmsg(db_), sql);
  }
  sqlite3_free(message);
  return result == SQLITE_OK;
}

DbStatement DbConnection::createStatement(const char* sql, int length) {
  DbStatement statement(*this);
  std::string text = length < 0 ? std::string(sql) : std::string(sql, static_cast<size_t>(length));
  if (db_ == nullptr) {
    QLOG_ERROR("createStatement error: %d, %s, query is: %s", SQLITE_MISUSE, NOT_CONNECTED_MESSAGE, text.c_str());
    return statement;
  }
  const auto kept = keptStatements_.find(text);
  if (kept != keptStatements_.end()) {
    // Handed out once at a time: the same text asked for again while this one
    // is open is prepared anew.
    statement.stmt_ = kept->second.stmt;
    keptStatements_.erase(kept);
  } else {
    sqlite3_stmt* stmt = nullptr;
    const int result = sqlite3_prepare_v2(db_, sql, length, &stmt, nullptr);
    if (result != SQLITE_OK) {
      sqlite3_finalize(stmt);
      QLOG_ERROR("createStatement error: %d, %s, query is: %s", result, sqlite3_errmsg(db_), text.c_str());
      return statement;
    }
    statement.stmt_ = stmt;
  }
  statement.text_ = std::move(text);
  return statement;
}

bool DbConnection::finishStatement(std::string&& text, sqlite3_stmt* stmt) {
  // Resetting reports how the last run ended, as finalizing does, and lets go
  // of the file's locks that an unfinished run holds.
  const int result = sqlite3_reset(stmt);
  if (result != SQLITE_OK) {
    // Not kept: the text's next use prepares it afresh, so a statement whose
    // table has gone fails at preparation again, as any other would.
    sqlite3_finalize(stmt);
    QLOG_ERROR("sqlite error: %d, failed to finalize statement", result);
    return false;
  }
  // Text bound without a copy may be gone by the next use.
  sqlite3_clear_bindings(stmt);
  const auto inserted = keptStatements_.emplace(std::move(text), KeptStatement{stmt, ++statementsFinished_});
  if (!inserted.second) {
    // Another statement of the same text was open at once and is kept already.
    sqlite3_finalize(stmt);
    return true;
  }
  if (keptStatements_.size() > KEPT_STATEMENTS_LIMIT) {
    auto leastRecent = keptStatements_.begin();
    for (auto entry = keptStatements_.begin(); entry != keptStatements_.end(); ++entry) {
      if (entry->second.lastUse < leastRecent->second.lastUse) leastRecent = entry;
    }
    sqlite3_finalize(leastRecent->second.stmt);
    keptStatements_.erase(leastRecent);
  }
  return true;
}

void DbConnection::finalizeKeptStatements() {
  // Their runs were reset when they were kept: finalizing reports nothing.
  for (const auto& entry : keptStatements_) sqlite3_finalize(entry.second.stmt);
  keptStatements_.clear();
}

int64_t DbConnection::lastInsertRowId() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return db_ == nullptr ? 0 : static_cast<int64_t>(sqlite3_last_insert_rowid(db_));
}

bool DbConnection::beginTransaction() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  // Kept beyond this call, until the matching commit.
  lock_.lock();
  if (transactionDepth_ != 0) {
    ++transactionDepth_;
    return true;
  }
  const bool begun = executeUpdate("BEGIN;");
  // The depth counts the caller's pairs, so it rises even when BEGIN failed:
  // the matching commit must still find its partner.
  transactionDepth_ = 1;
  return begun;
}

bool DbConnection::commitTransaction() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (transactionDepth_ <= 0) {
    // An unpaired commit would drive the depth negative and make the next
    // beginTransaction skip its BEGIN.
    QLOG_ERROR("Commit without a matching begin of transaction");
    return false;
  }
  // The hold taken by the matching begin ends with this call.
  lock_.unlock();
  if (transactionDepth_-- > 1) return true;
  return executeUpdate("COMMIT;");
}

int64_t DbConnection::transactionDepth() {
  std::lock_guard<RecursiveMutex> guard(lock_);
  return transactionDepth_;
}

bool DbConnection::runAllOrNothing(const std::function<bool()>& steps) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (!executeUpdate("SAVEPOINT all_or_nothing;")) return false;
  if (steps() && executeUpdate("RELEASE SAVEPOINT all_or_nothing;")) return true;
  executeUpdate("ROLLBACK TO SAVEPOINT all_or_nothing; RELEASE SAVEPOINT all_or_nothing;");
  return false;
}

}  // namespace qvp
