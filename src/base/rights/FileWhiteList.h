#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "src/util/Mutex.h"
#include "src/util/NonCopyable.h"

namespace qvp {

class DbConnection;

// The authorised files the management server sent: an ordered set of (name, data)
// pairs kept in memory and in the rows of table `file_rights` whose item_type is 1.
// The agent stores the pairs and never interprets them.
//
// Each operation takes the list's own lock: re-provisioning writes the list on
// the server-communication thread while the stop routine may be saving it before
// that thread has been joined. The list's lock is taken before the connection's.
class FileWhiteList : NonCopyable {
 public:
  // One authorised file.
  struct WListItem {
    std::string name;  // item_name
    std::string data;  // item_data

    WListItem() = default;
    WListItem(std::string itemName, std::string itemData) : name(std::move(itemName)), data(std::move(itemData)) {}

    // By name, then by data; byte by byte, a prefix before the longer text.
    bool operator<(const WListItem& other) const;
    bool operator==(const WListItem& other) const { return name == other.name && data == other.data; }

    // Writes this item as one row. False, logged, when the row is not written.
    bool save(DbConnection& db) const;
  };

  using Items = std::set<WListItem>;

  FileWhiteList() = default;

  // Keeps `db` (not owned) and loads the stored items from it. False for a null
  // connection or when the stored items cannot be read.
  bool initialize(DbConnection* db);
  // Adds the stored items to the set (the set is not emptied first). A read
  // that fails part way adds none of them: false, logged.
  bool load();
  void clear();
  // True when the item was not yet in the set.
  bool insert(const std::string& name, const std::string& data);
  // Puts `items` in place of the set in one step, so that no reader ever sees
  // the list emptied or half filled.
  void replace(Items items);
  // Replaces the stored items by the set, in one transaction, so that a save cut
  // short leaves the previous list stored. The set itself is kept whatever happens
  // to the table; a failed delete leaves the old rows beside the new ones. After
  // a load that could not read the stored items whole, they are not replaced
  // (false, logged) until a load reads them or replace() brings a whole list.
  bool save() const;

  size_t size() const;
  // A copy: the set may change on another thread while the caller reads it.
  Items items() const;

  // Lets a test stop a save between its delete and its inserts, inside the
  // transaction. Runs under the list's lock, so it must not use the list.
  void setAfterDeleteHookForTesting(std::function<void()> hook);

 private:
  bool loadLocked();

  mutable Mutex lock_;
  Items items_;
  // The last load failed part way: the stored items are more than the set.
  bool storedUnread_ = false;
  DbConnection* db_ = nullptr;
  std::function<void()> afterDeleteHook_;
};

}  // namespace qvp
