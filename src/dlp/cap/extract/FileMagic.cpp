#include "src/dlp/cap/extract/FileMagic.h"

#include <magic.h>
#include <textcat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

#include "src/dlp/cap/extract/FileExtension.h"
#include "src/dlp/cap/extract/MagicDatabase.h"
#include "src/dlp/cap/extract/MailContent.h"
#include "src/util/AsciiBytes.h"
#include "src/util/Logger.h"
#include "src/util/ProgramLocation.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

// The checks whose answers the engine reads stay on: the database itself, text
// and its encodings (without them CSV, HTML and mail read as plain text), CSV and
// JSON (types of their own, which the chain reads apart from plain text). Off:
// tar (the chain knows tar archives by their header), ELF details and the
// compound-file reader (neither changes a MIME type the engine reads; compound
// files are read by their directory in the chain), compressed files (looked into
// only on request, which is never made), OS/2 application types and "tokens"
// (no effect on this platform, respectively in this libmagic).
const int MAGIC_FLAGS = MAGIC_MIME_TYPE | MAGIC_RAW | MAGIC_NO_CHECK_TAR | MAGIC_NO_CHECK_ELF | MAGIC_NO_CHECK_CDF |
                        MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_APPTYPE | MAGIC_NO_CHECK_TOKENS;
// Whether data is text, and JSON as a whole, without the database's tests: what
// lies beyond the typed prefix of a text can change only that.
const int TEXT_CHECK_FLAGS = MAGIC_FLAGS | MAGIC_NO_CHECK_SOFT | MAGIC_NO_CHECK_CSV;
// libmagic's own checks alone (text encodings, JSON, CSV): its answer for text
// that none of the database's tests matches.
const int BUILTIN_CHECK_FLAGS = MAGIC_FLAGS | MAGIC_NO_CHECK_SOFT;
const size_t RESOURCE_PATH_SIZE = 1024;
const char MAGIC_DATABASE[] = "magic.mgc";
const char FINGERPRINT_FOLDER[] = "LM";
const char FINGERPRINT_LIST[] = "fpdb.conf";
const char PLAIN_TEXT[] = "text/plain";
const char JSON_TYPE[] = "application/json";
const char JSON_LINES_TYPE[] = "application/x-ndjson";
// libmagic's answer for data no test names.
const char DATA_TYPE[] = "application/octet-stream";
// Each thread keeps handles for at most this many detectors (the program has one;
// tests make more), the least recently opened making room.
const size_t DETECTORS_PER_THREAD = 4;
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

// Every type by which the filter chain, the file-level checks, OCR or this
// detector's own rules choose their work. A text search test of libmagic that
// can give one of them stays in every database: without it such a text would be
// read as another kind.
const char* const TYPES_THE_ENGINE_READS[] = {
    "text/plain", "text/html", "text/xml", "application/xml", "text/rtf", "application/pdf", "application/json",
    "application/octet-stream", "application/msword", "application/x-hwp", "application/vnd.ms-excel",
    "application/vnd.ms-powerpoint", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/zip", "application/x-rar", "application/vnd.sun.xml.base", "image/jp2", "image/gif", "image/jpeg",
    "image/png", "image/x-ms-bmp", "image/bmp", "image/tiff",
};
// Families read by the start of their names.
const char* const TYPE_FAMILIES_THE_ENGINE_READS[] = {"application/vnd.oasis.opendocument."};

bool engineReadsType(const std::string& mime) {
  for (const char* type : TYPES_THE_ENGINE_READS) {
    if (mime == type) return true;
  }
  for (const char* family : TYPE_FAMILIES_THE_ENGINE_READS) {
    if (mime.compare(0, std::strlen(family), family) == 0) return true;
  }
  return false;
}

bool isGenericType(const std::string& mime) {
  for (const char* type : GENERIC_TYPES) {
    if (mime == type) return true;
  }
  return false;
}

const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool isTextType(const std::string& mime) { return mime.compare(0, 5, "text/") == 0; }

// Whether texts are typed with the copies of the database made for
// READ_TYPES_ONLY.
bool typesWithReducedDatabase(TextCategories categories) {
  return categories == TextCategories::READ_TYPES_ONLY || categories == TextCategories::PLAIN_UNLESS_MARKED;
}

const char UTF8_BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

std::uint64_t nextDetectorId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

// The whole of a file, or nothing when it cannot be read. Read at once: the
// database is megabytes, and a byte-wise copy cost the program's start tens of
// milliseconds.
std::shared_ptr<const std::vector<char>> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  if (size <= 0) return nullptr;
  auto bytes = std::make_shared<std::vector<char>>(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(bytes->data(), size)) return nullptr;
  return bytes;
}

}  // namespace

struct FileMagic::ThreadHandles {
  // Kept alive while the handles read it in place.
  std::shared_ptr<const std::vector<char>> database;
  std::shared_ptr<const ReducedMagicDatabase> reduced;
  magic_t magic = nullptr;
  // Over the copies of the database for READ_TYPES_ONLY (any data, UTF-8 text,
  // UTF-8 text the screen clears); null when there are none.
  magic_t readTypesMagic = nullptr;
  magic_t utf8BinaryMagic = nullptr;
  magic_t utf8TextMagic = nullptr;
  magic_t screenedUtf8TextMagic = nullptr;
  magic_t textCheck = nullptr;
  magic_t builtinChecks = nullptr;
  void* textcat = nullptr;
  candidate_t* candidates = nullptr;
  std::string classifierInput;  // the text being classified, zero-terminated

  ThreadHandles() = default;
  ThreadHandles(const ThreadHandles&) = delete;
  ThreadHandles& operator=(const ThreadHandles&) = delete;
  ~ThreadHandles() {
    if (magic != nullptr) magic_close(magic);
    for (magic_t reducedMagic : {readTypesMagic, utf8BinaryMagic, utf8TextMagic, screenedUtf8TextMagic}) {
      if (reducedMagic != nullptr) magic_close(reducedMagic);
    }
    for (magic_t checks : {textCheck, builtinChecks}) {
      if (checks != nullptr) magic_close(checks);
    }
    if (textcat != nullptr) {
      if (candidates != nullptr) textcat_ReleaseClassifyFullOutput(textcat, candidates);
      textcat_Done(textcat);
    }
  }
};

namespace {

// Set when this thread's table has ended. Detectors that end after it on the
// same thread (the program's own one at exit, after the main thread's objects)
// must not touch it then. Plain data, so it stays readable until the thread ends.
thread_local bool threadHandlesEnded = false;

// This thread's handles, by the detector they belong to.
struct ThreadHandleTable {
  ~ThreadHandleTable() { threadHandlesEnded = true; }
  std::vector<std::pair<std::uint64_t, std::unique_ptr<FileMagic::ThreadHandles>>> entries;
};
thread_local ThreadHandleTable threadHandles;

}  // namespace

FileMagic& FileMagic::instance() {
  static FileMagic detector(qvp::getResourcesPath(true));
  return detector;
}

FileMagic::FileMagic(const std::string& resourcesFolder) : id_(nextDetectorId()) {
  magic_t probe = magic_open(MAGIC_FLAGS);
  if (probe == nullptr) {
    QLOG_ERROR("ERROR opening magic: out of memory");
    return;
  }
  char path[RESOURCE_PATH_SIZE];
  std::snprintf(path, sizeof(path), "%s%s", resourcesFolder.c_str(), MAGIC_DATABASE);
  if (magic_load(probe, path) != 0) {
    const std::string reason = orEmpty(magic_error(probe));
    // Without any database every file would be read as printable strings, so the
    // text of PDF, RTF and Office files would never be seen: the system's own
    // database, where there is one, still tells those types apart.
    magic_close(probe);
    probe = magic_open(MAGIC_FLAGS);
    if (probe != nullptr && magic_load(probe, nullptr) == 0) {
      database_ = Database::SYSTEM;
      QLOG_ERROR("Failed to load file: %s, magic_error: %s; using the system database", path, reason.c_str());
    } else {
      QLOG_ERROR("Failed to load file: %s, magic_error: %s; no file types", path, reason.c_str());
    }
  } else {
    // One copy of the database in memory serves every thread's handles.
    databaseBytes_ = readWholeFile(path);
    database_ = Database::RESOURCES;
    QLOG_INFO("FileMagic initialized from: %s", path);
    deriveReadTypesDatabase(path);
  }
  if (probe != nullptr) magic_close(probe);

  for (const ExtensionType& row : GENERAL_TYPES) generalTable_[row.extension] = row.mimeType;
  for (const ExtensionType& row : SOURCE_TYPES) sourceTable_[row.extension] = row.mimeType;

  std::snprintf(path, sizeof(path), "%s%s", resourcesFolder.c_str(), FINGERPRINT_FOLDER);
  if (chdir(path) != 0) QLOG_ERROR("chdir error: %d, dir: '%s'", errno, path);
  // The fingerprints are opened by absolute names, so each thread's classifier
  // finds them whatever the current directory has become since.
  fingerprintFolder_ = std::string(path) + "/";
  fingerprintList_ = fingerprintFolder_ + FINGERPRINT_LIST;
  // Asked first: the classifier's library would only print, on the standard
  // error, that it could not open "its config file", without saying what it is.
  if (access(fingerprintList_.c_str(), R_OK) != 0) {
    QLOG_ERROR("The text classifier's fingerprint list %s cannot be read (errno: %d): texts are typed without "
               "it", fingerprintList_.c_str(), errno);
    return;
  }
  void* classifier = special_textcat_Init(fingerprintList_.c_str(), fingerprintFolder_.c_str());
  if (classifier == nullptr) {
    QLOG_ERROR("failed to load fpdb.conf in directory: '%s'", path);
    return;
  }
  candidate_t* candidates = textcat_GetClassifyFullOutput(classifier);
  if (candidates == nullptr) {
    QLOG_ERROR("textcat_GetClassifyFullOutput failed");
  } else {
    textcat_ReleaseClassifyFullOutput(classifier, candidates);
    classifierLoads_ = true;
  }
  textcat_Done(classifier);
}

void FileMagic::deriveReadTypesDatabase(const std::string& path) {
  if (!databaseBytes_) return;
  auto reduced = std::make_shared<ReducedMagicDatabase>();
  std::string error;
  if (!withoutTextSearchesOfOtherTypes(*databaseBytes_, engineReadsType, *reduced, error)) {
    QLOG_WARN("libmagic's database %s cannot be read as data (%s): every text is typed with all of its tests",
              path.c_str(), error.c_str());
    return;
  }
  std::string types;
  for (const std::string& type : reduced->leftOutTypes) types += (types.empty() ? "" : ", ") + type;
  QLOG_INFO("Texts are typed without %u of libmagic's %u tests while no rule names a type they give (%s); %u more "
            "are tried only on texts where they may match, %u binary tests never on UTF-8 text",
            static_cast<unsigned>(reduced->leftOutTests), static_cast<unsigned>(reduced->allTests), types.c_str(),
            static_cast<unsigned>(reduced->screen.size()), static_cast<unsigned>(reduced->testsNoTextMatches));
  reduced_ = std::move(reduced);
}

const std::vector<std::string>& FileMagic::unreadTextSearchTypes() const {
  static const std::vector<std::string> none;
  return reduced_ ? reduced_->leftOutTypes : none;
}

const std::vector<std::string>& FileMagic::unscreenedTextTypes() const {
  static const std::vector<std::string> none;
  return reduced_ ? reduced_->unscreenedTypes : none;
}

FileMagic::~FileMagic() {
  // Only this thread's table can be reached; other threads drop their handles for
  // this detector when they end or need the room.
  if (threadHandlesEnded) return;
  auto& entries = threadHandles.entries;
  entries.erase(std::remove_if(entries.begin(), entries.end(), [this](const auto& entry) { return entry.first == id_; }),
                entries.end());
}

std::unique_ptr<FileMagic::ThreadHandles> FileMagic::openHandles() const {
  auto handles = std::make_unique<ThreadHandles>();
  handles->database = databaseBytes_;
  handles->reduced = reduced_;
  using Buffers = std::vector<const std::vector<char>*>;
  const auto load = [&](magic_t handle, const Buffers& buffers) {
    if (database_ == Database::SYSTEM || buffers.empty()) {
      const char* file = nullptr;
      return magic_load(handle, file) == 0;
    }
    // libmagic reads the bytes in place, never writing them.
    std::vector<void*> starts;
    std::vector<size_t> sizes;
    for (const std::vector<char>* bytes : buffers) {
      starts.push_back(const_cast<char*>(bytes->data()));
      sizes.push_back(bytes->size());
    }
    return magic_load_buffers(handle, starts.data(), sizes.data(), starts.size()) == 0;
  };
  const Buffers whole = databaseBytes_ ? Buffers{databaseBytes_.get()} : Buffers{};
  handles->magic = magic_open(MAGIC_FLAGS);
  handles->textCheck = magic_open(TEXT_CHECK_FLAGS);
  handles->builtinChecks = magic_open(BUILTIN_CHECK_FLAGS);
  if (handles->magic == nullptr || handles->textCheck == nullptr || handles->builtinChecks == nullptr ||
      !load(handles->magic, whole) || !load(handles->textCheck, whole) || !load(handles->builtinChecks, whole)) {
    QLOG_ERROR("Failed to open libmagic for a new thread: %s",
               handles->magic != nullptr ? orEmpty(magic_error(handles->magic)) : "out of memory");
    return nullptr;
  }
  // A copy that does not load leaves its detections to the whole database,
  // which answers them more slowly.
  const auto openReduced = [&](const std::shared_ptr<const std::vector<char>>& tests, int flags) -> magic_t {
    magic_t handle = magic_open(flags);
    if (handle != nullptr && load(handle, {tests.get(), reduced_->named.get()})) return handle;
    QLOG_ERROR("Failed to load a reduced libmagic database for a new thread: %s",
               handle != nullptr ? orEmpty(magic_error(handle)) : "out of memory");
    if (handle != nullptr) magic_close(handle);
    return nullptr;
  };
  if (reduced_) {
    handles->readTypesMagic = openReduced(reduced_->tests, MAGIC_FLAGS);
    if (handles->readTypesMagic != nullptr) {
      // The binary tests alone: their answer stands unless it is libmagic's
      // answer for data, and then the text tests decide.
      handles->utf8BinaryMagic = openReduced(reduced_->utf8BinaryTests, MAGIC_FLAGS | MAGIC_NO_CHECK_TEXT);
      // libmagic checks for JSON and CSV before its tests: the binary pass did.
      const int textPassFlags = MAGIC_FLAGS | MAGIC_NO_CHECK_JSON | MAGIC_NO_CHECK_CSV;
      handles->utf8TextMagic = openReduced(reduced_->utf8TextTests, textPassFlags);
      handles->screenedUtf8TextMagic = openReduced(reduced_->screenedUtf8TextTests, textPassFlags);
    }
  }
  if (classifierLoads_) {
    handles->textcat = special_textcat_Init(fingerprintList_.c_str(), fingerprintFolder_.c_str());
    if (handles->textcat != nullptr) handles->candidates = textcat_GetClassifyFullOutput(handles->textcat);
    if (handles->candidates == nullptr) {
      QLOG_ERROR("failed to load fpdb.conf in directory: '%s' for a new thread", fingerprintFolder_.c_str());
      if (handles->textcat != nullptr) textcat_Done(handles->textcat);
      handles->textcat = nullptr;
    }
  }
  return handles;
}

FileMagic::ThreadHandles* FileMagic::handlesOfThisThread() const {
  if (threadHandlesEnded) return nullptr;  // the thread is ending: no new handles
  auto& entries = threadHandles.entries;
  for (auto& entry : entries) {
    if (entry.first == id_) return entry.second.get();
  }
  std::unique_ptr<ThreadHandles> opened = openHandles();
  if (!opened) return nullptr;
  if (entries.size() >= DETECTORS_PER_THREAD) entries.erase(entries.begin());
  entries.emplace_back(id_, std::move(opened));
  return entries.back().second.get();
}

std::string FileMagic::typedPrefix(ThreadHandles& handles, const char* data, unsigned long length,
                                   TextCategories categories) const {
  if (!typesWithReducedDatabase(categories) || handles.readTypesMagic == nullptr) {
    return orEmpty(magic_buffer(handles.magic, data, length));
  }
  if (handles.utf8BinaryMagic == nullptr || handles.utf8TextMagic == nullptr || handles.screenedUtf8TextMagic == nullptr ||
      !qvp::str::isUtf8Text(data, length)) {
    return orEmpty(magic_buffer(handles.readTypesMagic, data, length));
  }
  // UTF-8 text, typed as libmagic types it with its two passes apart: the binary
  // tests such text may match, then, when they give libmagic's answer for data,
  // the text tests. Those see the text as it is, so a search that the screen
  // finds nowhere in it cannot match there either.
  std::string type = orEmpty(magic_buffer(handles.utf8BinaryMagic, data, length));
  if (type != DATA_TYPE) return type;
  magic_t text = reduced_->screen.anyMightMatch(data, length) ? handles.utf8TextMagic : handles.screenedUtf8TextMagic;
  return orEmpty(magic_buffer(text, data, length));
}

bool FileMagic::isUnmarkedUtf8Text(const char* data, unsigned long length) const {
  // libmagic has answers of its own for no byte and for one; its text tests see
  // a text after its byte-order mark, where the screen does not look.
  if (!reduced_ || length < 2 || (length >= 3 && std::memcmp(data, UTF8_BYTE_ORDER_MARK, 3) == 0)) return false;
  if (!qvp::str::isUtf8Text(data, length)) return false;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data);
  unsigned long first = 0;
  while (first < length && qvp::isSpaceOrLineControl(bytes[first])) ++first;
  // Markup, which libmagic's searches and the chain's own check look for after
  // leading blanks, and JSON, which libmagic checks on the whole data.
  if (first < length && (bytes[first] == '<' || bytes[first] == '{' || bytes[first] == '[')) return false;
  // A script's first line names its interpreter, and libmagic its type.
  if (bytes[0] == '#' && bytes[1] == '!') return false;
  // The chain reads a mail as a mail unless it is typed plain text.
  if (hasEmailHeaders(data, length)) return false;
  return !reduced_->typedUtf8TextScreen.anyMightMatch(data, std::min(length, TYPED_PREFIX_LENGTH));
}

bool FileMagic::isText(const char* data, unsigned long length) const {
  ThreadHandles* handles = database_ == Database::NONE ? nullptr : handlesOfThisThread();
  if (handles == nullptr) return false;
  // Without the database's tests libmagic's answer is its text check's:
  // plain text (whatever the charset), JSON, or data.
  const std::string answer = orEmpty(magic_buffer(handles->textCheck, data, length));
  return answer == PLAIN_TEXT || answer == JSON_TYPE || answer == JSON_LINES_TYPE;
}

std::string FileMagic::magicType(ThreadHandles& handles, const char* data, unsigned long length,
                                 TextCategories categories) const {
  const unsigned long head = std::min(length, TYPED_PREFIX_LENGTH);
  if (categories == TextCategories::PLAIN_UNLESS_MARKED && isUnmarkedUtf8Text(data, length)) {
    // No test of the database can give it a type: libmagic's own checks of its
    // first bytes decide, plain text or CSV, in a fraction of the tests' time.
    return orEmpty(magic_buffer(handles.builtinChecks, data, head));
  }
  if (length <= head) return typedPrefix(handles, data, head, categories);
  // The rest decides only whether data that looks like text in its first bytes
  // stays text, and whether it is JSON as a whole; libmagic reads it for that
  // without its database's tests, cheaply, before anything else: JSON and binary
  // data then never pay for the database's text tests over a prefix whose answer
  // they do not use.
  const std::string whole = orEmpty(magic_buffer(handles.textCheck, data, length));
  if (whole == JSON_TYPE) return whole;
  if (whole == PLAIN_TEXT) return typedPrefix(handles, data, head, categories);
  // Binary data: its tests are few and quick, and some read far into the data
  // (a disc image's volume descriptor, a compound file's directory).
  magic_t magic = typesWithReducedDatabase(categories) && handles.readTypesMagic != nullptr
                      ? handles.readTypesMagic
                      : handles.magic;
  return orEmpty(magic_buffer(magic, data, length));
}

void FileMagic::buffer(const char* data, unsigned long length, std::string& mime, const char* path,
                       TextCategories categories) const {
  ThreadHandles* handles = database_ == Database::NONE ? nullptr : handlesOfThisThread();
  if (handles == nullptr) {
    mime.clear();
    return;
  }
  mime = magicType(*handles, data, length, categories);

  if (handles->textcat != nullptr && length >= MIN_CLASSIFIED_LENGTH && isTextType(mime)) {
    if (categories != TextCategories::CLASSIFY) {
      QLOG_DEBUG("unclassified text type: '%s' for file: '%s'", mime.c_str(), orEmpty(path));
      return;
    }
    if (classifyText(*handles, data, length, mime, path)) return;
  }
  if (path == nullptr || !isGenericType(mime)) {
    QLOG_DEBUG("unadjusted mimetype: '%s' for file: '%s'", mime.c_str(), orEmpty(path));
    return;
  }
  adjustByExtension(mime, path);
}

bool FileMagic::classifyText(ThreadHandles& handles, const char* data, unsigned long length, std::string& mime,
                             const char* path) const {
  candidate_t* candidates = handles.candidates;
  const unsigned long classified = std::min(length, CLASSIFIED_PREFIX_LENGTH);
  // The classifier reads its input up to a zero byte whatever length it is
  // given, so it gets a terminated copy rather than the caller's bytes.
  handles.classifierInput.assign(data, classified);
  const int count = textcat_ClassifyFull(handles.textcat, handles.classifierInput.c_str(), classified, candidates);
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

void FileMagic::file(const std::string& path, std::string& mime, unsigned long /*size*/,
                     TextCategories categories) const {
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
  buffer(data.data(), length, mime, path.c_str(), categories);
}

}  // namespace cf
