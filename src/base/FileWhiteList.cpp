#include "src/base/FileWhiteList.h"

#include <tuple>

#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

// The list owns the rows of this type; other types belong to other writers.
constexpr int WHITE_LIST_ITEM_TYPE = 1;
constexpr int WHITE_LIST_ACCESS_RIGHT = 1;

constexpr char LOAD_ITEMS_SQL[] =
    "SELECT item_type, item_name, item_data, access_right  FROM file_rights where item_type = 1";
constexpr char DELETE_ITEMS_SQL[] = "DELETE FROM file_rights where item_type=1";
constexpr char SAVE_ITEM_SQL[] =
    "INSERT OR REPLACE INTO file_rights\n(item_type, item_name, item_data, access_right)\nvalues (?,?,?,?);";

constexpr int NAME_COLUMN = 1;
constexpr int DATA_COLUMN = 2;

}  // namespace

bool FileWhiteList::WListItem::operator<(const WListItem& other) const {
  // std::string compares through char_traits<char>, which orders bytes as
  // unsigned values and puts a prefix before the longer text.
  return std::tie(name, data) < std::tie(other.name, other.data);
}

bool FileWhiteList::WListItem::save(DbConnection& db) const {
  DbStatement statement = db.createStatement(SAVE_ITEM_SQL);
  const bool saved = !statement.isNull() && statement.setInt(1, WHITE_LIST_ITEM_TYPE) &&
                     statement.setText(2, name.c_str()) && statement.setText(3, data.c_str()) &&
                     statement.setInt(4, WHITE_LIST_ACCESS_RIGHT) && statement.execute();
  if (!saved) QLOG_ERROR("Failed to save white list item");
  statement.close();
  return saved;
}

bool FileWhiteList::initialize(DbConnection* db) {
  db_ = db;
  if (db_ == nullptr) return false;
  return load();
}

bool FileWhiteList::load() {
  if (db_ == nullptr) return false;
  DbStatement query = db_->createStatement(LOAD_ITEMS_SQL);
  if (query.isNull()) {
    query.close();
    return false;
  }
  for (DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
    // A NULL item_data reads as the empty text; duplicates are skipped by the set.
    items_.emplace((*row).getText(NAME_COLUMN), (*row).getText(DATA_COLUMN));
  }
  query.close();
  QLOG_DEBUG("Loaded %zu white list items", items_.size());
  return true;
}

bool FileWhiteList::insert(const std::string& name, const std::string& data) {
  return items_.emplace(name, data).second;
}

bool FileWhiteList::save() const {
  bool saved = db_ != nullptr;
  if (saved) {
    // Each step goes on after a failure so that as much of the list as possible is stored.
    if (!db_->executeUpdate(DELETE_ITEMS_SQL)) {
      QLOG_ERROR("Failed to delete old items");
      saved = false;
    }
    for (const WListItem& item : items_) {
      if (!item.save(*db_)) saved = false;
    }
  }
  if (!saved) QLOG_ERROR("Failed to save file white list.");
  return saved;
}

}  // namespace qvp
