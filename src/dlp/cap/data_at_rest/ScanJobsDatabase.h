#pragma once

#include <cstdint>
#include <string>

#include "src/db/DbObjectInfo.h"

namespace qvp {

// The objects of "scan_jobs.db", where the data-at-rest jobs keep their state:
// the jobs, every file they found with its scan history, the findings per file
// and the file actions with their outcome. Ends with an entry whose name is null.
extern const DbObjectInfo LOCAL_SCAN_JOBS_DB[];

// The index's statement as discovery runs it again after its mass insert; the
// schema check finds it equal to the listed one.
extern const char CREATE_HASH_KEY_INDEX[];
extern const char DROP_HASH_KEY_INDEX[];

// Opens nothing: checks the jobs database at `path` with SQLite's quick check
// and, when it fails (a damaged or truncated file, or no database at all),
// moves it aside to `path` + ".damaged" (root only; an earlier one there is
// replaced) with one ERROR line, so that the next open creates it anew. True
// when it was moved.
bool setAsideDamagedJobsDatabase(const std::string& path);

// scan_job.status. Jobs are written only as new, started, discovered and done;
// a paused job resumes as discovered and a stopped one is never restarted.
enum ScanJobStatus : int32_t {
  SCAN_JOB_NEW = 0,
  SCAN_JOB_STARTED_RUNNING = 1,
  SCAN_JOB_FINISHED_DISCOVERY = 2,
  SCAN_JOB_PAUSED = 3,
  SCAN_JOB_CANCELED_STOPPED = 4,
  SCAN_JOB_FINISHED_DONE = 5,
};

// dr_action.origin: who ordered a file action.
enum SdrActionOrigin : int32_t {
  SDR_ACTION_ORIGIN_SERVER = 0,
  SDR_ACTION_ORIGIN_USER = 1,
  SDR_ACTION_ORIGIN_INTERNAL = 2,
};

}  // namespace qvp
