#pragma once
// The texts a scan reports, kept from whichever thread reports them: a scan's
// report callback with its user data.

#include <mutex>
#include <string>
#include <vector>

#include "src/dlp/cap/ScanContext.h"

namespace qvp_test {

struct ReportedTexts {
  std::mutex lock;
  std::vector<std::string> texts;

  std::vector<std::string> all() {
    std::lock_guard<std::mutex> guard(lock);
    return texts;
  }

  // The report callback; its user data is a ReportedTexts.
  static bool record(cf::ScanContext&, cf::ThreatType, const char*, const char* text, unsigned long length,
                     const char*, ActionType, const char*, void* userData, bool, unsigned long long,
                     const cf::ThreatLocation&, const contextual::MatchInfo&) {
    auto* reports = static_cast<ReportedTexts*>(userData);
    std::lock_guard<std::mutex> guard(reports->lock);
    reports->texts.emplace_back(text, length);
    return true;
  }
};

}  // namespace qvp_test
