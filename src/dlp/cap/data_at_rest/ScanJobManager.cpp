#include "src/dlp/cap/data_at_rest/ScanJobManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <utility>

#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/dlp/cap/ScannerConfig.h"
#include "src/dlp/cap/contextual_scan/MatchInfo.h"
#include "src/util/DateTime.h"
#include "src/util/Logger.h"
#include "src/util/PlatformRoot.h"

namespace qvp {

namespace {

// The tables that a clean discovery or a clearing empties, in this order.
constexpr const char* CLEARED_TABLES[] = {"cap_threat", "cap_file", "scan_job", "dr_action", "file_actions"};

std::string withTrailingSlash(const char* folder) {
  std::string text = folder != nullptr ? folder : "";
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::string utcNow() {
  std::string text;
  return DateTime(true).toString(text, false, '-', ':');
}

// The jobs database's path, a damaged file there moved aside first.
std::string checkedJobsDatabase(const std::string& folder) {
  const std::string path = folder + "scan_jobs.db";
  setAsideDamagedJobsDatabase(path);
  return path;
}

bool startPlainThread(std::thread& thread, std::function<void()> body) {
  try {
    thread = std::thread(std::move(body));
    return true;
  } catch (const std::system_error& error) {
    QLOG_ERROR("Thread creation failed: %d, %s", error.code().value(), error.what());
    return false;
  }
}

}  // namespace

ScanJobManager::ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback,
                               void* userData, bool startFlag, cf::DlpAppServicesInterface* services)
    : ScanJobManager(folder, policyHash, callback, userData, startFlag, services, Settings()) {}

ScanJobManager::ScanJobManager(const char* folder, const char* policyHash, cf::ThreatCallback callback,
                               void* userData, bool startFlag, cf::DlpAppServicesInterface* services,
                               Settings settings)
    : folder_(withTrailingSlash(folder)),
      platformRoot_(platformPath("/")),
      database_(checkedJobsDatabase(folder_), LOCAL_SCAN_JOBS_DB),
      config_(std::make_unique<cf::ScannerConfig>(services)),
      callback_(callback),
      userData_(userData),
      services_(services),
      settings_(std::move(settings)) {
  platformRoot_.pop_back();
  if (!settings_.startThread) settings_.startThread = startPlainThread;
  removeActionLeftovers();
  loadPolicy(policyHash, startFlag);
}

ScanJobManager::~ScanJobManager() {
  // The job thread uses the database and the policies to its last step.
  stopAndWait();
}

bool ScanJobManager::isBusy() {
  std::lock_guard<std::mutex> guard(threadLock_);
  return busyLocked() && !waitingToRetry_;
}

bool ScanJobManager::busyLocked() const {
  for (const auto& entry : threads_) {
    if (!entry->finished) return true;
  }
  return false;
}

// ---- Orders -----------------------------------------------------------------

std::string ScanJobManager::orderFileIdentity() const {
  struct stat status;
  if (lstat(sdrPolicyPath().c_str(), &status) != 0) return std::string();
  char text[128];
  snprintf(text, sizeof(text), "%llu:%llu:%lld:%lld.%09ld", static_cast<unsigned long long>(status.st_dev),
           static_cast<unsigned long long>(status.st_ino), static_cast<long long>(status.st_size),
           static_cast<long long>(status.st_mtim.tv_sec), static_cast<long>(status.st_mtim.tv_nsec));
  return text;
}

std::optional<ScanJobManager::Order> ScanJobManager::readOrder(const std::string& policyHash, bool startFlag) {
  Order order;
  order.orderFile = orderFileIdentity();
  std::string text;
  {
    // A configuration of its own: the running job's keeps its scan id.
    cf::ScannerConfig stored(services_);
    stored.readSdrActionAndScanId(sdrPolicyPath().c_str());
    text = stored.getSdrAction();
    order.scanId = stored.getSdrScanId();
  }
  std::string previous;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    previous = std::exchange(commandText_, text);
  }
  if (text.empty()) {
    QLOG_DEBUG("Data-at-rest policy %s carries no order", policyHash.c_str());
    return std::nullopt;
  }
  QLOG_INFO("SDR action (old -> new): '%s' -> '%s', scanId is: %s", sdrCommandLogName(previous),
            sdrCommandLogName(text), order.scanId.c_str());
  bool known = true;
  order.command = sdrCommandOf(text, startFlag, known);
  if (!known) QLOG_WARN("Unknown SDR action: '%s'", sdrCommandLogName(text));
  return order;
}

bool ScanJobManager::orderFileReadable(const std::string& path, cf::DlpAppServicesInterface* services,
                                       std::string& damagedPart) {
  cf::ScannerConfig stored(services);
  return stored.documentLoadsWhole(path, true, damagedPart);
}

bool ScanJobManager::reloadPolicies() {
  auto fresh = std::make_unique<cf::ScannerConfig>(services_);
  if (!fresh->loadConfig(sdrPolicyPath().c_str(), true, nullptr)) {
    QLOG_ERROR("Failed to load data at rest policies from: %s", sdrPolicyPath().c_str());
    return false;
  }
  fresh->getPoliciesList(policies_);
  config_ = std::move(fresh);
  return true;
}

bool ScanJobManager::loadPolicy(const char* policyHashText, bool startFlag) {
  const std::string policyHash = policyHashText != nullptr ? policyHashText : "";
  std::lock_guard<std::mutex> command(commandLock_);
  const std::optional<Order> read = readOrder(policyHash, startFlag);
  if (!read) return false;
  const SdrCommand order = read->command;

  const bool stopOrder = order == SDR_COMMAND_STOP || order == SDR_COMMAND_STOP_AND_CLEAR;
  if (stopOrder) {
    // The job ends before anything it reads is reloaded.
    stopAndWait();
  } else {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (busyLocked()) {
      if (waitingToRetry_) {
        QLOG_INFO("The order %d goes to the thread waiting to retry file actions", static_cast<int>(order));
      } else {
        QLOG_WARN("Scan data at rest is in progress, only STOP and CLEAR commands are accepted! Got: %d",
                  static_cast<int>(order));
      }
      // The newest order is carried out by the job thread when its job ends.
      keptOrder_ = KeptOrder{policyHash, startFlag};
      retryWake_.notify_all();
      return false;
    }
  }
  // A scan ordered under policies that did not load would report the order's
  // results from other policies (or none): no job is made for it. Stops, and
  // file actions still pending from earlier jobs, go on.
  const bool carriedOut = reloadPolicies() || stopOrder;
  const uint64_t job = carriedOut ? createJob(order, policyHash) : 0;
  if (job != 0 || hasPendingFileActions()) startJob(job, policyHash, read->scanId, read->orderFile);
  return carriedOut;
}

uint64_t ScanJobManager::createJob(SdrCommand command, const std::string& policyHash) {
  uint64_t candidate = 0;
  int32_t status = SCAN_JOB_NEW;
  {
    DbStatement jobs = database_.createStatement("select id, status from scan_job where policy_hash=? order by 1");
    jobs.setText(1, policyHash.c_str(), static_cast<int>(policyHash.size()));
    for (auto row = jobs.iterate(); row != jobs.end(); ++row) {
      candidate = static_cast<uint64_t>((*row).getInt64(0));
      status = (*row).getInt(1);
    }
  }
  switch (command) {
    case SDR_COMMAND_RESUME:
      return status == SCAN_JOB_FINISHED_DONE ? 0 : candidate;
    case SDR_COMMAND_INCREMENTAL:
      return candidate == 0 || status == SCAN_JOB_FINISHED_DONE ? addJob(policyHash) : candidate;
    case SDR_COMMAND_CLEAN_DISCOVERY:
      clearDatabase();
      return addJob(policyHash);
    case SDR_COMMAND_STOP:
      stopAndWait();
      return 0;
    case SDR_COMMAND_STOP_AND_CLEAR:
      stopAndWait();
      clearDatabase();
      reportClearing();
      return 0;
  }
  return 0;
}

uint64_t ScanJobManager::addJob(const std::string& policyHash) {
  const std::string now = utcNow();
  DbStatement insert = database_.createStatement("insert into scan_job (date_received, status, policy_hash)  values (?,?,?)");
  insert.setText(1, now.c_str());
  insert.setInt(2, SCAN_JOB_NEW);
  insert.setText(3, policyHash.c_str(), static_cast<int>(policyHash.size()));
  if (!insert.execute()) {
    QLOG_ERROR("Failed to add new scanning job!");
    return 0;
  }
  const uint64_t job = static_cast<uint64_t>(database_.lastInsertRowId());
  QLOG_INFO("New scan job: #%d added", static_cast<int>(job));
  return job;
}

void ScanJobManager::clearDatabase() {
  for (const char* table : CLEARED_TABLES) database_.executeUpdate((std::string("delete from ") + table).c_str());
  database_.executeUpdate("vacuum");
}

void ScanJobManager::reportClearing() {
  if (callback_ == nullptr) return;
  cf::ScanContext context("", cf::PolicySet(), nullptr, cf::FILE_OPERATION_DISCOVERY_START, nullptr, nullptr,
                          services_, cf::ProcessInfo(nullptr), nullptr, nullptr);
  context.notAFile = true;
  callback_(context, cf::THREAT_FILE_LEVEL, "", "", 1, "", ACTION_TYPE_REPORT, "", userData_, true, 0,
            cf::NullThreatLocation, contextual::MatchInfo());
}

bool ScanJobManager::hasPendingFileActions() {
  DbStatement count = database_.createStatement("select count(*) from dr_action where completed=0");
  const DbRowProxy row = count.uniqueResult();
  return !row.isInvalid() && row.getInt64(0) > 0;
}

// ---- Job threads --------------------------------------------------------------

std::optional<ScanJobManager::ReadyJob> ScanJobManager::prepareJob(uint64_t jobId) {
  int32_t status = SCAN_JOB_NEW;
  {
    DbStatement select = database_.createStatement("select status from scan_job where id=?");
    select.setInt64(1, static_cast<int64_t>(jobId));
    const DbRowProxy row = select.uniqueResult();
    if (row.isInvalid()) {
      QLOG_ERROR("scan job: #%d does not exist!", static_cast<int>(jobId));
      return std::nullopt;
    }
    status = row.getInt(0);
  }
  switch (status) {
    case SCAN_JOB_STARTED_RUNNING:
    case SCAN_JOB_FINISHED_DISCOVERY:
      break;
    case SCAN_JOB_NEW:
      status = SCAN_JOB_STARTED_RUNNING;
      setJobStatus(jobId, status);
      break;
    case SCAN_JOB_PAUSED:
      status = SCAN_JOB_FINISHED_DISCOVERY;
      setJobStatus(jobId, status);
      break;
    default:
      QLOG_ERROR("Can't start scan job having status: %d!", status);
      return std::nullopt;
  }
  setProgress(1.0);
  return ReadyJob{jobId, status};
}

std::unique_ptr<ScanJobManager::ThreadParam> ScanJobManager::makeThreadParam(uint64_t jobId,
                                                                             const std::string& policyHash,
                                                                             const std::string& scanId,
                                                                             const std::string& orderFile) {
  auto param = std::make_unique<ThreadParam>();
  param->manager = this;
  param->jobId = jobId;
  param->policyHash = policyHash;
  param->scanId = scanId;
  param->orderFile = orderFile;
  if (jobId == 0) {
    param->status = SCAN_JOB_FINISHED_DONE;
    return param;
  }
  const std::optional<ReadyJob> ready = prepareJob(jobId);
  if (!ready) return nullptr;
  param->status = ready->status;
  return param;
}

bool ScanJobManager::startJob(uint64_t jobId, const std::string& policyHash, const std::string& scanId,
                              const std::string& orderFile) {
  std::vector<std::shared_ptr<Thread>> ended;
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    ended = takeFinishedThreadsLocked();
  }
  for (const auto& entry : ended) {
    if (entry->handle.joinable()) entry->handle.join();
  }
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    if (busyLocked()) {
      QLOG_ERROR("Can't start a scan job if one is already running!");
      return false;
    }
  }

  std::unique_ptr<ThreadParam> param = makeThreadParam(jobId, policyHash, scanId, orderFile);
  if (!param) return false;

  std::lock_guard<std::mutex> guard(threadLock_);
  auto entry = std::make_shared<Thread>();
  ThreadParam* block = param.get();
  // The thread owns its block from its first step; until the start succeeded it
  // is ours, and is freed here when no thread could be made.
  const bool started = settings_.startThread(
      entry->handle, [this, block, entry]() { scanJobThread(std::unique_ptr<ThreadParam>(block), entry); });
  if (!started) {
    // Nothing is listed, so the next order can start the job again, in the
    // phase its stored status names.
    QLOG_ERROR("Failed to create thread!");
    return false;
  }
  param.release();
  threads_.push_back(std::move(entry));
  return true;
}

bool ScanJobManager::setJobStatus(uint64_t jobId, int32_t status) {
  const std::string finished = status == SCAN_JOB_FINISHED_DONE ? utcNow() : std::string();
  DbStatement update = database_.createStatement("update scan_job set status=?, date_finished=? where id=?");
  update.setInt(1, status);
  update.setText(2, finished.c_str());
  update.setInt64(3, static_cast<int64_t>(jobId));
  if (update.execute()) return true;
  QLOG_ERROR("failed to update job #%d status to %d!", static_cast<int>(jobId), status);
  return false;
}

bool ScanJobManager::removeOldFiles(uint64_t jobId) {
  // Files that carry a file action stay recorded: the action's object id is
  // their record id.
  DbStatement keep = database_.createStatement(
      "update cap_file set scan_job_id=? where scan_job_id<>? and id in (select obj_id from file_actions fa where "
      "fa.action <> 'decryptOnTarget')");
  keep.setInt64(1, static_cast<int64_t>(jobId));
  keep.setInt64(2, static_cast<int64_t>(jobId));
  keep.execute();
  keep.close();
  DbStatement remove = database_.createStatement("delete from cap_file where scan_job_id<>?");
  remove.setInt64(1, static_cast<int64_t>(jobId));
  remove.execute();
  return true;
}

bool ScanJobManager::stopAndWait() {
  {
    std::lock_guard<std::mutex> guard(threadLock_);
    // A stop replaces whatever order waited for the job's end.
    keptOrder_.reset();
    stopFlag_ = true;
  }
  retryWake_.notify_all();
  return waitThreads();
}

bool ScanJobManager::waitThreads() {
  bool waited = false;
  for (;;) {
    std::shared_ptr<Thread> entry;
    {
      std::lock_guard<std::mutex> guard(threadLock_);
      if (threads_.empty()) break;
      entry = threads_.front();
    }
    // Never joined under the lock: the thread takes it as it ends.
    if (entry->handle.joinable()) entry->handle.join();
    waited = true;
    std::lock_guard<std::mutex> guard(threadLock_);
    for (auto listed = threads_.begin(); listed != threads_.end(); ++listed) {
      if (*listed == entry) {
        threads_.erase(listed);
        break;
      }
    }
  }
  stopFlag_ = false;
  return waited;
}

std::vector<std::shared_ptr<ScanJobManager::Thread>> ScanJobManager::takeFinishedThreadsLocked() {
  std::vector<std::shared_ptr<Thread>> ended;
  for (auto entry = threads_.begin(); entry != threads_.end();) {
    if ((*entry)->finished) {
      ended.push_back(*entry);
      entry = threads_.erase(entry);
    } else {
      ++entry;
    }
  }
  return ended;
}

void ScanJobManager::scanJobThread(std::unique_ptr<ThreadParam> param, const std::shared_ptr<Thread>& self) {
  for (;;) {
    if (param) runJob(*param);
    param.reset();
    KeptOrder order;
    {
      // Taking the kept order or the waiting actions and ending are one step
      // under the lock: an order refused, or actions queued, meanwhile are
      // either taken here or find no job running.
      std::unique_lock<std::mutex> guard(threadLock_);
      // Actions left pending because their files were in use are tried again
      // after a while, unless an order, new actions or a stop come first.
      if (inUseRetryDue_ && !keptOrder_ && !actionsWaiting_ && !stopFlag_) {
        inUseRetryDue_ = false;
        waitingToRetry_ = true;
        const bool woken = retryWake_.wait_for(guard, settings_.inUseRetryDelay,
                                               [this] { return stopFlag_ || keptOrder_ || actionsWaiting_; });
        waitingToRetry_ = false;
        if (!woken) actionsWaiting_ = true;
      }
      if ((!keptOrder_ && !actionsWaiting_) || stopFlag_) {
        keptOrder_.reset();
        actionsWaiting_ = false;
        self->finished = true;
        return;
      }
      // A kept order's run ends with the pending actions too.
      actionsWaiting_ = false;
      if (!keptOrder_) {
        param = makeThreadParam(0, std::string(), std::string(), std::string());
        continue;
      }
      order = std::move(*keptOrder_);
      keptOrder_.reset();
    }
    param = carryOutKeptOrder(order);
  }
}

std::unique_ptr<ScanJobManager::ThreadParam> ScanJobManager::carryOutKeptOrder(const KeptOrder& kept) {
  const std::optional<Order> order = readOrder(kept.policyHash, kept.startFlag);
  if (!order) return nullptr;
  // A stop written meanwhile is on its way through loadPolicy, which joins this
  // thread first.
  if (order->command == SDR_COMMAND_STOP || order->command == SDR_COMMAND_STOP_AND_CLEAR) return nullptr;

  const uint64_t job = reloadPolicies() ? createJob(order->command, kept.policyHash) : 0;
  if (job == 0 && !hasPendingFileActions()) return nullptr;
  return makeThreadParam(job, kept.policyHash, order->scanId, order->orderFile);
}

std::vector<std::string> ScanJobManager::jobRoots(bool& patternFilter) const {
  std::vector<std::string> roots;
  patternFilter = false;
  const cf::ScannerConfig::SdrScanLocations locations = config_->getSdrScanLocations();
  if (locations.empty()) {
    getDirectoriesToScan(roots);
  } else if (std::any_of(locations.begin(), locations.end(),
                         [](const auto& location) { return location.first.compare(0, 1, "*") == 0; })) {
    getDirectoriesToScan(roots);
    patternFilter = true;
  } else {
    for (const auto& location : locations) roots.push_back(location.second);
  }
  return roots;
}

void ScanJobManager::runJob(ThreadParam& param) {
  bool patternFilter = false;
  const std::vector<std::string> roots = jobRoots(patternFilter);
  param.roots = roots;
  if (param.jobId != 0 && param.status == SCAN_JOB_STARTED_RUNNING) {
    {
      // Records of a discovery that a stop or a restart cut short.
      DbStatement clean = database_.createStatement("delete from cap_file where scan_job_id=?");
      clean.setInt64(1, static_cast<int64_t>(param.jobId));
      clean.execute();
    }
    bool walkedAll = true;
    for (const std::string& root : roots) {
      if (stopFlag_) {
        QLOG_INFO("Stop requested. Exiting file discovery loop.");
        walkedAll = false;
        break;
      }
      const auto started = std::chrono::steady_clock::now();
      const uint32_t count = discoverFiles(root, param, patternFilter);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
      QLOG_INFO("discovery of %u files on '%s' took: %g seconds", count, root.c_str(), took.count());
    }
    if (walkedAll && !stopFlag_) {
      setJobStatus(param.jobId, SCAN_JOB_FINISHED_DISCOVERY);
      param.status = SCAN_JOB_FINISHED_DISCOVERY;
    }
  }
  if (stopFlag_) return;
  if (param.jobId != 0 && param.status == SCAN_JOB_FINISHED_DISCOVERY) {
    setProgress(1.0);
    const auto started = std::chrono::steady_clock::now();
    const uint32_t scanned = processDiscoveredFiles(param);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    QLOG_INFO("Scanned %u files in: %g seconds", scanned, took.count());
    // Records of earlier jobs go only once every record of this one has been
    // matched with them: after a stop, processing resumes and still needs them.
    if (param.status == SCAN_JOB_FINISHED_DONE) {
      setJobStatus(param.jobId, SCAN_JOB_FINISHED_DONE);
      removeOldFiles(param.jobId);
    }
  }
  processFileActions();
  deleteOldFileActions();
}

void ScanJobManager::pause(std::chrono::milliseconds length) {
  if (length.count() > 0) std::this_thread::sleep_for(length);
}

void getDirectoriesToScan(std::vector<std::string>& directories) {
  directories.clear();
  directories.push_back(platformPath("/Users"));
}

}  // namespace qvp
