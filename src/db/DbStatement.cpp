#include "src/db/DbStatement.h"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "src/db/DbConnection.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/Mutex.h"

namespace qvp {

DbRowProxy DbStatement::Iterator::operator*() const {
  return DbRowProxy(statement_ == nullptr ? nullptr : statement_->stmt_);
}

DbStatement::Iterator& DbStatement::Iterator::operator++() {
  if (statement_ != nullptr && !statement_->stepToRow()) statement_ = nullptr;
  return *this;
}

DbStatement::DbStatement(DbConnection& connection) : connection_(&connection) { connection_->lock_.lock(); }

DbStatement::~DbStatement() { close(); }

DbStatement::DbStatement(DbStatement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      text_(std::move(other.text_)),
      stepFailed_(std::exchange(other.stepFailed_, false)) {}

DbStatement& DbStatement::operator=(DbStatement&& other) noexcept {
  if (this != &other) {
    close();
    stmt_ = std::exchange(other.stmt_, nullptr);
    connection_ = std::exchange(other.connection_, nullptr);
    text_ = std::move(other.text_);
    stepFailed_ = std::exchange(other.stepFailed_, false);
  }
  return *this;
}

bool DbStatement::setInt(int index, int32_t value) {
  return stmt_ != nullptr && sqlite3_bind_int(stmt_, index, value) == SQLITE_OK;
}

bool DbStatement::setInt64(int index, int64_t value) {
  return stmt_ != nullptr && sqlite3_bind_int64(stmt_, index, static_cast<sqlite3_int64>(value)) == SQLITE_OK;
}

bool DbStatement::setText(int index, const char* text, int length, bool copy) {
  return stmt_ != nullptr &&
         sqlite3_bind_text(stmt_, index, text, length, copy ? SQLITE_TRANSIENT : SQLITE_STATIC) == SQLITE_OK;
}

bool DbStatement::setTimeStamp(int index, const DateTime& dateTime, bool localTime) {
  std::string text;
  dateTime.toString(text, localTime, '-', ':');
  return setText(index, text.c_str(), static_cast<int>(text.size()), true);
}

bool DbStatement::execute() {
  const int result = stmt_ == nullptr ? SQLITE_MISUSE : sqlite3_step(stmt_);
  if (result == SQLITE_DONE) return true;
  if (result == SQLITE_ROW) {
    QLOG_WARN("The statement returned data that will be ignored");
  } else {
    stepFailed_ = stmt_ != nullptr;
    QLOG_ERROR("Failed to execute statement, sqlite error: %d", result);
  }
  return false;
}

bool DbStatement::reset() {
  stepFailed_ = false;
  return stmt_ != nullptr && sqlite3_reset(stmt_) == SQLITE_OK;
}

bool DbStatement::stepToRow() {
  if (stmt_ == nullptr) return false;
  const int result = sqlite3_step(stmt_);
  if (result == SQLITE_ROW) return true;
  if (result != SQLITE_DONE) {
    stepFailed_ = true;
    QLOG_ERROR("Failed to execute statement, sqlite error: %d", result);
  }
  return false;
}

DbRowProxy DbStatement::uniqueResult() { return DbRowProxy(stepToRow() ? stmt_ : nullptr); }

DbStatement::Iterator DbStatement::iterate() { return stepToRow() ? Iterator(this) : end(); }

void DbStatement::yieldLock(int milliseconds) {
  if (connection_ == nullptr) return;
  connection_->lock_.unlock();
  sqlite3_sleep(milliseconds);
  connection_->lock_.lock();
}

bool DbStatement::close() {
  bool finished = true;
  // A statement only exists with its connection, whose lock is still held here.
  if (stmt_ != nullptr) finished = connection_->finishStatement(std::move(text_), std::exchange(stmt_, nullptr));
  text_.clear();
  if (connection_ != nullptr) {
    connection_->lock_.unlock();
    connection_ = nullptr;
  }
  return finished;
}

}  // namespace qvp
