#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/TransferChannels.h"

namespace cf {

class ScannerConfig;

// The application name under which policies list the encrypted-USB application's
// copies out of its container.
extern const char TOVMIRA_PLACEHOLDER[];

namespace tc {

// The channels a transfer goes through; a context may name several.
constexpr std::uint8_t TRANSFER_NETWORK_SHARE = 0x01;
constexpr std::uint8_t TRANSFER_STORAGE_DEVICE = 0x02;
constexpr std::uint8_t TRANSFER_CLIPBOARD = 0x04;
constexpr std::uint8_t TRANSFER_NETWORK_TRAFFIC = 0x10;
constexpr std::uint8_t TRANSFER_PRINT_SCREEN = 0x40;

// What is being transferred, as far as choosing the policies that apply to it
// goes: who transfers, through which channels, from which custom device, by
// which application.
struct TransferContext {
  // Null when no application asks.
  const char* appName = nullptr;
  // Empty for any user.
  std::string user;
  // The policy id of the custom device the file lies on; 0 for none.
  int devicePolicyId = 0;
  // TRANSFER_* bits; the others mean nothing.
  std::uint8_t flags = 0;

  // Whether `policy` applies: it must name the user (when both have one), then
  // watch one of the context's channels or list its application. An application
  // lookup writes the application's channels to `channels` (may be null) when it
  // is listed; it reads the application list of the load `policy` came from.
  bool match(const std::shared_ptr<const ScannerPolicy>& policy, const ScannerConfig& config,
             TransferChannels* channels) const;
};

}  // namespace tc

// Empties `out`, then appends, in the configuration's order, every loaded policy
// that applies to `context`. An empty `out` means that no policy applies.
// `channels` as for TransferContext::match.
void getTransferContextPolicies(const ScannerConfig& config, const tc::TransferContext& context, PolicySet& out,
                                TransferChannels* channels);

}  // namespace cf
