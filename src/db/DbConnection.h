#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>

#include "src/db/DbObjectInfo.h"
#include "src/db/DbStatement.h"
#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

struct sqlite3;

namespace qvp {

// One open SQLite database file. Every use of the handle is serialised by the
// connection's recursive lock; a statement keeps that lock while it lives.
// Statement text is fixed by the caller: values always go in through bindings.
// A statement that ran without error is kept prepared, reset and unbound, when
// it is closed, and handed out again for the same text: a lookup repeated many
// times is parsed and planned once.
class DbConnection : NonCopyable {
 public:
  // Opens `path` and checks its schema against `objects` (null: the main
  // database's list). Never throws; check isConnected() afterwards.
  DbConnection(const std::string& path, const DbObjectInfo* objects = nullptr);
  ~DbConnection();

  // Opens (or creates) the file and checks and repairs its schema. True when the
  // file opened, whatever the schema check found.
  bool connect(const std::string& path, const DbObjectInfo* objects = nullptr);
  // Closes the handle. False, keeping the handle, while statements are still
  // open; the kept prepared statements are dropped either way.
  bool dissconnect();
  bool isConnected() const { return db_ != nullptr; }
  // Whether the last connect made the table `name` anew (it was missing, or its
  // definition differed and its rows were dropped): whatever was stored in it
  // before is gone.
  bool createdAtConnect(const std::string& name) const { return createdAtConnect_.count(name) != 0; }

  // Runs one or more statements whose rows are not wanted.
  bool executeUpdate(const char* sql);
  // Prepares the first statement of `sql` (`length` bytes, -1: up to the
  // terminating zero), or hands out the one kept for the same text, with no
  // bindings. The result holds this connection's lock even when preparation
  // failed (then it is null).
  DbStatement createStatement(const char* sql, int length = -1);
  int64_t lastInsertRowId();
  // Whether the last call that failed on this connection failed on another
  // connection's lock on the file (its busy wait ran out): the file is in use,
  // which says nothing of its soundness.
  bool lastFailureWasLock();

  // Nested transactions by counter: only the outermost pair issues "BEGIN;" and
  // "COMMIT;". There is no rollback; the outermost commit is issued regardless
  // of failures inside. The calling thread holds the connection's lock from each
  // begin to its commit, so a statement of another thread never falls inside a
  // transaction it knows nothing of: it waits, and is then committed on its own.
  // Begin and commit are therefore called on the same thread.
  bool beginTransaction();
  bool commitTransaction();
  // Pairs begun and not yet committed.
  int64_t transactionDepth();
  // Runs `steps` as one unit: their changes are kept when they return true and
  // rolled back otherwise. The connection's lock is held throughout, so no other
  // thread's statement falls inside. False when the unit could not be started or
  // the steps failed.
  bool runAllOrNothing(const std::function<bool()>& steps);

 private:
  friend class DbStatement;

  struct KeptStatement {
    sqlite3_stmt* stmt;
    // When it was last handed back: the least recent one makes room.
    uint64_t lastUse;
  };

  // Takes back a statement that `text` prepared, when its run ended, with the
  // lock held. It is kept for the next use of the text when its last run ended
  // without error, else finalized. False, logged, when that run failed.
  bool finishStatement(std::string&& text, sqlite3_stmt* stmt);
  void finalizeKeptStatements();

  sqlite3* db_ = nullptr;
  RecursiveMutex lock_;
  std::set<std::string> createdAtConnect_;
  int64_t transactionDepth_ = 0;
  std::unordered_map<std::string, KeptStatement> keptStatements_;
  uint64_t statementsFinished_ = 0;
};

}  // namespace qvp
