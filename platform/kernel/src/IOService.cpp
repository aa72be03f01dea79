#include <IOKit/IOService.h>
#include <IOKit/IOUserClient.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <vector>

#include "platform/kernel/src/DriverMatching.h"
#include "platform/kernel/src/KernelClock.h"
#include "platform/kernel/src/RegistryTree.h"

OSDefineMetaClassAndStructors(IOService, IORegistryEntry)

namespace {

// The services visible to matching. Each registration moves the generation on, so
// a waiter that checked the list knows whether something came since.
struct Registrations {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<IOService*> services;
  unsigned long generation = 0;
};

Registrations& registrations() {
  static Registrations* table = new Registrations;  // used until the very end
  return *table;
}

// The registered services, each with a reference for the caller.
std::vector<IOService*> registeredSnapshot(unsigned long* generation) {
  IOService::getResourceService();  // the platform's own services are always there
  Registrations& table = registrations();
  std::lock_guard<std::mutex> guard(table.lock);
  for (IOService* service : table.services) service->retain();
  if (generation != nullptr) *generation = table.generation;
  return table.services;
}

void releaseAll(std::vector<IOService*>& services) {
  for (IOService* service : services) service->release();
  services.clear();
}

bool nameMatches(IOService* service, OSObject* wanted) {
  const char* name = service->getName();
  if (const OSString* text = OSDynamicCast(OSString, wanted)) return text->isEqualTo(name);
  if (const OSCollection* names = OSDynamicCast(OSCollection, wanted)) {
    const OSMetaClassBase* member = nullptr;
    for (unsigned int i = 0; names->iteratorObject(i, &member); ++i) {
      const OSString* text = OSDynamicCast(OSString, member);
      if (text != nullptr && text->isEqualTo(name)) return true;
    }
  }
  return false;
}

bool propertiesMatch(IOService* service, OSObject* wanted) {
  const OSDictionary* properties = OSDynamicCast(OSDictionary, wanted);
  if (properties == nullptr) return false;
  const OSMetaClassBase* key = nullptr;
  for (unsigned int i = 0; properties->iteratorObject(i, &key); ++i) {
    const OSSymbol* symbol = OSDynamicCast(OSSymbol, key);
    OSObject* value = service->getProperty(symbol);
    if (value == nullptr || !value->isEqualTo(properties->getObject(symbol))) return false;
  }
  return true;
}

bool serviceMatches(IOService* service, OSDictionary* matching) {
  if (service->isInactive()) return false;
  if (OSObject* className = matching->getObject(kIOProviderClassKey)) {
    const OSString* text = OSDynamicCast(OSString, className);
    if (text == nullptr || service->metaCast(text) == nullptr) return false;
  }
  if (OSObject* names = matching->getObject(kIONameMatchKey)) {
    if (!nameMatches(service, names)) return false;
  }
  if (OSObject* properties = matching->getObject(kIOPropertyMatchKey)) {
    if (!propertiesMatch(service, properties)) return false;
  }
  SInt32 score = 0;
  return service->matchPropertyTable(matching, &score);
}

// The first registered service that fits, with a reference for the caller.
IOService* firstMatch(OSDictionary* matching, unsigned long* generation) {
  std::vector<IOService*> services = registeredSnapshot(generation);
  IOService* found = nullptr;
  for (IOService* service : services) {
    if (serviceMatches(service, matching)) {
      found = service;
      found->retain();
      break;
    }
  }
  releaseAll(services);
  return found;
}

OSDictionary* matchingTable(OSDictionary* table) { return table != nullptr ? table : OSDictionary::withCapacity(2); }

bool addMatchingText(OSDictionary* table, const char* key, const char* text) {
  OSString* value = OSString::withCString(text);
  if (value == nullptr) return false;
  const bool stored = table->setObject(key, value);
  value->release();
  return stored;
}

}  // namespace

bool IOService::init(OSDictionary* dictionary) { return IORegistryEntry::init(dictionary); }

void IOService::free() { IORegistryEntry::free(); }

IOService* IOService::probe(IOService* provider, SInt32* score) {
  (void)provider;
  (void)score;
  return this;
}

bool IOService::start(IOService* provider) {
  (void)provider;
  std::lock_guard<std::mutex> guard(stateLock_);
  started_ = true;
  return true;
}

void IOService::stop(IOService* provider) {
  (void)provider;
  std::lock_guard<std::mutex> guard(stateLock_);
  started_ = false;
}

bool IOService::attach(IOService* provider) {
  // Under the tree lock, like the start of a termination: a client either joins
  // before its provider turns inactive, and is terminated with it, or not at all.
  std::lock_guard<std::recursive_mutex> tree(qvp_kernel_platform::detail::registryTreeLock());
  if (provider == nullptr || provider->isInactive()) return false;
  return attachToParent(provider, gIOServicePlane);
}

void IOService::detach(IOService* provider) {
  if (provider != nullptr) detachFromParent(provider, gIOServicePlane);
}

IOService* IOService::getProvider() const { return OSDynamicCast(IOService, getParentEntry(gIOServicePlane)); }

IOService* IOService::getClient() const { return OSDynamicCast(IOService, getChildEntry(gIOServicePlane)); }

OSIterator* IOService::getProviderIterator() const { return getParentIterator(gIOServicePlane); }

OSIterator* IOService::getClientIterator() const { return getChildIterator(gIOServicePlane); }

void IOService::registerService(IOOptionBits options) {
  (void)options;
  Registrations& table = registrations();
  {
    // The table is held from the check to the entry, so a termination that runs
    // meanwhile either stops the registration or finds the entry to take out.
    std::lock_guard<std::mutex> guard(table.lock);
    {
      std::lock_guard<std::mutex> state(stateLock_);
      if (inactive_ || registered_) return;
      registered_ = true;
    }
    retain();
    table.services.push_back(this);
    ++table.generation;
  }
  table.changed.notify_all();
  qvp_kernel_platform::detail::scheduleMatching(this);
}

bool IOService::isRegistered() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return registered_;
}

bool IOService::lockForArbitration(bool isSuccessRequired) {
  if (!isSuccessRequired && isInactive()) return false;
  arbitrationLock_.lock();
  return true;
}

void IOService::unlockForArbitration() { arbitrationLock_.unlock(); }

void IOService::adjustBusy(SInt32 delta) {
  std::lock_guard<std::mutex> guard(stateLock_);
  busy_ = std::max<SInt32>(0, busy_ + delta);
}

UInt32 IOService::getBusyState() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return static_cast<UInt32>(busy_);
}

bool IOService::isInactive() const {
  std::lock_guard<std::mutex> guard(stateLock_);
  return inactive_;
}

bool IOService::terminate(IOOptionBits options) { return terminateTree(options); }

bool IOService::terminateTree(IOOptionBits options) {
  bool wasRegistered = false;
  {
    std::lock_guard<std::recursive_mutex> tree(qvp_kernel_platform::detail::registryTreeLock());
    std::lock_guard<std::mutex> guard(stateLock_);
    if (inactive_) return false;
    inactive_ = true;
    wasRegistered = registered_;
    registered_ = false;
  }
  retain();  // the last detach below may drop every other reference
  if (wasRegistered) {
    Registrations& table = registrations();
    std::unique_lock<std::mutex> guard(table.lock);
    auto entry = std::find(table.services.begin(), table.services.end(), this);
    if (entry != table.services.end()) {
      table.services.erase(entry);
      guard.unlock();
      release();
    }
  }

  std::vector<IOService*> providers;
  if (OSIterator* iterator = getProviderIterator()) {
    while (IOService* provider = OSDynamicCast(IOService, iterator->getNextObject())) {
      provider->retain();
      providers.push_back(provider);
    }
    iterator->release();
  }
  for (IOService* provider : providers) willTerminate(provider, options);

  // Clients go first: each is told, and terminates when none of its other
  // providers is still active.
  if (OSIterator* iterator = getClientIterator()) {
    while (IOService* client = OSDynamicCast(IOService, iterator->getNextObject())) {
      client->message(kIOMessageServiceIsTerminated, this, reinterpret_cast<void*>(static_cast<uintptr_t>(options)));
      bool otherActiveProvider = false;
      if (OSIterator* theirs = client->getProviderIterator()) {
        while (IOService* provider = OSDynamicCast(IOService, theirs->getNextObject())) {
          if (provider != this && !provider->isInactive()) otherActiveProvider = true;
        }
        theirs->release();
      }
      if (!otherActiveProvider && client->requestTerminate(this, options)) client->terminateTree(options);
    }
    iterator->release();
  }

  for (IOService* provider : providers) {
    bool defer = false;
    didTerminate(provider, options, &defer);
  }
  bool started = false;
  {
    std::unique_lock<std::mutex> guard(stateLock_);
    if (starting_ && startingThread_ != std::this_thread::get_id()) {
      startEnded_.wait(guard, [this] { return !starting_; });
    }
    started = started_;
  }
  if (started) stop(providers.empty() ? nullptr : providers.front());
  finalize(options);
  // A provider that stays is offered to the drivers again, so that another driver
  // can take the place this one leaves.
  for (IOService* provider : providers) {
    if (!provider->isInactive() && provider->isRegistered()) qvp_kernel_platform::detail::scheduleMatching(provider);
  }
  releaseAll(providers);
  release();
  return true;
}

bool IOService::terminateClient(IOService* client, IOOptionBits options) {
  return client != nullptr && client->terminate(options);
}

bool IOService::requestTerminate(IOService* provider, IOOptionBits options) {
  (void)provider;
  (void)options;
  return true;
}

bool IOService::willTerminate(IOService* provider, IOOptionBits options) {
  (void)provider;
  (void)options;
  return true;
}

bool IOService::didTerminate(IOService* provider, IOOptionBits options, bool* defer) {
  (void)provider;
  (void)options;
  if (defer != nullptr) *defer = false;
  return true;
}

bool IOService::finalize(IOOptionBits options) {
  (void)options;
  if (OSIterator* iterator = getProviderIterator()) {
    while (IOService* provider = OSDynamicCast(IOService, iterator->getNextObject())) detach(provider);
    iterator->release();
  }
  return true;
}

bool IOService::open(IOService* forClient, IOOptionBits options, void* arg) {
  if (forClient == nullptr) return false;
  lockForArbitration();
  const bool opened = !isInactive() && handleOpen(forClient, options, arg);
  unlockForArbitration();
  return opened;
}

void IOService::close(IOService* forClient, IOOptionBits options) {
  lockForArbitration();
  if (forClient != nullptr && handleIsOpen(forClient)) handleClose(forClient, options);
  unlockForArbitration();
}

bool IOService::isOpen(const IOService* forClient) const {
  IOService* self = const_cast<IOService*>(this);
  self->lockForArbitration();
  const bool open = handleIsOpen(forClient);
  self->unlockForArbitration();
  return open;
}

bool IOService::handleOpen(IOService* forClient, IOOptionBits options, void* arg) {
  (void)options;
  (void)arg;
  if (owner_ != nullptr) return false;
  owner_ = forClient;
  return true;
}

void IOService::handleClose(IOService* forClient, IOOptionBits options) {
  (void)options;
  if (owner_ == forClient) owner_ = nullptr;
}

bool IOService::handleIsOpen(const IOService* forClient) const {
  return forClient == nullptr ? owner_ != nullptr : owner_ == forClient;
}

IOReturn IOService::message(UInt32 type, IOService* provider, void* argument) {
  (void)type;
  (void)provider;
  (void)argument;
  return kIOReturnUnsupported;
}

IOReturn IOService::messageClient(UInt32 type, OSObject* client, void* argument, vm_size_t argumentSize) {
  (void)argumentSize;
  IOService* service = OSDynamicCast(IOService, client);
  return service == nullptr ? kIOReturnBadArgument : service->message(type, this, argument);
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                                  IOUserClient** handler) {
  if (handler == nullptr) return kIOReturnBadArgument;
  *handler = nullptr;
  OSObject* className = copyProperty(kIOUserClientClassKey);
  OSObject* object = OSMetaClass::allocClassWithName(OSDynamicCast(OSString, className));
  OSSafeReleaseNULL(className);
  if (object == nullptr) return kIOReturnUnsupported;
  IOUserClient* client = OSDynamicCast(IOUserClient, object);
  if (client == nullptr) {
    object->release();
    return kIOReturnUnsupported;
  }
  if (!client->initWithTask(owningTask, securityID, type, properties)) {
    client->release();
    return kIOReturnBadArgument;
  }
  if (!client->attach(this)) {
    client->release();
    return kIOReturnUnsupported;
  }
  if (!client->start(this)) {
    client->detach(this);
    client->release();
    return kIOReturnUnsupported;
  }
  *handler = client;
  return kIOReturnSuccess;
}

IOReturn IOService::newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler) {
  return newUserClient(owningTask, securityID, type, nullptr, handler);
}

bool IOService::matchPropertyTable(OSDictionary* table, SInt32* score) {
  (void)table;
  (void)score;
  return true;
}

OSDictionary* IOService::serviceMatching(const char* className, OSDictionary* table) {
  OSDictionary* matching = matchingTable(table);
  if (matching != nullptr && !addMatchingText(matching, kIOProviderClassKey, className) && table == nullptr) {
    OSSafeReleaseNULL(matching);
  }
  return matching;
}

OSDictionary* IOService::nameMatching(const char* name, OSDictionary* table) {
  OSDictionary* matching = matchingTable(table);
  if (matching != nullptr && !addMatchingText(matching, kIONameMatchKey, name) && table == nullptr) {
    OSSafeReleaseNULL(matching);
  }
  return matching;
}

OSDictionary* IOService::propertyMatching(const OSSymbol* key, const OSObject* value, OSDictionary* table) {
  OSDictionary* properties = OSDictionary::withCapacity(1);
  if (properties == nullptr) return nullptr;
  if (!properties->setObject(key, value)) {
    properties->release();
    return nullptr;
  }
  OSDictionary* matching = matchingTable(table);
  if (matching != nullptr && !matching->setObject(kIOPropertyMatchKey, properties) && table == nullptr) {
    OSSafeReleaseNULL(matching);
  }
  properties->release();
  return matching;
}

OSIterator* IOService::getMatchingServices(OSDictionary* matching) {
  if (matching == nullptr) return nullptr;
  OSSet* found = OSSet::withCapacity(4);
  if (found == nullptr) return nullptr;
  std::vector<IOService*> services = registeredSnapshot(nullptr);
  for (IOService* service : services) {
    if (serviceMatches(service, matching)) found->setObject(service);
  }
  releaseAll(services);
  OSIterator* iterator = OSCollectionIterator::withCollection(found);
  found->release();
  return iterator;
}

IOService* IOService::waitForMatchingService(OSDictionary* matching, uint64_t timeout) {
  if (matching == nullptr) return nullptr;
  using qvp_kernel_platform::detail::clockNow;
  using qvp_kernel_platform::detail::clockWaitUntil;
  const uint64_t start = clockNow();
  const uint64_t deadline = timeout > UINT64_MAX - start ? UINT64_MAX : start + timeout;
  Registrations& table = registrations();
  for (;;) {
    unsigned long checked = 0;
    if (IOService* service = firstMatch(matching, &checked)) return service;
    std::unique_lock<std::mutex> guard(table.lock);
    if (table.generation != checked) continue;  // something registered meanwhile
    const bool inTime = clockWaitUntil(guard, table.changed, deadline);
    if (!inTime && table.generation == checked) return nullptr;
  }
}

IOService* IOService::waitForService(OSDictionary* matching, mach_timespec_t* timeout) {
  uint64_t limit = UINT64_MAX;
  if (timeout != nullptr) {
    limit = static_cast<uint64_t>(timeout->tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(std::max(0, timeout->tv_nsec));
  }
  IOService* service = waitForMatchingService(matching, limit);
  if (matching != nullptr) matching->release();
  // The registry keeps the service while it is registered.
  if (service != nullptr) service->release();
  return service;
}

IOService* IOService::getServiceRoot() {
  static IOService* root = [] {
    IOService* service = new IOService;
    service->init(nullptr);
    service->setName("IOServiceRoot");
    service->attachToParent(IORegistryEntry::getRegistryRoot(), gIOServicePlane);
    service->registerService();
    return service;
  }();
  return root;
}

IOService* IOService::getResourceService() {
  static IOService* resources = [] {
    IOService* service = new IOService;
    service->init(nullptr);
    service->setName("IOResources");
    service->attach(getServiceRoot());
    service->registerService();
    return service;
  }();
  return resources;
}

namespace qvp_kernel_platform {
namespace detail {

void beginDriverStart(IOService* driver) {
  std::lock_guard<std::mutex> guard(driver->stateLock_);
  driver->starting_ = true;
  driver->startingThread_ = std::this_thread::get_id();
}

void endDriverStart(IOService* driver, bool started) {
  std::lock_guard<std::mutex> guard(driver->stateLock_);
  // A driver whose start failed is never stopped.
  if (!started) driver->started_ = false;
  driver->starting_ = false;
  driver->startEnded_.notify_all();
}

}  // namespace detail
}  // namespace qvp_kernel_platform
