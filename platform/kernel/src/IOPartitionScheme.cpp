#include <IOKit/storage/IOPartitionScheme.h>

#include <cstring>

#include "platform/kernel/src/PartitionTable.h"
#include "platform/kernel/src/StorageOpenClients.h"

OSDefineMetaClassAndStructors(IOPartitionScheme, IOStorage)

namespace qvp_kernel_platform {
namespace detail {
namespace {

const char kMagic[8] = {'Q', 'V', 'P', 'P', 'A', 'R', 'T', 'S'};
const size_t kCountOffset = 8;
const size_t kFirstEntry = 16;
const size_t kEntrySize = 128;
const size_t kTextSize = 56;
const size_t kMaxEntries = (kPartitionTableSize - kFirstEntry) / kEntrySize;

void putLittleEndian(uint8_t* bytes, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t getLittleEndian(const uint8_t* bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::string getText(const uint8_t* bytes) {
  const char* text = reinterpret_cast<const char*>(bytes);
  return std::string(text, strnlen(text, kTextSize));
}

}  // namespace

bool encodePartitionTable(const std::vector<PartitionEntry>& entries, uint8_t* table) {
  if (entries.size() > kMaxEntries) return false;
  memset(table, 0, kPartitionTableSize);
  memcpy(table, kMagic, sizeof(kMagic));
  putLittleEndian(table + kCountOffset, entries.size(), 4);
  uint8_t* entry = table + kFirstEntry;
  for (const PartitionEntry& partition : entries) {
    if (partition.contentHint.size() >= kTextSize || partition.name.size() >= kTextSize) return false;
    putLittleEndian(entry, partition.base, 8);
    putLittleEndian(entry + 8, partition.size, 8);
    memcpy(entry + 16, partition.contentHint.data(), partition.contentHint.size());
    memcpy(entry + 16 + kTextSize, partition.name.data(), partition.name.size());
    entry += kEntrySize;
  }
  return true;
}

bool decodePartitionTable(const uint8_t* table, std::vector<PartitionEntry>* entries) {
  if (memcmp(table, kMagic, sizeof(kMagic)) != 0) return false;
  const uint64_t count = getLittleEndian(table + kCountOffset, 4);
  if (count > kMaxEntries) return false;
  entries->clear();
  const uint8_t* entry = table + kFirstEntry;
  for (uint64_t i = 0; i < count; ++i, entry += kEntrySize) {
    PartitionEntry partition;
    partition.base = getLittleEndian(entry, 8);
    partition.size = getLittleEndian(entry + 8, 8);
    partition.contentHint = getText(entry + 16);
    partition.name = getText(entry + 16 + kTextSize);
    entries->push_back(partition);
  }
  return true;
}

}  // namespace detail
}  // namespace qvp_kernel_platform

namespace {

using qvp_kernel_platform::detail::PartitionEntry;

// The partition table of the medium, read through the medium itself.
bool readPartitions(IOMedia* medium, IOService* reader, std::vector<PartitionEntry>* partitions) {
  if (medium->getSize() < qvp_kernel_platform::detail::kPartitionTableSize) return false;
  IOBufferMemoryDescriptor* buffer =
      IOBufferMemoryDescriptor::withCapacity(qvp_kernel_platform::detail::kPartitionTableSize, kIODirectionIn);
  if (buffer == nullptr) return false;
  bool found = false;
  if (medium->read(reader, 0, buffer) == kIOReturnSuccess) {
    found = qvp_kernel_platform::detail::decodePartitionTable(static_cast<const uint8_t*>(buffer->getBytesNoCopy()),
                                                              partitions);
  }
  buffer->release();
  return found;
}

}  // namespace

IOMedia* IOPartitionScheme::medium() const { return OSDynamicCast(IOMedia, getProvider()); }

IOService* IOPartitionScheme::probe(IOService* provider, SInt32* score) {
  if (IOStorage::probe(provider, score) != this) return nullptr;
  IOMedia* whole = OSDynamicCast(IOMedia, provider);
  std::vector<PartitionEntry> partitions;
  return whole != nullptr && readPartitions(whole, this, &partitions) ? this : nullptr;
}

bool IOPartitionScheme::start(IOService* provider) {
  IOMedia* whole = OSDynamicCast(IOMedia, provider);
  std::vector<PartitionEntry> partitions;
  if (whole == nullptr || !IOStorage::start(provider) || !readPartitions(whole, this, &partitions)) return false;
  for (const PartitionEntry& entry : partitions) {
    if (entry.base > whole->getSize() || entry.size > whole->getSize() - entry.base) continue;
    IOMedia* partition = new IOMedia;
    if (partition == nullptr) continue;
    if (partition->init(entry.base, entry.size, whole->getPreferredBlockSize(), whole->getAttributes(), false,
                        whole->isWritable(), entry.contentHint.c_str()) &&
        partition->attach(this)) {
      if (!entry.name.empty()) partition->setName(entry.name.c_str());
      partition->registerService();
    }
    partition->release();  // attached, the scheme holds it
  }
  return true;
}

void IOPartitionScheme::read(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                             IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  passToMedium(&IOStorage::read, byteStart, buffer, attributes, completion);
}

void IOPartitionScheme::write(IOService* client, UInt64 byteStart, IOMemoryDescriptor* buffer,
                              IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  (void)client;
  passToMedium(&IOStorage::write, byteStart, buffer, attributes, completion);
}

void IOPartitionScheme::passToMedium(Transfer transfer, UInt64 byteStart, IOMemoryDescriptor* buffer,
                                     IOStorageAttributes* attributes, IOStorageCompletion* completion) {
  IOMedia* whole = medium();
  if (whole == nullptr) return complete(completion, kIOReturnNoMedia, 0);
  (whole->*transfer)(this, byteStart, buffer, attributes, completion);
}

IOReturn IOPartitionScheme::synchronizeCache(IOService* client) {
  (void)client;
  IOMedia* whole = medium();
  return whole == nullptr ? kIOReturnNoMedia : whole->synchronizeCache(this);
}

bool IOPartitionScheme::handleOpen(IOService* client, IOOptionBits options, void* access) {
  return qvp_kernel_platform::detail::openForClient(openPartitions_, this, medium(), client, options,
                                                    qvp_kernel_platform::detail::accessOf(access));
}

bool IOPartitionScheme::handleIsOpen(const IOService* client) const {
  return qvp_kernel_platform::detail::isOpenForClient(openPartitions_, client);
}

void IOPartitionScheme::handleClose(IOService* client, IOOptionBits options) {
  qvp_kernel_platform::detail::closeForClient(openPartitions_, this, medium(), client, options);
}
