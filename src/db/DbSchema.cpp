#include "src/db/DbSchema.h"

#include <sqlite3.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "src/db/DbConnection.h"
#include "src/util/Logger.h"

namespace qvp {

// These texts are what existing databases hold. Any change of a word in them
// makes every installed agent drop that table, with its rows, at its next start.
const DbObjectInfo DbSchema::dbSchema_[] = {
    {"device_rights", "table",
     "CREATE TABLE device_rights (\n"
     "device_type INTEGER  NULL,\n"
     "vendor_id INTEGER  NULL,\n"
     "product_id INTEGER  NULL,\n"
     "serial_number TEXT  NULL,\n"
     "access_right INTEGER  NULL,\n"
     "use_whitelist INTEGER NULL,\n"
     "file_types TEXT NULL,\n"
     "ft_rule INTEGER,\n"
     "user_sid TEXT NULL,\n"
     "is_device_class INTEGER,\n"
     "kind TEXT DEFAULT 0,\n"
     "policy_id INTEGER NULL,\n"
     "PRIMARY KEY (device_type, vendor_id, product_id, serial_number, user_sid, is_device_class, kind, policy_id)\n"
     ");"},
    {"devices", "table",
     "CREATE TABLE devices (\n"
     "device_type INTEGER  NOT NULL,\n"
     "vendor_id INTEGER  NOT NULL,\n"
     "product_id INTEGER  NOT NULL,\n"
     "serial_number TEXT  NOT NULL,\n"
     "access_right INTEGER DEFAULT '0' NOT NULL,\n"
     "connected INTEGER DEFAULT '0' NOT NULL,\n"
     "vendor_name TEXT  NULL,\n"
     "product_name TEXT  NULL,\n"
     "description TEXT  NULL,\n"
     "device_size INTEGER DEFAULT '0' NULL,\n"
     "user_description TEXT  NULL,\n"
     "device_class TEXT  NULL,\n"
     "device_data TEXT  NULL,\n"
     "last_connect_time TIMESTAMP NULL,\n"
     "PRIMARY KEY (device_type,vendor_id,product_id,serial_number)\n"
     ");"},
    {"events_log", "table",
     "CREATE TABLE events_log (\n"
     "event_id INTEGER  NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "event_type INTEGER  NOT NULL,\n"
     "event_time TIMESTAMP  NOT NULL,\n"
     "event_state INTEGER DEFAULT '0' NOT NULL,\n"
     "device_type INTEGER NULL,\n"
     "vendor_id INTEGER  NULL,\n"
     "product_id INTEGER  NULL,\n"
     "serial_number TEXT  NULL,\n"
     "device_right INTEGER  NULL,\n"
     "vendor_name TEXT  NULL,\n"
     "product_name TEXT  NULL,\n"
     "computer_name TEXT  NULL,\n"
     "user_name TEXT  NULL,\n"
     "file_name TEXT  NULL,\n"
     "file_size INTEGER  NULL,\n"
     "file_type TEXT  NULL,\n"
     "device_size INTEGER  NULL,\n"
     "event_data TEXT  NULL,\n"
     "field_size INTEGER  NOT NULL, \n"
     "hide_notif INTEGER DEFAULT '0' NOT NULL, \n"
     "file_hash TEXT  NULL\n"
     ");"},
    {"shadowing_events", "table",
     "CREATE TABLE shadowing_events (\n"
     "event_id INTEGER  NOT NULL PRIMARY KEY,\n"
     "event_type INTEGER  NOT NULL,\n"
     "event_time TIMESTAMP  NOT NULL,\n"
     "event_state INTEGER DEFAULT '0' NOT NULL,\n"
     "device_type INTEGER NULL,\n"
     "vendor_id INTEGER  NULL,\n"
     "product_id INTEGER  NULL,\n"
     "serial_number TEXT  NULL,\n"
     "device_right INTEGER  NULL,\n"
     "vendor_name TEXT  NULL,\n"
     "product_name TEXT  NULL,\n"
     "computer_name TEXT  NULL,\n"
     "user_name TEXT  NULL,\n"
     "file_name TEXT  NULL,\n"
     "file_size INTEGER  NULL,\n"
     "file_type TEXT  NULL,\n"
     "device_size INTEGER  NULL,\n"
     "event_data TEXT  NULL,\n"
     "field_size INTEGER  NOT NULL\n"
     ");"},
    {"file_rights", "table",
     "CREATE TABLE file_rights (\n"
     "item_type INTEGER DEFAULT '1' NOT NULL,\n"
     "item_name TEXT  NOT NULL,\n"
     "item_data TEXT  NULL,\n"
     "access_right INTEGER DEFAULT '1' NOT NULL\n"
     ");"},
    {"offline_passwords", "table",
     "CREATE TABLE offline_passwords (\n"
     "password TEXT  NOT NULL PRIMARY KEY,\n"
     "time_created INTEGER  NOT NULL,\n"
     "device_info TEXT  NULL,\n"
     "is_global INTEGER DEFAULT '0'\n"
     ");"},
    {"settings", "table",
     "CREATE TABLE settings (\n"
     "key TEXT NOT NULL PRIMARY KEY,\n"
     "val TEXT NOT NULL,\n"
     "type TEXT NULL\n"
     ");"},
    {"event_sequence", "table",
     "CREATE TABLE event_sequence (\n"
     "seq_name TEXT NOT NULL PRIMARY KEY,\n"
     "seq_val INTEGER NOT NULL\n"
     ");"},
    {"cf_settings", "table",
     "create table cf_settings (\n"
     "name TEXT NOT NULL,\n"
     "setting_type TEXT default 'scalar' NOT NULL,\n"
     "scalar_value INTEGER DEFAULT 0 NOT NULL,\n"
     "localization TEXT DEFAULT '' NOT NULL,\n"
     "load_from INTEGER,\n"
     "PRIMARY KEY(name, localization)\n"
     ");"},
    {"cf_list", "table",
     "create table cf_list (\n"
     "list_id INTEGER NOT NULL,\n"
     "item_val TEXT NOT NULL,\n"
     "PRIMARY KEY(list_id, item_val)\n"
     ");"},
    {nullptr, nullptr, nullptr},
};

namespace {

bool isWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Moves `text` to its next word character; false at the end.
bool skipToWordCharacter(const char*& text) {
  while (*text != '\0' && !isWordCharacter(*text)) ++text;
  return *text != '\0';
}

bool isDecimalNumber(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool DbSchema::compareQueries(const char* first, const char* second) {
  if (first == nullptr) first = "";
  if (second == nullptr) second = "";
  for (;;) {
    const bool firstHasMore = skipToWordCharacter(first);
    const bool secondHasMore = skipToWordCharacter(second);
    if (!firstHasMore || !secondHasMore) return firstHasMore == secondHasMore;
    if (std::tolower(static_cast<unsigned char>(*first)) != std::tolower(static_cast<unsigned char>(*second))) {
      return false;
    }
    ++first;
    ++second;
  }
}

bool DbSchema::objectExists(DbConnection& connection, const char* name, const char* expectedSql, bool& mismatch) {
  mismatch = false;
  DbStatement statement = connection.createStatement("select m.sql from sqlite_master m where m.name=?;");
  if (statement.isNull()) return false;
  statement.setText(1, name);
  const DbRowProxy row = statement.uniqueResult();
  if (row.isInvalid()) return false;
  mismatch = !compareQueries(row.getText(0), expectedSql);
  return true;
}

bool DbSchema::initializeSchema(DbConnection& connection, const DbObjectInfo* objects,
                                std::set<std::string>* created) {
  const bool isMainSchema = objects == nullptr || objects == dbSchema_;
  if (objects == nullptr) objects = dbSchema_;

  int failures = 0;
  for (const DbObjectInfo* object = objects; object->name != nullptr; ++object) {
    bool mismatch = false;
    if (objectExists(connection, object->name, object->createSql, mismatch)) {
      if (!mismatch) continue;
      QLOG_WARN("Table: %s does not match", object->name);
      // Names and kinds come from the fixed object lists, never from outside.
      const std::string drop = std::string("DROP ") + object->type + " " + object->name;
      if (!connection.executeUpdate(drop.c_str())) ++failures;
    }
    if (connection.executeUpdate(object->createSql)) {
      QLOG_INFO("Created table: %s", object->name);
      if (created != nullptr) created->insert(object->name);
    } else {
      QLOG_ERROR("Failed to create table: %s", object->name);
      ++failures;
    }
  }

  if (isMainSchema) {
    std::string id;
    assureInstallInstanceId(connection, id);
  }
  return failures == 0;
}

bool DbSchema::assureInstallInstanceId(DbConnection& connection, std::string& id) {
  id.clear();
  {
    DbStatement statement = connection.createStatement("select val, type from settings where key='instanceId'");
    for (DbStatement::Iterator row = statement.iterate(); row != statement.end(); ++row) id = (*row).getText(0);
    statement.close();
  }
  if (isDecimalNumber(id)) return true;

  uint64_t random = 0;
  sqlite3_randomness(sizeof(random), &random);
  char text[32];
  snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(random));
  id = text;

  DbStatement statement = connection.createStatement("insert or replace into settings (key,val,type) values (?,?,?);");
  statement.setText(1, "instanceId");
  statement.setText(2, id.c_str(), static_cast<int>(id.size()));
  statement.setText(3, "", 0);
  const bool stored = statement.execute();
  statement.close();
  QLOG_INFO("DB instance ID initialized to: %s", id.c_str());
  return stored;
}

}  // namespace qvp
