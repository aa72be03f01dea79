#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "src/dlp/cap/extract/DataFilter.h"
#include "src/dlp/cap/extract/SpoolFile.h"

namespace cf {

// The signature of RAR 1.5 to 4 archives ("Rar!" 1A 07 00).
constexpr char RAR_MAGIC[7] = {'R', 'a', 'r', '!', '\x1A', '\x07', '\x00'};

// The kind of unrar call that failed.
enum RAR_ERR_TYPE : int {
  RAR_ERR_OPEN = 0,
  RAR_ERR_READ = 1,
  RAR_ERR_PROCESS = 2,
};

// Logs an unrar result code at ERROR; `path` is the temporary folder of the filter.
void rarOutError(int code, const char* path, RAR_ERR_TYPE kind);

// Reads RAR archives (1.5 to 5). The unrar interface needs a file it can seek in,
// so the input is spooled to a temporary file; at the end of the input the members
// are read one at a time straight from the archive, and each is handed on as a new
// item named by its path in the archive. An encrypted member ends the archive.
class RarDataFilter : public DataFilter {
 public:
  // `sourceItem` is the chain's name of the archive, for the log (empty for the
  // scanned file itself).
  explicit RarDataFilter(const FilterSettings& settings, const std::string& sourceItem = std::string());
  ~RarDataFilter() override;

  // Spools the input; produces nothing until the end. -1 when the temporary folder
  // or file cannot be made or a write fails: that is reported once, and the rest
  // of the archive is skipped.
  int update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) override;
  // Delivers the members, up to outSize bytes a call; 0 when the archive is done
  // (or could not be read), after everything temporary has been removed.
  int finalUpdate(char* out, size_t outSize, FilterChainState& state) override;

  // While set, later archives extract each member to a file in the temporary
  // folder and read it from there, as the filter once did: the reference the
  // direct reading is compared with.
  static void setMembersThroughFilesForTesting(bool throughFiles);

  // Drops what an earlier archive left and prepares a new temporary folder and file
  // (the file stays null, with errno kept, when either cannot be made).
  void reset();
  // Closes the archive and removes the temporary folder and file.
  void cleanup();

 private:
  struct ArchiveHolder;

  // Extracts the member whose header was read last to a file of the temporary
  // folder and opens it; the unrar result.
  int extractMember();
  // Reads up to outSize bytes of the member being delivered into `out`, `count`
  // of them; the unrar result. The member is closed (its file deleted) when it is
  // exhausted or fails.
  int readMember(char* out, size_t outSize, FilterChainState& state, int& count);
  void closeMember();
  // A member left at the expansion budget: the scan is told, and nothing after it
  // is read.
  void stopAtBudget(FilterChainState& state);
  // Reports a spool file that failed and drops everything temporary.
  void failSpool(SpoolStep step, int error, FilterChainState& state);

  FILE* tempFile_ = nullptr;
  std::string tempFilePath_;
  std::string tempFolder_;
  bool stopped_ = false;
  std::string sourceItem_;
  // errno of the temporary folder or file that reset could not make.
  int createError_ = 0;
  // The spool file failed: the rest of the archive is not read.
  bool spoolFailed_ = false;
  // A member is being delivered: read from the archive, or from memberStream_
  // when members go through files.
  bool memberOpen_ = false;
  std::string memberName_;
  bool throughFiles_ = false;
  std::unique_ptr<std::ifstream> memberStream_;
  std::string memberPath_;
  std::unique_ptr<ArchiveHolder> archive_;
  // Names the extracted files inside the temporary folder; member names never
  // become paths.
  unsigned long extractedCount_ = 0;
};

}  // namespace cf
