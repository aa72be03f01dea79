#include "src/dlp/cap/data_at_rest/FileDelete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/dlp/cap/data_at_rest/FileInUse.h"
#include "src/dlp/cap/data_at_rest/RetiredName.h"
#include "src/util/FileDescriptor.h"
#include "src/util/Logger.h"
#include "src/util/SafeOpen.h"

namespace qvp {

namespace {

// The file a delete took the name of, as its action records it.
const char RECORDED_RETIRED[] = "retired";
const char NOT_DELETING[] = "Not deleting";

int failed(int error) { return error != 0 ? error : EIO; }

}  // namespace

int deleteFileEntry(int folder, const std::string& name, const std::string& shownPath, ActionRecord* record,
                    bool& otherNameRemains) {
  otherNameRemains = false;
  // The file an earlier run cut short left under its private name.
  std::string privateName;
  struct stat recorded {};
  const bool resumed = record != nullptr && parseRetiredFile(record->field(RECORDED_RETIRED), recorded, privateName) &&
                       stillRetired(folder, privateName, recorded);
  if (!resumed) privateName.clear();

  struct stat before;
  const FileDescriptor file(file_util::openRegularFileAt(folder, resumed ? privateName.c_str() : name.c_str(),
                                                        O_RDONLY, &before, nullptr));
  if (!file.valid()) return failed(errno);
  otherNameRemains = before.st_nlink > 1;
  // A file in use gets its name back; when a new file took it meanwhile, it
  // stays under its private name, recorded as it is now, for the next run.
  const auto giveNameBack = [&] {
    struct stat now;
    if (restoreName(folder, privateName, name) == EEXIST && record != nullptr && fstat(file.get(), &now) == 0) {
      record->reset(RECORDED_RETIRED, retiredFileText(now, privateName));
    }
    return EBUSY;
  };
  if (!resumed) {
    const int retired = retireName(
        folder, name, before,
        [&](const std::string& drawn) {
          if (record != nullptr) record->reset(RECORDED_RETIRED, retiredFileText(before, drawn));
        },
        privateName);
    if (retired == ESTALE) {
      QLOG_WARN("%s %s: a new file took its name meanwhile", NOT_DELETING, shownPath.c_str());
      return EBUSY;
    }
    if (retired != 0) return retired;
  }

  // Whatever wrote to the file until its name went shows in its status; what
  // holds it open or mapped now would write into a file that is gone.
  struct stat afterRename;
  struct stat afterAsking;
  const bool inUse = fstat(file.get(), &afterRename) != 0 || !contentUnchangedSince(before, afterRename) ||
                     writtenByAnother(file.get(), NOT_DELETING, shownPath) || fstat(file.get(), &afterAsking) != 0 ||
                     !unchangedSince(afterRename, afterAsking);
  if (inUse) return giveNameBack();
  const int error = removeRetiredName(folder, privateName, before);
  if (error != 0) restoreName(folder, privateName, name);
  return error;
}

}  // namespace qvp
