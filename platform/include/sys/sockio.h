#pragma once
// The interface requests of macOS that Linux lacks: an interface's functional
// type (SIOCGIFFUNCTIONALTYPE: wired, Wi-Fi, cellular...) and its current
// hardware capabilities (SIOCGIFCAP). macOS declares the values and the request
// fields in <net/if.h>; here they are all in this header. SIOCGIFFLAGS and
// SIOCSIFFLAGS are Linux's own.
//
// Both requests are answered, for the interface named in the request, from:
// 1. the table "/var/run/qvp-network-interfaces" below the platform root, one
//    interface a line: its name, its functional type and its current
//    capabilities, separated by blanks ("en5 2 0x3"; numbers in C notation;
//    lines beginning with '#' are ignored);
// 2. else "/sys/class/net/<name>" below the platform root: a "wireless" or
//    "phy80211" entry makes a Wi-Fi interface (IFRTYPE_FUNCTIONAL_WIFI_INFRA,
//    no capabilities); the loopback device type (772) makes
//    IFRTYPE_FUNCTIONAL_LOOPBACK; a hardware address other than all zeros makes
//    a wired interface with receive and transmit checksums
//    (IFRTYPE_FUNCTIONAL_WIRED, IFCAP_RXCSUM | IFCAP_TXCSUM); anything else is
//    IFRTYPE_FUNCTIONAL_UNKNOWN without capabilities.
// An interface named by neither fails with ENXIO.

#include <net/if.h>
#include <sys/ioctl.h>

#include "PlatformIoctl.h"

#define SIOCGIFFUNCTIONALTYPE _IOWR('i', 173, struct ifreq)
#define SIOCGIFCAP _IOWR('i', 91, struct ifreq)

// Answers of SIOCGIFFUNCTIONALTYPE.
#define IFRTYPE_FUNCTIONAL_UNKNOWN 0
#define IFRTYPE_FUNCTIONAL_LOOPBACK 1
#define IFRTYPE_FUNCTIONAL_WIRED 2
#define IFRTYPE_FUNCTIONAL_WIFI_INFRA 3
#define IFRTYPE_FUNCTIONAL_WIFI_AWDL 4
#define IFRTYPE_FUNCTIONAL_CELLULAR 5

// Bits of the capabilities that SIOCGIFCAP answers.
#define IFCAP_RXCSUM 0x00001
#define IFCAP_TXCSUM 0x00002
#define IFCAP_VLAN_MTU 0x00004
#define IFCAP_VLAN_HWTAGGING 0x00008

// The answers' fields of struct ifreq.
#define ifr_functional_type ifr_ifru.ifru_ivalue
#define ifr_curcap ifr_ifru.ifru_ivalue

#ifdef __cplusplus
extern "C" {
#endif

// SIOCGIFFUNCTIONALTYPE and SIOCGIFCAP as above; every other request goes on
// to ioctl(2).
int qvp_sockio_ioctl(int fd, unsigned long request, ...);

#ifdef __cplusplus
}
#endif
