#include "src/dlp/cap/data_at_rest/ScanJobsDatabase.h"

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
