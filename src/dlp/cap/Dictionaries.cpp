#include "src/dlp/cap/Dictionaries.h"

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/util/Logger.h"

namespace cf {

const char HIPAA_DRUGS_FILE[] = "hipaa_drugs.txt";
const char HIPAA_DISEASES_FILE[] = "hipaa_diseases.txt";
const char HIPAA_COMPANIES_FILE[] = "hipaa_companies.txt";

bool downloadDictionaryFile(const char* /*path*/, const std::string& /*link*/, const qvp::OptionsStore* /*options*/,
                            bool /*retryThroughProxy*/) {
  return false;
}

bool loadDictionaryFile(ScannerConfig& /*config*/, const DictionaryFileInfo& /*info*/,
                        const std::shared_ptr<const ScannerPolicy>& /*policy*/) {
  return false;
}

void removeOldDictionaryFiles(const ScannerConfig& /*config*/) {}

void loadHipaaSettings(ScannerConfig& /*config*/, WordCategory /*category*/, const std::string& /*hash*/,
                       const std::string& /*link*/, const std::shared_ptr<const ScannerPolicy>& /*policy*/) {}

void onCapPolicyLoad(const ScannerConfig& /*config*/, DlpAppServicesInterface* /*services*/) {}

void setDictionaryClock(std::function<std::time_t()> /*clock*/) {}

}  // namespace cf
