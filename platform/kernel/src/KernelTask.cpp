#include "platform/kernel/src/KernelTask.h"

#include <map>
#include <mutex>

#include "KernelTestInterface.h"

struct task {
  uid_t uid;
};

namespace {

struct TaskTable {
  std::mutex lock;
  std::map<uid_t, task*> byUser;
};

TaskTable& taskTable() {
  static TaskTable* table = new TaskTable;  // tasks live for the whole run
  return *table;
}

thread_local task_t t_currentTask = nullptr;

}  // namespace

task_t kernel_task = qvp_kernel_platform::taskForUserId(0);

task_t current_task(void) {
  return t_currentTask != nullptr ? t_currentTask : qvp_kernel_platform::taskForUserId(0);
}

namespace qvp_kernel_platform {

task_t taskForUserId(uid_t uid) {
  TaskTable& table = taskTable();
  std::lock_guard<std::mutex> guard(table.lock);
  task*& entry = table.byUser[uid];
  if (entry == nullptr) entry = new task{uid};
  return entry;
}

void setCurrentTaskUserId(uid_t uid) { t_currentTask = taskForUserId(uid); }

namespace detail {

bool taskUserId(task_t task, uid_t* uid) {
  if (task == nullptr) return false;
  *uid = task->uid;
  return true;
}

}  // namespace detail
}  // namespace qvp_kernel_platform
