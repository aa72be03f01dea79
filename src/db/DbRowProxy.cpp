#include "src/db/DbRowProxy.h"

#include <sqlite3.h>

namespace qvp {

int32_t DbRowProxy::getInt(int column) const { return stmt_ == nullptr ? 0 : sqlite3_column_int(stmt_, column); }

int64_t DbRowProxy::getInt64(int column) const {
  return stmt_ == nullptr ? 0 : static_cast<int64_t>(sqlite3_column_int64(stmt_, column));
}

bool DbRowProxy::isInteger(int column) const {
  return stmt_ != nullptr && sqlite3_column_type(stmt_, column) == SQLITE_INTEGER;
}

const char* DbRowProxy::getText(int column) const {
  if (stmt_ == nullptr) return "";
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text == nullptr ? "" : reinterpret_cast<const char*>(text);
}

}  // namespace qvp
