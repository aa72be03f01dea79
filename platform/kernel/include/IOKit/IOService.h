#pragma once
// A driver or device object of the I/O registry: matched by name, class or
// properties once registered, started on a provider, opened by clients, guarded by
// its arbitration lock, and terminated with its clients.

#include <IOKit/IOKitKeys.h>
#include <IOKit/IOMessage.h>
#include <IOKit/IORegistryEntry.h>
#include <IOKit/IOTypes.h>
#include <kern/task.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class IOService;
class IOUserClient;

namespace qvp_kernel_platform {
namespace detail {
void beginDriverStart(IOService* driver);
void endDriverStart(IOService* driver, bool started);
}  // namespace detail
}  // namespace qvp_kernel_platform

// Termination options.
enum {
  kIOServiceRequired = 0x00000001,
  kIOServiceSynchronous = 0x00000002,
  kIOServiceTerminate = 0x00000004,
};

// Registration options.
enum {
  kIOServiceAsynchronous = 0x00000008,
};

// Open options.
enum {
  kIOServiceSeize = 0x00000001,
};

class IOService : public IORegistryEntry {
  OSDeclareDefaultStructors(IOService)

 public:
  bool init(OSDictionary* dictionary = nullptr) override;
  void free() override;

  // Life on a provider: probe (return this to take the provider), start, stop.
  virtual IOService* probe(IOService* provider, SInt32* score);
  virtual bool start(IOService* provider);
  virtual void stop(IOService* provider);

  // Places this service below (attach) or removes it from (detach) a provider.
  virtual bool attach(IOService* provider);
  virtual void detach(IOService* provider);
  // The first provider or client (not retained), or null.
  virtual IOService* getProvider() const;
  virtual IOService* getClient() const;
  OSIterator* getProviderIterator() const;
  OSIterator* getClientIterator() const;

  // Makes the service visible to matching and wakes every waiter for it.
  virtual void registerService(IOOptionBits options = 0);
  bool isRegistered() const;

  // The service's own recursive lock. With isSuccessRequired false the lock is
  // refused (false) for a terminated service.
  virtual bool lockForArbitration(bool isSuccessRequired = true);
  virtual void unlockForArbitration();

  virtual void adjustBusy(SInt32 delta);
  UInt32 getBusyState() const;

  // Termination: the service becomes inactive and leaves matching; its clients
  // terminate first; then it is told willTerminate and didTerminate, stopped when
  // it was started, finalized (detached from its providers). False when it was
  // already inactive.
  virtual bool terminate(IOOptionBits options = 0);
  virtual bool terminateClient(IOService* client, IOOptionBits options);
  // Asked of each client before it is terminated with its provider; false keeps it.
  virtual bool requestTerminate(IOService* provider, IOOptionBits options);
  virtual bool willTerminate(IOService* provider, IOOptionBits options);
  virtual bool didTerminate(IOService* provider, IOOptionBits options, bool* defer);
  virtual bool finalize(IOOptionBits options);
  bool isInactive() const;

  // Opening by a client, under the arbitration lock. The default admits one client
  // at a time.
  virtual bool open(IOService* forClient, IOOptionBits options = 0, void* arg = nullptr);
  virtual void close(IOService* forClient, IOOptionBits options = 0);
  // Whether `forClient` (any client when null) has the service open.
  virtual bool isOpen(const IOService* forClient = nullptr) const;
  virtual bool handleOpen(IOService* forClient, IOOptionBits options, void* arg);
  virtual void handleClose(IOService* forClient, IOOptionBits options);
  virtual bool handleIsOpen(const IOService* forClient) const;

  virtual IOReturn message(UInt32 type, IOService* provider, void* argument = nullptr);
  virtual IOReturn messageClient(UInt32 type, OSObject* client, void* argument = nullptr, vm_size_t argumentSize = 0);

  // A user-space connection. The default makes an instance of the class named by
  // the property "IOUserClientClass", initialises it with the task, attaches and
  // starts it on this service; the new client carries one reference for the caller.
  virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, OSDictionary* properties,
                                 IOUserClient** handler);
  virtual IOReturn newUserClient(task_t owningTask, void* securityID, UInt32 type, IOUserClient** handler);

  // A class's own test of a matching dictionary, after the keys below passed;
  // true by default.
  virtual bool matchPropertyTable(OSDictionary* table, SInt32* score);

  // Matching dictionaries: by class ("IOProviderClass"), by registry name
  // ("IONameMatch"), by one property value ("IOPropertyMatch"); each adds to
  // `table` when given, else returns a new dictionary.
  static OSDictionary* serviceMatching(const char* className, OSDictionary* table = nullptr);
  static OSDictionary* nameMatching(const char* name, OSDictionary* table = nullptr);
  static OSDictionary* propertyMatching(const OSSymbol* key, const OSObject* value, OSDictionary* table = nullptr);

  // The registered services that fit, as an iterator holding them; null on failure.
  static OSIterator* getMatchingServices(OSDictionary* matching);
  // Waits for a registered service that fits, at most `timeout` nanoseconds; the
  // service has one reference added for the caller; null when none came in time.
  static IOService* waitForMatchingService(OSDictionary* matching, uint64_t timeout = UINT64_MAX);
  // The same, waiting without limit when `timeout` is null; consumes the matching
  // dictionary and returns the service without a reference.
  static IOService* waitForService(OSDictionary* matching, mach_timespec_t* timeout = nullptr);

  // The root service, and the registered "IOResources" service on which services
  // without hardware are started.
  static IOService* getServiceRoot();
  static IOService* getResourceService();

 private:
  // Matching marks a driver while it probes and starts it; a termination that
  // meets such a driver waits for its start to end before deciding on its stop.
  friend void qvp_kernel_platform::detail::beginDriverStart(IOService* driver);
  friend void qvp_kernel_platform::detail::endDriverStart(IOService* driver, bool started);

  bool terminateTree(IOOptionBits options);

  std::recursive_mutex arbitrationLock_;
  mutable std::mutex stateLock_;
  std::condition_variable startEnded_;
  std::thread::id startingThread_;
  bool starting_ = false;
  bool registered_ = false;
  bool inactive_ = false;
  bool started_ = false;
  SInt32 busy_ = 0;
  IOService* owner_ = nullptr;
};
