#pragma once

// Data-at-rest file actions as the agent runs them: the server's object-actions
// reply stored in "sdr_obj.db" through the agent's encrypted stream, the client
// key in the settings' secret "sdr_fk", a manager on a clock the test sets, and
// every action report recorded.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dlp/cap/data_at_rest/ContainerTestSupport.h"
#include "dlp/cap/data_at_rest/ScanJobTestSupport.h"
#include "support/FileHolder.h"

namespace qvp_test {

// The host services of the tests, with secrets kept in the real settings store.
class SecretServices : public cf::DlpAppServicesInterface {
 public:
  explicit SecretServices(StoreServices& base) : base_(base) {}
  bool isIgnoredFileByExtension(const std::string& path) const override { return base_.isIgnoredFileByExtension(path); }
  bool isIgnoredNetworkShare(const std::string& path) const override { return base_.isIgnoredNetworkShare(path); }
  void setScanNetworkSharesRequired(bool required) override { base_.setScanNetworkSharesRequired(required); }
  qvp::OptionsStore* getOptionsStore() override { return &base_.store; }
  bool setSecretOption(const char* key, const std::string& value, const char* context, bool commit) override {
    return base_.store.setSecretOption(key, value, context, commit);
  }
  bool getSecretOption(const char* key, std::string& value, const char* context) const override {
    return base_.store.getSecretOption(key, value, context);
  }
  void handleIoError(int error, const char* site, const char* path) override { base_.handleIoError(error, site, path); }

 private:
  StoreServices& base_;
};

// Another program that holds a file from before an action until after it,
// and writes to it then through what it held.
class OtherWriter {
 public:
  enum class Kind { NONE, DESCRIPTOR, MAPPING };

  // Takes hold of `path`: a descriptor open for appending, or a shared
  // writable mapping whose descriptor is closed.
  OtherWriter(const std::string& path, Kind kind) {
    if (kind == Kind::DESCRIPTOR) descriptor_ = std::make_unique<FileHolder>(path, O_WRONLY | O_APPEND);
    if (kind == Kind::MAPPING) mapping_ = std::make_unique<FileMapper>(path, O_RDWR, PROT_READ | PROT_WRITE, MAP_SHARED);
  }
  bool holding() const {
    return (descriptor_ == nullptr || descriptor_->opened()) && (mapping_ == nullptr || mapping_->mapped());
  }
  // Writes `text` (appended through the descriptor, or stored at the start of
  // the mapping) and lets go; `content`, what the file held, becomes what it
  // holds then. Whether it wrote.
  bool release(const std::string& text, std::string& content) {
    if (descriptor_) {
      content += text;
      return descriptor_->release(text);
    }
    if (mapping_) {
      content = text + content.substr(text.size());
      return mapping_->release(text);
    }
    return true;
  }

 private:
  std::unique_ptr<FileHolder> descriptor_;
  std::unique_ptr<FileMapper> mapping_;
};

class FileActionTest : public ScanJobTest {
 protected:
  // 2023-11-14 22:13:20 UTC.
  static constexpr time_t START_TIME = 1700000000;

  void SetUp() override {
    ScanJobTest::SetUp();
    makeDirectories(root.path("/Users/Shared"));
    setClientKey(keyBytes(clientKey));
    // "scan_jobs.db" with its tables, for the records a test writes first.
    makeActionManager().reset();
  }

  static std::string keyBytes(const ec_crypt::EcKey& key) {
    return std::string(reinterpret_cast<const char*>(key.data()), key.size());
  }
  // Stores the client key as re-provisioning does: a secret with no context.
  void setClientKey(const std::string& bytes) {
    ASSERT_TRUE(services.store.setSecretOption("sdr_fk", bytes, nullptr, false));
  }

  qvp::ScanJobManager::Settings actionSettings() {
    qvp::ScanJobManager::Settings settings = withoutPauses();
    settings.clock = [this] { return clock.load(); };
    return settings;
  }
  std::unique_ptr<qvp::ScanJobManager> makeActionManager(qvp::ScanJobManager::Settings settings) {
    return std::make_unique<qvp::ScanJobManager>(folder().c_str(), "", &FileActionTest::recordReport, this, false,
                                                 &secrets, std::move(settings));
  }
  std::unique_ptr<qvp::ScanJobManager> makeActionManager() { return makeActionManager(actionSettings()); }

  // Stores `objects` as the object-actions reply, under the built-in key or `key`.
  void storeObjects(const std::vector<SoapEntries>& objects,
                    const qvp::DefaultQvpEncryptedStream::Key& key = qvp::DefaultQvpEncryptedStream::builtInKey()) {
    storeReply(objectsPath(), soapReply({{"Reprovision", soapItem("DataRestObjectsResponse", soapMapList(objects))}}),
               key);
  }
  // Hands `objects` to a new manager, which queues and carries them out.
  void runObjects(const std::vector<SoapEntries>& objects) {
    storeObjects(objects);
    auto manager = makeActionManager();
    ASSERT_TRUE(manager->queueFileActions(false));
    waitIdle(*manager);
  }
  // Runs whatever is pending in dr_action on a new manager.
  void runPending() {
    auto manager = makeActionManager();
    ASSERT_TRUE(manager->queueFileActions(true));
    waitIdle(*manager);
  }

  std::string objectsPath() const { return folder() + "sdr_obj.db"; }

  // Records `path` as a scanned file with findings, as discovery does: the
  // record's id, which the server sends back as the object id.
  std::string recordFile(const std::string& path) {
    sql("insert into cap_file (hash_key, file_name, last_write_time, scan_job_id, scan_count, threat_count) values "
        "(1, '" +
        path + "', '2023-01-01 00:00:00', 1, 1, 2)");
    std::string id = sql("select max(id) from cap_file");
    if (!id.empty() && id.back() == '\n') id.pop_back();
    return id;
  }
  // A pending action row as the server's objects or the agent leave them.
  void addPendingAction(const std::string& objectId, const std::string& action, const std::string& name,
                        int revertInterval, const std::string& startAt) {
    sql("insert into dr_action (obj_id, action, date_received, origin, obj_name, revert_interval, start_at, "
        "parameters) values ('" +
        objectId + "', '" + action + "', '" + timeText(clock) + "', 0, '" + name + "', " +
        std::to_string(revertInterval) + ", '" + startAt + "', '')");
  }
  static std::string timeText(time_t seconds) {
    char text[32];
    tm parts;
    gmtime_r(&seconds, &parts);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
  }

  // "object id | action | text | result | path" per action report.
  std::vector<std::string> actionReports() const {
    std::vector<std::string> texts;
    for (const JobReport& report : reports.all()) {
      EXPECT_EQ(report.operation, cf::FILE_OPERATION_DISCOVERY_REPORT);
      EXPECT_EQ(report.type, cf::THREAT_FILE_LEVEL);
      EXPECT_TRUE(report.hideNotifications);
      texts.push_back(std::to_string(report.objectId) + " | " + report.threatName + " | " + report.text + " | " +
                      report.ruleName + " | " + report.path);
    }
    return texts;
  }

  // Records the report; the first one waits while the test holds the gate.
  static bool recordReport(cf::ScanContext& context, cf::ThreatType type, const char* threatName, const char* text,
                           unsigned long length, const char* ruleName, ActionType action, const char* policyName,
                           void* userData, bool hide, unsigned long long objectId, const cf::ThreatLocation& location,
                           const contextual::MatchInfo& matchInfo) {
    auto* self = static_cast<FileActionTest*>(userData);
    {
      std::unique_lock<std::mutex> guard(self->gateLock_);
      if (self->holdFirstReport_ && !self->held_) {
        self->held_ = true;
        self->gateChanged_.notify_all();
        self->gateChanged_.wait_for(guard, std::chrono::seconds(20), [self] { return self->released_; });
      }
    }
    return JobReports::record(context, type, threatName, text, length, ruleName, action, policyName, &self->reports,
                              hide, objectId, location, matchInfo);
  }
  void holdFirstReport() { holdFirstReport_ = true; }
  void waitHeld() {
    std::unique_lock<std::mutex> guard(gateLock_);
    ASSERT_TRUE(gateChanged_.wait_for(guard, std::chrono::seconds(20), [this] { return held_; }));
  }
  void release() {
    std::lock_guard<std::mutex> guard(gateLock_);
    released_ = true;
    gateChanged_.notify_all();
  }

  std::atomic<time_t> clock{START_TIME};
  SecretServices secrets{services};
  const ec_crypt::EcKey clientKey = container_test::keyFrom(0x41);

 private:
  std::mutex gateLock_;
  std::condition_variable gateChanged_;
  bool holdFirstReport_ = false;
  bool held_ = false;
  bool released_ = false;
};

}  // namespace qvp_test
