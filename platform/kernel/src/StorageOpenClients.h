#pragma once
// The clients that hold a storage object (a medium, a partition scheme) open,
// each at the access level it asked for. The object holds its own provider open
// at the union of those levels: opened again whenever the union grows, closed
// when the last client leaves. Called under the object's arbitration lock.

#include <IOKit/storage/IOStorage.h>

#include <map>

namespace qvp_kernel_platform {
namespace detail {

typedef std::map<const IOService*, IOStorageAccess> StorageOpenClients;

// The access level that open() passes to handleOpen as its argument.
IOStorageAccess accessOf(void* argument);

// Admits the client at the level, first opening `provider` (when there is one) in
// `owner`'s name at the new union; false when the provider refuses.
bool openForClient(StorageOpenClients& clients, IOService* owner, IOStorage* provider, const IOService* client,
                   IOOptionBits options, IOStorageAccess level);
// Whether the client (any client when null) holds the object open.
bool isOpenForClient(const StorageOpenClients& clients, const IOService* client);
// Lets the client go; after the last one the provider is closed in `owner`'s name.
void closeForClient(StorageOpenClients& clients, IOService* owner, IOStorage* provider, const IOService* client,
                    IOOptionBits options);

}  // namespace detail
}  // namespace qvp_kernel_platform
