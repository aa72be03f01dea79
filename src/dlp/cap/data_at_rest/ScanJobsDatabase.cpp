#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/db/DbConnection.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

// The stored definitions, comments included, are what the schema check compares
// at every open: a changed word here makes it drop and recreate the object.
const DbObjectInfo LOCAL_SCAN_JOBS_DB[] = {
    {"cap_file", "table",
     "CREATE TABLE cap_file (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "hash_key INTEGER NOT NULL,\n"
     "file_name TEXT NOT NULL,\n"
     "last_write_time TIMESTAMP NOT NULL,\n"
     "file_size INTEGER,\n"
     "device_number INTEGER,\n"
     "file_attributes INTEGER,\n"
     "owner TEXT DEFAULT NULL,\n"
     "content_hash TEXT DEFAULT NULL,\n"
     "scan_count INTEGER DEFAULT 0, /* how many times was this scanned */\n"
     "scan_job_id INTEGER NOT NULL, /* references id in scan_job\n"
     "last job which found this file */\n"
     "threat_count INTEGER DEFAULT 0, /* no. of threats found */\n"
     "scan_date TIMESTAMP DEFAULT NULL\n"
     ")"},
    {"idx_cap_file_hash_key", "index", "CREATE INDEX idx_cap_file_hash_key ON cap_file (hash_key)\n"},
    {"cap_threat", "table",
     "CREATE TABLE cap_threat (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "file_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "threat_name TEXT NOT NULL,\n"
     "matched_text TEXT NOT NULL,\n"
     "policy_name TEXT,\n"
     "scan_job_id INTEGER /* references id in scan_job */\n"
     ")"},
    {"scan_job", "table",
     "CREATE TABLE scan_job (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "date_received TIMESTAMP NOT NULL, /* in UTC */\n"
     "date_finished TIMESTAMP DEFAULT NULL, /* in UTC */\n"
     "status INTEGER, /* new, started-running, finished-discovery, paused,\n"
     "canceled-stopped, finished-done */\n"
     "policy_hash TEXT NOT NULL /* hash of the policy in effect when \n"
     "this job was created */\n"
     ")"},
    {"dr_action", "table",
     "CREATE TABLE dr_action (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "obj_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "action TEXT NOT NULL, /* action text */\n"
     "date_received TIMESTAMP NOT NULL, /* in UTC */\n"
     "origin INTEGER NOT NULL DEFAULT 0, /* server=0, user=1, internal=2 */\n"
     "completed INTEGER NOT NULL DEFAULT 0, /* 0 or 1 */\n"
     "obj_name TEXT, /* file name affected by this action */\n"
     "revert_interval INTEGER DEFAULT 0, /* revert the action after n minutes */\n"
     "start_at TIMESTAMP DEFAULT NULL, /* when to start this action, in UTC \n"
     "or null to start immediately */\n"
     "parameters TEXT DEFAULT NULL\n"
     ")"},
    {"file_actions", "table",
     "CREATE TABLE file_actions (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "obj_id INTEGER NOT NULL, /* references id in cap_file */\n"
     "action TEXT NOT NULL, /* action text */\n"
     "obj_name TEXT, /* file name affected by this action */\n"
     "header_hmac TEXT, /* file name affected by this action */\n"
     "parameters TEXT DEFAULT NULL \n"
     ")"},
    {"user_remediation_view", "view",
     "CREATE VIEW user_remediation_view AS\n"
     "  SELECT cf.id, cf.threat_count, cf.file_name,\n"
     "    ct.id AS tid, ct.threat_name, ct.matched_text,\n"
     "    ac.action, ac.completed\n"
     "  FROM cap_file cf\n"
     "  JOIN cap_threat ct ON cf.id = ct.file_id\n"
     "  LEFT OUTER JOIN dr_action ac ON ac.obj_id = cf.id AND\n"
     "    ac.id = (SELECT d.id\n"
     "      FROM dr_action d\n"
     "      WHERE d.obj_id = ac.obj_id\n"
     "      ORDER BY d.completed ASC, d.id DESC\n"
     "      LIMIT 1)\n"
     "  WHERE cf.threat_count > 0 AND\n"
     "    (ac.completed IS NULL OR ac.completed = 0)\n"
     "  ORDER BY 1 ASC"},
    {"user_remediation_history", "view",
     "CREATE VIEW user_remediation_history AS\n"
     "  SELECT cf.id, cf.threat_count, cf.file_name,\n"
     "    ct.id as tid, ct.threat_name, ct.matched_text,\n"
     "    ac.action, ac.completed\n"
     "  FROM cap_file cf\n"
     "  JOIN cap_threat ct ON cf.id = ct.file_id\n"
     "  JOIN dr_action ac ON ac.obj_id = cf.id AND\n"
     "    ac.id = (SELECT MAX(id)\n"
     "      FROM dr_action d\n"
     "      WHERE d.obj_id = ac.obj_id AND\n"
     "        d.completed = 1)\n"
     "  WHERE cf.threat_count > 0 AND\n"
     "    ac.completed = 1\n"
     "  ORDER BY 1 ASC"},
    {nullptr, nullptr, nullptr},
};

const char CREATE_HASH_KEY_INDEX[] = "CREATE INDEX idx_cap_file_hash_key ON cap_file (hash_key)";
const char DROP_HASH_KEY_INDEX[] = "DROP INDEX idx_cap_file_hash_key";

}  // namespace qvp

namespace qvp {

namespace {

// Checking a file must not change it: no object is created or repaired.
const DbObjectInfo NO_OBJECTS[] = {{nullptr, nullptr, nullptr}};
const char SQLITE_HEADER[] = "SQLite format 3";
const char* const JOURNAL_SUFFIXES[] = {"-journal", "-wal", "-shm"};

// Why the file at `path` is no usable database; empty when it is one, or
// when it does not exist or is empty (SQLite makes those anew).
std::string damageOf(const std::string& path) {
  struct stat status;
  const FileDescriptor file(file_util::openRegularFileQuietly(path.c_str(), &status, nullptr));
  if (!file.valid() || status.st_size == 0) return std::string();
  // A file without SQLite's header is no database: SQLite is not even asked.
  char header[sizeof SQLITE_HEADER] = {};
  if (file_util::readOpenFileAt(file.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
      memcmp(header, SQLITE_HEADER, sizeof header) != 0) {
    return "not a database";
  }
  DbConnection probe(path, NO_OBJECTS);
  if (!probe.isConnected()) return "cannot be opened";
  std::string result;
  {
    DbStatement check = probe.createStatement("PRAGMA quick_check");
    if (check.isNull()) return "quick check failed";
    for (auto row = check.iterate(); row != check.end(); ++row) {
      const char* line = (*row).getText(0);
      if (result.empty()) result = line != nullptr ? line : "";
    }
  }
  if (result == "ok") return std::string();
  return result.empty() ? "quick check failed" : result;
}

}  // namespace

bool setAsideDamagedJobsDatabase(const std::string& path) {
  const std::string damage = damageOf(path);
  if (damage.empty()) return false;
  const std::string aside = path + ".damaged";
  // Only root reads what the jobs found, in the database and in its copy.
  chmod(path.c_str(), 0600);
  if (rename(path.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    QLOG_ERROR("The jobs database %s is damaged (%s) and could not be moved aside: %d, %s", path.c_str(),
               damage.c_str(), error, strerror(error));
    return false;
  }
  for (const char* suffix : JOURNAL_SUFFIXES) unlink((path + suffix).c_str());
  QLOG_ERROR("The jobs database %s is damaged (%s): moved aside to %s and created anew; the server's next reply "
             "brings the jobs back",
             path.c_str(), damage.c_str(), aside.c_str());
  return true;
}

}  // namespace qvp
