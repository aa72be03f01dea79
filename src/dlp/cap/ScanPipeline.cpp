#include "src/dlp/cap/ScanPipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "src/dlp/cap/DetectorCascades.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileProperties.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/FilterChainScanProvider.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/ocr/Ocr.h"
#include "src/dlp/cap/detect/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace cf {

namespace {

constexpr size_t READ_SIZE = 256 * 1024;
constexpr uint64_t DEFAULT_BYTE_LIMIT = 40ull * 1024 * 1024;
constexpr uint64_t ZIP_BYTE_LIMIT = 256ull * 1024 * 1024;
constexpr uint64_t LARGE_DOCUMENT_BYTE_LIMIT = 2048ull * 1024 * 1024;
// A data-at-rest scan reads every file to its end.
constexpr uint64_t DISCOVERY_BYTE_LIMIT = 50ull * 1024 * 1024 * 1024 * 1024 * 1024;
// Shorter text cannot hold a match of any expression.
constexpr unsigned long MIN_REGEXP_LENGTH = 2;

using PolicyGetter = ConfigActionType (ScannerPolicy::*)() const;

// The word list (which stands for the dictionaries and file lists too) and the
// detectors that the keyword automaton carries: the keyword stage runs when any of
// them is active.
constexpr PolicyGetter KEYWORD_STAGE_GETTERS[] = {
    &ScannerPolicy::getUseWordList,       &ScannerPolicy::getScanIban,
    &ScannerPolicy::getScanEmail,         &ScannerPolicy::getScanPhone,
    &ScannerPolicy::getScanKoPhone,       &ScannerPolicy::getScanPassportKo,
    &ScannerPolicy::getScanDrivingLicenseKo, &ScannerPolicy::getScanJpPhone,
    &ScannerPolicy::getScanLocalPhone,    &ScannerPolicy::getScanDate,
    &ScannerPolicy::getScanAddress,       &ScannerPolicy::getScanChinaForeignId,
    &ScannerPolicy::getScanChinaSpecialId, &ScannerPolicy::getScanChinaPhone,
    &ScannerPolicy::getScanMacaoPhone,    &ScannerPolicy::getScanHKPhone,
    &ScannerPolicy::getScanTurkishPhone,  &ScannerPolicy::getScanGermanAreaCode,
    &ScannerPolicy::getScanSwiftCode,     &ScannerPolicy::getScanIndiaAddress,
    &ScannerPolicy::getScanColombiaAddress, &ScannerPolicy::getScanColombiaPhone,
    &ScannerPolicy::getScanPolandAddress, &ScannerPolicy::getScanJapanAddress,
    &ScannerPolicy::getScanUnitedKingdomAddress, &ScannerPolicy::getScanIrelandAddress,
    &ScannerPolicy::getScanGreeceId,
};

bool anyPolicyActive(const PolicySet& policies, PolicyGetter getter) {
  for (const auto& policy : policies) {
    if ((policy.get()->*getter)() != CONFIG_ACTION_IGNORE) return true;
  }
  return false;
}

bool keywordStageActive(const PolicySet& policies) {
  for (PolicyGetter getter : KEYWORD_STAGE_GETTERS) {
    if (anyPolicyActive(policies, getter)) return true;
  }
  return false;
}

// Report actions held back by threat reporting go out once per scan, all at once,
// each with the scan's total count.
void reportDeferredThreats(ScanContext& context) {
  if (!context.actionTaken || context.deferredReported || context.deferredThreats.empty() ||
      !threatReportsAreDeferred(context)) {
    return;
  }

  context.deferredReported = true;
  QLOG_DEBUG("Total number of threats found is: %ld", static_cast<long>(context.threatCount));
  if (context.callback == nullptr) return;
  const contextual::MatchInfo noMatchInfo;
  for (const auto& threat : context.deferredThreats) {
    context.callback(context, threat.type, threat.typeName.c_str(), threat.text.data(), threat.text.size(),
                     threat.ruleName.c_str(), ACTION_TYPE_REPORT, threat.policyName.c_str(), context.userData,
                     false, context.threatCount, NullThreatLocation, noMatchInfo);
  }
}

enum class StageResult { GO_ON, BLOCK, STOP };

StageResult runStages(const char* buffer, unsigned long length, const ScannerConfig& configuration,
                      ScanContext& context) {
  auto settle = [&](bool blocked) {
    if (blocked) return StageResult::BLOCK;
    return context.stopRequested ? StageResult::STOP : StageResult::GO_ON;
  };
  StageResult result = StageResult::GO_ON;
  context.numberSpans.clear();

  if (keywordStageActive(context.policies)) {
    result = settle(configuration.wordListSearch(buffer, length, context) == 1);
    if (result != StageResult::GO_ON) return result;
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
  result = settle(containsSsnOrCc(bytes, length, context));
  if (result != StageResult::GO_ON) return result;
  result = settle(tokenSearch(bytes, length, context));
  if (result != StageResult::GO_ON) return result;

  if (length >= MIN_REGEXP_LENGTH && anyPolicyActive(context.policies, &ScannerPolicy::getScanRegExp)) {
    if (const auto matcher = configuration.getRegExpMatcher(context)) {
      result = settle(matcher->regExpSearch(buffer, length, context));
    }
  }
  return result;
}

uint64_t byteLimitFor(const ScanContext& context) {
  if (context.operation == FILE_OPERATION_DISCOVERY_SCAN) return DISCOVERY_BYTE_LIMIT;
  if (context.mimeType == "application/pdf" || context.mimeType == "application/x-rar") {
    return LARGE_DOCUMENT_BYTE_LIMIT;
  }
  if (context.mimeType == "application/zip") return ZIP_BYTE_LIMIT;
  return DEFAULT_BYTE_LIMIT;
}

// Operations whose first chunk skips the file-property checks: their callers have
// decided about the file already, or the content is not a file.
bool skipsFileProperties(FileOperation operation) {
  switch (static_cast<int>(operation)) {
    case 6:
    case 8:
    case 9:
    case 12:
    case 13:
      return true;
    default:
      return false;
  }
}

enum class FirstChunkResult { GO_ON, BLOCK, SKIP };

FirstChunkResult checkFirstChunk(const char* data, size_t length, ScanContext& context,
                                 const ScannerConfig& configuration) {
  if (!skipsFileProperties(context.operation)) {
    const FilePropertiesCheckOptions allChecks{1, 1, 1, 1};
    if (checkFileProperties(data, length, context, configuration, allChecks)) return FirstChunkResult::BLOCK;
  }
  if (context.stopRequested || context.whitelisted) return FirstChunkResult::SKIP;
  const auto ignored = configuration.getIgnoredMimes(context);
  if (ignored != nullptr && !ignored->shouldScanMimeType(context.mimeType)) return FirstChunkResult::SKIP;
  return FirstChunkResult::GO_ON;
}

void logScanStart(const ScanContext& context) {
  QLOG_DEBUG("Scan file: '%s', op: %d, accessed by: '%s'", context.path.c_str(), static_cast<int>(context.operation),
             context.processName.c_str());
}

// Files left alone without reading them: excluded by their extension, or
// exempt by name and content (hashed from `descriptor` when it is open).
bool skippedUnread(ScanContext& context, const ScannerConfig& configuration, int descriptor) {
  DlpAppServicesInterface* services = configuration.services();
  if (services != nullptr && context.operation != FILE_OPERATION_CLIPBOARD &&
      services->isIgnoredFileByExtension(context.path)) {
    QLOG_DEBUG("Extension of the file %s is excluded from scanning", context.path.c_str());
    return true;
  }
  return configuration.isFileWhitelisted(context, descriptor);
}

// A file that cannot be opened or read is let through; the host hears of it.
void reportUnreadable(ScanContext& context, const ScannerConfig& configuration, int error) {
  context.lastErrno = error;
  DlpAppServicesInterface* services = configuration.services();
  if (services == nullptr) return;
  const char* site = context.operation == FILE_OPERATION_DISCOVERY_SCAN ? "eDiscovery" : "Content Aware Protection";
  services->handleIoError(error, site, context.path.c_str());
}

// Scans the regular file open as `descriptor` from its start, in READ_SIZE
// chunks through the extraction chain, up to the byte limit of its type and
// never past the size it had when the scan began: a file that grows meanwhile
// cannot make the scan endless.
int scanOpenFile(ScanContext& context, const ScannerConfig& configuration, int descriptor, bool& readLimitReached) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    const int error = errno;
    QLOG_WARN("Failed to examine: %s, err: %d", context.path.c_str(), error);
    reportUnreadable(context, configuration, error);
    return 0;
  }
  if (!S_ISREG(status.st_mode)) {
    QLOG_WARN("Refused to scan %s: it is a %s, not a regular file", context.path.c_str(),
              qvp::file_util::fileKindName(qvp::file_util::fileKindOf(status.st_mode)));
    reportUnreadable(context, configuration, EINVAL);
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(status.st_size);
  context.fileSize = status.st_size;

  FilterChain chain;
  FilterChainScanProvider provider(context, configuration);
  uint64_t byteLimit =
      context.operation == FILE_OPERATION_DISCOVERY_SCAN ? DISCOVERY_BYTE_LIMIT : DEFAULT_BYTE_LIMIT;
  // Not zeroed: only the bytes read are ever looked at, and clearing 256 KiB for
  // every file, however small, was a cost of its own in jobs over many files.
  const std::unique_ptr<char[]> buffer(new char[READ_SIZE]);
  uint64_t offset = 0;
  for (;;) {
    if (context.stopOrdered()) {
      QLOG_INFO("Scan of '%s' stopped after %llu bytes", context.path.c_str(), static_cast<unsigned long long>(offset));
      return 0;
    }
    const ssize_t count = qvp::file_util::readOpenFileAt(descriptor, buffer.get(), std::min<uint64_t>(READ_SIZE, size - offset), offset);
    if (count < 0) {
      // What follows goes unseen: logged once, as the scan's incomplete line.
      context.markIncomplete("the file could not be read, errno: " + std::to_string(errno));
      return 0;
    }
    const size_t n = static_cast<size_t>(count);
    const bool last = n < READ_SIZE;

    if (offset == 0) {
      switch (checkFirstChunk(buffer.get(), n, context, configuration)) {
        case FirstChunkResult::BLOCK:
          return 1;
        case FirstChunkResult::SKIP:
          return 0;
        case FirstChunkResult::GO_ON:
          break;
      }
      byteLimit = byteLimitFor(context);
      if (context.operation != FILE_OPERATION_CLIPBOARD && scanFileName(context.path, context, configuration) == 1) {
        return 1;
      }
      const int ocr = handleOCR(context, configuration, descriptor);
      if (ocr == 1 || ocr == 3) return 1;
      if (ocr == 2) return 0;
    }

    const int result = chain.processBytes(buffer.get(), n, context.mimeType, offset, provider, last);
    if (result == -1) return 0;
    if (result == 1) return 1;

    offset += n;
    if (context.stopRequested || last) return 0;
    if (offset >= byteLimit) {
      if (offset < size) {
        QLOG_WARN("Scanned only the first %llu of the %llu bytes of %s: the limit for its type",
                  static_cast<unsigned long long>(offset), static_cast<unsigned long long>(size),
                  context.path.c_str());
        readLimitReached = true;
      }
      return 0;
    }
  }
}

// scanOpenFile, and one ERROR line when content was left unread: the verdict
// stands, but whoever reads the log learns that it covers only part of the file.
// A file longer than the read limit of its type is marked incomplete as well
// (its WARN line said so already): what lies past the limit may hold what the
// policies look for, so no allow of such a scan is kept for the file.
int scanOpenFileAndTellIfIncomplete(ScanContext& context, const ScannerConfig& configuration, int descriptor) {
  const bool incompleteBefore = context.incomplete;
  bool readLimitReached = false;
  const int result = scanOpenFile(context, configuration, descriptor, readLimitReached);
  if (context.incomplete && !incompleteBefore) {
    QLOG_ERROR("Scan of '%s' incomplete: %s", context.path.c_str(), context.incompleteReason.c_str());
  }
  if (readLimitReached) context.markIncomplete("the read limit of its type was reached");
  return result;
}

}  // namespace

bool scanBuffer(const char* buffer, unsigned long length, const ScannerConfig& configuration, ScanContext& context) {
  if (length == 0) return false;
  configuration.holdLoadedPolicies(context);
  const StageResult result = runStages(buffer, length, configuration, context);
  // Held-back reports are never lost: they go out also when a block or a stop
  // ended the stages.
  reportDeferredThreats(context);
  return result == StageResult::BLOCK;
}

int scanFileName(const std::string& name, ScanContext& context, const ScannerConfig& configuration) {
  const size_t slash = name.rfind('/');
  std::string baseName = slash == std::string::npos ? name : name.substr(slash + 1);
  if (baseName.empty()) return 0;
  // "report.final.docx" is scanned as "report.final docx", so that a keyword next
  // to the extension is still a word of its own.
  const size_t dot = baseName.rfind('.');
  if (dot != std::string::npos) baseName[dot] = ' ';
  return scanBuffer(baseName.data(), baseName.size(), configuration, context) ? 1 : 0;
}

int scanFileByPath(ScanContext& context, const ScannerConfig& configuration) {
  logScanStart(context);
  configuration.holdLoadedPolicies(context);
  if (skippedUnread(context, configuration, -1)) return 0;
  // The path is someone else's naming: a FIFO, device, folder or final link in
  // its place is refused (with a WARN line) rather than opened.
  auto file = std::make_shared<const qvp::FileDescriptor>(qvp::file_util::openRegularFile(context.path));
  if (!file->valid()) {
    const int error = errno;
    if (error == ENOENT) QLOG_WARN("Failed to open: %s, err: %d", context.path.c_str(), error);
    reportUnreadable(context, configuration, error);
    return 0;
  }
  // Its findings' events read the file from here, after the scan too.
  context.contentFile = file;
  return scanOpenFileAndTellIfIncomplete(context, configuration, file->get());
}

int scanFileByDescriptor(ScanContext& context, const ScannerConfig& configuration, int descriptor) {
  logScanStart(context);
  configuration.holdLoadedPolicies(context);
  if (skippedUnread(context, configuration, descriptor)) return 0;
  // Its findings' events read the file from a descriptor of their own, which
  // the caller's closing leaves open.
  const int own = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (own >= 0) context.contentFile = std::make_shared<const qvp::FileDescriptor>(own);
  return scanOpenFileAndTellIfIncomplete(context, configuration, descriptor);
}

}  // namespace cf
