#include "src/base/OfflineTempPassword.h"

namespace qvp {

OfflineTempPassword::OfflineTempPassword(DbConnection& db, OptionsStore& options, DevicesList& devices)
    : db_(db), options_(options), devices_(devices), clock_([] { return time(nullptr); }) {}

OfflineTempPassword::~OfflineTempPassword() = default;

bool OfflineTempPassword::OtpItem::save(DbConnection& db) const {
  (void)db;
  return false;
}

OfflineTempPassword::Result OfflineTempPassword::addPassword(const char* code, const char* deviceCode) {
  (void)code;
  (void)deviceCode;
  return {0, 0};
}

OfflineTempPassword::Result OfflineTempPassword::load() { return {0, 0}; }

bool OfflineTempPassword::save() { return false; }

std::string OfflineTempPassword::getComputerId(const otp_utils::OtpInfo& info) const {
  (void)info;
  return "";
}

void OfflineTempPassword::getAssociatedRightItems(std::string& rightsText, bool& hasGlobal, char separator) {
  (void)separator;
  rightsText.clear();
  hasGlobal = false;
}

bool OfflineTempPassword::matchDevice(int deviceType, unsigned vendorId, unsigned productId, const char* serial) {
  (void)deviceType;
  (void)vendorId;
  (void)productId;
  (void)serial;
  return false;
}

OfflineTempPassword::Result OfflineTempPassword::callPeriodicProcForOTP() { return {0, 0}; }

}  // namespace qvp
