#pragma once
// The agent context as the device checker's duties see it, under a private root:
// built but not initialised, the log on, every event type kept and an empty
// mount table.

#include <cups/cups.h>

#include <memory>
#include <string>

#include "src/base/QvpContext.h"
#include "support/EventsLogHarness.h"
#include "support/TempRoot.h"

namespace qvp_test {

const char CHECKER_SETTINGS_FILE[] = "/private/etc/qvp/options.ini";
const char CHECKER_DATABASE_FILE[] = "/private/etc/qvp/rights.s3db";
// What the content-policy reload of a redeployment logs in a context that never
// loaded a policy: one line per redeployment.
const char REDEPLOYMENT_LINE[] = "reload called, but no policy was ever loaded!";

struct CheckerAgent {
  CheckerAgent() {
    // libcups keeps the server it found first; make it look again.
    cupsSetServer(nullptr);
    root.writeFile(CHECKER_SETTINGS_FILE, std::string("filter_ql=") + ALL_EVENT_TYPES + "\n");
    root.writeFile("/proc/self/mounts", "");
    context.reset(new qvp::QvpContext);
  }
  ~CheckerAgent() {
    context.reset();
  }
  CheckerAgent(const CheckerAgent&) = delete;
  CheckerAgent& operator=(const CheckerAgent&) = delete;

  qvp::OptionsStore& options() { return context->options(); }
  qvp::DeviceStatusChecker& checker() { return context->deviceChecker(); }
  void set(const char* key, const char* value) { options().setOptionString(key, value, false); }
  std::string option(const char* key) {
    std::string value;
    options().getOptionString(key, value, "<absent>");
    return value;
  }
  std::string volatileOption(const char* key) {
    std::string value;
    options().getVolatileOption(key, value, "<absent>");
    return value;
  }
  // Stored events, the `columns` of the rows `where` selects, one row per line.
  std::string rows(const std::string& columns, const std::string& where = "") const {
    return eventRows(root.path(CHECKER_DATABASE_FILE), columns, where);
  }
  size_t logCount(const std::string& text) const { return countOf(root.logText(), text); }
  bool logged(const std::string& text) const { return logCount(text) != 0; }
  size_t redeployments() const { return logCount(REDEPLOYMENT_LINE); }

  TempRoot root;
  std::string logFile = root.enableLog();
  std::unique_ptr<qvp::QvpContext> context;
};

}  // namespace qvp_test
