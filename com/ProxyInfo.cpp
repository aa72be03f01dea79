#include "com/ProxyInfo.h"

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>
#include <SystemConfiguration/SystemConfiguration.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "src/base/server/CloudLookup.h"
#include "src/crypt/Brisanel.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"
#include "src/util/SecureWipe.h"

namespace qvp {

namespace {

// Host, user and typed passwords are kept to this many bytes of UTF-8.
constexpr size_t MAX_TEXT_BYTES = 299;
constexpr CFTimeInterval PASSWORD_DIALOG_TIMEOUT_SECONDS = 240;
const char* const DIALOG_ICON = "/private/etc/qvp/qvp-logo.icns";

// The text form with everything after its third ':' (the encrypted password)
// replaced, for log lines.
std::string withPasswordHidden(const std::string& text) {
  size_t colon = std::string::npos;
  for (int i = 0; i < 3; ++i) {
    colon = text.find(':', colon == std::string::npos ? 0 : colon + 1);
    if (colon == std::string::npos) return text;
  }
  return text.substr(0, colon + 1) + "***";
}

// The UTF-8 text of a string object, cut to `maxBytes` at a character boundary;
// false when `value` is not a string.
bool utf8Text(CFTypeRef value, size_t maxBytes, std::string& out) {
  if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return false;
  const CFStringRef string = static_cast<CFStringRef>(value);
  // A UTF-16 unit takes at most three bytes of UTF-8.
  std::vector<char> buffer(static_cast<size_t>(CFStringGetLength(string)) * 3 + 1);
  if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8)) {
    return false;
  }
  out = buffer.data();
  if (out.size() > maxBytes) {
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xc0) == 0x80) --end;
    out.erase(end);
  }
  wipeBytes(buffer.data(), buffer.size());
  return true;
}

bool numberValue(CFTypeRef value, int& out) {
  return value != nullptr && CFGetTypeID(value) == CFNumberGetTypeID() &&
         CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberIntType, &out);
}

// The system's proxy keys of one proxy type.
struct ProxyKeys {
  CFStringRef enable;
  CFStringRef port;
  CFStringRef host;
  CFStringRef user;
};

ProxyKeys keysFor(ProxyInfo::ProxyType type) {
  if (type == ProxyInfo::HTTPS) {
    return {kSCPropNetProxiesHTTPSEnable, kSCPropNetProxiesHTTPSPort, kSCPropNetProxiesHTTPSProxy,
            CFSTR("HTTPSUser")};
  }
  return {kSCPropNetProxiesHTTPEnable, kSCPropNetProxiesHTTPPort, kSCPropNetProxiesHTTPProxy, CFSTR("HTTPUser")};
}

// The dialog that asks the console user for the proxy password.
CFMutableDictionaryRef passwordDialog() {
  CFMutableDictionaryRef dialog =
      CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  if (dialog == nullptr) return nullptr;
  CFDictionarySetValue(dialog, kCFUserNotificationAlertHeaderKey, CFSTR("Passphrase required"));
  CFDictionarySetValue(dialog, kCFUserNotificationAlertMessageKey,
                       CFSTR("Please enter your configured proxy server passphrase for Drelvane to access the "
                             "Internet."));
  const std::string iconPath = platformPath(DIALOG_ICON);
  CFURLRef icon = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(iconPath.data()), static_cast<CFIndex>(iconPath.size()),
      false);
  if (icon != nullptr) {
    CFDictionarySetValue(dialog, kCFUserNotificationIconURLKey, icon);
    CFRelease(icon);
  }
  CFDictionarySetValue(dialog, kCFUserNotificationTextFieldTitlesKey, CFSTR(""));
  CFDictionarySetValue(dialog, kCFUserNotificationDefaultButtonTitleKey, CFSTR("OK"));
  CFDictionarySetValue(dialog, kCFUserNotificationAlternateButtonTitleKey, CFSTR("Cancel"));
  return dialog;
}

}  // namespace

ProxyInfo::ProxyInfo(ProxyType type) : type_(type) {}

bool ProxyInfo::loadProxySettings() {
  if (!getProxyInfo()) return false;
  if (!isProxyReachable()) {
    QLOG_DEBUG("Proxy server is not reachable.");
    valid_ = false;
    return false;
  }
  if (needsAuth_) {
    valid_ = queryPasswordFromKeychain() || queryPasswordFromUser();
  } else {
    valid_ = true;
  }
  return valid_;
}

bool ProxyInfo::getProxyInfo() {
  CFDictionaryRef proxies = SCDynamicStoreCopyProxies(nullptr);
  if (proxies == nullptr) {
    QLOG_ERROR("Can not get proxies dictionary.");
    return false;
  }
  const ProxyKeys keys = keysFor(type_);
  bool found = false;
  int enabled = 0;
  int port = 0;
  std::string host;
  if (!numberValue(CFDictionaryGetValue(proxies, keys.enable), enabled)) {
    QLOG_WARN("Can not determine if a proxy is enabled.");
  } else if (enabled == 0) {
    QLOG_DEBUG("A HTTPS proxy server is not enabled.");
  } else if (!numberValue(CFDictionaryGetValue(proxies, keys.port), port)) {
    QLOG_WARN("Can not get the proxy port.");
  } else {
    port_ = port;
    QLOG_DEBUG("Proxy server port is: %d", port_);
    if (!utf8Text(CFDictionaryGetValue(proxies, keys.host), MAX_TEXT_BYTES, host)) {
      QLOG_WARN("No proxy server host is configured.");
    } else {
      host_ = host;
      QLOG_DEBUG("Proxy server is: %s", host_.c_str());
      std::string user;
      if (utf8Text(CFDictionaryGetValue(proxies, keys.user), MAX_TEXT_BYTES, user)) {
        user_ = user;
        needsAuth_ = true;
        QLOG_DEBUG("HTTPS User is: %s", user_.c_str());
      } else {
        QLOG_DEBUG("Proxy server does not require authentication.");
      }
      found = true;
    }
  }
  CFRelease(proxies);
  return found;
}

bool ProxyInfo::isProxyReachable() const {
  if (host_.empty()) return false;
  char service[16];
  snprintf(service, sizeof(service), "%u", static_cast<unsigned>(port_));
  int socket = -1;
  if (httpUtilOpenAndConnect(host_.c_str(), service, &socket) != 0) {
    QLOG_INFO("Can't connect to the proxy server: %s:%s", host_.c_str(), service);
    return false;
  }
  close(socket);
  return true;
}

bool ProxyInfo::queryPasswordFromKeychain() {
  const SecProtocolType protocol = type_ == HTTPS ? kSecProtocolTypeHTTPS : kSecProtocolTypeHTTP;
  SecKeychainItemRef item = nullptr;
  OSStatus status = SecKeychainFindInternetPassword(nullptr, static_cast<UInt32>(host_.size()), host_.c_str(), 0,
                                                    nullptr, 0, nullptr, 0, nullptr, static_cast<UInt16>(port_),
                                                    protocol, kSecAuthenticationTypeAny, nullptr, nullptr, &item);
  if (status != errSecSuccess || item == nullptr) {
    QLOG_DEBUG("Internet password for: %s, not found, code: %d", host_.c_str(), static_cast<int>(status));
    return false;
  }
  SecKeychainAttribute account = {kSecAccountItemAttr, 0, nullptr};
  SecKeychainAttributeList attributes = {1, &account};
  UInt32 length = 0;
  void* data = nullptr;
  status = SecKeychainItemCopyContent(item, nullptr, &attributes, &length, &data);
  if (status != errSecSuccess) {
    QLOG_ERROR("Failed to get keychain item content. Error: %d", static_cast<int>(status));
    CFRelease(item);
    return false;
  }
  wipeString(password_);
  password_.assign(static_cast<const char*>(data), data != nullptr ? length : 0);
  const std::string accountName(static_cast<const char*>(account.data), account.data != nullptr ? account.length : 0);
  if (accountName != user_) {
    QLOG_WARN("Proxy user in the keychain (%s) does not match configured proxy user: %s", accountName.c_str(),
              user_.c_str());
  }
  QLOG_DEBUG("Found a proxy password of %zu characters for user: %s", password_.size(), user_.c_str());
  SecKeychainItemFreeContent(&attributes, data);
  CFRelease(item);
  return true;
}

bool ProxyInfo::queryPasswordFromUser() {
  CFMutableDictionaryRef dialog = passwordDialog();
  if (dialog == nullptr) return false;
  SInt32 error = 0;
  CFUserNotificationRef notification =
      CFUserNotificationCreate(kCFAllocatorDefault, PASSWORD_DIALOG_TIMEOUT_SECONDS,
                               kCFUserNotificationPlainAlertLevel | CFUserNotificationSecureTextField(0), &error,
                               dialog);
  CFRelease(dialog);
  if (notification == nullptr) return false;
  CFOptionFlags response = 0;
  bool answered = CFUserNotificationReceiveResponse(notification, 0, &response) == 0 &&
                  (response & 0x3) == kCFUserNotificationDefaultResponse;
  if (answered) {
    std::string typed;
    utf8Text(CFUserNotificationGetResponseValue(notification, kCFUserNotificationTextFieldValuesKey, 0),
             MAX_TEXT_BYTES, typed);
    wipeString(password_);
    password_ = typed;
    wipeString(typed);
    QLOG_DEBUG("Got a passphrase of %zu characters from the user.", password_.size());
  }
  CFRelease(notification);
  return answered;
}

bool ProxyInfo::buildText(const std::string& host, const std::string& port, const std::string& user,
                          const std::string& password, const OptionsStore& options, std::string& out) {
  out.clear();
  Brisanel::Key key;
  if (!Brisanel::keyFromSettings(options, key)) return false;
  std::string encrypted;
  if (!Brisanel::encryptString(password, encrypted, key)) {
    QLOG_ERROR("Failed to encrypt the proxy password");
    return false;
  }
  out = host + ":" + port + ":" + user + ":" + encrypted;
  return true;
}

std::string& ProxyInfo::toString(std::string& out, const OptionsStore& options) const {
  out.clear();
  if (valid_) buildText(host_, std::to_string(port_), user_, password_, options, out);
  return out;
}

bool ProxyInfo::fromString(const std::string& text, const OptionsStore& options) {
  if (std::count(text.begin(), text.end(), ':') != 3) {
    QLOG_ERROR("Invalid proxy string: %s", withPasswordHidden(text).c_str());
    valid_ = false;
    return false;
  }
  valid_ = true;
  type_ = HTTPS;
  const size_t portStart = text.find(':') + 1;
  const size_t userStart = text.find(':', portStart) + 1;
  const size_t passwordStart = text.find(':', userStart) + 1;
  host_ = text.substr(0, portStart - 1);
  if (host_.size() < 2) {
    QLOG_ERROR("Invalid proxy string (server): %s", withPasswordHidden(text).c_str());
    valid_ = false;
    return false;
  }
  port_ = atoi(text.substr(portStart, userStart - 1 - portStart).c_str());
  if (port_ == 0) {
    QLOG_ERROR("Invalid proxy string (port): %s", withPasswordHidden(text).c_str());
    valid_ = false;
    return false;
  }
  user_ = text.substr(userStart, passwordStart - 1 - userStart);
  Brisanel::Key key;
  if (!Brisanel::keyFromSettings(options, key)) {
    valid_ = false;
    return false;
  }
  const std::string encrypted = text.substr(passwordStart);
  wipeString(password_);
  if (!Brisanel::decryptString(encrypted, password_, key) && !encrypted.empty()) {
    QLOG_WARN("Can not decrypt the proxy password; the proxy is used without one.");
  }
  needsAuth_ = !user_.empty() || !password_.empty();
  return true;
}

}  // namespace qvp
