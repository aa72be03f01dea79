#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "src/dlp/cap/detect/WordList.h"

namespace qvp {
class OptionsStore;
}

namespace cf {

class DlpAppServicesInterface;
class ScannerConfig;
class ScannerPolicy;

// A custom dictionary that a policy names: its words are downloaded from `link`
// once per `hash`, which is also the stored file's name.
struct DictionaryFileInfo {
  std::string name;
  std::string hash;
  std::string link;
};

// The setting that holds the hash of the content policies, which the agent
// reports to the server; an empty one has the server send them again.
extern const char CONTENT_POLICY_HASH_OPTION[];

// The compliance word lists in the settings folder; the setting of the same name
// holds the hash of the stored copy.
extern const char HIPAA_DRUGS_FILE[];
extern const char HIPAA_DISEASES_FILE[];
extern const char HIPAA_COMPANIES_FILE[];

// Downloads `link` into `path`, encrypted with the key of `options`' settings;
// a second attempt goes through the settings' proxy when `retryThroughProxy` is
// set and `options` given. The file's mode gets "a+r". True when it is in place.
bool downloadDictionaryFile(const char* path, const std::string& link, const qvp::OptionsStore* options,
                            bool retryThroughProxy = true);

// Makes sure the dictionary's file is in the settings folder (downloading it
// when missing, through the host's settings and without proxy), marks it as used
// now and loads its words for `policy`. A hash that is not a single file name
// ("", ".", "..", or holding '/' or NUL), or a configuration without settings
// folder, skips the dictionary (false) before anything is read or fetched.
bool loadDictionaryFile(ScannerConfig& config, const DictionaryFileInfo& info,
                        const std::shared_ptr<const ScannerPolicy>& policy);

// Removes dictionary files not used for more than a day (86400 seconds).
void removeOldDictionaryFiles(const ScannerConfig& config);

// Fetches a compliance list again when its hash changed, then loads its words
// for `policy` (categories 2 to 4).
void loadHipaaSettings(ScannerConfig& config, WordCategory category, const std::string& hash,
                       const std::string& link, const std::shared_ptr<const ScannerPolicy>& policy);

// What follows every policy load: the host learns whether network shares are
// scanned, the discovery cache is made (and started when needed), and the first
// call of the process removes stale dictionary files.
void onCapPolicyLoad(const ScannerConfig& config, DlpAppServicesInterface* services);

// The clock that dictionary ages are measured against and that marks a file as
// used; null restores the system time. For tests.
void setDictionaryClock(std::function<std::time_t()> clock);

// Makes the next onCapPolicyLoad count as the first of the process again. For
// tests.
void resetFirstPolicyLoadForTesting();

}  // namespace cf
