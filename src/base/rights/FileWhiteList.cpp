#include "src/base/rights/FileWhiteList.h"

#include <mutex>
#include <tuple>
#include <utility>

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
  std::lock_guard<Mutex> guard(lock_);
  db_ = db;
  if (db_ == nullptr) return false;
  return loadLocked();
}

bool FileWhiteList::load() {
  std::lock_guard<Mutex> guard(lock_);
  return loadLocked();
}

bool FileWhiteList::loadLocked() {
  if (db_ == nullptr) return false;
  DbStatement query = db_->createStatement(LOAD_ITEMS_SQL);
  if (query.isNull()) {
    query.close();
    return false;
  }
  // Read aside and added whole: a read that fails part way adds nothing.
  Items stored;
  for (DbStatement::Iterator row = query.iterate(); row != query.end(); ++row) {
    // A NULL item_data reads as the empty text; duplicates are skipped by the set.
    stored.emplace((*row).getText(NAME_COLUMN), (*row).getText(DATA_COLUMN));
  }
  if (query.stepFailed()) {
    QLOG_ERROR("The stored white list could not be read whole (the read failed after %zu items); the %zu items in "
               "force stay",
               stored.size(), items_.size());
    storedUnread_ = true;
    return false;
  }
  query.close();
  storedUnread_ = false;
  items_.insert(stored.begin(), stored.end());
  QLOG_DEBUG("Loaded %zu white list items", items_.size());
  return true;
}

void FileWhiteList::clear() {
  std::lock_guard<Mutex> guard(lock_);
  items_.clear();
}

void FileWhiteList::replace(Items items) {
  std::lock_guard<Mutex> guard(lock_);
  items_.swap(items);
  // A whole new list: it may be stored in place of what could not be read.
  storedUnread_ = false;
}

bool FileWhiteList::insert(const std::string& name, const std::string& data) {
  std::lock_guard<Mutex> guard(lock_);
  return items_.emplace(name, data).second;
}

bool FileWhiteList::save() const {
  std::lock_guard<Mutex> guard(lock_);
  if (storedUnread_) {
    QLOG_ERROR("The stored white list was not read whole; it is not replaced");
    return false;
  }
  // The delete and the inserts are kept together or not at all: a process
  // stopped between them, or an item that cannot be stored, keeps the previous
  // list stored whole instead of part of either. Each step goes on after a
  // failure, so that each is logged.
  const bool saved = db_ != nullptr && db_->runAllOrNothing([this] {
    bool stored = true;
    if (!db_->executeUpdate(DELETE_ITEMS_SQL)) {
      QLOG_ERROR("Failed to delete old items");
      stored = false;
    }
    if (afterDeleteHook_) afterDeleteHook_();
    for (const WListItem& item : items_) {
      if (!item.save(*db_)) stored = false;
    }
    return stored;
  });
  if (!saved) QLOG_ERROR("Failed to save file white list.");
  return saved;
}

size_t FileWhiteList::size() const {
  std::lock_guard<Mutex> guard(lock_);
  return items_.size();
}

FileWhiteList::Items FileWhiteList::items() const {
  std::lock_guard<Mutex> guard(lock_);
  return items_;
}

void FileWhiteList::setAfterDeleteHookForTesting(std::function<void()> hook) {
  std::lock_guard<Mutex> guard(lock_);
  afterDeleteHook_ = std::move(hook);
}

}  // namespace qvp
