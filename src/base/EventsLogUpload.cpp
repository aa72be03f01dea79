#include "src/base/EventsLog.h"

#include "src/db/DbRowProxy.h"
#include "src/db/DbStatement.h"

// Skeleton: notification and quick-log upload.

namespace qvp {

int EventsLog::processEvents(QvpServerClient* client, int& pending) {
  (void)client;
  (void)pending;
  return 0;
}

bool EventsLog::uploadLog(QvpServerClient* client, EventState state, bool& stop) {
  (void)client;
  (void)state;
  (void)stop;
  return true;
}

int EventsLog::processUserNotificationEvents(int limit) {
  (void)limit;
  return 0;
}

int EventsLog::processQuickLogEvents(QvpServerClient* client, int limit, bool& ok, EventState state) {
  (void)client;
  (void)limit;
  (void)state;
  ok = false;
  return 0;
}

bool EventsLog::removeProcessedEvents(DbConnection& db, bool keepShadowing, long long maxId) {
  (void)db;
  (void)keepShadowing;
  (void)maxId;
  return false;
}

void EventsLog::localNotify(const NotificationRequest& request) { (void)request; }
void EventsLog::SendToNotifier(const NotificationRequest& request) { (void)request; }
void EventsLog::buildNotificationRequest(DbRowProxy row, NotificationRequest& request) {
  (void)row;
  (void)request;
}
void EventsLog::buildQuickLogRequest(DbStatement& statement, QuickLogRequest& request, std::string& idList,
                                     int& count) {
  (void)statement;
  (void)request;
  (void)idList;
  (void)count;
}
bool EventsLog::doJsonLogRequest(DbStatement& statement, std::string& idList, int& count, QvpServerClient* client) {
  (void)statement;
  (void)idList;
  (void)count;
  (void)client;
  return false;
}
bool EventsLog::sendQuickLogRequests(std::vector<QuickLogRequest>& requests, QvpServerClient* client) {
  (void)requests;
  (void)client;
  return false;
}

}  // namespace qvp
