#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/DevicesList.h"
#include "app/NetworkShareManager.h"
#include "db/DbTestSupport.h"
#include "dlp/cap/StoreServices.h"
#include "src/db/DbConnection.h"
#include "src/base/events/EventsLog.h"
#include "src/base/rights/RightsList.h"
#include "src/base/server/StateMachine.h"
#include "src/util/OptionsStore.h"
#include "support/TempRoot.h"

namespace qvp_test {

// Every event type the agent produces: a log that keeps them all.
const char ALL_EVENT_TYPES[] = "1,2,3,4,6,8,9,10,22,23,24,25,26,27,28,29,31,32,35,38,39,43,44,45,46";

// A private root with the log on, a settings store, the main database and a
// device registry over it: what an events log and its producers stand on.
struct AgentStore {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  std::string dbPath = databasePath(root);
  qvp::OptionsStore options;
  qvp::DbConnection db{dbPath};
  qvp::NetworkShareManager shares;
  qvp::DevicesList devices{db, shares};
};

// A real events log over the test's settings, database and devices, with the
// collaborators it needs besides: a state machine (not running; its counters show
// the wake-ups), host services and, unless the test has its own, a rights list.
// `keptTypes` becomes "filter_ql".
struct EventsLogHarness {
  EventsLogHarness(qvp::OptionsStore& options, qvp::DbConnection& db, qvp::DevicesList& devices,
                   qvp::RightsList* rights = nullptr, const char* keptTypes = ALL_EVENT_TYPES) {
    options.setOptionString("filter_ql", keptTypes, false);
    if (rights == nullptr) {
      ownRights.reset(new qvp::RightsList);
      rights = ownRights.get();
    }
    log.reset(new qvp::EventsLog(options, db, devices, stateMachine, *rights, services));
  }

  qvp::EventsLog& operator*() { return *log; }

  qvp::StateMachine stateMachine;
  StoreServices services;
  std::unique_ptr<qvp::RightsList> ownRights;
  std::unique_ptr<qvp::EventsLog> log;
};

// The columns that name the device of an event.
const char EVENT_DEVICE_COLUMNS[] = "device_type, vendor_id, product_id, serial_number";

// `columns` of the events-log rows `where` ("where ...") selects, every row when
// it is empty, oldest first, as the sqlite3 tool prints them. The read waits for
// a writer of the agent to finish rather than coming back empty.
inline std::string eventRows(const std::string& dbPath, const std::string& columns, const std::string& where = "") {
  std::string rows =
      runSqliteTool(dbPath, "pragma busy_timeout=5000; select " + columns + " from events_log " + where +
                                " order by event_id;");
  // The pragma prints the timeout it set.
  rows.erase(0, rows.find('\n') + 1);
  return rows;
}

// The types of the stored events, oldest first.
inline std::vector<int> storedEventTypes(const std::string& dbPath) {
  std::vector<int> types;
  const std::string rows = eventRows(dbPath, "event_type");
  size_t start = 0;
  for (size_t end = rows.find('\n'); end != std::string::npos; end = rows.find('\n', start)) {
    types.push_back(std::stoi(rows.substr(start, end - start)));
    start = end + 1;
  }
  return types;
}

// A notification of the SanDisk stick "1\t781\t5567\tAB12\tSanDisk\tCruzer".
inline qvp::EventsLog::NotificationRequest stickEvent(int type, int right) {
  qvp::EventsLog::NotificationRequest request;
  request.eventId = 1;
  request.eventType = type;
  request.deviceRight = right;
  request.deviceTypeHex = "1";
  request.vendorIdHex = "781";
  request.productIdHex = "5567";
  request.serialNumber = "AB12";
  request.vendorName = "SanDisk";
  request.productName = "Cruzer";
  return request;
}

}  // namespace qvp_test
