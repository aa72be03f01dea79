#pragma once

// Data-at-rest jobs as the agent runs them: a private root holding "/Users", the
// server's order stored in "sdr.db" through the agent's encrypted stream, a
// job manager with its pauses off, and a callback that records every report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/DbTestSupport.h"
#include "dlp/cap/PolicyDocumentFixture.h"
#include "dlp/cap/StoreServices.h"
#include "src/dlp/cap/Dictionaries.h"
#include "src/dlp/cap/discovery/PersistentScanCache.h"
#include "src/dlp/cap/data_at_rest/ScanJobManager.h"
#include "support/TempRoot.h"
#include "support/WaitUntil.h"

namespace qvp_test {

// One call of the manager's threat callback.
struct JobReport {
  cf::FileOperation operation;
  cf::ThreatType type;
  std::string path;
  std::string threatName;
  std::string text;
  std::string ruleName;
  std::string policyName;
  std::string itemName;
  bool hideNotifications;
  unsigned long long objectId;
  int64_t position3;
};

// Collects the reports; the callback runs on the job thread.
class JobReports {
 public:
  static bool record(cf::ScanContext& context, cf::ThreatType type, const char* threatName, const char* text,
                     unsigned long length, const char* ruleName, ActionType, const char* policyName, void* userData,
                     bool hideNotifications, unsigned long long objectId, const cf::ThreatLocation& location,
                     const contextual::MatchInfo&) {
    auto* self = static_cast<JobReports*>(userData);
    std::lock_guard<std::mutex> guard(self->lock_);
    self->reports_.push_back(JobReport{context.operation, type, context.path, threatName, std::string(text, length),
                                       ruleName, policyName, context.itemName, hideNotifications, objectId,
                                       location.filePosition3});
    return true;
  }
  std::vector<JobReport> all() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
  }
  // "threat name | text | rule name | policy", in report order.
  std::vector<std::string> findings() const {
    std::vector<std::string> texts;
    for (const JobReport& report : all()) {
      texts.push_back(report.threatName + " | " + report.text + " | " + report.ruleName + " | " + report.policyName);
    }
    return texts;
  }
  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    reports_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<JobReport> reports_;
};

// The text of a file with one Visa number in it.
inline std::string memoWithCard(const std::string& card = "4111111111111111") {
  return "The quarterly meeting covered the budget.\nCard on file: " + card + ", renewed in May.\n";
}

// A private root whose log is on before anything logs: the settings store
// logs as it is made.
struct LoggedRoot : TempRoot {
  LoggedRoot() { enableLog(); }
};

class ScanJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prepareForPolicyLoads(root);
    makeDirectories(root.path("/Users"));
  }
  void TearDown() override {
    cf::resetFirstPolicyLoadForTesting();
    scan_persist::PersistentScanCache::deleteInstanceForTesting();
  }

  std::string folder() const { return root.path("/private/etc/qvp/"); }
  std::string sdrPath() const { return folder() + "sdr.db"; }
  std::string databasePath() const { return folder() + "scan_jobs.db"; }
  std::string users(const std::string& below = "") const { return root.path("/Users" + below); }

  // A policy that reports Visa numbers and one that reports US social
  // security numbers.
  static SoapEntries cardPolicy() {
    return {{"kind", "0"},
            {"policy-action", "report"},
            {"content", soapItem("credit-card", soapItem("visa", "report"))}};
  }
  static SoapEntries ssnPolicy() {
    return {{"kind", "0"}, {"policy-action", "report"}, {"content", soapItem("ssn", soapItem("us", "report"))}};
  }

  // Stores the order `action` of the policy `hash` as re-provisioning does: the
  // reply in "sdr.db", the hash in the setting "sdr_hash".
  void storeOrder(const std::string& action, const std::string& hash, const std::vector<std::string>& locations = {},
                  const std::string& scanId = "scan-7") {
    PolicyDocument document;
    document.global("sdr_action", action).global("sdr_scan_id", scanId);
    if (!locations.empty()) document.global("sdr_scan_locations", soapStrings(locations));
    document.policy("Cards", cardPolicy());
    storeDocument(document, hash);
  }
  void storeDocument(const PolicyDocument& document, const std::string& hash) {
    storeReply(sdrPath(), familyReply("Reprovision", "DataRestResponse", document));
    services.store.setOptionString("sdr_hash", hash.c_str(), false);
  }

  static qvp::ScanJobManager::Settings withoutPauses() {
    qvp::ScanJobManager::Settings settings;
    settings.pacing.lockYield = std::chrono::milliseconds(0);
    settings.pacing.waitBeforeScan = std::chrono::milliseconds(0);
    return settings;
  }
  std::unique_ptr<qvp::ScanJobManager> makeManager(const std::string& hash, bool startFlag,
                                                   qvp::ScanJobManager::Settings settings = withoutPauses()) {
    return std::make_unique<qvp::ScanJobManager>(folder().c_str(), hash.c_str(), &JobReports::record, &reports,
                                                 startFlag, &services, std::move(settings));
  }
  static void waitIdle(qvp::ScanJobManager& manager) {
    ASSERT_TRUE(waitUntil([&] { return !manager.isBusy(); }, 20000)) << "the job ends";
  }

  // What the sqlite3 tool prints for `query` on "scan_jobs.db".
  std::string sql(const std::string& query) const { return runSqliteTool(databasePath(), query); }
  bool logHas(const std::string& text) const { return root.logText().find(text) != std::string::npos; }
  size_t logCount(const std::string& text) const {
    const std::string log = root.logText();
    size_t count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }

  LoggedRoot root;
  StoreServices services;
  JobReports reports;
};

}  // namespace qvp_test
