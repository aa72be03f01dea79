#include "src/base/rights/FolderQuotas.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "src/util/FileUtil.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

struct QuotaFile {
  std::string relativePath;
  unsigned long long size = 0;
  timespec modified{};
  unsigned long long logId = 0;
};

struct FolderContents {
  std::vector<QuotaFile> files;
  unsigned long long totalBytes = 0;
};

// Shadow copies are named by their log id in hexadecimal; other names count as 0.
unsigned long long logIdOf(const std::string& name) { return strtoull(name.c_str(), nullptr, 16); }

FolderContents regularFilesBelow(const std::string& folder) {
  FolderContents contents;
  file_util::walkRegularFilesNoFollow(
      folder,
      [&contents](const file_util::WalkedFile& walked) {
        QuotaFile file;
        file.relativePath = walked.relativePath;
        file.size = static_cast<unsigned long long>(walked.status.st_size);
        file.modified = walked.status.st_mtim;
        file.logId = logIdOf(walked.name);
        contents.totalBytes += file.size;
        contents.files.push_back(file);
        return true;
      },
      true);
  return contents;
}

bool modifiedEarlier(const QuotaFile& first, const QuotaFile& second) {
  if (first.modified.tv_sec != second.modified.tv_sec) return first.modified.tv_sec < second.modified.tv_sec;
  return first.modified.tv_nsec < second.modified.tv_nsec;
}

void sortByModification(std::vector<QuotaFile>& files) {
  std::stable_sort(files.begin(), files.end(), modifiedEarlier);
}

// Deletes `files` in order until `excess` bytes are counted as deleted; a file that
// cannot be deleted counts all the same, so one stuck file never takes the
// newer ones with it.
void deleteExcess(const std::string& folder, const std::vector<QuotaFile>& files, long long excess) {
  for (const QuotaFile& file : files) {
    if (excess <= 0) break;
    const std::string path = folder + "/" + file.relativePath;
    if (file_util::removeFileNoFollow(folder, file.relativePath) != 0) {
      const int error = errno;
      QLOG_ERROR("unlink %s failed, errno: %d, %s", path.c_str(), error, strerror(error));
    } else {
      QLOG_DEBUG("Removed excess file: %s", path.c_str());
    }
    excess -= static_cast<long long>(file.size);
  }
}

}  // namespace

namespace shadowing_quota {

void applyShadowingQuota(const char* folder, unsigned long long maxBytes) {
  if (folder == nullptr) return;
  FolderContents contents = regularFilesBelow(folder);
  std::stable_sort(contents.files.begin(), contents.files.end(),
                   [](const QuotaFile& first, const QuotaFile& second) { return first.logId < second.logId; });
  if (contents.totalBytes <= maxBytes) return;
  const long long excess = static_cast<long long>(contents.totalBytes - maxBytes);
  QLOG_DEBUG("Shadow dir size is: %llu, max allowed is: %llu", contents.totalBytes, maxBytes);
  QLOG_INFO("Will delete %lld bytes worth of shadow files", excess);
  deleteExcess(folder, contents.files, excess);
}

}  // namespace shadowing_quota

namespace recovery_quota {

void applyRecoveryQuota(const char* folder, unsigned long long maxBytes, unsigned long long maxAgeSeconds) {
  applyRecoveryQuotaAt(folder, maxBytes, maxAgeSeconds, time(nullptr));
}

void applyRecoveryQuotaAt(const char* folder, unsigned long long maxBytes, unsigned long long maxAgeSeconds,
                          time_t now) {
  if (folder == nullptr) return;
  FolderContents aged = regularFilesBelow(folder);
  sortByModification(aged.files);
  for (const QuotaFile& file : aged.files) {
    // A file from the future is as young as can be.
    const long long age = static_cast<long long>(now) - static_cast<long long>(file.modified.tv_sec);
    if (age <= 0 || static_cast<unsigned long long>(age) <= maxAgeSeconds) break;
    const std::string path = std::string(folder) + "/" + file.relativePath;
    if (file_util::removeFileNoFollow(folder, file.relativePath) != 0) {
      const int error = errno;
      QLOG_ERROR("unlink %s failed, errno: %d, %s", path.c_str(), error, strerror(error));
    } else {
      QLOG_DEBUG("Removed old file: %s", path.c_str());
    }
  }

  FolderContents kept = regularFilesBelow(folder);
  sortByModification(kept.files);
  QLOG_DEBUG("Recovery dir size is: %llu, max allowed is: %llu", kept.totalBytes, maxBytes);
  if (kept.totalBytes <= maxBytes) return;
  const long long excess = static_cast<long long>(kept.totalBytes - maxBytes);
  QLOG_INFO("Will delete %lld bytes worth of recovered files", excess);
  deleteExcess(folder, kept.files, excess);
}

}  // namespace recovery_quota

}  // namespace qvp
