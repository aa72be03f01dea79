// Plugging and unplugging devices in the stand-in, as tests play the hardware.

#include <IOKit/IOKitKeys.h>
#include <IOKit/storage/IOPartitionScheme.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>

#include "KernelTestInterface.h"
#include "platform/kernel/src/PartitionTable.h"
#include "platform/kernel/src/PlatformThreads.h"
#include "platform/kernel/src/RegistryDeviceClasses.h"

namespace qvp_kernel_platform {

// The objects of one plug, each with one reference.
class PluggedDevice {
 public:
  std::vector<IOService*> path;
  std::vector<IOService*> interfaces;
  IOBlockStorageDriver* driver = nullptr;
  IOMedia* medium = nullptr;

  ~PluggedDevice() {
    for (IOService* node : path) node->release();
    for (IOService* node : interfaces) node->release();
    OSSafeReleaseNULL(driver);
    OSSafeReleaseNULL(medium);
  }
  // The object that leaves first when the device goes.
  IOService* top() const { return path.empty() ? static_cast<IOService*>(driver) : path.front(); }
};

namespace {

const uint64_t kFirstPartitionOffset = 1ull << 20;
const SInt32 kPartitionSchemeScore = 1000;

// The platform's own drivers, loaded with the first plugged device.
void loadPlatformDrivers() {
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    detail::linkRegistryDeviceClasses();
    const DriverPersonality partitionScheme = {IOPartitionScheme::gMetaClass.getClassName(), "IOMedia", nullptr,
                                               kIOMediaWholeKey, kPartitionSchemeScore, nullptr};
    addDriverPersonalities(&partitionScheme, 1);
  });
}

OSObject* propertyValue(const DeviceProperty& property) {
  switch (property.kind) {
    case DeviceProperty::kText:
      return OSString::withCString(property.text.c_str());
    case DeviceProperty::kNumber:
      return OSNumber::withNumber(property.number, property.bits);
    case DeviceProperty::kBoolean:
      return OSBoolean::withBoolean(property.boolean);
    case DeviceProperty::kData:
      return OSData::withBytes(property.bytes.data(), static_cast<unsigned int>(property.bytes.size()));
  }
  return nullptr;
}

// The node's properties as a new dictionary, or null.
OSDictionary* propertyDictionary(const DeviceNode& node) {
  OSDictionary* dictionary = OSDictionary::withCapacity(static_cast<unsigned int>(node.properties.size()) + 1);
  if (dictionary == nullptr) return nullptr;
  for (const DeviceProperty& property : node.properties) {
    OSObject* value = propertyValue(property);
    const bool stored = value != nullptr && dictionary->setObject(property.key.c_str(), value);
    OSSafeReleaseNULL(value);
    if (!stored) {
      dictionary->release();
      return nullptr;
    }
  }
  return dictionary;
}

// A new, not yet initialised object of the node's class, when it is a T.
template <typename T>
T* allocate(const DeviceNode& node) {
  OSObject* object = OSMetaClass::allocClassWithName(node.className.c_str());
  T* typed = OSDynamicCast(T, object);
  if (typed == nullptr && object != nullptr) object->release();
  return typed;
}

bool nameAndAttach(IOService* object, const DeviceNode& node, IOService* provider) {
  if (!node.name.empty()) object->setName(node.name.c_str());
  return object->attach(provider);
}

IOService* makeBusNode(const DeviceNode& node, IOService* provider) {
  IOService* object = allocate<IOService>(node);
  if (object == nullptr) return nullptr;
  OSDictionary* properties = propertyDictionary(node);
  const bool made = properties != nullptr && object->init(properties) && nameAndAttach(object, node, provider);
  OSSafeReleaseNULL(properties);
  if (!made) OSSafeReleaseNULL(object);
  return object;
}

IOBlockStorageDriver* makeDriver(const DeviceTree& tree, IOService* provider) {
  IOBlockStorageDriver* driver = allocate<IOBlockStorageDriver>(tree.driver);
  if (driver == nullptr) return nullptr;
  OSDictionary* properties = propertyDictionary(tree.driver);
  const bool made = properties != nullptr && driver->initWithSize(tree.size, properties) &&
                    nameAndAttach(driver, tree.driver, provider);
  OSSafeReleaseNULL(properties);
  if (!made) OSSafeReleaseNULL(driver);
  if (driver != nullptr) {
    setEjectResult(driver, tree.ejectResult);
    setEjectRemovesMedia(driver, tree.ejectRemovesMedium);
  }
  return driver;
}

IOMedia* makeMedium(const DeviceTree& tree, IOService* provider) {
  IOMedia* medium = allocate<IOMedia>(tree.medium);
  if (medium == nullptr) return nullptr;
  std::string hint = tree.contentHint;
  if (hint.empty() && !tree.partitions.empty()) hint = "GUID_partition_scheme";
  const IOMediaAttributeMask attributes = (tree.ejectable ? kIOMediaAttributeEjectableMask : 0) |
                                          (tree.removable ? kIOMediaAttributeRemovableMask : 0);
  bool made = medium->init(0, tree.size, tree.blockSize, attributes, true, tree.writable, hint.c_str());
  // The device's own properties come on top of those the medium sets itself.
  OSDictionary* properties = made ? propertyDictionary(tree.medium) : nullptr;
  made = properties != nullptr;
  if (made) {
    const OSMetaClassBase* key = nullptr;
    for (unsigned int i = 0; made && properties->iteratorObject(i, &key); ++i) {
      const OSSymbol* symbol = OSDynamicCast(OSSymbol, key);
      made = symbol != nullptr && medium->setProperty(symbol, properties->getObject(symbol));
    }
  }
  OSSafeReleaseNULL(properties);
  made = made && nameAndAttach(medium, tree.medium, provider);
  if (!made) OSSafeReleaseNULL(medium);
  return medium;
}

// Writes the partition table on the device, as a disk utility would have.
bool writePartitionTable(const DeviceTree& tree, IOBlockStorageDriver* driver) {
  if (tree.partitions.empty()) return true;
  std::vector<detail::PartitionEntry> entries;
  uint64_t base = kFirstPartitionOffset;
  for (const DevicePartition& partition : tree.partitions) {
    detail::PartitionEntry entry;
    entry.base = base;
    entry.size = partition.size;
    entry.contentHint = partition.contentHint;
    entry.name = partition.name;
    entries.push_back(entry);
    base += partition.size;
  }
  if (base > tree.size) return false;
  uint8_t table[detail::kPartitionTableSize];
  if (!detail::encodePartitionTable(entries, table)) return false;
  IOBufferMemoryDescriptor* buffer = IOBufferMemoryDescriptor::withBytes(table, sizeof(table), kIODirectionOut);
  if (buffer == nullptr) return false;
  const bool written = driver->write(nullptr, 0, buffer) == kIOReturnSuccess;
  buffer->release();
  return written;
}

bool hasActiveClient(IOService* service) {
  bool found = false;
  if (OSIterator* clients = service->getClientIterator()) {
    while (IOService* client = OSDynamicCast(IOService, clients->getNextObject())) {
      if (!client->isInactive()) found = true;
    }
    clients->release();
  }
  return found;
}

// Hands each mountable medium at or below `service` to `visit` while the walk
// still holds it, so a medium that termination takes away meanwhile stays valid
// for the visit.
template <typename Visit>
void visitMountable(IOService* service, const Visit& visit) {
  if (service->isInactive()) return;
  IOMedia* media = OSDynamicCast(IOMedia, service);
  if (media != nullptr && media->isRegistered() && !hasActiveClient(media)) visit(media);
  if (OSIterator* clients = service->getClientIterator()) {
    while (IOService* client = OSDynamicCast(IOService, clients->getNextObject())) visitMountable(client, visit);
    clients->release();
  }
}

// A location no device plugged before had, in hexadecimal as a bus port gives it.
std::string nextDeviceLocation() {
  static std::atomic<unsigned> next{1};
  char text[16];
  snprintf(text, sizeof(text), "%x", next.fetch_add(1));
  return text;
}

}  // namespace

DeviceNode::DeviceNode(std::string nodeClass, std::string nodeName)
    : className(std::move(nodeClass)), name(std::move(nodeName)) {}

DeviceNode& DeviceNode::text(const std::string& key, const std::string& value) {
  DeviceProperty property;
  property.key = key;
  property.kind = DeviceProperty::kText;
  property.text = value;
  properties.push_back(property);
  return *this;
}

DeviceNode& DeviceNode::number(const std::string& key, uint64_t value, unsigned int bits) {
  DeviceProperty property;
  property.key = key;
  property.kind = DeviceProperty::kNumber;
  property.number = value;
  property.bits = bits;
  properties.push_back(property);
  return *this;
}

DeviceNode& DeviceNode::boolean(const std::string& key, bool value) {
  DeviceProperty property;
  property.key = key;
  property.kind = DeviceProperty::kBoolean;
  property.boolean = value;
  properties.push_back(property);
  return *this;
}

DeviceNode& DeviceNode::data(const std::string& key, const void* bytes, size_t length) {
  DeviceProperty property;
  property.key = key;
  property.kind = DeviceProperty::kData;
  const uint8_t* first = static_cast<const uint8_t*>(bytes);
  property.bytes.assign(first, first + length);
  properties.push_back(property);
  return *this;
}

DeviceNode usbInterface(unsigned number, unsigned interfaceClass, unsigned subClass, unsigned protocol) {
  return DeviceNode("IOUSBHostInterface")
      .number("bInterfaceNumber", number, 8)
      .number("bAlternateSetting", 0, 8)
      .number("bInterfaceClass", interfaceClass, 8)
      .number("bInterfaceSubClass", subClass, 8)
      .number("bInterfaceProtocol", protocol, 8);
}

PluggedDevice* plugDevice(const DeviceTree& tree, IOService* parent) {
  loadPlatformDrivers();
  // Interfaces and bus-only devices need a bus object to hang below and to leave with.
  if ((tree.busOnly || !tree.interfaces.empty()) && tree.path.empty()) return nullptr;
  PluggedDevice* device = new PluggedDevice;
  IOService* provider = parent != nullptr ? parent : IOService::getServiceRoot();
  bool made = true;
  for (const DeviceNode& node : tree.path) {
    IOService* object = makeBusNode(node, provider);
    if (object == nullptr) {
      made = false;
      break;
    }
    device->path.push_back(object);
    provider = object;
  }
  for (size_t i = 0; made && i < tree.interfaces.size(); ++i) {
    IOService* object = makeBusNode(tree.interfaces[i], provider);
    made = object != nullptr;
    if (made) device->interfaces.push_back(object);
  }
  if (made && !tree.busOnly) {
    device->driver = makeDriver(tree, provider);
    if (device->driver != nullptr && writePartitionTable(tree, device->driver)) {
      device->medium = makeMedium(tree, device->driver);
    }
    made = device->medium != nullptr;
  }
  if (!made) {
    // Nothing was registered yet: taking the top away undoes the plug.
    if (IOService* top = device->top()) top->terminate();
    delete device;
    return nullptr;
  }
  // Like devices on two ports, two devices alike have registry paths of their own.
  device->top()->setLocation(nextDeviceLocation().c_str());
  // Interfaces are told apart by their number, as on the bus.
  for (size_t i = 0; i < device->interfaces.size(); ++i) {
    OSNumber* number = OSDynamicCast(OSNumber, device->interfaces[i]->getProperty("bInterfaceNumber"));
    char location[24];
    snprintf(location, sizeof(location), "%llx",
             static_cast<unsigned long long>(number != nullptr ? number->unsigned64BitValue() : i));
    device->interfaces[i]->setLocation(location);
  }
  for (IOService* node : device->path) node->registerService();
  for (IOService* node : device->interfaces) node->registerService();
  if (device->driver != nullptr) device->driver->registerService();
  if (device->medium != nullptr) device->medium->registerService();
  return device;
}

void unplugDevice(PluggedDevice* device) {
  if (device == nullptr) return;
  detail::scheduleTermination(device->top(), 0);
  // Queued behind the termination, so the handle outlives it.
  detail::postTerminationJob([device] { delete device; });
}

IOService* deviceNode(const PluggedDevice* device, size_t index) {
  return device != nullptr && index < device->path.size() ? device->path[index] : nullptr;
}

IOService* deviceInterface(const PluggedDevice* device, size_t index) {
  return device != nullptr && index < device->interfaces.size() ? device->interfaces[index] : nullptr;
}

IOBlockStorageDriver* deviceDriver(const PluggedDevice* device) { return device != nullptr ? device->driver : nullptr; }

IOMedia* deviceMedium(const PluggedDevice* device) { return device != nullptr ? device->medium : nullptr; }

std::vector<IOMedia*> mountableMedia(const PluggedDevice* device) {
  std::vector<IOMedia*> found;
  if (device != nullptr && device->medium != nullptr) {
    visitMountable(device->medium, [&found](IOMedia* media) { found.push_back(media); });
  }
  return found;
}

MediaOffer mediaOffer(const PluggedDevice* device) {
  MediaOffer offer;
  if (device != nullptr && device->medium != nullptr) {
    visitMountable(device->medium, [&offer](IOMedia* media) {
      ++offer.media;
      if (media->isWritable()) ++offer.writable;
    });
  }
  return offer;
}

}  // namespace qvp_kernel_platform
