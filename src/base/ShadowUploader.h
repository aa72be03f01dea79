#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "src/base/EventTypes.h"
#include "src/util/NonCopyable.h"
#include "src/util/TimedMutex.h"

namespace qvp {

class DbConnection;
class EventsLog;
class OptionsStore;
class QvpServerClient;

// Sends the shadow copies of files written to controlled devices once their
// events-log row has reached the server, to the management server in parts or to
// the administrator's FTP(S) server, then deletes copy and row; keeps the shadow
// folder within its quota. Passes run on its own thread, one per trigger.
class ShadowUploader : NonCopyable {
 public:
  // Takes ownership of `client`, a copy of the agent's server client.
  ShadowUploader(DbConnection& db, QvpServerClient* client, OptionsStore& options, EventsLog& eventsLog);
  // Ends a transfer between parts and joins the thread.
  ~ShadowUploader();

  // Starts the thread at the first call, then runs one pass.
  void triggerUpload();
  void processingShadowingFolder();
  bool uploadShadowedFile(const std::string& path, const std::string& eventTime, const std::string& fileName,
                          bool& networkError, const std::string& logId, EventType eventType);
  int externalizeShadow(const std::string& path, const std::string& fileName, const std::string& eventTime,
                        const std::string& logId, EventType eventType);

 private:
  void uploadThread();

  DbConnection* db_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  TimedMutex wake_;
  std::unique_ptr<QvpServerClient> client_;
  std::string instanceId_;
  OptionsStore* options_;
  EventsLog* eventsLog_;
};

}  // namespace qvp
