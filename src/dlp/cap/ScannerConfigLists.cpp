// The list loaders of the scanner configuration: how each list of a policy is
// filed into the shared structures.

#include <tinyxml.h>

#include <boost/thread/locks.hpp>
#include <fstream>
#include <string>

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/DefaultQvpEncryptedStream.h"
#include "src/util/FileHash.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

using ExclusiveLock = boost::unique_lock<boost::shared_mutex>;

bool isComplianceList(WordCategory category) {
  return category == WORD_CATEGORY_HIPAA_DRUGS || category == WORD_CATEGORY_HIPAA_DISEASES ||
         category == WORD_CATEGORY_HIPAA_COMPANIES;
}

std::string baseName(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

}  // namespace

bool ScannerConfig::loadWordListStream(std::istream& in, const std::shared_ptr<const ScannerPolicy>& policy,
                                       WordCategory category, const std::string& dictionaryName) {
  ExclusiveLock lock(wordListLock_);
  const int added = wordList_.load(in, policy, category, dictionaryName);
  QLOG_DEBUG("Loaded %d words from the word list.", added);
  return added > 0;
}

bool ScannerConfig::loadDictionaryItems(const char* path, WordCategory category,
                                        std::shared_ptr<const ScannerPolicy> policy,
                                        const std::string& dictionaryName) {
  std::ifstream file(path, std::ios::binary);
  std::string md5;
  qvp::md5OfFile(path, md5, true, 0);
  if (!file.is_open()) QLOG_ERROR("Could not open file %s for reading", path);
  if (isComplianceList(category) || md5 == baseName(path)) {
    return loadWordListStream(file, policy, category, dictionaryName);
  }
  // Downloaded dictionaries are stored encrypted with the key of the settings.
  qvp::DefaultQvpEncryptedStream::Key key = qvp::DefaultQvpEncryptedStream::builtInKey();
  qvp::OptionsStore* options = services_ != nullptr ? services_->getOptionsStore() : nullptr;
  if (options != nullptr && !qvp::DefaultQvpEncryptedStream::keyFromSettings(*options, key)) return false;
  qvp::DefaultQvpEncryptedStream decrypted(file, key);
  return loadWordListStream(decrypted, policy, category, dictionaryName);
}

bool ScannerConfig::loadWordList(TiXmlElement* /*list*/, const std::shared_ptr<const ScannerPolicy>& /*policy*/,
                                 const std::string& /*dictionaryName*/) {
  return false;
}

bool ScannerConfig::loadDictionaryList(TiXmlElement* /*list*/, std::map<std::string, TiXmlElement*>& /*dictionaries*/,
                                       const std::shared_ptr<const ScannerPolicy>& /*policy*/,
                                       std::vector<std::string>& /*names*/) {
  return false;
}

bool ScannerConfig::loadFilesList(TiXmlElement* /*list*/, const std::shared_ptr<const ScannerPolicy>& /*policy*/) {
  return false;
}

bool ScannerConfig::loadUsers(TiXmlElement* /*list*/, std::vector<std::string>& /*users*/) { return false; }

TransferChannels ScannerConfig::loadAppList(TiXmlElement* /*list*/,
                                            const std::shared_ptr<const ScannerPolicy>& /*policy*/,
                                            bool /*withChannels*/) {
  return 0;
}

bool ScannerConfig::loadRegularExpressions(TiXmlElement* /*list*/,
                                           const std::shared_ptr<const ScannerPolicy>& /*policy*/) {
  return false;
}

void ScannerConfig::addRegexList(std::vector<std::pair<std::string, std::string>>& /*expressions*/,
                                 const std::shared_ptr<const ScannerPolicy>& /*policy*/) {}

bool ScannerConfig::loadWhitelistedCapFiles(TiXmlElement* /*list*/) { return false; }

void ScannerConfig::loadContentTypeSettings(const std::map<std::string, ConfigActionType>& /*types*/,
                                            const std::shared_ptr<const ScannerPolicy>& /*policy*/) {}

}  // namespace cf
