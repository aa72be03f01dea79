#include "src/dlp/cap/discovery/PersistentScanCache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <vector>

#include "src/db/DbObjectInfo.h"
#include "src/db/DbStatement.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace scan_persist {

namespace {

std::mutex g_instanceLock;
PersistentScanCache* g_instance = nullptr;

const char DATABASE_NAME[] = "discovery.db";

// Times are UTC text "YYYY-MM-DD hh:mm:ss", so text order is time order.
const qvp::DbObjectInfo DISCOVERY_SCHEMA[] = {
    {"file_obj", "table",
     "CREATE TABLE file_obj (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "hash_key INTEGER NOT NULL,\n"
     "file_name TEXT NOT NULL,\n"
     "last_write_time TIMESTAMP NOT NULL,\n"
     "file_size INTEGER,\n"
     "device INTEGER NULL,\n"
     "file_attributes INTEGER DEFAULT 0,\n"
     "mime_type TEXT NOT NULL,\n"
     "scan_count INTEGER DEFAULT 0,\n"
     "scan_date TIMESTAMP DEFAULT NULL,\n"
     "content_hash TEXT DEFAULT NULL\n"
     ")"},
    {"idx_file_obj_hash_key", "index", "CREATE INDEX idx_file_obj_hash_key ON file_obj (hash_key)"},
    {"idx_file_obj_content_hash", "index", "CREATE INDEX idx_file_obj_content_hash ON file_obj (content_hash)"},
    {"file_obj_value", "table",
     "CREATE TABLE file_obj_value (\n"
     "id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
     "file_id INTEGER NOT NULL, /* references id in file_obj */\n"
     "attribute_id INTEGER NULL,\n"
     "attribute_name TEXT NULL,\n"
     "string_val TEXT\n"
     ")"},
    {"idx_file_obj_value_file_id", "index", "CREATE INDEX idx_file_obj_value_file_id ON file_obj_value (file_id)"},
    {nullptr, nullptr, nullptr},
};

// The columns of a record, in the order readFileRow takes them.
#define FILE_COLUMNS                                                                                     \
  "id, hash_key, file_name, last_write_time, file_size, device, file_attributes, mime_type, scan_count, " \
  "scan_date, content_hash"

const char SELECT_BY_PATH[] = "SELECT " FILE_COLUMNS " FROM file_obj WHERE hash_key=? AND file_name=?";
// Two rows at most: the first serves, a second only tells that there are several.
const char SELECT_BY_CONTENT_HASH[] = "SELECT " FILE_COLUMNS " FROM file_obj WHERE content_hash=? LIMIT 2";
const char SELECT_VALUES[] =
    "SELECT id, file_id, attribute_id, attribute_name, string_val FROM file_obj_value WHERE file_id=?";
const char SELECT_VALUES_TO_STORE[] =
    "SELECT id, attribute_id, attribute_name, string_val FROM file_obj_value WHERE file_id=?";
// The ten stored columns, bound by bindColumns in this order.
const char INSERT_FILE[] =
    "INSERT INTO file_obj (hash_key, file_name, last_write_time, file_size, device, file_attributes, mime_type, "
    "scan_count, scan_date, content_hash) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
const char UPDATE_FILE[] =
    "UPDATE file_obj SET hash_key=?, file_name=?, last_write_time=?, file_size=?, device=?, file_attributes=?, "
    "mime_type=?, scan_count=?, scan_date=?, content_hash=? WHERE id=?";
const char UPDATE_VALUE[] = "UPDATE file_obj_value SET string_val=? WHERE id=?";
const char DELETE_VALUE[] = "DELETE FROM file_obj_value WHERE id=?";
const char INSERT_VALUE[] = "INSERT INTO file_obj_value (file_id, attribute_id, string_val) VALUES (?, ?, ?)";
const char DELETE_STALE_FILES[] = "DELETE FROM file_obj WHERE scan_date < ?";
const char DELETE_ORPHANED_VALUES[] = "DELETE FROM file_obj_value where file_id NOT IN (SELECT id FROM file_obj);";

// A record not refreshed for this long is dropped by the clean-up after a pass.
constexpr long STALE_AFTER_SECONDS = 7L * 24 * 60 * 60;

std::string withTrailingSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

bool bindText(qvp::DbStatement& statement, int index, const std::string& text) {
  return statement.setText(index, text.data(), static_cast<int>(text.size()));
}

bool isValueRowProperty(int attribute) {
  return std::find(std::begin(VALUE_ROW_PROPERTIES), std::end(VALUE_ROW_PROPERTIES), attribute) !=
         std::end(VALUE_ROW_PROPERTIES);
}

// Reads a row of FILE_COLUMNS.
void readFileRow(const qvp::DbRowProxy& row, FileInfo& info) {
  info.setRowId(row.getInt64(0));
  info.setHashKey(row.getInt64(1));
  info.setFileName(row.getText(2));
  info.setLastWriteTime(row.getText(3));
  info.setFileSize(row.getInt64(4));
  info.setDevice(row.getInt(5));
  info.setAttributes(static_cast<uint32_t>(row.getInt64(6)));
  info.setMimeType(row.getText(7));
  info.setScanCount(row.getInt(8));
  info.setScanDate(row.getText(9));
  info.setContentHash(row.getText(10));
}

// Binds the ten stored columns of `info` as parameters 1 to 10.
void bindColumns(qvp::DbStatement& statement, const FileInfo& info) {
  const int64_t hashKey = info.hashKey() != 0 ? info.hashKey() : qvp::pathHashKey(info.fileName());
  statement.setInt64(1, hashKey);
  bindText(statement, 2, info.fileName());
  bindText(statement, 3, info.lastWriteTime());
  statement.setInt64(4, info.fileSize());
  statement.setInt(5, info.device());
  statement.setInt64(6, static_cast<int64_t>(info.attributes()));
  bindText(statement, 7, info.mimeType());
  statement.setInt(8, info.scanCount());
  bindText(statement, 9, info.scanDate());
  bindText(statement, 10, info.contentHash());
}

// The check of a database that another process holds locked is left to the
// next start: the check does not wait for the lock (the connection's own
// statements do).
const char CHECK_WITHOUT_WAITING[] = "PRAGMA busy_timeout=0;";

// Why the database at `path` cannot serve as it is, or empty when it can (or is
// not there yet, or another process holds it locked, logged): it cannot be
// read, or SQLite's quick check finds damage.
std::string damageOf(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) return std::string();
  // A file that does not start as every SQLite database does is none; SQLite
  // is not asked (it would log its own error).
  static const char HEADER[] = "SQLite format 3";
  std::string start;
  {
    FILE* file = fopen(path.c_str(), "rbe");
    if (file == nullptr) return "cannot be read";
    start.resize(sizeof HEADER);
    start.resize(fread(&start[0], 1, start.size(), file));
    fclose(file);
  }
  if (start != std::string(HEADER, sizeof HEADER)) return "not an SQLite database";
  static const qvp::DbObjectInfo NO_SCHEMA[] = {{nullptr, nullptr, nullptr}};
  qvp::DbConnection probe(path, NO_SCHEMA);
  if (!probe.isConnected()) return "cannot be opened";
  probe.executeUpdate(CHECK_WITHOUT_WAITING);
  qvp::DbStatement check = probe.createStatement("PRAGMA quick_check");
  const qvp::DbRowProxy row = check.uniqueResult();
  if (row.isInvalid()) {
    check.close();
    // Locked is "try later", never damage.
    if (probe.lastFailureWasLock()) {
      QLOG_WARN("%s is locked by another process: kept as it is, checked at the next start", path.c_str());
      return std::string();
    }
    return "cannot be read";
  }
  const std::string verdict = row.getText(0);
  // The check's first finding names the damage well enough for the log line.
  return verdict == "ok" ? std::string() : verdict.substr(0, verdict.find('\n'));
}

// Moves a damaged database aside as "<name>.corrupt-<UTC time>", readable by
// root alone, and removes the one moved aside before: the cache is a cache, and
// the last damaged file is kept only for whoever wants to look at it. The
// database is then created anew where it was.
void moveDamagedDatabaseAside(const std::string& folder, const std::string& name) {
  const std::string path = folder + name;
  const std::string damage = damageOf(path);
  if (damage.empty()) return;
  const time_t now = time(nullptr);
  struct tm utc;
  gmtime_r(&now, &utc);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  const std::string prefix = name + ".corrupt-";
  const std::string aside = prefix + stamp;
  if (DIR* listing = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(listing)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0 && aside != entry->d_name) {
        unlinkat(dirfd(listing), entry->d_name, 0);
      }
    }
    closedir(listing);
  }
  if (rename(path.c_str(), (folder + aside).c_str()) != 0) {
    const int error = errno;
    // Still in the way: removed, so that the cache works again.
    unlink(path.c_str());
    QLOG_ERROR("%s is damaged (%s) and could not be moved aside (%s): removed and created anew", path.c_str(),
               damage.c_str(), strerror(error));
  } else {
    chmod((folder + aside).c_str(), 0600);
    QLOG_ERROR("%s is damaged (%s): moved aside as %s and created anew", path.c_str(), damage.c_str(),
               aside.c_str());
  }
  // A journal of the damaged file must not be played into the new one.
  unlink((path + "-journal").c_str());
  unlink((path + "-wal").c_str());
  unlink((path + "-shm").c_str());
}

// The database file in `folder` (with its trailing '/'), checked first.
std::string checkedDatabasePath(const std::string& folder) {
  moveDamagedDatabaseAside(folder, DATABASE_NAME);
  return folder + DATABASE_NAME;
}

// The first record that `statement` finds, and how many it found.
std::unique_ptr<FileInfo> firstRecord(qvp::DbStatement& statement, int& count) {
  std::unique_ptr<FileInfo> info;
  count = 0;
  for (qvp::DbStatement::Iterator row = statement.iterate(); row != statement.end(); ++row) {
    if (count++ == 0) {
      info.reset(new FileInfo);
      readFileRow(*row, *info);
    }
  }
  statement.close();
  return info;
}

}  // namespace

PersistentScanCache::PersistentScanCache(const std::string& folder, ImageTextReaderFactory ocrReader)
    : databaseFolder_(withTrailingSlash(folder)),
      database_(checkedDatabasePath(databaseFolder_), DISCOVERY_SCHEMA),
      ocrReaderFactory_(ocrReader ? std::move(ocrReader) : ImageTextReaderFactory(static_cast<std::unique_ptr<ImageTextReader> (*)()>(&makeOcrEngineReader))) {}

PersistentScanCache::~PersistentScanCache() { stopAndWait(); }

PersistentScanCache* PersistentScanCache::instance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (!g_instance) {
    g_instance = new PersistentScanCache(qvp::platformPath("/private/etc/qvp/"));
    std::atexit(&PersistentScanCache::deleteAtExit);
  }
  return g_instance;
}

bool PersistentScanCache::exists() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  return g_instance != nullptr;
}

void PersistentScanCache::deleteInstanceForTesting() { deleteAtExit(); }

void PersistentScanCache::installInstanceForTesting(PersistentScanCache* cache) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_instance == nullptr) std::atexit(&PersistentScanCache::deleteAtExit);
  delete g_instance;
  g_instance = cache;
}

void PersistentScanCache::deleteAtExit() {
  PersistentScanCache* cache = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    cache = g_instance;
    g_instance = nullptr;
  }
  // Deleted outside the lock: its threads may still look for the instance.
  delete cache;
}

void PersistentScanCache::stopPersistentCacheService() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_instance) g_instance->stop();
}

void PersistentScanCache::stopAndWaitPersistentCacheService() {
  PersistentScanCache* cache = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    cache = g_instance;
  }
  // The instance lives until exit; its threads are waited for outside the lock.
  if (cache) cache->stopAndWait();
}

PersistentScanCache* PersistentScanCache::runningInstance() {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  return g_instance != nullptr && g_instance->isStarted() ? g_instance : nullptr;
}

void PersistentScanCache::releaseScanCache(qvp::ScanCache* cache) {
  std::lock_guard<std::mutex> guard(g_instanceLock);
  if (g_instance) g_instance->scanCache_.compare_exchange_strong(cache, nullptr);
}

// ---- Lookups

std::unique_ptr<IFileInfo> PersistentScanCache::getInfo(const std::string& path) const {
  qvp::DbStatement files = database_.createStatement(SELECT_BY_PATH);
  files.setInt64(1, qvp::pathHashKey(path));
  bindText(files, 2, path);
  int count = 0;
  std::unique_ptr<FileInfo> info = firstRecord(files, count);
  if (!info) return nullptr;
  if (count > 1) QLOG_ERROR("Database is inconsistent %d cached items found for file: %s", count, path.c_str());

  qvp::DbStatement values = database_.createStatement(SELECT_VALUES);
  values.setInt64(1, info->rowId());
  for (qvp::DbStatement::Iterator row = values.iterate(); row != values.end(); ++row) {
    const int attribute = (*row).getInt(2);
    if (isValueRowProperty(attribute)) {
      info->setProperty(static_cast<FileProperty>(attribute), (*row).getText(4));
    } else {
      QLOG_INFO("Unexpected file property: %d or '%s', value: '%s'", attribute, (*row).getText(3), (*row).getText(4));
    }
  }
  return info;
}

std::unique_ptr<FileInfo> PersistentScanCache::getBasicInfoByHash(const std::string& contentHash) const {
  qvp::DbStatement files = database_.createStatement(SELECT_BY_CONTENT_HASH);
  bindText(files, 1, contentHash);
  int count = 0;
  std::unique_ptr<FileInfo> info = firstRecord(files, count);
  // Copies of one file share their hash; however many there are, the lookup
  // steps through two rows.
  if (count > 1) QLOG_WARN("multiple cached items found for hash: %s, using first", contentHash.c_str());
  return info;
}

std::vector<PersistentScanCache::HashLookup> PersistentScanCache::getBasicInfoByHashes(
    const std::vector<std::string>& contentHashes) const {
  std::vector<HashLookup> found(contentHashes.size());
  if (contentHashes.empty()) return found;
  database_.beginTransaction();
  for (size_t i = 0; i < contentHashes.size(); ++i) {
    qvp::DbStatement files = database_.createStatement(SELECT_BY_CONTENT_HASH);
    bindText(files, 1, contentHashes[i]);
    found[i].info = firstRecord(files, found[i].count);
  }
  database_.commitTransaction();
  return found;
}

// ---- Writes

void PersistentScanCache::setInfo(const IFileInfo& info) {
  const FileInfo* record = dynamic_cast<const FileInfo*>(&info);
  if (record == nullptr) {
    QLOG_ERROR("PersistentScanCache::setInfo is implemented just for FileInfo !");
    return;
  }
  // One unit under the connection's lock: a reader polling for a file's text
  // (a scan waiting for OCR) never finds its row without the text row.
  database_.beginTransaction();
  int64_t rowId = record->rowId();
  if (rowId != 0) {
    updateRecord(*record);
  } else {
    rowId = addRecord(*record);
  }
  // Not stored when 0 (the database layer logged why): no row holds values.
  if (rowId != 0) storeValueRows(rowId, *record);
  database_.commitTransaction();
}

int64_t PersistentScanCache::addRecord(const FileInfo& info) {
  qvp::DbStatement insert = database_.createStatement(INSERT_FILE);
  bindColumns(insert, info);
  // Read while the statement still holds the connection's lock, before another
  // thread's insert can change it.
  return insert.execute() ? database_.lastInsertRowId() : 0;
}

bool PersistentScanCache::updateRecord(const FileInfo& info) {
  qvp::DbStatement update = database_.createStatement(UPDATE_FILE);
  bindColumns(update, info);
  update.setInt64(11, info.rowId());
  return update.execute();
}

void PersistentScanCache::storeValueRows(int64_t rowId, const FileInfo& info) {
  struct ValueRow {
    int64_t id;
    int attribute;
    std::string value;
  };
  std::vector<ValueRow> rows;
  qvp::DbStatement existing = database_.createStatement(SELECT_VALUES_TO_STORE);
  existing.setInt64(1, rowId);
  for (qvp::DbStatement::Iterator row = existing.iterate(); row != existing.end(); ++row) {
    rows.push_back(ValueRow{(*row).getInt64(0), (*row).getInt(1), (*row).getText(3)});
  }
  existing.close();

  std::vector<int> found;
  for (const ValueRow& row : rows) {
    found.push_back(row.attribute);
    const bool known = row.attribute >= FILE_PROPERTY_ROW_ID && row.attribute <= FILE_PROPERTY_INODE;
    const std::string value = known ? info.getProperty(static_cast<FileProperty>(row.attribute)) : std::string();
    if (value == row.value) continue;
    if (!value.empty()) {
      qvp::DbStatement update = database_.createStatement(UPDATE_VALUE);
      bindText(update, 1, value);
      update.setInt64(2, row.id);
      update.execute();
    } else {
      qvp::DbStatement remove = database_.createStatement(DELETE_VALUE);
      remove.setInt64(1, row.id);
      remove.execute();
    }
  }
  for (const FileProperty property : VALUE_ROW_PROPERTIES) {
    if (std::find(found.begin(), found.end(), property) != found.end()) continue;
    const std::string value = info.getProperty(property);
    if (value.empty()) continue;
    qvp::DbStatement insert = database_.createStatement(INSERT_VALUE);
    insert.setInt64(1, rowId);
    insert.setInt(2, property);
    bindText(insert, 3, value);
    insert.execute();
  }
}

// ---- Clean-up

bool PersistentScanCache::removeStaleRecords(const std::string& passStart) {
  qvp::DateTime limit(passStart.c_str());
  limit.addSeconds(-STALE_AFTER_SECONDS);
  std::string limitText;
  limit.toString(limitText, false, '-', ':');

  // A record never scanned has the empty scan date, which sorts before any date.
  qvp::DbStatement files = database_.createStatement(DELETE_STALE_FILES);
  bindText(files, 1, limitText);
  if (!files.execute()) {
    QLOG_ERROR("OCR: could not delete the files that don't exist anymore on PC from the database");
    return false;
  }
  files.close();
  database_.executeUpdate(DELETE_ORPHANED_VALUES);
  return true;
}

}  // namespace scan_persist
