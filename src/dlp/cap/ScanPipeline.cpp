#include "src/dlp/cap/ScanPipeline.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "src/dlp/cap/DetectorCascades.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/FileProperties.h"
#include "src/dlp/cap/FilterChain.h"
#include "src/dlp/cap/FilterChainScanProvider.h"
#include "src/dlp/cap/IgnoredMimeTypes.h"
#include "src/dlp/cap/Ocr.h"
#include "src/dlp/cap/RegularExpressions.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/ThreatReporting.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/FileHash.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"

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
    if (const RegularExpressions* matcher = configuration.getRegExpMatcher()) {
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

struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

enum class FirstChunkResult { GO_ON, BLOCK, SKIP };

FirstChunkResult checkFirstChunk(const char* data, size_t length, ScanContext& context,
                                 const ScannerConfig& configuration) {
  if (!skipsFileProperties(context.operation)) {
    const FilePropertiesCheckOptions allChecks{1, 1, 1, 1};
    if (checkFileProperties(data, length, context, configuration, allChecks)) return FirstChunkResult::BLOCK;
  }
  if (context.stopRequested || context.whitelisted) return FirstChunkResult::SKIP;
  const IgnoredMimeTypes* ignored = configuration.getIgnoredMimes();
  if (ignored != nullptr && !ignored->shouldScanMimeType(context.mimeType)) return FirstChunkResult::SKIP;
  return FirstChunkResult::GO_ON;
}

}  // namespace

bool scanBuffer(const char* buffer, unsigned long length, const ScannerConfig& configuration, ScanContext& context) {
  if (length == 0) return false;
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

namespace {

// Whether the file's extension excludes it from scanning.
bool isExcludedByExtension(const ScanContext& context, const ScannerConfig& configuration) {
  const int operation = static_cast<int>(context.operation);
  QLOG_DEBUG("Scan file: '%s', op: %d, accessed by: '%s'", context.path.c_str(), operation,
             context.processName.c_str());
  DlpAppServicesInterface* services = configuration.services();
  if (services == nullptr || context.operation == FILE_OPERATION_CLIPBOARD ||
      !services->isIgnoredFileByExtension(context.path)) {
    return false;
  }
  QLOG_DEBUG("Extension of the file %s is excluded from scanning", context.path.c_str());
  return true;
}

// Scans the open file from its current position through the text-extraction
// chain; context.fileSize is set by the caller.
int scanOpenFile(FILE* file, ScanContext& context, const ScannerConfig& configuration) {
  FilterChain chain;
  FilterChainScanProvider provider(context, configuration);
  uint64_t byteLimit =
      context.operation == FILE_OPERATION_DISCOVERY_SCAN ? DISCOVERY_BYTE_LIMIT : DEFAULT_BYTE_LIMIT;
  std::vector<char> buffer(READ_SIZE);
  uint64_t offset = 0;
  for (;;) {
    const size_t n = std::fread(buffer.data(), 1, READ_SIZE, file);
    const bool last = n < READ_SIZE;
    if (last && std::ferror(file)) {
      QLOG_ERROR("Failed to read %s, err: %d", context.path.c_str(), errno);
      return 0;
    }

    if (offset == 0) {
      switch (checkFirstChunk(buffer.data(), n, context, configuration)) {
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
      const int ocr = handleOCR(context, configuration);
      if (ocr == 1 || ocr == 3) return 1;
      if (ocr == 2) return 0;
    }

    const int result = chain.processBytes(buffer.data(), n, context.mimeType, offset, provider, last);
    if (result == -1) return 0;
    if (result == 1) return 1;

    offset += n;
    if (offset >= byteLimit || context.stopRequested || last) return 0;
  }
}

}  // namespace

int scanFileByPath(ScanContext& context, const ScannerConfig& configuration) {
  if (isExcludedByExtension(context, configuration) || configuration.isFileWhitelisted(context)) return 0;

  std::unique_ptr<FILE, FileCloser> file(std::fopen(context.path.c_str(), "rb"));
  if (!file) {
    const int error = errno;
    context.lastErrno = error;
    QLOG_WARN("Failed to open: %s, err: %d", context.path.c_str(), error);
    DlpAppServicesInterface* services = configuration.services();
    if (services != nullptr) {
      const char* site =
          context.operation == FILE_OPERATION_DISCOVERY_SCAN ? "eDiscovery" : "Content Aware Protection";
      services->handleIoError(error, site, context.path.c_str());
    }
    return 0;
  }

  const int64_t size = qvp::file_util::getFileSize(context.path.c_str());
  if (size == -1) {
    QLOG_ERROR("Getting file size for %s failed", context.path.c_str());
  } else {
    context.fileSize = size;
  }
  return scanOpenFile(file.get(), context, configuration);
}

int scanFileByDescriptor(ScanContext& context, const ScannerConfig& configuration, int descriptor) {
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    context.lastErrno = errno;
    QLOG_WARN("Failed to examine: %s, err: %d", context.path.c_str(), context.lastErrno);
    return 0;
  }
  if (isExcludedByExtension(context, configuration)) return 0;
  // The white list compares the content's digest, and findings carry it: taken
  // from the descriptor, so that the path is never opened again.
  if (context.contentHash.empty()) {
    qvp::md5OfOpenFile(descriptor, static_cast<uint64_t>(status.st_size), context.contentHash);
  }
  if (configuration.isFileWhitelisted(context)) return 0;

  // A descriptor of its own for the stream, which closes it; read from the start.
  const int own = dup(descriptor);
  if (own < 0 || lseek(own, 0, SEEK_SET) < 0) {
    context.lastErrno = errno;
    QLOG_WARN("Failed to read: %s, err: %d", context.path.c_str(), context.lastErrno);
    if (own >= 0) close(own);
    return 0;
  }
  std::unique_ptr<FILE, FileCloser> file(fdopen(own, "rb"));
  if (!file) {
    context.lastErrno = errno;
    close(own);
    QLOG_WARN("Failed to read: %s, err: %d", context.path.c_str(), context.lastErrno);
    return 0;
  }
  context.fileSize = static_cast<int64_t>(status.st_size);
  return scanOpenFile(file.get(), context, configuration);
}

}  // namespace cf
