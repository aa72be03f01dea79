#include "src/dlp/cap/extract/RarDataFilter.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cerrno>

#include <unrar/dll.hpp>

#include "src/dlp/cap/extract/ExpansionBudget.h"
#include "src/dlp/cap/extract/SpoolFile.h"
#include "src/util/FileUtil.h"
#include "src/util/Logger.h"
#include "src/util/TempFiles.h"

namespace cf {

namespace {

std::atomic<bool> membersThroughFiles{false};

// A member being read, watched against the scan's expansion budget: the unrar
// layer gives no block that would pass what is left.
struct ExtractionWatch {
  ExpansionBudget* budget = nullptr;
  bool stoppedAtBudget = false;
};

int watchExtraction(UINT message, LPARAM userData, LPARAM, LPARAM size) {
  auto* watch = reinterpret_cast<ExtractionWatch*>(userData);
  if (message != UCM_PROCESSDATA || watch == nullptr || watch->budget == nullptr || size < 0) return 0;
  const uint64_t block = static_cast<uint64_t>(size);
  if (block > watch->budget->left()) {
    watch->stoppedAtBudget = true;
    return -1;
  }
  watch->budget->spend(block);
  return 0;
}

}  // namespace

// The unrar handle, null until the archive is opened, and the budget watch of the
// member being read.
struct RarDataFilter::ArchiveHolder {
  HANDLE handle = nullptr;
  ExtractionWatch watch;

  ~ArchiveHolder() {
    if (handle != nullptr) RARCloseArchive(handle);
  }
};

void rarOutError(int code, const char* path, RAR_ERR_TYPE kind) {
  switch (code) {
    case ERAR_NO_MEMORY:
      QLOG_ERROR("RAR: Not enough memory");
      break;
    case ERAR_BAD_DATA:
      QLOG_ERROR("RAR: %s: archive header or data are damaged", path);
      break;
    case ERAR_BAD_ARCHIVE:
      QLOG_ERROR("RAR: %s is not RAR archive", path);
      break;
    case ERAR_UNKNOWN_FORMAT:
      QLOG_ERROR("RAR: Unknown archive format");
      break;
    case ERAR_EOPEN:
      if (kind == RAR_ERR_PROCESS) {
        QLOG_ERROR("RAR: Volume open error");
      } else {
        QLOG_ERROR("RAR: Cannot open %s", path);
      }
      break;
    case ERAR_ECREATE:
      QLOG_ERROR("RAR: File create error");
      break;
    case ERAR_ECLOSE:
      QLOG_ERROR("RAR: File close error");
      break;
    case ERAR_EREAD:
      QLOG_ERROR("RAR: Read error");
      break;
    case ERAR_EWRITE:
      QLOG_ERROR("RAR: Write error");
      break;
    case ERAR_SMALL_BUF:
      QLOG_ERROR("RAR: Buffer for archive comment is too small, comment truncated");
      break;
    case ERAR_UNKNOWN:
      QLOG_ERROR("RAR: Unknown error");
      break;
    case ERAR_MISSING_PASSWORD:
      QLOG_ERROR("RAR: Password for encrypted file or header is not specified");
      break;
    default:
      QLOG_ERROR("Unexpected RAR error: %u", static_cast<unsigned>(code));
      break;
  }
}

RarDataFilter::RarDataFilter(const FilterSettings& settings, const std::string& sourceItem)
    : DataFilter(settings), sourceItem_(sourceItem) {}

RarDataFilter::~RarDataFilter() { cleanup(); }

void RarDataFilter::setMembersThroughFilesForTesting(bool throughFiles) { membersThroughFiles = throughFiles; }

void RarDataFilter::reset() {
  cleanup();
  stopped_ = false;
  throughFiles_ = membersThroughFiles;
  extractedCount_ = 0;
  archive_.reset(new ArchiveHolder);
  createError_ = 0;
  if (!qvp::file_util::makeTempDir(nullptr, tempFolder_)) {
    // Without a private folder nothing could be extracted safely: the archive is
    // not spooled at all.
    createError_ = errno;
    return;
  }
  tempFile_ = qvp::file_util::getTempFileAndName(nullptr, tempFilePath_);
  if (tempFile_ == nullptr) createError_ = errno;
}

void RarDataFilter::failSpool(SpoolStep step, int error, FilterChainState& state) {
  reportSpoolFailure("RAR", sourceItem_, step, error, state);
  spoolFailed_ = true;
  cleanup();
}

void RarDataFilter::cleanup() {
  archive_.reset();
  closeMember();
  if (!tempFolder_.empty()) {
    qvp::file_util::removeDirectory(tempFolder_);
    tempFolder_.clear();
  }
  discardSpoolFile(tempFile_, tempFilePath_);
}

int RarDataFilter::update(const char*& cursor, const char* end, char*, size_t, FilterChainState& state) {
  if (spoolFailed_) {
    cursor = end;
    return -1;
  }
  if (tempFolder_.empty()) reset();
  if (tempFile_ == nullptr) {
    failSpool(SpoolStep::CREATE, createError_, state);
    cursor = end;
    return -1;
  }
  return spoolOrFail(tempFile_, cursor, end, [&](int error) { failSpool(SpoolStep::WRITE, error, state); });
}

void RarDataFilter::closeMember() {
  memberOpen_ = false;
  memberStream_.reset();
  if (!memberPath_.empty()) {
    unlink(memberPath_.c_str());
    memberPath_.clear();
  }
}

int RarDataFilter::extractMember() {
  // The member goes to a name of our own inside the private folder, so that no
  // name in the archive ("../x", "/etc/x", a link) can place a file elsewhere.
  const std::string destination = tempFolder_ + "member-" + std::to_string(extractedCount_++);
  const int result = RARProcessFile(archive_->handle, RAR_EXTRACT, tempFolder_.c_str(), destination.c_str());
  memberStream_.reset(new std::ifstream(destination, std::ios::binary));
  memberPath_ = destination;
  // Folders and links leave no file behind.
  memberOpen_ = memberStream_->is_open();
  if (!memberOpen_) closeMember();
  return result;
}

int RarDataFilter::readMember(char* out, size_t outSize, FilterChainState& state, int& count) {
  count = 0;
  if (!memberOpen_) return ERAR_SUCCESS;
  if (memberStream_ != nullptr) {
    memberStream_->read(out, static_cast<std::streamsize>(outSize));
    count = static_cast<int>(memberStream_->gcount());
    if (count == 0 || !memberStream_->good()) closeMember();
    return ERAR_SUCCESS;
  }
  archive_->watch.budget = state.expansion;
  unsigned int given = 0;
  const size_t room = std::min<size_t>(outSize, INT_MAX);
  const int result = RARReadFileData(archive_->handle, out, static_cast<unsigned int>(room), &given);
  count = static_cast<int>(given);
  if (result != ERAR_SUCCESS || given == 0) closeMember();
  return result;
}

void RarDataFilter::stopAtBudget(FilterChainState& state) {
  state.skipContent(archive_->watch.budget->reportSpent("the rest of the RAR member " + memberName_,
                                                         "member '" + memberName_ + "'"));
  stopped_ = true;
}

int RarDataFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (spoolFailed_) {
    // Reported already; the next archive starts afresh.
    spoolFailed_ = false;
    return 0;
  }
  if (memberOpen_) {
    int count = 0;
    const int result = readMember(out, outSize, state, count);
    if (count > 0) return count;
    if (result != ERAR_SUCCESS && archive_->watch.stoppedAtBudget) {
      // What was given before the budget ran out was read; nothing after it is.
      archive_->watch.stoppedAtBudget = false;
      stopAtBudget(state);
    } else if (result != ERAR_SUCCESS) {
      // The data failed after the bytes already given.
      rarOutError(result, tempFolder_.c_str(), RAR_ERR_PROCESS);
      cleanup();
      return 0;
    }
  }

  if (tempFile_ != nullptr) {
    const bool flushed = flushSpoolFile(tempFile_);
    const int error = errno;
    fclose(tempFile_);
    tempFile_ = nullptr;
    if (!flushed) {
      reportSpoolFailure("RAR", sourceItem_, SpoolStep::WRITE, error, state);
      cleanup();
      return 0;
    }
  }
  if (archive_ == nullptr) return 0;
  // A folder that could not be made leaves nothing to read.
  if (tempFolder_.empty()) {
    cleanup();
    return 0;
  }

  if (archive_->handle == nullptr) {
    RAROpenArchiveDataEx openData{};
    openData.ArcName = tempFilePath_.c_str();
    openData.OpenMode = RAR_OM_EXTRACT;
    archive_->handle = RAROpenArchiveEx(&openData);
    if (archive_->handle == nullptr) {
      rarOutError(static_cast<int>(openData.OpenResult), tempFolder_.c_str(), RAR_ERR_OPEN);
      cleanup();
      return 0;
    }
    RARSetCallback(archive_->handle, watchExtraction, reinterpret_cast<LPARAM>(&archive_->watch));
  }

  RARHeaderDataEx header;
  int code = ERAR_SUCCESS;
  while ((code = RARReadHeaderEx(archive_->handle, &header)) == ERAR_SUCCESS) {
    if ((header.Flags & RHDF_ENCRYPTED) != 0 || stopped_) {
      stopped_ = true;
      break;
    }
    QLOG_INFO("RAR archive file: %s Method: %d Size: %d", header.FileName, static_cast<int>(header.Method),
              static_cast<int>(header.UnpSize));

    memberName_ = header.FileName;
    archive_->watch.budget = state.expansion;
    archive_->watch.stoppedAtBudget = false;
    int count = 0;
    int result = ERAR_SUCCESS;
    if (throughFiles_) {
      result = extractMember();
    } else {
      // The first piece is read before the member is announced, so that a member
      // that cannot be read is not.
      memberOpen_ = true;
      result = readMember(out, outSize, state, count);
    }
    if (result != ERAR_SUCCESS && archive_->watch.stoppedAtBudget) {
      // What was given before the budget ran out is still read; nothing after it.
      archive_->watch.stoppedAtBudget = false;
      stopAtBudget(state);
    } else if (result == ERAR_UNKNOWN_FORMAT) {
      // Packed in a way the reader cannot unpack: passed over rather than read as
      // garbage, and the members after it are still read where they can be.
      QLOG_WARN("RAR: member %s skipped: its packing cannot be read (version %u, method 0x%02x%s)", header.FileName,
                header.UnpVer, header.Method, (header.Flags & RHDF_SOLID) != 0 ? ", solid" : "");
      state.skipContent("member '" + std::string(header.FileName) + "': its packing cannot be read");
      continue;
    } else if (result != ERAR_SUCCESS) {
      rarOutError(result, tempFolder_.c_str(), RAR_ERR_PROCESS);
      cleanup();
      return 0;
    }

    state.flags |= FilterChainState::NEW_ITEM;
    setItemName(memberName_);
    if (throughFiles_) readMember(out, outSize, state, count);
    if (count > 0) return count;
  }
  if (code != ERAR_SUCCESS && code != ERAR_END_ARCHIVE) rarOutError(code, tempFolder_.c_str(), RAR_ERR_READ);
  cleanup();
  return 0;
}

}  // namespace cf
