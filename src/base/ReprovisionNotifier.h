#pragma once

namespace cf {
class ScannerConfig;
}

namespace qvp {

class OptionsStore;

// Tells the user's notifier whether clipboard and print-screen monitoring are on
// under the loaded content policies. This build has no notifier channel, so
// there is no one to tell.
inline void ReprovisionNotifierWithContentAwarePolicy(const cf::ScannerConfig& config, OptionsStore& options) {
  (void)config;
  (void)options;
}

}  // namespace qvp
