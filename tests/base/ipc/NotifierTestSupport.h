#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/DbTestSupport.h"
#include "src/base/QvpContext.h"
#include "support/TempRoot.h"

namespace qvp_test {

// One row of the device registry's table, as a test stores it.
struct DeviceRow {
  int type = 1;
  unsigned vendorId = 0x781;
  unsigned productId = 0x5567;
  std::string serial = "AB12";
  int right = 1;
  bool connected = false;
  std::string vendorName = "SanDisk";
  std::string productName = "Cruzer";
  std::string description = "USB disk";
  long long size = 8000000000LL;
  std::string userDescription = "Ann's stick";
  std::string deviceClass = "USB Storage";
  std::string deviceCode = "QD4K7";
  std::string lastConnectTime = "2024-03-01 09:00:00";
};

// An agent context, as the notifier's commands find it, below a private root
// with the log on; not initialised, so no kernel extension or server is needed.
struct NotifierAgent {
  TempRoot root;
  // On before the first log line, which chooses the log file.
  std::string logFile = root.enableLog();
  qvp::QvpContext context;
  std::string dbPath = root.path("/private/etc/qvp/rights.s3db");

  // Stores the rows and has the registry load them, in this order.
  void addDevices(const std::vector<DeviceRow>& rows) {
    std::string sql = "pragma busy_timeout=5000;";
    for (const DeviceRow& row : rows) {
      sql += "insert into devices values (" + std::to_string(row.type) + "," + std::to_string(row.vendorId) + "," +
             std::to_string(row.productId) + "," + quoted(row.serial) + "," + std::to_string(row.right) + "," +
             (row.connected ? "1" : "0") + "," + quoted(row.vendorName) + "," + quoted(row.productName) + "," +
             quoted(row.description) + "," + std::to_string(row.size) + "," + quoted(row.userDescription) + "," +
             quoted(row.deviceClass) + "," + quoted(row.deviceCode) + "," + quoted(row.lastConnectTime) + ");";
    }
    runSqliteTool(dbPath, sql);
    ASSERT_TRUE(context.devicesList().load()) << root.logText();
  }

  std::string setting(const char* key) {
    std::string value;
    context.options().getOptionString(key, value, "<absent>");
    return value;
  }
  bool logged(const std::string& text) const { return root.logText().find(text) != std::string::npos; }

 private:
  // An SQL text literal.
  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }
};

}  // namespace qvp_test
