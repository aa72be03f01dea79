#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <utility>

#include "src/util/NonCopyable.h"

namespace qvp {

class DbConnection;

// The authorised files the management server sent: an ordered set of (name, data)
// pairs kept in memory and in the rows of table `file_rights` whose item_type is 1.
// The agent stores the pairs and never interprets them.
//
// No lock of its own: re-provisioning writes it on the server-communication
// thread, and the stop routine saves it after the other threads were told to stop.
// The database statements take the connection's own lock.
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
  // Adds the stored items to the set (the set is not emptied first).
  bool load();
  void clear() { items_.clear(); }
  // True when the item was not yet in the set.
  bool insert(const std::string& name, const std::string& data);
  // Replaces the stored items by the set. The set itself is kept whatever happens
  // to the table; a failed delete leaves the old rows beside the new ones.
  bool save() const;

  size_t size() const { return items_.size(); }
  const Items& items() const { return items_; }

 private:
  Items items_;
  DbConnection* db_ = nullptr;
};

}  // namespace qvp
