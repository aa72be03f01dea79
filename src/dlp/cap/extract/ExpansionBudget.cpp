#include "src/dlp/cap/extract/ExpansionBudget.h"

#include "src/util/Logger.h"

namespace cf {

std::string ExpansionBudget::reportSpent(const std::string& skipped, const std::string& subject) {
  if (firstToFindItSpent()) {
    QLOG_WARN("Skipped %s: the scan's expansion budget of %llu bytes is spent", skipped.c_str(),
              static_cast<unsigned long long>(limit_));
  }
  return subject + ": the expansion budget of " + std::to_string(limit_) + " bytes is spent";
}

}  // namespace cf
