// Text as the encrypted-USB application writes it: a file-operation report sent
// to the daemon's socket, and the decrypted offline log, a run of records.
//
// Reading a log always moves on (each record read takes at least its header
// line), a record read carries a known operation and two non-empty file names
// without line ends, and writing it out again reads back the same. A report is
// answered "OK" or "ERROR" and the answer agrees with the result.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "app/Tovmira2Requests.h"
#include "fsevent/FsEvent.h"
#include "fuzz/FuzzSupport.h"
#include "src/base/events/EventParameters.h"
#include "src/db/DbConnection.h"

namespace {

qvp::DevicesList& devices() {
  // Made once and kept: no device is registered and file tracing is not
  // running, so every report ends at the device lookup.
  static qvp::DevicesList* made = [] {
    auto* db = new qvp::DbConnection(qvp_fuzz::rootedPath("/private/etc/qvp/rights.s3db"));
    auto* shares = new qvp::NetworkShareManager;
    return new qvp::DevicesList(*db, *shares);
  }();
  return *made;
}

bool hasLineEnd(const std::string& value) { return value.find('\n') != std::string::npos; }

std::string written(const qvp::Tovmira2Record& record) {
  return "appName: Tovmira2\nftOpId: " + record.operation + "\nfileName1: " + record.fileName1 +
         "\nfileName2: " + record.fileName2 + "\ncomputerName: " + record.computerName +
         "\nuserLoggedIn: " + record.userLoggedIn + "\n";
}

void checkRecord(const qvp::Tovmira2Record& record) {
  FUZZ_REQUIRE(record.operation == "0" || record.operation == "1" || record.operation == "2");
  FUZZ_REQUIRE(!record.fileName1.empty() && !record.fileName2.empty());
  FUZZ_REQUIRE(!hasLineEnd(record.fileName1) && !hasLineEnd(record.fileName2));
  FUZZ_REQUIRE(!hasLineEnd(record.computerName) && !hasLineEnd(record.userLoggedIn));

  std::istringstream again(written(record));
  qvp::Tovmira2Record reread;
  FUZZ_REQUIRE(qvp::parseTovmira2Command(again, reread));
  FUZZ_REQUIRE(reread.operation == record.operation && reread.fileName1 == record.fileName1 &&
               reread.fileName2 == record.fileName2 && reread.computerName == record.computerName &&
               reread.userLoggedIn == record.userLoggedIn);

  for (const bool offline : {false, true}) {
    qvp::FsEvent event;
    qvp::EventParameters parameters;
    record.toEvent(offline, event, parameters);
    FUZZ_REQUIRE(event.path == record.fileName1 || event.path == record.fileName2);
    FUZZ_REQUIRE(event.eventType == 9 || event.eventType == (offline ? 26 : 24) ||
                 event.eventType == (offline ? 27 : 25));
    FUZZ_REQUIRE(parameters.hasString("computer_name") == !record.computerName.empty());
    FUZZ_REQUIRE(parameters.hasString("logged_user") == !record.userLoggedIn.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  devices();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream log(text);
  qvp::Tovmira2Record record;
  std::streamoff before = 0;
  while (qvp::parseTovmira2Command(log, record)) {
    const std::streamoff after = log.tellg() == std::istream::pos_type(-1) ? static_cast<std::streamoff>(size)
                                                                          : static_cast<std::streamoff>(log.tellg());
    FUZZ_REQUIRE(after > before);
    before = after;
    checkRecord(record);
  }

  std::string reply = "unset";
  // Sent by the user at the screen.
  const bool handled = qvp::executeTovmira2Command(text, 501, reply, devices());
  FUZZ_REQUIRE(reply == "OK" || reply == "ERROR");
  FUZZ_REQUIRE(handled == (reply == "OK"));
  return 0;
}
