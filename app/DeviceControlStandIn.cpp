#include "app/DeviceControlStandIn.h"

namespace qvp {

DeviceControlStandIn& DeviceControlStandIn::instance() {
  static DeviceControlStandIn standIn;
  return standIn;
}

void DeviceControlStandIn::addInterface(const std::string& name, InterfaceKind kind, bool up) {
  std::lock_guard<std::mutex> guard(lock_);
  interfaces_.push_back(Interface{name, kind, up});
}

void DeviceControlStandIn::setPrinterLines(const std::vector<std::string>& lines) {
  std::lock_guard<std::mutex> guard(lock_);
  printerLines_ = lines;
}

void DeviceControlStandIn::reset() {
  std::lock_guard<std::mutex> guard(lock_);
  interfaces_.clear();
  printerLines_.clear();
  requests_.clear();
}

std::vector<DeviceControlStandIn::Interface> DeviceControlStandIn::interfaces() const {
  std::lock_guard<std::mutex> guard(lock_);
  return interfaces_;
}

bool DeviceControlStandIn::switchInterface(const std::string& name, bool up) {
  std::lock_guard<std::mutex> guard(lock_);
  for (Interface& item : interfaces_) {
    if (item.name != name) continue;
    item.up = up;
    return true;
  }
  return false;
}

std::vector<std::string> DeviceControlStandIn::printerLines() const {
  std::lock_guard<std::mutex> guard(lock_);
  return printerLines_;
}

void DeviceControlStandIn::record(const std::string& request) {
  std::lock_guard<std::mutex> guard(lock_);
  requests_.push_back(request);
}

std::vector<std::string> DeviceControlStandIn::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

}  // namespace qvp
