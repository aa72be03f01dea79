// Starting drivers on providers, as the platform's matching does it: by hand
// (startDriver), or on the matching thread for every registered service that a
// loaded personality fits.
//
// Each personality belongs to a match category; a provider keeps at most one
// driver per category, and the candidates of a category are tried by falling
// probe score until one starts. A provider whose driver went away (terminated or
// failed) is offered again, so the next candidate gets its turn.

#include "platform/kernel/src/DriverMatching.h"

#include <IOKit/IOKitKeys.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KernelTestInterface.h"
#include "platform/kernel/src/PlatformThreads.h"

namespace qvp_kernel_platform {
namespace {

struct Personality {
  std::string driverClass;
  std::string providerClass;
  std::string nameMatch;
  std::string trueProperty;
  std::string category;
  SInt32 probeScore = 0;
};

struct Catalogue {
  std::mutex lock;
  std::vector<Personality> personalities;
};

Catalogue& catalogue() {
  static Catalogue* table = new Catalogue;  // used by the matching thread until the very end
  return *table;
}

std::string textOr(const char* text, const char* fallback) { return text != nullptr ? text : fallback; }

bool fits(const Personality& personality, IOService* provider) {
  if (provider->metaCast(personality.providerClass.c_str()) == nullptr) return false;
  if (!personality.nameMatch.empty() && strcmp(provider->getName(), personality.nameMatch.c_str()) != 0) return false;
  if (!personality.trueProperty.empty()) {
    const OSBoolean* flag = OSDynamicCast(OSBoolean, provider->getProperty(personality.trueProperty.c_str()));
    if (flag == nullptr || !flag->isTrue()) return false;
  }
  return true;
}

// Whether an active client of the provider was matched in the category.
bool categoryTaken(IOService* provider, const std::string& category) {
  bool taken = false;
  if (OSIterator* clients = provider->getClientIterator()) {
    while (IOService* client = OSDynamicCast(IOService, clients->getNextObject())) {
      const OSString* matched = OSDynamicCast(OSString, client->getProperty(kIOMatchCategoryKey));
      if (!client->isInactive() && matched != nullptr && matched->isEqualTo(category.c_str())) taken = true;
    }
    clients->release();
  }
  return taken;
}

// The driver's properties: its personality, as the platform hands it over.
OSDictionary* personalityDictionary(const Personality& personality) {
  OSDictionary* dictionary = OSDictionary::withCapacity(6);
  if (dictionary == nullptr) return nullptr;
  OSString* driverClass = OSString::withCString(personality.driverClass.c_str());
  OSString* providerClass = OSString::withCString(personality.providerClass.c_str());
  OSString* category = OSString::withCString(personality.category.c_str());
  OSNumber* score = OSNumber::withNumber(static_cast<UInt32>(personality.probeScore), 32);
  const bool filled = driverClass != nullptr && providerClass != nullptr && category != nullptr && score != nullptr &&
                      dictionary->setObject(kIOClassKey, driverClass) &&
                      dictionary->setObject(kIOProviderClassKey, providerClass) &&
                      dictionary->setObject(kIOMatchCategoryKey, category) &&
                      dictionary->setObject(kIOProbeScoreKey, score);
  OSSafeReleaseNULL(driverClass);
  OSSafeReleaseNULL(providerClass);
  OSSafeReleaseNULL(category);
  OSSafeReleaseNULL(score);
  if (!filled) OSSafeReleaseNULL(dictionary);
  return dictionary;
}

// Creates, attaches, probes and starts one driver; a started driver stays as long
// as it is attached.
bool startCandidate(const Personality& personality, IOService* provider) {
  OSDictionary* properties = personalityDictionary(personality);
  if (properties == nullptr) return false;
  IOService* driver = startDriver(personality.driverClass.c_str(), provider, properties);
  properties->release();
  if (driver == nullptr) return false;
  driver->release();
  return true;
}

void matchProvider(IOService* provider) {
  std::vector<Personality> candidates;
  {
    std::lock_guard<std::mutex> guard(catalogue().lock);
    for (const Personality& personality : catalogue().personalities) {
      if (fits(personality, provider)) candidates.push_back(personality);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Personality& a, const Personality& b) { return a.probeScore > b.probeScore; });
  for (const Personality& candidate : candidates) {
    if (provider->isInactive()) return;
    if (!categoryTaken(provider, candidate.category)) startCandidate(candidate, provider);
  }
}

// Every registered service, each with a reference for the caller.
std::vector<IOService*> registeredServices() {
  std::vector<IOService*> services;
  OSDictionary* everything = IOService::serviceMatching("IOService");
  OSIterator* found = everything != nullptr ? IOService::getMatchingServices(everything) : nullptr;
  if (found != nullptr) {
    while (IOService* service = OSDynamicCast(IOService, found->getNextObject())) {
      service->retain();
      services.push_back(service);
    }
    found->release();
  }
  OSSafeReleaseNULL(everything);
  return services;
}

// Every object of the class (not of classes derived from it) in the tree below
// `entry`, each with a reference for the caller.
void collectInstances(IORegistryEntry* entry, const char* className, std::vector<IOService*>* found) {
  OSIterator* children = entry->getChildIterator();
  if (children == nullptr) return;
  while (IORegistryEntry* child = OSDynamicCast(IORegistryEntry, children->getNextObject())) {
    IOService* service = OSDynamicCast(IOService, child);
    if (service != nullptr && strcmp(service->getMetaClass()->getClassName(), className) == 0) {
      service->retain();
      found->push_back(service);
    }
    collectInstances(child, className, found);
  }
  children->release();
}

}  // namespace

IOService* startDriver(const char* className, IOService* provider, OSDictionary* personality) {
  if (provider == nullptr) return nullptr;
  OSObject* object = OSMetaClass::allocClassWithName(className);
  IOService* driver = OSDynamicCast(IOService, object);
  if (driver == nullptr) {
    if (object != nullptr) object->release();
    return nullptr;
  }
  if (!driver->init(personality)) {
    driver->release();
    return nullptr;
  }
  // Marked before it can be seen, so a termination that finds it waits for its start.
  detail::beginDriverStart(driver);
  SInt32 score = 0;
  const bool attached = driver->attach(provider);
  const bool started = attached && driver->probe(provider, &score) == driver && driver->start(provider);
  detail::endDriverStart(driver, started);
  if (!started) {
    driver->detach(provider);
    driver->release();
    return nullptr;
  }
  return driver;
}

void addDriverPersonalities(const DriverPersonality* personalities, size_t count) {
  if (personalities == nullptr || count == 0) return;
  {
    std::lock_guard<std::mutex> guard(catalogue().lock);
    for (size_t i = 0; i < count; ++i) {
      const DriverPersonality& given = personalities[i];
      if (given.driverClass == nullptr || given.providerClass == nullptr) continue;
      Personality personality;
      personality.driverClass = given.driverClass;
      personality.providerClass = given.providerClass;
      personality.nameMatch = textOr(given.nameMatch, "");
      personality.trueProperty = textOr(given.trueProperty, "");
      personality.category = textOr(given.matchCategory, kIODefaultMatchCategoryKey);
      personality.probeScore = given.probeScore;
      catalogue().personalities.push_back(personality);
    }
  }
  // New drivers get their chance on the services already there.
  for (IOService* service : registeredServices()) {
    detail::scheduleMatching(service);
    service->release();
  }
}

void removeDriverPersonalities(const char* driverClass) {
  if (driverClass == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(catalogue().lock);
    std::vector<Personality>& personalities = catalogue().personalities;
    personalities.erase(std::remove_if(personalities.begin(), personalities.end(),
                                       [driverClass](const Personality& p) { return p.driverClass == driverClass; }),
                        personalities.end());
  }
  std::vector<IOService*> instances;
  collectInstances(IORegistryEntry::getRegistryRoot(), driverClass, &instances);
  for (IOService* instance : instances) {
    detail::scheduleTermination(instance, 0);
    instance->release();
  }
}

bool waitQuiet(unsigned int timeoutMilliseconds) { return detail::waitPlatformQuiet(timeoutMilliseconds); }

namespace detail {

void scheduleMatching(IOService* service) {
  if (service == nullptr) return;
  {
    // Only a service that some personality fits is worth a trip to the matching thread.
    std::lock_guard<std::mutex> guard(catalogue().lock);
    const std::vector<Personality>& personalities = catalogue().personalities;
    if (std::none_of(personalities.begin(), personalities.end(),
                     [service](const Personality& personality) { return fits(personality, service); })) {
      return;
    }
  }
  service->retain();
  postMatchingJob([service] {
    if (!service->isInactive()) matchProvider(service);
    service->release();
  });
}

}  // namespace detail
}  // namespace qvp_kernel_platform
