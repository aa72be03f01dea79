#include "src/dlp/cap/extract/FileMagic.h"

#include <magic.h>
#include <textcat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "src/dlp/cap/extract/FileExtension.h"
#include "src/util/Logger.h"
#include "src/util/ProgramLocation.h"

namespace cf {

namespace {

const int MAGIC_FLAGS = MAGIC_MIME_TYPE | MAGIC_RAW | MAGIC_NO_CHECK_TAR | MAGIC_NO_CHECK_ELF | MAGIC_NO_CHECK_CDF;
const size_t RESOURCE_PATH_SIZE = 1024;
const char MAGIC_DATABASE[] = "magic.mgc";
const char FINGERPRINT_FOLDER[] = "LM";
const char FINGERPRINT_LIST[] = "fpdb.conf";
const char PLAIN_TEXT[] = "text/plain";

const char* const GENERIC_TYPES[] = {"text/plain", "application/octet-stream", "application/pdf",
                                     "application/msword"};

// Answers that libmagic cannot tell apart from what the extension says they are.
struct ExtensionRule {
  const char* magicType;
  const char* extension;
  const char* mimeType;
};
const ExtensionRule FIXED_RULES[] = {
    {"application/pdf", "ai", "application/ai-indesign"},
    {"application/octet-stream", "dta", "application/x-dta"},
    {"application/octet-stream", "slddrw", "application/solidworks-file"},
    {"application/octet-stream", "sldprt", "application/solidworks-file"},
    {"application/octet-stream", "sldasm", "application/solidworks-file"},
    {"text/plain", "dxf", "application/x-dxf"},
    {"application/msword", "hwp", "application/x-hwp"},
    {"application/msword", "msg", "application/winframe"},
    {"application/msword", "psm", "application/solid-edge"},
    {"application/msword", "par", "application/solid-edge"},
    {"application/msword", "cfg", "application/solid-edge"},
    {"application/msword", "asm", "application/solid-edge"},
};

struct ExtensionType {
  const char* extension;
  const char* mimeType;
};
const ExtensionType GENERAL_TYPES[] = {
    {"m", "text/x-matlab"},   {"mat", "text/x-matlab"},         {"mdl", "text/x-matlab"},
    {"fdl", "application/fdl-file"}, {"backup", "text/x-sql-backup"}, {"xml", "application/xml"},
};
const ExtensionType SOURCE_TYPES[] = {
    {"sh", "text/x-shellscript"}, {"c", "text/x-c"},           {"h", "text/x-c"},
    {"cpp", "text/x-c++"},        {"hpp", "text/x-c++"},       {"cs", "text/x-cs"},
    {"css", "text/css"},          {"f90", "text/x-fortran"},   {"go", "text/x-go"},
    {"html", "text/html"},        {"java", "text/x-java"},     {"js", "text/javascript"},
    {"lisp", "text/x-lisp"},      {"lua", "text/x-lua"},       {"ml", "text/x-ml"},
    {"pl", "text/x-perl"},        {"php", "text/x-php"},       {"py", "text/x-python"},
    {"r", "text/x-R"},            {"rb", "text/x-ruby"},       {"scala", "text/x-scala"},
    {"sql", "text/x-sql"},        {"swift", "text/x-swift"},   {"bat", "text/x-msdos-batch"},
    {"cmd", "text/x-msdos-batch"}, {"pas", "text/x-pascal"},   {"vbs", "text/x-vbs"},
    {"ps1", "text/x-powershell"},
};

bool isGenericType(const std::string& mime) {
  for (const char* type : GENERIC_TYPES) {
    if (mime == type) return true;
  }
  return false;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

FileMagic& FileMagic::instance() {
  static FileMagic detector(qvp::getResourcesPath(true));
  return detector;
}

FileMagic::FileMagic(const std::string& resourcesFolder) {
  std::lock_guard<std::mutex> guard(lock_);
  magic_ = magic_open(MAGIC_FLAGS);
  if (magic_ == nullptr) {
    QLOG_ERROR("ERROR opening magic: out of memory");
    return;
  }
  char path[RESOURCE_PATH_SIZE];
  std::snprintf(path, sizeof(path), "%s%s", resourcesFolder.c_str(), MAGIC_DATABASE);
  if (magic_load(magic_, path) != 0) {
    const std::string reason = orEmpty(magic_error(magic_));
    // Without any database every file would be read as printable strings, so the
    // text of PDF, RTF and Office files would never be seen: the system's own
    // database, where there is one, still tells those types apart.
    magic_close(magic_);
    magic_ = magic_open(MAGIC_FLAGS);
    if (magic_ != nullptr && magic_load(magic_, nullptr) == 0) {
      QLOG_ERROR("Failed to load file: %s, magic_error: %s; using the system database", path, reason.c_str());
    } else {
      QLOG_ERROR("Failed to load file: %s, magic_error: %s; no file types", path, reason.c_str());
      if (magic_ != nullptr) magic_close(magic_);
      magic_ = nullptr;
    }
  } else {
    QLOG_INFO("FileMagic initialized from: %s", path);
  }

  for (const ExtensionType& row : GENERAL_TYPES) generalTable_[row.extension] = row.mimeType;
  for (const ExtensionType& row : SOURCE_TYPES) sourceTable_[row.extension] = row.mimeType;

  // The classifier opens the fingerprints that fpdb.conf names relative to the
  // current directory, so the process moves there for good.
  std::snprintf(path, sizeof(path), "%s%s", resourcesFolder.c_str(), FINGERPRINT_FOLDER);
  if (chdir(path) != 0) QLOG_ERROR("chdir error: %d, dir: '%s'", errno, path);
  textcat_ = textcat_Init(FINGERPRINT_LIST);
  if (textcat_ == nullptr) {
    QLOG_ERROR("failed to load fpdb.conf in directory: '%s'", path);
    return;
  }
  candidates_ = textcat_GetClassifyFullOutput(textcat_);
  if (candidates_ == nullptr) {
    QLOG_ERROR("textcat_GetClassifyFullOutput failed");
    textcat_Done(textcat_);
    textcat_ = nullptr;
  }
}

FileMagic::~FileMagic() {
  std::lock_guard<std::mutex> guard(lock_);
  if (magic_ != nullptr) magic_close(magic_);
  if (textcat_ != nullptr) {
    textcat_ReleaseClassifyFullOutput(textcat_, static_cast<candidate_t*>(candidates_));
    textcat_Done(textcat_);
  }
}

void FileMagic::buffer(const char* data, unsigned long length, std::string& mime, const char* path) const {
  if (magic_ == nullptr) {
    mime.clear();
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  mime = orEmpty(magic_buffer(magic_, data, length));

  if (textcat_ != nullptr && length >= MIN_CLASSIFIED_LENGTH && mime.compare(0, 5, "text/") == 0 &&
      classifyText(data, length, mime, path)) {
    return;
  }
  if (path == nullptr || !isGenericType(mime)) {
    QLOG_DEBUG("unadjusted mimetype: '%s' for file: '%s'", mime.c_str(), orEmpty(path));
    return;
  }
  adjustByExtension(mime, path);
}

bool FileMagic::classifyText(const char* data, unsigned long length, std::string& mime, const char* path) const {
  candidate_t* candidates = static_cast<candidate_t*>(candidates_);
  // The classifier reads its input up to a zero byte whatever length it is
  // given, so it gets a terminated copy rather than the caller's bytes.
  classifierInput_.assign(data, length);
  const int count = textcat_ClassifyFull(textcat_, classifierInput_.c_str(), length, candidates);
  if (count <= 0) {
    QLOG_DEBUG("ngram NO candidates (code: %d), file = %s, magic: %s, size: %u", count, orEmpty(path),
               mime.c_str(), static_cast<unsigned>(length));
    return false;
  }
  // libmagic's own text type wins when the classifier agrees it is possible.
  int chosen = 0;
  for (int k = 1; k < count; ++k) {
    if (mime == candidates[k].name) {
      QLOG_DEBUG("ngram candidate %d ('%s') is replacing best match: '%s'", k, candidates[k].name,
                 candidates[0].name);
      chosen = k;
      break;
    }
  }
  const char* chosenType = candidates[chosen].name;
  QLOG_DEBUG("ngramtype: %s, orig: %s, file: %s, candidates: %d, size: %u", chosenType, mime.c_str(), orEmpty(path),
             count, static_cast<unsigned>(length));
  if (std::strcmp(chosenType, PLAIN_TEXT) != 0) mime = chosenType;
  return true;
}

void FileMagic::adjustByExtension(std::string& mime, const char* path) const {
  std::string extension;
  if (!lowerCaseExtension(path, extension)) return;
  for (const ExtensionRule& rule : FIXED_RULES) {
    if (mime == rule.magicType && extension == rule.extension) {
      mime = rule.mimeType;
      return;
    }
  }
  const auto general = generalTable_.find(extension.c_str());
  if (general != generalTable_.end()) mime = general->second;
  if (mime == PLAIN_TEXT) {
    const auto source = sourceTable_.find(extension.c_str());
    if (source != sourceTable_.end()) mime = source->second;
  }
}

void FileMagic::file(const std::string& path, std::string& mime, unsigned long /*size*/) const {
  mime.clear();
  std::vector<char> data(FILE_PREFIX_LENGTH);
  size_t length = 0;
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) {
    QLOG_ERROR("failed to open file: '%s', errno: %d", path.c_str(), errno);
  } else {
    length = std::fread(data.data(), 1, data.size(), in);
    std::fclose(in);
  }
  buffer(data.data(), length, mime, path.c_str());
}

}  // namespace cf
