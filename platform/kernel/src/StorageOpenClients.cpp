#include "platform/kernel/src/StorageOpenClients.h"

namespace qvp_kernel_platform {
namespace detail {

IOStorageAccess accessOf(void* argument) { return static_cast<IOStorageAccess>(reinterpret_cast<uintptr_t>(argument)); }

bool openForClient(StorageOpenClients& clients, IOService* owner, IOStorage* provider, const IOService* client,
                   IOOptionBits options, IOStorageAccess level) {
  IOStorageAccess before = kIOStorageAccessNone;
  for (const auto& open : clients) before |= open.second;
  const IOStorageAccess after = before | level;
  if (after != before && provider != nullptr && !provider->open(owner, options, after)) return false;
  clients[client] = level;
  return true;
}

bool isOpenForClient(const StorageOpenClients& clients, const IOService* client) {
  return client == nullptr ? !clients.empty() : clients.count(client) > 0;
}

void closeForClient(StorageOpenClients& clients, IOService* owner, IOStorage* provider, const IOService* client,
                    IOOptionBits options) {
  if (clients.erase(client) == 0 || !clients.empty()) return;
  if (provider != nullptr) provider->close(owner, options);
}

}  // namespace detail
}  // namespace qvp_kernel_platform
