#include "src/base/ipc/NotifierQueries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/DeviceString.h"
#include "base/ipc/NotifierTestSupport.h"
#include "src/base/rights/RightItem.h"
#include "src/util/StringExplode.h"
#include "src/util/StringUtils.h"
#include "support/EnvironmentSetting.h"

namespace {

using qvp_test::DeviceRow;
using qvp_test::NotifierAgent;

std::string listAll(NotifierAgent& agent, const std::string& command = "GET:LISTALL") {
  std::string reply = "stale";
  EXPECT_TRUE(qvp::commands::getAllDevices(command, reply, &agent.context));
  return reply;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines = utility::stringExplode<char>(text, "\n");
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> fieldsOf(const std::string& line) { return utility::stringExplode<char>(line, "\t"); }

// A disk of the fixture's kind with its own serial, product id and last-connect
// day of March 2024.
DeviceRow disk(int day, bool connected) {
  DeviceRow row;
  char serial[8];
  snprintf(serial, sizeof(serial), "S%02d", day);
  row.serial = serial;
  row.productId = 100u + static_cast<unsigned>(day);
  row.connected = connected;
  char time[32];
  snprintf(time, sizeof(time), "2024-03-%02d 09:00:00", day);
  row.lastConnectTime = time;
  return row;
}

TEST(NotifierQueries, ListsEveryFieldOfADeviceInItsPlace) {
  NotifierAgent agent;
  DeviceRow row;
  row.connected = true;
  agent.addDevices({row});
  EXPECT_EQ(listAll(agent),
            "1\tUSB Storage\t\t\t\t\t\tUSB disk\tCruzer\t1921\t21863\tAB12\tSanDisk\tCruzer\t1\tAnn's stick\t1\t1\t"
            "8000000000\t\t0\tQD4K7\t2024-03-01 09:00:00\n");
}

TEST(NotifierQueries, ListsConnectedDevicesThenTheTenLatestOthers) {
  NotifierAgent agent;
  // Stored out of order: connected and disconnected mixed, times shuffled.
  const int days[] = {3, 17, 9, 1, 12, 15, 5, 18, 7, 2, 14, 11, 16, 4, 8, 13, 10, 6};
  std::vector<DeviceRow> rows;
  for (int day : days) rows.push_back(disk(day, day == 5 || day == 16 || day == 2));
  agent.addDevices(rows);

  const std::vector<std::string> lines = linesOf(listAll(agent));
  std::vector<std::string> listed;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    ASSERT_EQ(fields.size(), 23u) << lines[i];
    EXPECT_EQ(fields[0], std::to_string(i + 1)) << "numbered from 1";
    listed.push_back(fields[11] + (fields[17] == "1" ? "+" : "-"));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"S16+", "S05+", "S02+", "S18-", "S17-", "S15-", "S14-", "S13-", "S12-",
                                              "S11-", "S10-", "S09-", "S08-"}));
}

TEST(NotifierQueries, ListsNothingWithoutDevices) {
  NotifierAgent agent;
  EXPECT_EQ(listAll(agent), "");
  EXPECT_EQ(listAll(agent, "GET:LISTALL:anything"), "");
}

TEST(NotifierQueries, ListsEveryMountPointOfADevice) {
  NotifierAgent agent;
  const std::string first = agent.root.path("/Volumes/USB");
  const std::string second = agent.root.path("/Volumes/USB 1");
  qvp_test::makeDirectories(first);
  qvp_test::makeDirectories(second);
  // The mount table writes a space as \040.
  std::string secondInTable = second;
  qvp::str::replaceAll(secondInTable, " ", "\\040");
  agent.root.writeFile("/proc/self/mounts",
                       "/dev/disk3s1 " + first + " msdos rw 0 0\n/dev/disk3s2 " + secondInTable + " hfs rw 0 0\n");
  const char line[] = "1\t781\t5567\tAB12\tSanDisk\tCruzer\t1";
  agent.context.devicesList().updateConnected(qvp::DeviceString(line), true, agent.context.eventsLog(), false);
  agent.context.devicesList().pairBsdNames(
      {qvp::DeviceString(std::string(line) + "\tdisk3s1"), qvp::DeviceString(std::string(line) + "\tdisk3s2")},
      nullptr);

  const std::vector<std::string> fields = fieldsOf(linesOf(listAll(agent)).at(0));
  ASSERT_EQ(fields.size(), 23u);
  EXPECT_EQ(fields[19], first + ":" + second);
}

TEST(NotifierQueries, ListsATrustedRightTheDeviceDoesNotEarnAsDenied) {
  NotifierAgent agent;
  DeviceRow plain;  // not in the trusted-device table
  DeviceRow trusted;
  trusted.vendorId = 0xa16;  // trusted at level 2
  trusted.productId = 0x3003;
  trusted.serial = "T1";
  DeviceRow other = plain;
  other.serial = "AB13";
  agent.addDevices({plain, trusted, other});
  auto rule = [](const DeviceRow& row, DeviceRight right) {
    return qvp::RightItem(static_cast<DeviceType>(row.type), row.vendorId, row.productId, row.serial.c_str(), right,
                          false, "", false, "", 0);
  };
  std::vector<qvp::RightItem> rules = {rule(plain, DEVICE_RIGHT_TRUSTED_201), rule(trusted, DEVICE_RIGHT_TRUSTED_201),
                                       rule(other, DEVICE_RIGHT_TRUSTED_401)};
  ASSERT_TRUE(agent.context.rightsList().setRights(rules, false));

  std::vector<std::string> rights;
  for (const std::string& line : linesOf(listAll(agent))) {
    const std::vector<std::string> fields = fieldsOf(line);
    rights.push_back(fields.at(11) + "=" + fields.at(14));
  }
  EXPECT_EQ(rights, (std::vector<std::string>{"AB12=0", "T1=201", "AB13=0"}));
}

std::string systemInfo(NotifierAgent& agent) {
  std::string reply = "stale";
  EXPECT_TRUE(qvp::commands::getSystemInfo("GET:SYSTEMINFO", reply, &agent.context));
  return reply;
}

TEST(NotifierQueries, SystemInfoWithoutSettingsNamesEveryLineEmpty) {
  NotifierAgent agent;
  EXPECT_EQ(systemInfo(agent),
            "last_connected\tNever\nadmin_phone\t\nadmin_email\t\nadmin_name\t\nmachine_readableId\t\n"
            "department_code\t\nmachine_location\t\nuser_employeeId\t\nuser_phone\t\nuser_email\t\nuser_team\t\n"
            "client_editable\t\nmandatory_justification\t\n");
}

TEST(NotifierQueries, SystemInfoShowsTheLastConnectionInLocalTimeAndTheSettings) {
  NotifierAgent agent;
  qvp_test::TimeZoneSetting zone("CET-1");
  const char* const settings[][2] = {
      {"last_connected", "1700000000"}, {"admin.phone", "+41 1"},          {"admin.email", "it@example.org"},
      {"admin.name", "IT"},             {"machine.readableId", "PC-7"},    {"department.code", "D9"},
      {"machine.location", "Zurich"},   {"user.employeeId", "E-7"},        {"user.phone", "+41 2"},
      {"user.email", "ann@example.org"}, {"user.team", "Finance"},         {"client.editable", "1"},
      {"mandatory.justification", "0"},
  };
  for (const auto& setting : settings) agent.context.options().setOptionString(setting[0], setting[1], false);
  EXPECT_EQ(systemInfo(agent),
            "last_connected\tTue Nov 14 23:13:20 2023\nadmin_phone\t+41 1\nadmin_email\tit@example.org\n"
            "admin_name\tIT\nmachine_readableId\tPC-7\ndepartment_code\tD9\nmachine_location\tZurich\n"
            "user_employeeId\tE-7\nuser_phone\t+41 2\nuser_email\tann@example.org\nuser_team\tFinance\n"
            "client_editable\t1\nmandatory_justification\t0\n");

  agent.context.options().setOptionString("last_connected", "0", false);
  EXPECT_EQ(systemInfo(agent).substr(0, 22), "last_connected\tNever\na");
}

}  // namespace
