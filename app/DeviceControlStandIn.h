#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace qvp {

// What the network-adapter and printer controllers of this build answer: they do
// not reach the host's adapters or printing system yet. They work on this table
// instead, which starts empty (no interface, no printer), so that the agent never
// believes it switched something it did not; a test fills it to play a host.
// Every request the controllers get is kept, in order, as a line such as
// "setInterfaceStatus en1 off".
class DeviceControlStandIn {
 public:
  enum InterfaceKind { ETHERNET, WIFI, MODEM };
  struct Interface {
    std::string name;
    InterfaceKind kind;
    bool up;
  };

  static DeviceControlStandIn& instance();

  // The host, as a test plays it.
  void addInterface(const std::string& name, InterfaceKind kind, bool up);
  void setPrinterLines(const std::vector<std::string>& lines);
  // Empties the table and the requests.
  void reset();

  // Read by the controllers.
  std::vector<Interface> interfaces() const;
  // False for an unknown interface.
  bool switchInterface(const std::string& name, bool up);
  std::vector<std::string> printerLines() const;

  void record(const std::string& request);
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex lock_;
  std::vector<Interface> interfaces_;
  std::vector<std::string> printerLines_;
  std::vector<std::string> requests_;
};

}  // namespace qvp
