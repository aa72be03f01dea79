#pragma once

#include <cstdint>

struct sqlite3_stmt;

namespace qvp {

// A view of a statement's current result row. It owns nothing and may be copied
// freely; its values change when the statement steps. A proxy without a
// statement stands for "no row". Column indexes are 0-based.
class DbRowProxy {
 public:
  explicit DbRowProxy(sqlite3_stmt* stmt = nullptr) : stmt_(stmt) {}

  bool isInvalid() const { return stmt_ == nullptr; }
  int32_t getInt(int column) const;
  int64_t getInt64(int column) const;
  // Whether the column holds an integer (not NULL, text, a real or a blob,
  // which getInt would read as some number all the same).
  bool isInteger(int column) const;
  // Never null: an SQL NULL (or no row) reads as the empty text. The pointer
  // stays valid until the statement steps, is reset or is closed.
  const char* getText(int column) const;

 private:
  sqlite3_stmt* stmt_;
};

}  // namespace qvp
