#pragma once

#include <IOKit/IOKitLib.h>
#include <sys/types.h>

#include <string>

struct ifaddrs;

namespace qvp {

// The computer's identity as the system reports it, uncached: hardware address,
// IP addresses, directory SIDs, workgroup or domain, computer name.
// InstanceIds (InstanceIds.h) caches these in the settings store.
class Network {
 public:
  // The MAC address of the primary Ethernet interface, as six lower-case
  // hexadecimal pairs joined by '-'. While no such interface exists yet, tries
  // again every 5 s, 10 attempts in all; `mac` is empty and false when none
  // succeeds.
  static bool getMacAddress(std::string& mac);
  // An iterator over the primary Ethernet interfaces of the I/O registry (class
  // "IOEthernetInterface", "IOPrimaryInterface" true); the caller releases it.
  static kern_return_t findEthernetInterfaces(io_iterator_t* iterator);
  // The "IOMACAddress" of the controller of each interface the iterator yields
  // (the last one wins) in `bytes`, zeroed first. KERN_FAILURE when the iterator
  // yields nothing, else the result of the last parent lookup.
  static kern_return_t getMacAddress0(io_iterator_t iterator, unsigned char bytes[6]);

  // The computer's IPv4 and IPv6 addresses but those of "lo0": VPN tunnel
  // ("utun") IPv4 addresses first (the latest found first), then the other IPv4
  // addresses, then the IPv6 ones, joined by '|' in `all`. `primary` is the latest
  // tunnel address, else the first IPv4 address. True when `primary` is not empty.
  static bool getIpAddress(std::string& primary, std::string& all);

  // The directory SID of the user or computer `name`, or without a name (null) of
  // user `uid`, as "dsmemberutil getsid" reports it. Only a text that begins "S-"
  // is a SID; true when one was found.
  static bool getObjectSid(const char* name, unsigned uid, std::string& sid);

  // The Active Directory domain of the computer ("dsconfigad -show"), or for a
  // non-zero `gid` known to the system the cached domain of the directory
  // service; `workgroup` is "WORKGROUP" and `domain` empty when there is none, and
  // `workgroup` is empty when a domain was found. Always true.
  static bool getWorkgroupOrDomain(std::string& workgroup, std::string& domain, gid_t gid);

  // The computer's name as UTF-8, at most 199 bytes; true when not empty.
  static bool getComputerName(std::string& name);
};

namespace detail {

// getIpAddress's ordering, over an interface address list of the system.
bool collectIpAddresses(const ifaddrs* list, std::string& primary, std::string& all);

// What getMacAddress does between attempts; null restores the 5 s pause.
void setMacAddressRetryWait(void (*wait)());

}  // namespace detail

}  // namespace qvp
