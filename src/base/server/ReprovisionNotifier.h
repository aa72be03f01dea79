#pragma once

namespace cf {
class ScannerConfig;
}

namespace qvp {

class OptionsStore;

// Records whether the loaded content policies monitor the clipboard and screen
// captures (settings `clipboardMonitoring` and `printScreenMonitoring`, 1 or 0,
// not committed) and tells the user's notifier whether to watch the clipboard
// ("clipboardMonitoring:1" or ":0"). Called after every policy load.
void ReprovisionNotifierWithContentAwarePolicy(const cf::ScannerConfig& config, OptionsStore& options);

}  // namespace qvp
