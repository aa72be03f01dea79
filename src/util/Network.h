#pragma once

#include <IOKit/IOKitLib.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ifaddrs;

namespace qvp {

class DeviceString;

// The computer's identity as the system reports it, uncached: hardware address,
// IP addresses, directory SIDs, workgroup or domain, computer name.
// InstanceIds (InstanceIds.h) caches these in the settings store.
class Network {
 public:
  // The MAC address of the primary Ethernet interface, as six lower-case
  // hexadecimal pairs joined by '-'. While no such interface exists yet, tries
  // again every 5 s, 10 attempts in all, unless the wait is cut short; `mac` is
  // empty and false when none succeeds.
  static bool getMacAddress(std::string& mac);
  // What getMacAddress does between attempts: waits `seconds`, true after the
  // whole wait, false when the wait was cut short (the daemon stops), which
  // ends the attempts. The daemon's wait ends with its stop; null restores a
  // plain pause.
  using RetryWait = bool (*)(unsigned seconds);
  static void setRetryWait(RetryWait wait);
  // An iterator over the primary Ethernet interfaces of the I/O registry (class
  // "IOEthernetInterface", "IOPrimaryInterface" true); the caller releases it.
  static kern_return_t findEthernetInterfaces(io_iterator_t* iterator);
  // The "IOMACAddress" of the controller of each interface the iterator yields
  // (the last one wins) in `bytes`, zeroed first. KERN_FAILURE when the iterator
  // yields nothing, else the result of the last parent lookup.
  static kern_return_t getMacAddress0(io_iterator_t iterator, unsigned char bytes[6]);

  // The computer's IPv4 and IPv6 addresses but those of loopback interfaces
  // (IFF_LOOPBACK): VPN tunnel ("utun") IPv4 addresses first (the latest found
  // first), then the other IPv4 addresses, then the IPv6 ones, joined by '|' in
  // `all`. `primary` is the latest tunnel address, else the first IPv4 address.
  // True when `primary` is not empty.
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

  // Appends one Wi-Fi device line (type 18, right 1) per 802.11 interface of the
  // I/O registry: vendor and device id from its "IO80211HardwareVersion", serial
  // number, vendor and product name from its controller's MAC address, "IOVendor"
  // and "IOModel". An interface without a MAC address is skipped. False only when
  // the registry cannot be searched.
  // Device lines belong to device control, so this one is defined there, in
  // ioreg/Network80211Interfaces.cpp: only programs of that layer can call it.
  static bool find80211NetworkInterfaces(std::vector<DeviceString>& lines);
};

namespace detail {

// getIpAddress's ordering, over an interface address list of the system.
bool collectIpAddresses(const ifaddrs* list, std::string& primary, std::string& all);

}  // namespace detail

}  // namespace qvp
