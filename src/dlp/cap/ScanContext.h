#pragma once

#include <llvm/ADT/SmallVector.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/dlp/cap/ActionType.h"
#include "src/dlp/cap/FileOperation.h"
#include "src/dlp/cap/ProcessInfo.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatType.h"

namespace contextual {
struct MatchInfo;
}

namespace qvp {
class FileDescriptor;
}

namespace cf {

class DlpAppServicesInterface;
class ScanFindingLines;
struct LoadedPolicies;
class RizEzeEmailTransferInfo;
class ScannerConfig;
class ScanContext;

// Receives every threat the scan reports. `text` holds `length` matched bytes and
// is not NUL-terminated; `count` is 0 except in the deferred report, where it is
// the scan's threat count. The engine ignores the result.
using ThreatCallback = bool (*)(ScanContext& context, ThreatType type, const char* typeName, const char* text,
                                unsigned long length, const char* ruleName, ActionType action,
                                const char* policyName, void* userData, bool hideNotifications,
                                unsigned long long count, const ThreatLocation& location,
                                const contextual::MatchInfo& matchInfo);

// The state of one scan of one object: what is scanned, which policies apply,
// whom to tell, and what has been found so far. A front-end builds one per object
// on its own thread and reads the verdict and flags afterwards; it is never
// shared between threads. It shares the policies and owns everything else but
// the configuration, the host services, the e-mail envelope and the user data.
// A copy takes every field, counts and lists included, so that the same file can
// be scanned again later as a continuation of this scan.
class ScanContext {
 public:
  // One collected threat.
  struct FoundFileThreatInfo {
    ThreatType type;
    std::string typeName;
    // Exactly the matched bytes.
    std::string text;
    std::string ruleName;
    // The item name at the time, with " (Metadata)" for metadata findings.
    std::string itemName;
    std::string policyName;
  };

  using PolicyKey = std::shared_ptr<const ScannerPolicy>;

  // `config`, `callback`, `services`, `destination` and `emailInfo` may be null.
  // With host services the scan stops at a report action when the setting
  // "stop_when_threshold_reached" is 1.
  ScanContext(const std::string& path, const PolicySet& policies, const ScannerConfig* config,
              FileOperation operation, ThreatCallback callback, void* userData, DlpAppServicesInterface* services,
              const ProcessInfo& process, const char* destination, RizEzeEmailTransferInfo* emailInfo);

  // The path of the scanned file, or a label for content that is not a file.
  std::string path;
  FileOperation operation;
  // errno of a failed open.
  int lastErrno = 0;
  std::string processName;
  // The archive member or embedded item being scanned.
  std::string itemName;
  // Where the content goes; shown after " -> " in events.
  std::string destination;
  // Sender and recipients of an e-mail transfer, ';'-separated, sender first.
  std::string recipients;
  std::string mimeType;
  std::string documentMimeType;
  PolicySet policies;
  const ScannerConfig* config;
  // What the configuration had loaded when the context was made (the load the
  // policies were handed out from): the scan reads its keywords, expressions
  // and lists from it alone, and keeps it alive, so a reload meanwhile changes
  // nothing for this scan. Null for a context made without a configuration.
  std::shared_ptr<const LoadedPolicies> loaded;
  // Threats per policy and type, for policies without a global threshold.
  std::map<PolicyKey, std::map<ThreatType, std::uint32_t>> typeCounts;
  // Threats per policy, for policies with a global threshold.
  std::map<PolicyKey, std::uint32_t> policyCounts;
  // Threats collected per policy until its threshold is reached.
  std::map<PolicyKey, std::vector<FoundFileThreatInfo>> foundThreats;
  // Steps whenever a finding changes what a policy has collected (its list in
  // foundThreats, or deferredThreats): what a ListAccounting remembers holds
  // until then.
  std::uint64_t collectedVersion = 0;
  std::int64_t fileSize = 0;
  // A block or report action was issued.
  bool actionTaken = false;
  // The transfer is let through: the recipients or the location are white-listed.
  bool whitelisted = false;
  // A report action ends the scan.
  bool stopWhenThresholdReached = false;
  // The scan is to end now.
  bool stopRequested = false;
  // Set from another thread when whoever runs the scan is told to stop (a
  // data-at-rest job being stopped); the engine checks it between chunks, so a
  // large file does not hold up the stop. Null: nobody can stop the scan.
  const std::atomic<bool>* stopOrder = nullptr;
  bool stopOrdered() const { return stopOrder != nullptr && stopOrder->load(std::memory_order_relaxed); }
  // The text being scanned is document metadata.
  bool inMetadata = false;
  // How many bytes at the start of the text being scanned are the end of the
  // item's previous chunk, searched again so that a finding cut by the chunk edge
  // is found whole; findings that lie wholly inside them were reported already.
  std::size_t carriedBytes = 0;
  // The content is not a file on disk, so events do not go to the file shadower.
  bool notAFile = false;
  // Some content was left unread (a limit was reached, a part could not be
  // read). The verdict stands as found; a front-end that stores verdicts stores
  // no allow of such a scan.
  bool incomplete = false;
  // The item and the cause of the first content left unread.
  std::string incompleteReason;
  ThreatCallback callback;
  void* userData;
  DlpAppServicesInterface* services;
  // Lower-case hexadecimal MD5 of the content, when the front-end computed it.
  std::string contentHash;
  // The open file whose content the scan reads (null for content that is not
  // a file), kept while the context lives: its findings' events take their
  // hash and their shadow copy from it, never from the path, which whoever
  // named it may have pointed elsewhere since (ScannedFile).
  std::shared_ptr<const qvp::FileDescriptor> contentFile;
  // contentHash was worked out from contentFile, or could not be.
  bool contentHashTried = false;
  // Who asked for the scan, as log lines name a local peer ("uid: 501"); empty
  // for the agent's own scans. The lines about findings are bounded per
  // requester (FindingLines).
  std::string requester;
  // The lines about this scan's findings, shared by its copies; made at the
  // first one (FindingLines).
  std::shared_ptr<ScanFindingLines> findingLines;
  // Where cards and IBANs were found in the text being scanned (offsets from
  // its start, end excluded): digits inside one belong to that number, and are
  // not reported as a phone number too. Emptied for each text scanned.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> numberSpans;
  // Set when a block asked for was not carried out: the errno of the move
  // that failed. Its findings are then not reported as blocked.
  int blockFailedErrno = 0;
  RizEzeEmailTransferInfo* emailInfo;
  // Confirmed threats of this scan, immediate file-level threats excepted.
  std::uint64_t threatCount = 0;
  // Threats held back for the single deferred report.
  std::vector<FoundFileThreatInfo> deferredThreats;
  bool deferredReported = false;

  // Marks the scan incomplete; the first reason is kept.
  void markIncomplete(const std::string& reason);
};

}  // namespace cf
