#include "src/dlp/cap/FileProperties.h"

#include <memory>
#include <string>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/extract/FileMagic.h"
#include "src/dlp/cap/LocationRules.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace cf {

namespace {

// Host settings: 1 makes the black-listed, respectively white-listed, folders
// cover their sub-folders too.
constexpr char BLACKLIST_SUBFOLDERS[] = "blacklist.subfolders";
constexpr char WHITELIST_SUBFOLDERS[] = "whitelist.subfolders";

constexpr char BLACKLISTED_LOCATION_POLICY[] = "Blacklisted Location";

const qvp::OptionsStore* settingsOf(const ScannerConfig& configuration) {
  DlpAppServicesInterface* services = configuration.services();
  return services != nullptr ? services->getOptionsStore() : nullptr;
}

bool locationMatches(const ScannerConfig& configuration, const ScanContext& context, const std::string& path,
                     bool blacklisted, int subfoldersSetting) {
  const auto rules = configuration.getLocationRules(context);
  return rules != nullptr && rules->checkLocation(path, blacklisted, subfoldersSetting == 1);
}

// A folder rule belongs to no content policy, so the report goes out under a
// policy made for it that blocks and shows notifications as the policies do.
int reportBlacklistedLocation(ScanContext& context, const ScannerConfig& configuration) {
  auto policy = std::make_shared<ScannerPolicy>(BLACKLISTED_LOCATION_POLICY);
  policy->setHideNotifications(configuration.shouldHideNotifications(context));
  PolicyActionList policies;
  policies.emplace_back(std::move(policy), CONFIG_ACTION_BLOCK);
  return threatDetected(context, "file-location/threat", context.path.data(), context.path.size(), policies,
                        THREAT_FILE_LEVEL, NullThreatLocation, "blocked-file");
}

// Inside a PDF, Word or PowerPoint file the extracted text is plain text by
// nature; that says nothing about the document's type.
bool isTextOfDocument(const ScanContext& context) {
  const std::string& document = context.documentMimeType;
  return context.mimeType == "text/plain" &&
         (document == "application/pdf" || document == "application/msword" ||
          document == "application/vnd.ms-powerpoint");
}

bool hasFileTypePolicy(const ScanContext& context) {
  PolicyActionList detecting;
  active_policy_for_threat2(context.policies, detecting,
                            policy::SkipperByIgnoredProp(&ScannerPolicy::getDetectContent));
  return !detecting.empty();
}

}  // namespace

bool checkFileProperties(const char* data, unsigned long length, ScanContext& context,
                         const ScannerConfig& configuration, FilePropertiesCheckOptions options) {
  if (options.blacklistedNames != 0 && configuration.checkBlacklistedFilenames(context)) {
    return true;
  }

  const qvp::OptionsStore* settings = settingsOf(configuration);
  const int blacklistSubfolders = settings != nullptr ? settings->getOptionInt(BLACKLIST_SUBFOLDERS, 0) : 0;
  if (locationMatches(configuration, context, context.path, true, blacklistSubfolders)) {
    const bool blocked = reportBlacklistedLocation(context, configuration) != 0;
    // Discovery goes on so that the file's other findings are recorded too.
    if (!blocked || context.operation != FILE_OPERATION_DISCOVERY_SCAN) {
      return blocked;
    }
  }

  if (options.whitelistedLocation != 0) {
    const int whitelistSubfolders =
        settings != nullptr ? settings->getOptionInt(WHITELIST_SUBFOLDERS, 0) : blacklistSubfolders;
    if (locationMatches(configuration, context, context.path, false, whitelistSubfolders)) {
      context.whitelisted = true;
      return false;
    }
  }

  if (options.fileSize != 0 && configuration.checkFileSize(context)) {
    return true;
  }

  const std::string& detectedName = context.itemName.empty() ? context.path : context.itemName;
  FileMagic::instance().buffer(data, length, context.mimeType, detectedName.c_str(), configuration.textCategories(context));
  // The first real type inside an archive stands for the archive.
  if (context.documentMimeType.empty() || context.documentMimeType == "application/zip" ||
      context.documentMimeType == "application/x-rar") {
    context.documentMimeType = context.mimeType;
  }

  if (options.blockedFileType == 0) {
    return false;
  }
  if (isTextOfDocument(context)) {
    QLOG_DEBUG("Skipping mime type check for the 'text' content of the original file");
    return false;
  }
  return hasFileTypePolicy(context) && configuration.checkFileType(context);
}

}  // namespace cf
