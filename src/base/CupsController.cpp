#include "src/base/CupsController.h"

#include <algorithm>
#include <string>

#include "src/base/CupsPrinterOptions.h"
#include "src/base/rights/RightsList.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const char STATE_NOT_CONTROLLED[] = "not-controlled";
const char STATE_DISABLED[] = "disabled";
const char STATE_ENABLED[] = "enabled";
const char ALLOWED_USERS_OPTION[] = "requesting-user-name-allowed";

// Device URI schemes of printers attached to this computer.
const char* const LOCAL_SCHEMES[] = {"usb:", "parallel:", "serial:", "canon:", "epson:", "cntdbmu:"};

const char* optionOf(const cups_dest_t* destination, const char* name) {
  return cupsGetOption(name, destination->num_options, destination->options);
}

// Lets only `users` print to the destination; true when the server took it.
bool allowUsers(cups_dest_t* destination, const char* users) {
  destination->num_options =
      cupsAddOption(ALLOWED_USERS_OPTION, users, destination->num_options, &destination->options);
  return detail::sendOptions(destination->name, destination->num_options, destination->options);
}

}  // namespace

bool CupsController::syncPrinterRights(const RightsList& rights, OptionsStore& options, DeviceStrings& printers) {
  detail::ChangePrinterPermissionsIfChanged change(rights, options, printers);
  enumPrinters(change);
  return true;
}

namespace detail {

bool FilterLocalPrinters::operator()(const cups_dest_t* destination) const {
  const char* uri = optionOf(destination, "device-uri");
  if (uri == nullptr) return false;
  return std::any_of(std::begin(LOCAL_SCHEMES), std::end(LOCAL_SCHEMES),
                     [uri](const char* scheme) { return std::strncmp(uri, scheme, std::strlen(scheme)) == 0; });
}

bool ChangePrinterPermissionsIfChanged::operator()(cups_dest_t* destination) {
  const std::string serial = printerSerial(destination);
  if (serial.empty()) {
    QLOG_ERROR("Could not get a serial number for the printer.");
    return false;
  }
  const DeviceType type = FilterLocalPrinters()(destination) ? DEVICE_TYPE_LOCAL_PRINTER : DEVICE_TYPE_NETWORK_PRINTER;
  const DeviceRight right = rights_.rightForDevice(type, 0, 0, serial.c_str());
  const char* makeAndModel = optionOf(destination, "printer-make-and-model");
  DeviceString line(type, 0, 0, serial.c_str(), "", makeAndModel != nullptr ? makeAndModel : "", right, "");
  if (!line.empty()) printers_.push_back(line);

  // The right belongs to the printer, the state to the queue: every queue of a
  // printer is restricted and opened on its own.
  const std::string key = printerStateKey(destination->name != nullptr ? destination->name : "");
  std::string state;
  options_.getOptionString(key.c_str(), state, STATE_NOT_CONTROLLED);
  const bool allowed = right == 1;
  bool disable = false;
  if (state == STATE_NOT_CONTROLLED) {
    disable = !allowed;
  } else if (!allowed && state != STATE_DISABLED) {
    disable = true;
  } else if (!(allowed && state == STATE_DISABLED)) {
    return true;
  }

  // The state is kept only once the change was applied, so that a printing
  // system that was down or refused it is asked again at the next pass.
  if (disable) {
    QLOG_INFO("Disabling printer: %s.", destination->name);
    if (allowUsers(destination, "root")) options_.setOptionString(key.c_str(), STATE_DISABLED, false);
  } else {
    QLOG_DEBUG("Enabling printer: %s.", destination->name);
    if (allowUsers(destination, "all")) options_.setOptionString(key.c_str(), STATE_ENABLED, false);
  }
  return true;
}

std::string printerSerial(const cups_dest_t* destination) {
  const char* uri = optionOf(destination, "device-uri");
  if (uri != nullptr) return withoutPassword(uri);
  return destination->name != nullptr ? destination->name : "";
}

std::string withoutPassword(const std::string& uri) {
  const size_t schemeEnd = uri.find("://");
  if (schemeEnd == std::string::npos) return uri;
  const size_t authorityStart = schemeEnd + 3;
  size_t authorityEnd = uri.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = uri.size();
  const size_t at = uri.rfind('@', authorityEnd - 1);
  if (at == std::string::npos || at < authorityStart || authorityEnd == authorityStart) return uri;
  const size_t colon = uri.find(':', authorityStart);
  if (colon == std::string::npos || colon > at) return uri;
  return uri.substr(0, colon) + uri.substr(at);
}

std::string printerStateKey(const std::string& queueName) {
  // Each queue has its own state: '%' and '=' (which a settings line cannot
  // hold in a key) are written as "%25" and "%3D", so no two names share a key.
  std::string key = std::string(OptionsStore::VOLATILE_OPTION_MARKER) + "printer_";
  for (const char character : queueName) {
    if (character == '%') {
      key += "%25";
    } else if (character == '=') {
      key += "%3D";
    } else {
      key += character;
    }
  }
  return key;
}

}  // namespace detail

}  // namespace qvp
