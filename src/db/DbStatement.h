#pragma once

#include <cstdint>
#include <string>

#include "src/db/DbRowProxy.h"

struct sqlite3_stmt;

namespace qvp {

class DateTime;
class DbConnection;

// One prepared statement of a DbConnection. It holds the connection's lock from
// the moment it is built (also when preparation failed) until it is closed or
// destroyed, so every other thread using the connection waits meanwhile: close
// it as soon as its rows are read. Move-only: the held lock goes with it.
// Parameter indexes are 1-based.
class DbStatement {
 public:
  // Walks the result rows; the end position has no statement.
  class Iterator {
   public:
    explicit Iterator(DbStatement* statement = nullptr) : statement_(statement) {}
    DbRowProxy operator*() const;
    // Steps; becomes the end position when no further row comes, also when the
    // step failed: stepFailed() tells the two apart.
    Iterator& operator++();
    bool operator!=(const Iterator& other) const { return statement_ != other.statement_; }
    bool operator==(const Iterator& other) const { return statement_ == other.statement_; }

   private:
    DbStatement* statement_;
  };

  ~DbStatement();
  DbStatement(DbStatement&& other) noexcept;
  DbStatement& operator=(DbStatement&& other) noexcept;
  DbStatement(const DbStatement&) = delete;
  DbStatement& operator=(const DbStatement&) = delete;

  // Null when preparation failed or after close(). A null statement can still
  // be bound, run and iterated: binds and execute() report false, no row comes.
  bool isNull() const { return stmt_ == nullptr; }

  bool setInt(int index, int32_t value);
  bool setInt64(int index, int64_t value);
  // Binds `length` bytes of `text` (-1: up to the terminating zero). Without
  // `copy` the caller keeps the text alive and unchanged until the parameter is
  // bound again or the statement is closed.
  bool setText(int index, const char* text, int length = -1, bool copy = true);
  // Binds "YYYY-MM-DD hh:mm:ss" in local time or UTC (copied).
  bool setTimeStamp(int index, const DateTime& dateTime, bool localTime);

  // Runs a statement that returns no rows; true only when it ran to completion.
  bool execute();
  // Makes the statement ready for another run; the bindings stay.
  bool reset();
  // Steps once: the first row, or an invalid proxy when there is none or the
  // step failed (stepFailed() tells).
  DbRowProxy uniqueResult();
  // Steps once: stands on the first row, or equals end() when there is none or
  // the step failed (stepFailed() tells).
  Iterator iterate();
  Iterator end() { return Iterator(); }
  // Whether a step of the current run failed (a damaged page, an I/O error, a
  // table changed under it) instead of reaching the end of the rows: the rows
  // read so far are then not the whole result, and a reader that replaces what
  // is in force with them must not. Logged where it happened; reset() clears it.
  bool stepFailed() const { return stepFailed_; }

  // Lets other threads use the connection for `milliseconds` during a long loop
  // over this statement: releases the lock level it holds, sleeps, takes it back.
  void yieldLock(int milliseconds);
  // Ends the run, hands the statement back to its connection (which keeps it
  // for the same text or finalizes it) and releases the lock; true when the
  // last run ended without error or there was no statement.
  bool close();

 private:
  friend class DbConnection;
  // Takes the connection's lock (once) for the life of the statement; the
  // connection sets the handle and its text once it has one.
  explicit DbStatement(DbConnection& connection);
  // One step; true when a row came. Errors are logged here.
  bool stepToRow();

  sqlite3_stmt* stmt_ = nullptr;
  DbConnection* connection_ = nullptr;
  // The text the statement was made for: the key it is kept under.
  std::string text_;
  bool stepFailed_ = false;
};

}  // namespace qvp
