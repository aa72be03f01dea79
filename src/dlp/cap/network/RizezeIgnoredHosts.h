#pragma once
// The hosts whose small uploads the network-DLP proxy's requests are answered
// for without a scan. Each entry lets uploads below 16,000 bytes of some content
// types pass unscanned, so every entry is a host or domain that only takes
// machine traffic (verification challenges, beacons, telemetry, store and
// certificate traffic) and never one that also serves mail, documents or
// storage: a user's content must never be able to reach such a host.

#include <string>

namespace qvp {
namespace rizeze_hosts {

// Domains whose small plain-text uploads carry no user content, in this order:
// a human-verification service, the beacon domain of a search company's web
// services, a web portal's static and beacon domain (not for mail transfers), a
// web-analytics domain, an advertising measurement domain.
inline constexpr const char* PLAIN_TEXT_DOMAINS[] = {"hcaptcha.com", "gvt2.com", "yimg.com",
                                                     "google-analytics.com", "doubleclick.net"};
// The portal domain of PLAIN_TEXT_DOMAINS, skipped for a transfer that is mail.
inline constexpr size_t PORTAL_DOMAIN_INDEX = 2;
// The search company's domain of PLAIN_TEXT_DOMAINS, whose client-service hosts
// (CLIENT_SERVICES_HOST_PREFIX) post binary beacons.
inline constexpr size_t WEB_SERVICES_DOMAIN_INDEX = 1;

// Hosts whose small plain-text uploads carry no user content: a browser's
// safe-browsing list service and a browser's telemetry pipeline.
inline constexpr const char* PLAIN_TEXT_HOSTS[] = {"safebrowsing.googleapis.com",
                                                   "incoming.telemetry.mozilla.org"};

// An application store's domain, whose binary uploads are store requests.
inline constexpr const char APPLICATION_STORE_DOMAIN[] = "itunes.apple.com";
// The first label of the web-services domain's client-service hosts
// ("beacons.gvt2.com", "beacons2.gvt2.com").
inline constexpr const char CLIENT_SERVICES_HOST_PREFIX[] = "beacons";

// A cloud telemetry API domain, whose XML uploads are events of the system.
inline constexpr const char CLOUD_API_DOMAIN[] = "events.data.microsoft.com";

// The autodiscover service of a mail provider, whose XML requests ask for mail
// settings.
inline constexpr const char MAIL_AUTODISCOVER_HOST[] = "autodiscover-s.outlook.com";

// True when `host` is `domain` or a host below it: a suffix counts only as whole
// labels, so "evilhcaptcha.com" is not below "hcaptcha.com". Bytes compared as
// they are.
bool isHostInDomain(const std::string& host, const char* domain);

}  // namespace rizeze_hosts
}  // namespace qvp
