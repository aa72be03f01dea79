#include "app/DevicesList.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "app/DeviceEventData.h"
#include "app/NetworkShareManager.h"
#include "fsevent/FileSystemMonitor.h"
#include "fsevent/FsEvent.h"
#include "fsevent/FsEventCallbacks.h"
#include "kext/QvpKextClient.h"
#include "src/base/events/EventsLog.h"
#include "src/base/TovmiraDeviceFiles.h"
#include "src/db/DbConnection.h"
#include "src/db/DbStatement.h"
#include "src/util/FileUtil.h"
#include "src/util/IpcRefusals.h"
#include "src/util/Logger.h"
#include "src/util/trusted_devices/TrustedDeviceItem.h"

namespace qvp {

namespace {

const char LOAD_DEVICES_SQL[] =
    "select device_type, vendor_id, product_id, serial_number, access_right, connected, vendor_name, product_name, "
    "description, device_size, user_description, device_class, device_data, last_connect_time from devices";

// The trust level a right requires; 0 for rights without a requirement.
int requiredTrustLevel(DeviceRight right) {
  switch (right) {
    case DEVICE_RIGHT_TRUSTED_101:
    case DEVICE_RIGHT_TRUSTED_102:
    case DEVICE_RIGHT_USER_SET:
      return 1;
    case DEVICE_RIGHT_TRUSTED_201:
      return 2;
    case DEVICE_RIGHT_TRUSTED_301:
    case DEVICE_RIGHT_TRUSTED_302:
      return 3;
    case DEVICE_RIGHT_TRUSTED_401:
      return 4;
    default:
      return 0;
  }
}

// Position of the `n`th tab of `text` (1-based), npos when there are fewer.
size_t nthTab(const std::string& text, int n) {
  size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) {
    at = text.find('\t', at == std::string::npos ? 0 : at + 1);
    if (at == std::string::npos) break;
  }
  return at;
}

// Whether `path` names something inside the folder `mountPoint`: the mount point
// followed by a '/', never by more of a longer name, and never leaving it by "..".
bool liesBelow(const std::string& mountPoint, const std::string& path) {
  if (mountPoint.empty() || path.size() <= mountPoint.size() || path.compare(0, mountPoint.size(), mountPoint) != 0) {
    return false;
  }
  if (mountPoint.back() != '/' && path[mountPoint.size()] != '/') return false;
  const std::string below = "/" + path.substr(mountPoint.size()) + "/";
  return below.find("/../") == std::string::npos;
}

void warnRightDifference(const QvpDevice& line, const QvpDevice& registered) {
  if (line.getAccessRight() == registered.getAccessRight()) return;
  QLOG_WARN("right difference between kext (%d) and daemon (%d)!", static_cast<int>(line.getAccessRight()),
            static_cast<int>(registered.getAccessRight()));
}

}  // namespace

DevicesList::DevicesList(DbConnection& db, NetworkShareManager& netShares)
    : db_(db), netShares_(netShares), fsMonitor_(new FileSystemMonitor) {
  load();
}

DevicesList::~DevicesList() {
  // The monitor's threads borrow the records: they end before the records go.
  fsMonitor_.reset();
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* device : devices_) delete device;
  devices_.clear();
}

bool DevicesList::load() {
  // The registry's lock before the connection's, as everywhere.
  std::lock_guard<RecursiveMutex> guard(lock_);
  DbStatement statement = db_.createStatement(LOAD_DEVICES_SQL);
  if (statement.isNull()) return false;
  bool allRead = true;
  int valid = 0;
  // Read aside and added whole: a read that fails part way adds none, and the
  // stored rows are not replaced until a load reads them whole.
  std::vector<std::unique_ptr<QvpDevice>> read;
  for (DbStatement::Iterator row = statement.iterate(); row != statement.end(); ++row) {
    DbRowProxy proxy = *row;
    auto device = std::make_unique<QvpDevice>();
    // An unreadable row still takes its place, so that saving keeps it.
    if (device->load(proxy)) {
      ++valid;
    } else {
      QLOG_ERROR("Failed to load record from the database");
      allRead = false;
    }
    read.push_back(std::move(device));
  }
  if (statement.stepFailed()) {
    QLOG_ERROR("The stored devices could not be read whole; the %zu devices known stay", devices_.size());
    storedUnread_ = true;
    return false;
  }
  storedUnread_ = false;
  for (std::unique_ptr<QvpDevice>& device : read) devices_.push_back(device.release());
  QLOG_DEBUG("Loaded %d devices", valid);
  return allRead;
}

bool DevicesList::save() {
  // All or nothing: a save that fails half-way must not lose the stored devices.
  std::lock_guard<RecursiveMutex> guard(lock_);
  if (storedUnread_) {
    QLOG_ERROR("The stored devices were not read whole; they are not replaced");
    return false;
  }
  const bool saved = db_.runAllOrNothing([this] {
    bool complete = db_.executeUpdate("delete from devices;");
    for (const QvpDevice* device : devices_) {
      if (device->save(db_)) continue;
      QLOG_ERROR("Failed to save device object %s,%s", device->getVendorName().c_str(),
                 device->getProductName().c_str());
      complete = false;
    }
    return complete;
  });
  if (!saved) QLOG_ERROR("Saving the devices failed; the stored devices are kept");
  return saved;
}

QvpDevice* DevicesList::findRegistered(const QvpDevice& device) const {
  for (QvpDevice* record : devices_) {
    if (*record == device) return record;
  }
  return nullptr;
}

QvpDevice* DevicesList::findDevice(const QvpDevice& device) volatile {
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  return self.findRegistered(device);
}

QvpDevice* DevicesList::findDevice(DeviceType type, unsigned vendorId, unsigned productId,
                                   const std::string& serial) const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (record->getDeviceType() == type && record->getVendorId() == vendorId &&
        record->getProductId() == productId && record->getSerialNumber() == serial) {
      return record;
    }
  }
  return nullptr;
}

QvpDevice* DevicesList::deviceForFile(const std::string& path) const {
  if (path.empty()) return nullptr;
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    for (const std::string& mountPoint : record->getMountPoint(false)) {
      if (!mountPoint.empty() && path.compare(0, mountPoint.size(), mountPoint) == 0) return record;
    }
  }
  return nullptr;
}

QvpDevice* DevicesList::getDeviceForOtpCode(const std::string& code) const {
  if (code.empty()) return nullptr;
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (record->getDeviceData() == code) return record;
  }
  return nullptr;
}

std::vector<std::string> DevicesList::recordWithMountPoints(QvpDevice& record, bool refresh, QvpDevice& copy) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  std::vector<std::string> mountPoints = record.getMountPoint(refresh);
  copy = record;
  return mountPoints;
}

void DevicesList::updateConnected(const DeviceString& line, bool connected, EventsLog& log,
                                  bool alwaysGenerateEvent) volatile {
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  QvpDevice scratch;
  if (!scratch.update(line, false)) {
    QLOG_ERROR("Invalid device %s", line.c_str());
    return;
  }
  scratch.setConnected(connected);
  QvpDevice* record = self.findRegistered(scratch);
  if (record != nullptr && record->getConnected() != connected) {
    record->setConnected(connected);
    warnRightDifference(scratch, *record);
  } else if (record != nullptr) {
    if (!alwaysGenerateEvent) return;
  } else if (connected) {
    record = new QvpDevice(scratch);
    self.devices_.push_back(record);
  } else if (!alwaysGenerateEvent) {
    return;
  }
  QLOG_INFO("%s: (%d,0x%x,0x%x,%s,%s,%s)", connected ? "Connected" : "Disconnected",
            static_cast<int>(scratch.getDeviceType()), scratch.getVendorId(), scratch.getProductId(),
            scratch.getSerialNumber().c_str(), scratch.getVendorName().c_str(), scratch.getProductName().c_str());
  if (record == nullptr) return;
  log.addEvent(Event(connected ? EVENT_DEVICE_CONNECTED : EVENT_DEVICE_DISCONNECTED, record, nullptr));
  if (connected) createEnabledDisabledEvent(log, record);
  record->save(self.db_);
}

void DevicesList::updateConnected(const DeviceStrings& lines, EventsLog& log, const std::set<DeviceType>& types,
                                  bool partial) volatile {
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  for (const DeviceString& line : lines) {
    QvpDevice scratch;
    if (!scratch.update(line, false)) {
      QLOG_ERROR("Invalid device %s", line.c_str());
      continue;
    }
    scratch.setConnected(true);
    QvpDevice* record = self.findRegistered(scratch);
    if (record != nullptr) {
      const bool wasConnected = record->getConnected();
      if (!wasConnected) record->setConnected(true);
      warnRightDifference(scratch, *record);
      if (!partial && wasConnected) continue;
    } else if (scratch.getDeviceType() != DEVICE_TYPE_NONE) {
      record = new QvpDevice(scratch);
      self.devices_.push_back(record);
    } else {
      QLOG_ERROR("Invalid device2 %s", line.c_str());
      if (!partial) continue;
    }
    QLOG_INFO("Connected: %s,%s", scratch.getVendorName().c_str(), scratch.getProductName().c_str());
    if (record == nullptr) continue;
    log.addEvent(Event(EVENT_DEVICE_CONNECTED, record, nullptr));
    record->save(self.db_);
    createEnabledDisabledEvent(log, record);
  }
  if (partial) return;

  std::vector<QvpDevice> listed(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) listed[i].update(lines[i], true);
  for (QvpDevice* record : self.devices_) {
    if (!record->getConnected() || types.count(record->getDeviceType()) == 0) continue;
    if (std::find(listed.begin(), listed.end(), *record) != listed.end()) continue;
    record->setConnected(false);
    log.addEvent(Event(EVENT_DEVICE_DISCONNECTED, record, nullptr));
    QLOG_INFO("Disconnected: %s,%s", record->getVendorName().c_str(), record->getProductName().c_str());
    record->save(self.db_);
  }
}

void DevicesList::createEnabledDisabledEvent(EventsLog& log, const QvpDevice* device) volatile {
  if (device == nullptr) return;
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  EventType type = 0;
  switch (device->getAccessRight()) {
    case DEVICE_RIGHT_DENY:
      type = EVENT_DEVICE_DISABLED;
      break;
    case DEVICE_RIGHT_ALLOW:
    case DEVICE_RIGHT_ALLOW_WITHOUT_SCAN:
    case DEVICE_RIGHT_READ_ONLY:
    case DEVICE_RIGHT_USER_SET:
    case DEVICE_RIGHT_CUSTOM_POLICY:
      type = EVENT_DEVICE_ENABLED;
      break;
    case DEVICE_RIGHT_TRUSTED_101:
    case DEVICE_RIGHT_TRUSTED_102:
      type = EVENT_DEVICE_TRUSTED;
      break;
    case DEVICE_RIGHT_TRUSTED_201:
    case DEVICE_RIGHT_TRUSTED_301:
    case DEVICE_RIGHT_TRUSTED_302:
    case DEVICE_RIGHT_TRUSTED_401:
      type = shouldTrustDevice(device->getAccessRight(), *device) ? EVENT_DEVICE_TRUSTED : EVENT_DEVICE_DISABLED;
      break;
    default:
      return;
  }
  log.addEvent(Event(type, device, nullptr));
}

bool DevicesList::shouldTrustDevice(DeviceRight right, const QvpDevice& device) {
  int actual = 0;
  int required = 0;
  if (!shouldTrustDevice(right, device.getDeviceType(), device.getVendorId(), device.getProductId(), &actual,
                         &required)) {
    return false;
  }
  QLOG_DEBUG("Trusted Device allowed %d; vid: %x; pid: %x; sn: %s, level(actual/required): %d/%d",
             static_cast<int>(device.getDeviceType()), device.getVendorId(), device.getProductId(),
             device.getSerialNumber().c_str(), actual, required);
  return true;
}

bool DevicesList::shouldTrustDevice(DeviceRight right, DeviceType type, unsigned vendorId, unsigned productId,
                                    int* actual, int* required) {
  const int requiredLevel = requiredTrustLevel(right);
  if (requiredLevel == 0) return false;
  const int actualLevel = td_utils::getTrustedDeviceLevel(type, vendorId, productId);
  if (actual != nullptr) *actual = actualLevel;
  if (required != nullptr) *required = requiredLevel;
  return actualLevel >= requiredLevel;
}

void DevicesList::connectedDevicesEventHandler(DeviceEventData* data) {
  if (data == nullptr) return;
  DevicesList& registry = data->getDevicesList();
  switch (data->getEventType()) {
    case DeviceEventData::EVENT_CONNECTED:
    case DeviceEventData::EVENT_DISCONNECTED:
      registry.updateConnected(data->getDeviceString(), data->getEventType() == DeviceEventData::EVENT_CONNECTED,
                               data->getEventsLog(), data->alwaysGenerateEvent());
      break;
    case DeviceEventData::EVENT_FULL_LIST:
    case DeviceEventData::EVENT_PARTIAL_LIST:
      if (data->getDeviceStrings() != nullptr) {
        registry.updateConnected(*data->getDeviceStrings(), data->getEventsLog(), data->getDeviceTypesInList(),
                                 data->getEventType() == DeviceEventData::EVENT_PARTIAL_LIST);
      }
      break;
    default:
      break;
  }
  if (data->getInvalidateMediaNames()) {
    registry.bsdNamesStale_ = true;
    registry.invalidateFsMonDevFilter();
  }
}

RecursiveMutex& DevicesList::getLock() volatile { return unqualified().lock_; }

DevicesList::const_iterator DevicesList::begin() volatile {
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  return self.devices_.cbegin();
}

DevicesList::const_iterator DevicesList::end() volatile {
  DevicesList& self = unqualified();
  std::lock_guard<RecursiveMutex> guard(self.lock_);
  return self.devices_.cend();
}

bool DevicesList::refreshBsdNames(std::vector<QvpDevice*>* paired) {
  DeviceStrings lines;
  if (QvpKextClient::activeDevicesWithBsdNames(lines) != 0) {
    QLOG_ERROR("Failed to get active devices.");
    return false;
  }
  pairBsdNames(std::move(lines), paired);
  return true;
}

void DevicesList::pairBsdNames(DeviceStrings lines, std::vector<QvpDevice*>* paired) {
  QLOG_DEBUG("%zu active and controlled device partitions were found.", lines.size());
  // Sorted, the lines of one device lie together.
  std::sort(lines.begin(), lines.end());
  std::vector<QvpDevice> collected;
  for (const DeviceString& line : lines) {
    const std::string& text = line.str();
    const size_t seventh = nthTab(text, 7);
    if (seventh == std::string::npos) continue;
    const size_t eighth = text.find('\t', seventh + 1);
    const std::string name =
        text.substr(seventh + 1, eighth == std::string::npos ? std::string::npos : eighth - seventh - 1);
    const bool whole = eighth != std::string::npos && text.compare(eighth, 6, "\tWhole") == 0;
    QvpDevice scratch;
    scratch.update(line, false);
    if (!collected.empty() && collected.back() == scratch) {
      collected.back().addBsdName(BsdName(name, whole), false);
    } else {
      scratch.setBsdNames({BsdName(name, whole)});
      collected.push_back(scratch);
    }
  }

  std::lock_guard<RecursiveMutex> guard(lock_);
  std::vector<QvpDevice*> added;
  for (const QvpDevice& device : collected) {
    QvpDevice* record = findRegistered(device);
    if (record != nullptr) {
      record->setBsdNames(device.getBsdNames());
      if (paired != nullptr) paired->push_back(record);
      continue;
    }
    QLOG_INFO("New device detected: 0x%02x,%04x,%04x,%s", static_cast<unsigned>(device.getDeviceType()),
              device.getVendorId(), device.getProductId(), device.getSerialNumber().c_str());
    added.push_back(new QvpDevice(device));
  }
  for (QvpDevice* record : added) {
    devices_.push_back(record);
    record->save(db_);
  }
  bsdNamesStale_ = false;
}

void DevicesList::getDevFilter(std::map<int, const QvpDevice*>& out) {
  out.clear();
  refreshBsdNames(nullptr);
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (!record->getConnected()) continue;
    for (uint32_t number : record->getBsdDevices()) out.emplace(static_cast<int>(number), record);
  }
}

bool DevicesList::startFileSystemMonitor(FsEventCallbacks* callbacks) { return fsMonitor_->start(callbacks); }

void DevicesList::stopFileSystemMonitor() { fsMonitor_->stop(); }

void* DevicesList::joinFileSystemMonitor() {
  fsMonitor_->join();
  return nullptr;
}

void DevicesList::invalidateFsMonDevFilter() { fsMonitor_->invalidateDevFilter(); }

std::string DevicesList::mountPointHolding(const QvpDevice& device, const std::string& path) const {
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (record != &device) continue;
    for (const std::string& mountPoint : record->getMountPoint(false)) {
      if (liesBelow(mountPoint, path)) return mountPoint;
    }
  }
  return std::string();
}

const QvpDevice* DevicesList::tovmira2Device(const std::string& path) {
  if (bsdNamesStale_) {
    QLOG_DEBUG("Need to refresh device BSD names.");
    refreshBsdNames(nullptr);
  }
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (!record->getConnected()) continue;
    for (const std::string& mountPoint : record->getMountPoint(false)) {
      if (!liesBelow(mountPoint, path)) continue;
      // The application's own bundle, a real folder: a report about a volume that
      // does not carry the application is not the application's.
      if (file_util::pathIsDirectory(tovmira_files::devicePath(mountPoint, tovmira_files::APP).c_str())) {
        return record;
      }
      if (ipcRequestRefusalIsLogged()) {
        QLOG_WARN("Tovmira2 report refused: the volume %s of file %s does not hold the application",
                  mountPoint.c_str(), path.c_str());
      }
      return nullptr;
    }
  }
  if (ipcRequestRefusalIsLogged()) QLOG_WARN("Tovmira2 report refused: no connected device holds file %s", path.c_str());
  return nullptr;
}

int DevicesList::tovmira2Event(FsEvent& event, const QvpDevice& device, const EventParameters* params) {
  FsEventCallbacks* callbacks = fsMonitor_->getFsEventCallbacks();
  if (callbacks == nullptr) return 0;
  // Records are never removed, so the device outlives the lookup's lock; the
  // event is recorded without it, since shadowing may wait for a file.
  event.device = &device;
  return callbacks->handleEvent(event, params) ? 1 : 0;
}

void DevicesList::getCurrentMountedDevs(std::vector<std::string>& out, DeviceRight right) {
  std::lock_guard<RecursiveMutex> guard(lock_);
  for (QvpDevice* record : devices_) {
    if (!record->getConnected()) continue;
    if (right != DEVICE_RIGHT_ANY && record->getAccessRight() != right) continue;
    const std::vector<std::string>& mountPoints = record->getMountPoint(false);
    out.insert(out.end(), mountPoints.begin(), mountPoints.end());
  }
}

bool DevicesList::getNetworkShareForFile(const std::string& path, std::string& share) const {
  return netShares_.getNetworkShareName(path, share);
}

std::set<int32_t> DevicesList::getMountedNetShareDevs(bool refresh) const {
  if (refresh) netShares_.refreshMountedNetShareDevs(nullptr, nullptr, DEVICE_RIGHT_ANY);
  return netShares_.getMountedNetShareDevs();
}

}  // namespace qvp
