#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "src/base/events/EventTypes.h"
#include "src/base/WorkerThread.h"
#include "src/util/NonCopyable.h"
#include "src/util/TimedMutex.h"

namespace qvp {

namespace file_util {
struct WalkedFile;
}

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
  // Where file shadowing leaves its copies, each named by its row's id in
  // lower-case hexadecimal.
  static const char SHADOW_FOLDER[];

  // Takes ownership of `client`, a copy of the agent's server client.
  ShadowUploader(DbConnection& db, QvpServerClient* client, OptionsStore& options, EventsLog& eventsLog);
  // Stops, then joins the thread.
  ~ShadowUploader();

  // Ends the uploads for good: a transfer ends between its parts and the pass
  // between copies. A copy not yet taken whole by the server keeps its row and
  // waits for the next run.
  void stop();

  // Removes every copy in the shadow folder whose name is not the id of a row
  // of the events log (INFO line each). Run at start, before any row is stored:
  // the id of a row lost in a crash is given again to the next row, which must
  // not inherit the lost row's copy. Copies are kept when the rows cannot be read.
  static void removeCopiesWithoutRow(DbConnection& db);

  // Starts the thread at the first call (a failed start is tried again at the
  // next), then wakes it for one pass.
  void triggerUpload();
  // One pass: the quota, then each copy whose row was sent is uploaded and
  // deleted with its row, then the sent rows that wait for no copy are deleted.
  void processingShadowingFolder();
  // One copy to the management server or, when "ftp.url" is set, to the FTP(S)
  // server. `networkError` tells a failure that a later pass may overcome: no
  // answer from the server, or a stop before the server took the copy whole.
  bool uploadShadowedFile(const std::string& path, const std::string& eventTime, const std::string& fileName,
                          bool& networkError, const std::string& logId, EventType eventType);
  // One copy to the FTP(S) server, recorded as event 45 or 46 (none for a
  // network error, after which the copy is tried again); an FtpUploadResult. A
  // transfer that the daemon's stop cut short counts as a network error.
  int externalizeShadow(const std::string& path, const std::string& fileName, const std::string& eventTime,
                        const std::string& logId, EventType eventType);

 private:
  static void* uploadThreadEntry(void* uploader);
  void uploadThread();
  // One entry of the shadow folder; counts upload attempts and network errors.
  void processShadowFile(const file_util::WalkedFile& file, int& attempts, int& networkErrors);
  // Removes the copy and its row.
  void discardShadowFile(const file_util::WalkedFile& file, long long eventId);

  DbConnection* db_;
  WorkerThread thread_;
  std::atomic<bool> stop_{false};
  TimedMutex wake_;
  std::unique_ptr<QvpServerClient> client_;
  std::string instanceId_;
  OptionsStore* options_;
  EventsLog* eventsLog_;
};

}  // namespace qvp
