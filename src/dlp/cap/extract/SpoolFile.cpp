#include "src/dlp/cap/extract/SpoolFile.h"

#include <unistd.h>

#include <cstring>

#include "src/util/Logger.h"

namespace cf {

int spoolInput(FILE* file, const char*& cursor, const char* end) {
  if (cursor >= end) return 0;
  const size_t wanted = static_cast<size_t>(end - cursor);
  const size_t written = fwrite(cursor, 1, wanted, file);
  cursor += written;
  // The stream writes short only when the file refused a write.
  return written == wanted ? 0 : -1;
}

bool flushSpoolFile(FILE* file) { return fflush(file) == 0; }

void discardSpoolFile(FILE*& file, std::string& path) {
  if (file != nullptr) {
    fclose(file);
    file = nullptr;
  }
  if (!path.empty()) {
    unlink(path.c_str());
    path.clear();
  }
}

void reportSpoolFailure(const char* kind, const std::string& item, SpoolStep step, int error,
                        FilterChainState& state) {
  const char* failed = step == SpoolStep::CREATE ? "made" : "written";
  const std::string named = item.empty() ? std::string() : " '" + item + "'";
  QLOG_ERROR("%s document%s left unread: its temporary file could not be %s, errno: %d,%s", kind, named.c_str(),
             failed, error, strerror(error));
  // The chain puts the item before the cause.
  state.skipContent(std::string(kind) + " document left unread: its temporary file could not be " + failed +
                    ", errno: " + std::to_string(error));
}

}  // namespace cf
