#include "src/dlp/cap/Dictionaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileDownloader.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/DateTime.h"
#include "src/dlp/cap/data_at_rest/DirIterator.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace cf {

const char HIPAA_DRUGS_FILE[] = "hipaa_drugs.txt";
const char HIPAA_DISEASES_FILE[] = "hipaa_diseases.txt";
const char HIPAA_COMPANIES_FILE[] = "hipaa_companies.txt";
const char CONTENT_POLICY_HASH_OPTION[] = "cf_hash";

namespace {

const char DICTIONARIES_FOLDER[] = "dictionaries";
// Only the agent, as root, reads the word lists and dictionaries: they stay as
// downloaded (0600).
const mode_t DICTIONARY_FOLDER_MODE = 0700;
const long DOWNLOAD_TIMEOUT_SECONDS = 30;
// The compliance lists retry briefly so that a policy load is not held up twice as long.
const long HIPAA_RETRY_TIMEOUT_SECONDS = 1;
// A dictionary file not used for longer than this is removed.
const long MAX_UNUSED_SECONDS = 86400;

std::mutex g_clockLock;
std::function<std::time_t()> g_clock;
std::atomic<bool> g_policyLoadedBefore{false};

std::time_t now() {
  std::lock_guard<std::mutex> guard(g_clockLock);
  return g_clock ? g_clock() : std::time(nullptr);
}

// The hash becomes the file's name: anything but one plain path component would
// reach outside the dictionaries folder or name the folder itself.
bool isFileNameHash(const std::string& hash) {
  return !hash.empty() && hash != "." && hash != ".." && hash.find('/') == std::string::npos &&
         hash.find('\0') == std::string::npos;
}

qvp::OptionsStore* hostOptions(const ScannerConfig& config) {
  return config.services() != nullptr ? config.services()->getOptionsStore() : nullptr;
}

const char* hipaaFileName(WordCategory category) {
  switch (category) {
    case WORD_CATEGORY_HIPAA_DRUGS:
      return HIPAA_DRUGS_FILE;
    case WORD_CATEGORY_HIPAA_DISEASES:
      return HIPAA_DISEASES_FILE;
    case WORD_CATEGORY_HIPAA_COMPANIES:
      return HIPAA_COMPANIES_FILE;
    default:
      return nullptr;
  }
}

}  // namespace

bool downloadDictionaryFile(const char* path, const std::string& link, const qvp::OptionsStore* options,
                            bool retryThroughProxy) {
  const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
  if (slash == nullptr) {
    QLOG_DEBUG("Invalid destination ('%s'), returning", path != nullptr ? path : "");
    return false;
  }
  const std::string folder(path, slash + 1);
  if (access(folder.c_str(), F_OK) != 0 && mkdir(folder.c_str(), DICTIONARY_FOLDER_MODE) != 0) {
    QLOG_ERROR("Failed to create folder: %s", folder.c_str());
    return false;
  }
  if (!downloadFileTo(link, path, options, DOWNLOAD_TIMEOUT_SECONDS, false, true) &&
      !downloadFileTo(link, path, options, DOWNLOAD_TIMEOUT_SECONDS, retryThroughProxy && options != nullptr,
                      true)) {
    return false;
  }
  QLOG_DEBUG("Dictionary file was downloaded successfully");
  return true;
}

bool loadDictionaryFile(ScannerConfig& config, const DictionaryFileInfo& info,
                        const std::shared_ptr<const ScannerPolicy>& policy) {
  if (!isFileNameHash(info.hash)) {
    QLOG_ERROR("Dictionary '%s' has an invalid hash '%s', skip adding it", info.name.c_str(), info.hash.c_str());
    return false;
  }
  std::string path;
  config.getSettingsDir(path);
  if (path.empty()) {
    // A path relative to the working folder would be no better than none.
    QLOG_ERROR("No settings folder for dictionary '%s', skip adding it", info.name.c_str());
    return false;
  }
  path += DICTIONARIES_FOLDER;
  path += "/";
  path += info.hash;

  if (access(path.c_str(), F_OK) != 0) {
    if (info.link.empty()) {
      QLOG_INFO("Dictionary file link is missing, skip adding it");
      return false;
    }
    QLOG_DEBUG("New dictionary %s, download link is %s", info.name.c_str(), info.link.c_str());
    QLOG_DEBUG("Trying to download dictionary to location: %s", path.c_str());
    // The host's settings hold the key the file is encrypted with; the dictionary
    // is fetched without proxy both times.
    if (!downloadDictionaryFile(path.c_str(), info.link, hostOptions(config), false)) return false;
  }
  // The modification time records the last use; removeOldDictionaryFiles ages by it.
  qvp::file_util::updateFileTime(path.c_str(), now());
  return config.loadDictionaryItems(path.c_str(), WORD_CATEGORY_DICTIONARY, policy, info.name);
}

void removeOldDictionaryFiles(const ScannerConfig& config) {
  std::string folder;
  config.getSettingsDir(folder);
  if (folder.empty()) return;
  folder += DICTIONARIES_FOLDER;
  if (access(folder.c_str(), R_OK) != 0) return;

  const std::time_t current = now();
  for (qvp::DirIterator walk(folder.c_str(), nullptr, nullptr, true); walk.hasNext();) {
    const qvp::DbFile* file = walk.next();
    const std::time_t modified = qvp::DateTime(file->lastWriteTime().c_str()).getTimeVal().tv_sec;
    if (current - modified <= MAX_UNUSED_SECONDS) continue;
    QLOG_DEBUG("Found old dictionary file: %s. Trying to remove it...", file->fileName().c_str());
    if (unlink(file->fileName().c_str()) != 0) {
      const int error = errno;
      QLOG_ERROR("Failed to delete file: %s, errno is: %d, %s", file->fileName().c_str(), error, strerror(error));
    }
  }
}

void loadHipaaSettings(ScannerConfig& config, WordCategory category, const std::string& hash,
                       const std::string& link, const std::shared_ptr<const ScannerPolicy>& policy) {
  const char* const fileName = hipaaFileName(category);
  if (fileName == nullptr) return;

  qvp::OptionsStore* options = hostOptions(config);
  bool changed = false;
  if (hash.empty()) {
    QLOG_INFO("Hash of the file is missing");
  } else if (options != nullptr) {
    // Stored (and saved) before the download; cleared again below when it fails.
    changed = options->checkOptionChanged(fileName, hash);
    if (changed) {
      QLOG_DEBUG("Hipaa file: '%s' hash is changed", fileName);
      if (!link.empty()) {
        QLOG_DEBUG("Hipaa '%s' download link is %s", fileName, link.c_str());
      } else {
        QLOG_INFO("Hipaa file download link is missing");
      }
    }
  }

  std::string path;
  config.getSettingsDir(path);
  if (path.empty()) {
    // Without host services there is no settings folder to read the list from.
    QLOG_DEBUG("No settings folder, compliance list '%s' not loaded", fileName);
    return;
  }
  path += fileName;

  if (changed) {
    if (!downloadFileTo(link, path, nullptr, DOWNLOAD_TIMEOUT_SECONDS, false, false) &&
        !downloadFileTo(link, path, nullptr, HIPAA_RETRY_TIMEOUT_SECONDS, false, false)) {
      // The next policy load finds the hash changed again and retries.
      options->checkOptionChanged(fileName, "");
      options->checkOptionChanged(CONTENT_POLICY_HASH_OPTION, "");
    }
  }

  std::string dictionaryName = fileName;
  if (dictionaryName.size() >= 5) dictionaryName.resize(dictionaryName.size() - 4);
  config.loadDictionaryItems(path.c_str(), category, policy, dictionaryName);
}

void onCapPolicyLoad(const ScannerConfig& config, DlpAppServicesInterface* services) {
  if (services != nullptr) services->setScanNetworkSharesRequired(config.shouldScanNetworkShares());
  if (!config.empty()) {
    scan_persist::PersistentScanCache* cache = scan_persist::PersistentScanCache::instance();
    if (config.isOcrEnabled() || config.shouldScanNetworkTrafic()) cache->start();
  }
  // The load before this call has touched every dictionary in use, so only
  // stale files go.
  if (!g_policyLoadedBefore.exchange(true)) removeOldDictionaryFiles(config);
}

void setDictionaryClock(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> guard(g_clockLock);
  g_clock = std::move(clock);
}

void resetFirstPolicyLoadForTesting() { g_policyLoadedBefore = false; }

}  // namespace cf
