#pragma once

#include <cstdint>

namespace cf {

// A bit mask of the channels on which a policy watches an application's
// transfers.
using TransferChannels = std::uint32_t;

// Files judged through the file-authorization front-end.
constexpr TransferChannels CHANNEL_FILE_TRANSFER = 1;
// Transfers through the local network-DLP proxy.
constexpr TransferChannels CHANNEL_NETWORK_FIRST = 2;
constexpr TransferChannels CHANNEL_NETWORK_SECOND = 4;
// Both network-DLP channels.
constexpr TransferChannels CHANNELS_NETWORK = CHANNEL_NETWORK_FIRST | CHANNEL_NETWORK_SECOND;
constexpr TransferChannels CHANNELS_ALL = CHANNEL_FILE_TRANSFER | CHANNELS_NETWORK;

}  // namespace cf
