#include "src/dlp/cap/SpoolFile.h"

#include <unistd.h>

namespace cf {

int spoolInput(FILE* file, const char*& cursor, const char* end) {
  if (cursor >= end) return 0;
  const size_t written = fwrite(cursor, 1, static_cast<size_t>(end - cursor), file);
  if (written == 0) return -1;
  cursor += written;
  return 0;
}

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

}  // namespace cf
