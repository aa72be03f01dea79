#include "src/base/events/EventsLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "app/DevicesList.h"
#include "app/QvpDevice.h"
#include "src/base/ipc/IpcServer.h"
#include "src/base/rights/RightsList.h"
#include "src/db/DbConnection.h"
#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"
#include "src/util/Logger.h"
#include "src/util/OptionsStore.h"
#include "src/util/OtpUtils.h"

// The notification pass: new rows are shown to the console user through the
// notifier, and device events have their local consequences carried out.

namespace qvp {

namespace {

const char SELECT_NEW_EVENTS_SQL[] =
    "select event_id, event_type, event_time, event_state, device_type, vendor_id, product_id, serial_number, "
    "device_right, vendor_name, product_name, computer_name, user_name, file_name, file_size, file_type, "
    "device_size, event_data, field_size, hide_notif, file_hash from events_log where event_id > ? and "
    "event_state = ? order by 1 ASC ";
const char MARK_DEVICE_EVENT_NOTIFIED_SQL[] =
    "update events_log set event_state=? where event_type in (?,?) AND event_id=?";
const char MARK_OTHER_EVENTS_NOTIFIED_SQL[] =
    "update events_log set event_state=? WHERE event_state = ? AND event_type NOT IN (?,?)";

// Column positions of SELECT_NEW_EVENTS_SQL.
enum NotificationColumn {
  NOTE_EVENT_ID = 0,
  NOTE_EVENT_TYPE = 1,
  NOTE_EVENT_TIME = 2,
  NOTE_DEVICE_TYPE = 4,
  NOTE_VENDOR_ID = 5,
  NOTE_PRODUCT_ID = 6,
  NOTE_SERIAL_NUMBER = 7,
  NOTE_DEVICE_RIGHT = 8,
  NOTE_VENDOR_NAME = 9,
  NOTE_PRODUCT_NAME = 10,
  NOTE_FILE_NAME = 13,
  NOTE_FILE_TYPE = 15,
  NOTE_EVENT_DATA = 17,
  NOTE_HIDE_NOTIF = 19,
};

const char REFRESH_OTP_DEVICES[] = "refreshOtpDevices";
const char MUTED_PREFIX[] = "0:";

// The notifier's classes of a device's right.
const char RIGHT_CLASS_DENIED[] = "0";
const char RIGHT_CLASS_ALLOWED[] = "1";
const char RIGHT_CLASS_READ_ONLY[] = "2";
const char RIGHT_CLASS_TRUSTED[] = "3";
const char RIGHT_CLASS_USER_SET[] = "4";

std::string hexText(unsigned value) {
  char text[16];
  snprintf(text, sizeof(text), "%x", value);
  return text;
}

bool isDeviceEvent(int type) { return type >= EVENT_DEVICE_CONNECTED && type <= EVENT_DEVICE_DISABLED; }

bool isEncryptedUsbRight(int right) { return right == DEVICE_RIGHT_TRUSTED_101 || right == DEVICE_RIGHT_TRUSTED_102; }

std::string optionText(const OptionsStore& options, const char* key) {
  std::string value;
  options.getOptionString(key, value, "");
  return value;
}

bool startsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// A trusted-device right tells the notifier whether the device met its trust
// level: the encrypted-USB rights show as allowed, the others as trusted.
const char* rightClass(const EventsLog::NotificationRequest& request) {
  const int right = request.deviceRight;
  switch (right) {
    case DEVICE_RIGHT_READ_ONLY:
      return RIGHT_CLASS_READ_ONLY;
    case DEVICE_RIGHT_DENY:
      return RIGHT_CLASS_DENIED;
    case DEVICE_RIGHT_USER_SET:
      return RIGHT_CLASS_USER_SET;
    case DEVICE_RIGHT_TRUSTED_101:
    case DEVICE_RIGHT_TRUSTED_102:
    case DEVICE_RIGHT_TRUSTED_201:
    case DEVICE_RIGHT_TRUSTED_301:
    case DEVICE_RIGHT_TRUSTED_302:
    case DEVICE_RIGHT_TRUSTED_401: {
      const bool trusted = DevicesList::shouldTrustDevice(static_cast<DeviceRight>(right), request.deviceType(),
                                                          request.vendorId(), request.productId(), nullptr, nullptr);
      if (!trusted) return RIGHT_CLASS_DENIED;
      return isEncryptedUsbRight(right) ? RIGHT_CLASS_ALLOWED : RIGHT_CLASS_TRUSTED;
    }
    default:
      return RIGHT_CLASS_ALLOWED;
  }
}

// The five parts of a content finding arrive separated by ':', so a ':' inside
// a part has to become a blank first.
std::string threatDetails(std::string details) {
  for (char& c : details) {
    if (c == ':') c = ' ';
  }
  for (char& c : details) {
    if (c == '|') c = ':';
  }
  return details;
}

}  // namespace

int EventsLog::processUserNotificationEvents(int limit) {
  std::vector<NotificationRequest> requests;
  const std::string sql = std::string(SELECT_NEW_EVENTS_SQL) + " limit " + std::to_string(limit) + ";";
  DbStatement select = database_.createStatement(sql.c_str());
  select.setInt64(1, 0);
  select.setInt(2, EVENT_STATE_NEW);
  for (DbStatement::Iterator row = select.iterate(); row != select.end(); ++row) {
    requests.emplace_back();
    buildNotificationRequest(*row, requests.back());
  }
  select.close();
  if (requests.empty()) return 0;

  for (const NotificationRequest& request : requests) localNotify(request);

  // Connections and disconnections become notified only once shown; beyond the
  // limit they wait for the next pass.
  for (const NotificationRequest& request : requests) {
    DbStatement mark = database_.createStatement(MARK_DEVICE_EVENT_NOTIFIED_SQL);
    mark.setInt(1, EVENT_STATE_NOTIFIED);
    mark.setInt(2, EVENT_DEVICE_CONNECTED);
    mark.setInt(3, EVENT_DEVICE_DISCONNECTED);
    mark.setInt64(4, request.eventId);
    mark.execute();
    mark.close();
  }
  // Every other new row is uploaded whether or not it was shown.
  DbStatement markOthers = database_.createStatement(MARK_OTHER_EVENTS_NOTIFIED_SQL);
  markOthers.setInt(1, EVENT_STATE_NOTIFIED);
  markOthers.setInt(2, EVENT_STATE_NEW);
  markOthers.setInt(3, EVENT_DEVICE_CONNECTED);
  markOthers.setInt(4, EVENT_DEVICE_DISCONNECTED);
  markOthers.execute();
  markOthers.close();
  return static_cast<int>(requests.size());
}

void EventsLog::buildNotificationRequest(DbRowProxy row, NotificationRequest& request) {
  request.eventId = row.getInt64(NOTE_EVENT_ID);
  request.eventType = row.getInt(NOTE_EVENT_TYPE);
  request.deviceRight = row.getInt(NOTE_DEVICE_RIGHT);
  request.eventTime = row.getText(NOTE_EVENT_TIME);
  request.vendorName = row.getText(NOTE_VENDOR_NAME);
  request.productName = row.getText(NOTE_PRODUCT_NAME);
  const unsigned deviceType = static_cast<unsigned>(row.getInt64(NOTE_DEVICE_TYPE));
  const unsigned vendorId = static_cast<unsigned>(row.getInt64(NOTE_VENDOR_ID));
  const unsigned productId = static_cast<unsigned>(row.getInt64(NOTE_PRODUCT_ID));
  request.deviceTypeHex = hexText(deviceType);
  request.vendorIdHex = hexText(vendorId);
  request.productIdHex = hexText(productId);
  request.serialNumber = row.getText(NOTE_SERIAL_NUMBER);
  otp_utils::getOtpDeviceCode(static_cast<int>(deviceType), vendorId, productId, request.serialNumber.c_str(),
                              request.otpDeviceCode);
  request.fileName = row.getText(NOTE_FILE_NAME);
  request.fileType = row.getText(NOTE_FILE_TYPE);
  const bool threat =
      request.eventType == EVENT_CONTENT_THREAT_REPORTED || request.eventType == EVENT_CONTENT_THREAT_BLOCKED;
  request.eventData = threat ? row.getText(NOTE_EVENT_DATA) : "";
  request.hideNotif = row.getInt(NOTE_HIDE_NOTIF);
}

void EventsLog::localNotify(const NotificationRequest& request) {
  const int type = request.eventType;
  const int right = request.deviceRight;
  // The encrypted-USB application greets its own devices.
  const bool encryptedUsbConnection = type == EVENT_DEVICE_CONNECTED && isEncryptedUsbRight(right);
  if (options_.getOptionInt("mode.tray", 1) == 1 && request.hideNotif == 0 && !encryptedUsbConnection) {
    SendToNotifier(request);
  }
  if (isDeviceEvent(type)) sendNotifierRequest(REFRESH_OTP_DEVICES);

  if (right == DEVICE_RIGHT_ALLOW_WITHOUT_SCAN) refreshNoCapDevices();

  const bool connectOrDisconnect = type == EVENT_DEVICE_CONNECTED || type == EVENT_DEVICE_DISCONNECTED;
  const bool comesOrGoes = connectOrDisconnect || type == EVENT_DEVICE_DISABLED;
  if (right == DEVICE_RIGHT_CUSTOM_POLICY && comesOrGoes) {
    const unsigned policyId = rights_.policyIdForDevice(request.deviceType(), request.vendorId(),
                                                        request.productId(), request.serialNumber.c_str());
    if (policyId != 0) updateCustomCapDevices(request, policyId);
  }

  if (connectOrDisconnect && right == DEVICE_RIGHT_USER_SET) {
    // The registry's lock before the rights list's, as everywhere.
    std::lock_guard<RecursiveMutex> guard(devices_.getLock());
    const QvpDevice* device =
        devices_.findDevice(request.deviceType(), request.vendorId(), request.productId(), request.serialNumber);
    if (device != nullptr) rights_.removeUserSetRights(device);
  }

  if (type == EVENT_DEVICE_DISCONNECTED || type == EVENT_DEVICE_DISABLED || right == DEVICE_RIGHT_DENY) {
    findUnmountedDevices();
  }

  if (type == EVENT_DEVICE_CONNECTED && right == DEVICE_RIGHT_ALLOW) writeTovmiraSettings(request);
  if (comesOrGoes && isEncryptedUsbRight(right)) writeTovmiraSettingsForTD1(request);

  if (isDeviceEvent(type) && isAllowedVolumeRight(right)) writeAllowedDevsSettings(request);
}

void EventsLog::SendToNotifier(const NotificationRequest& request) {
  const int type = request.eventType;
  if (isDeviceEvent(type)) {
    // One character per device type code; '0' mutes that type.
    const std::string perType = optionText(options_, "dt_notifications");
    const unsigned deviceType = request.deviceType();
    if (deviceType < perType.size() && perType[deviceType] == '0') return;
    if (type == EVENT_DEVICE_CONNECTED && startsWith(optionText(options_, "notif.msgConnected"), MUTED_PREFIX)) {
      QLOG_INFO("notif.msgConnected is muted, skipping notification");
      return;
    }
    sendNotifierRequest("sie_device_changed:" + std::to_string(type) + ":" + rightClass(request) + ":" +
                        request.serialNumber + ":" + request.vendorName + "_" + request.productName + ":");
    return;
  }
  if (type == EVENT_CONTENT_THREAT_REPORTED || type == EVENT_CONTENT_THREAT_BLOCKED) {
    if (startsWith(optionText(options_, "notif.msgCfThreat"), MUTED_PREFIX)) {
      QLOG_INFO("notif.msgCfThreat is muted, skipping notification");
      return;
    }
    sendNotifierRequest("cf_threat:" + request.fileName + ":" + threatDetails(request.fileType) + ":" +
                        (type == EVENT_CONTENT_THREAT_BLOCKED ? "1" : "0") + ":" + request.eventData);
  }
}

}  // namespace qvp
