#pragma once

#include <string>

#include "src/dlp/cap/ActivePolicies.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatType.h"

namespace cf {

// True when the host holds report actions back for one deferred report at the
// end of the scan (its setting "limit.threats.reported" is not 0).
bool threatReportsAreDeferred(const ScanContext& context);

// Every detector ends a finding here: `text` holds the `length` matched bytes
// (not NUL-terminated), `policies` the policies that look for this kind of
// finding with their actions, `location` where it lies, `ruleName` the detector's
// rule. Returns 0 when nothing is to be done (not confirmed, recipients
// white-listed, no callback, or the finding lies wholly inside the context's
// carried bytes), 1 block, 2 report, 3 counted below the threshold; a detector
// blocks on 1.
//
// Each policy first confirms the finding: the text must be UTF-8, and unless it is
// a file-level finding the contextual rule pack (for dictionary words, the entity
// of one of the policy's dictionaries) must accept the text around it. File-level
// findings (type 130) act at once for the first confirming policy. Every other
// finding is collected per policy, without duplicates, until the policy's threat
// threshold is reached (counted per threat type, or over all types for a global
// threshold); then the collected findings go to the scan's threat callback and the
// list starts again. At most one policy acts per finding. A report action may be
// held back in the scan's deferred list when the host limits the threats reported;
// a block never is.
//
// `accounting`, when not null, is what the caller keeps beside `policies` for
// every finding it reports to that same list during this scan: with it, a
// finding costs what the list's first policy does once the others hold their
// findings back (see ListAccounting). The answers are the same either way.
int threatDetected(ScanContext& context, const char* typeName, const char* text, unsigned long length,
                   const PolicyActionList& policies, ThreatType type, const ThreatLocation& location,
                   const char* ruleName, ListAccounting* accounting = nullptr);

// The threat name of a block that the agent decides without a finding, because
// it could not judge what it was asked about (unread, or not in time).
extern const char UNJUDGED_BLOCK_THREAT[];

// Reports such a block to the scan's threat callback, as a file-level block of
// the scan's first policy with `reason` as its rule, so that it leaves the same
// event as a blocked finding and says why. Nothing without a callback.
void reportUnjudgedBlock(ScanContext& context, const std::string& reason);

}  // namespace cf
