#pragma once

#include <llvm/ADT/SmallVector.h>

#include <memory>
#include <utility>

#include "src/dlp/cap/ConfigActionType.h"
#include "src/dlp/cap/ScanContext.h"
#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/ThreatLocation.h"
#include "src/dlp/cap/ThreatType.h"

namespace cf {

// The scan's policies that look for one kind of finding, each with its action for
// it, in the order of the scan's policies.
using PolicyActionList = llvm::SmallVector<std::pair<std::shared_ptr<const ScannerPolicy>, ConfigActionType>, 4>;

// Every detector ends a finding here: `text` holds the `length` matched bytes
// (not NUL-terminated), `policies` the policies that look for this kind of
// finding with their actions, `location` where it lies, `ruleName` the detector's
// rule. Returns 0 when nothing is to be done, 1 block, 2 report, 3 counted below
// the threshold; a detector blocks on 1.
//
// For now a finding is neither confirmed nor counted: the first policy's action
// goes straight to the scan's threat callback, and a block action blocks.
int threatDetected(ScanContext& context, const char* typeName, const char* text, unsigned long length,
                   const PolicyActionList& policies, ThreatType type, const ThreatLocation& location,
                   const char* ruleName);

}  // namespace cf
