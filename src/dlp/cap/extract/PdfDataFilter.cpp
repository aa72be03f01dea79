#include "src/dlp/cap/extract/PdfDataFilter.h"

#include <tet.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "src/dlp/cap/extract/SpoolFile.h"
#include "src/util/Logger.h"
#include "src/util/TempFiles.h"
#include "src/util/WideText.h"

namespace cf {

namespace {

// Room for a formatted object path with its index.
constexpr size_t PATH_SIZE = 160;

const wchar_t DOCUMENT_OPTIONS[] = L"";
const wchar_t SEARCH_PATH_OPTION[] = L"searchpath={{../data} {../../../resource/cmap}}";
const wchar_t PAGE_OPTIONS[] = L"granularity=page contentanalysis={ideographic=keep}";

using Extractor = std::unique_ptr<pdflib::TET, void (*)(pdflib::TET*)>;

std::wstring indexedPath(const wchar_t* format, int index) {
  wchar_t path[PATH_SIZE];
  const int length = std::swprintf(path, PATH_SIZE, format, index);
  return length < 0 ? std::wstring() : std::wstring(path, static_cast<size_t>(length));
}

// Streams read whole are decoded up to `bytes`; `cut` names the first one that
// went on beyond.
struct StreamCap {
  uint64_t bytes;
  std::string cut;
};

// Appends the stream at `path` up to its first NUL byte, and a line end, when the
// document has it; past the cap nothing is decoded. True when it was there.
bool appendStream(pdflib::TET& tet, int doc, const std::wstring& path, std::string& text, StreamCap& cap) {
  int length = 0;
  // One byte more than is kept tells whether the stream went on.
  const std::wstring options = L"maxlength=" + std::to_wstring(cap.bytes + 1);
  const unsigned char* data = tet.pcos_get_stream(doc, &length, options, path);
  if (data == nullptr || length <= 0) return false;
  size_t kept = static_cast<size_t>(length);
  if (kept > cap.bytes) {
    kept = static_cast<size_t>(cap.bytes);
    const std::string name = qvp::str::wideToUtf8(path);
    QLOG_WARN("Read only the first %llu bytes of the PDF stream %s: the limit for a stream read whole",
              static_cast<unsigned long long>(cap.bytes), name.c_str());
    if (cap.cut.empty()) cap.cut = name;
  }
  const char* bytes = reinterpret_cast<const char*>(data);
  text.append(bytes, strnlen(bytes, kept));
  text += '\n';
  return true;
}

int truncatedNumber(pdflib::TET& tet, int doc, const wchar_t* path) {
  const double value = tet.pcos_get_number(doc, path);
  // A count beyond int cannot be a real document's; it reads as none.
  if (!(value >= 0 && value <= INT_MAX)) return 0;
  return static_cast<int>(value);
}

// The number of pages. A page tree the object reader cannot walk (one that loops,
// say) still has the pages the text reader finds.
int pageCount(pdflib::TET& tet, int doc, const std::string& file) {
  try {
    return truncatedNumber(tet, doc, L"length:pages");
  } catch (const pdflib::TET::Exception& error) {
    const int pages = truncatedNumber(tet, doc, L"length:textpages");
    QLOG_WARN("PDF page tree of file %s unreadable (%s); reading the %d pages the text reader counts", file.c_str(),
              qvp::str::wideToUtf8(error.get_errmsg()).c_str(), pages);
    return pages;
  }
}

// Signature appearances, then the XMP stream or else the information entries.
// Empty when the document has none of them.
std::string readMetadata(pdflib::TET& tet, int doc, StreamCap& cap) {
  std::string lines;
  bool found = false;
  const int signatures = truncatedNumber(tet, doc, L"length:signaturefields");
  for (int i = 0; i < signatures; ++i) {
    appendStream(tet, doc, indexedPath(L"signaturefields[%d]/AP/N", i), lines, cap);
  }
  if (tet.pcos_get_string(doc, L"type:/Root/Metadata") == L"stream") {
    // The XMP packet says everything the information entries say; they are not read.
    found = appendStream(tet, doc, L"/Root/Metadata", lines, cap);
  } else {
    const int entries = truncatedNumber(tet, doc, L"length:/Info");
    for (int j = 0; j < entries; ++j) {
      const std::wstring entry = L"/Info[" + std::to_wstring(j) + L"]";
      const std::wstring type = tet.pcos_get_string(doc, L"type:" + entry);
      const std::wstring key = tet.pcos_get_string(doc, entry + L".key");
      if (type == L"null" || key == L"null") continue;
      const std::wstring value = type == L"name" || type == L"string" ? tet.pcos_get_string(doc, entry) : type;
      lines += qvp::str::wideToUtf8(key) + " = " + qvp::str::wideToUtf8(value) + "\n";
    }
    found = signatures > 0 || entries > 0;
  }
  if (!found || lines.empty()) return std::string();
  return lines + "\n";
}

std::string readFormFields(pdflib::TET& tet, int doc, StreamCap& cap) {
  std::string text;
  const int fields = truncatedNumber(tet, doc, L"length:fields");
  QLOG_DEBUG("PDF form fields count is: %d", fields);
  for (int i = 0; i < fields; ++i) {
    const std::wstring path = indexedPath(L"fields[%d]/V", i);
    const std::wstring type = tet.pcos_get_string(doc, indexedPath(L"type:fields[%d]/V", i));
    if (type == L"string") {
      text += qvp::str::wideToUtf8(tet.pcos_get_string(doc, path)) + "\n";
    } else if (type == L"stream") {
      appendStream(tet, doc, path, text, cap);
    }
  }
  // Field values are what the user typed: only their size goes to the log.
  QLOG_DEBUG("PDF formFields text is: %zu bytes", text.size());
  return text;
}

}  // namespace

PdfDataFilter::PdfDataFilter(const FilterSettings& settings, const std::string& sourceItem)
    : DataFilter(settings), sourceItem_(sourceItem) {}

PdfDataFilter::~PdfDataFilter() { discardSpoolFile(tempFile_, tempPath_); }

void PdfDataFilter::closeTempFile() {
  if (tempFile_ == nullptr) return;
  fclose(tempFile_);
  tempFile_ = nullptr;
}

bool PdfDataFilter::openSpoolFile(FilterChainState& state) {
  tempFile_ = qvp::file_util::getTempFileAndName(nullptr, tempPath_);
  if (tempFile_ != nullptr) return true;
  failSpool(SpoolStep::CREATE, errno, state);
  return false;
}

void PdfDataFilter::failSpool(SpoolStep step, int error, FilterChainState& state) {
  reportSpoolFailure("PDF", sourceItem_, step, error, state);
  spoolFailed_ = true;
  discardSpoolFile(tempFile_, tempPath_);
}

int PdfDataFilter::update(const char*& cursor, const char* end, char*, size_t, FilterChainState& state) {
  if (cursor >= end) return 0;
  if (spoolFailed_ || (tempFile_ == nullptr && !openSpoolFile(state))) {
    cursor = end;
    return -1;
  }
  return spoolOrFail(tempFile_, cursor, end, [&](int error) { failSpool(SpoolStep::WRITE, error, state); });
}

int PdfDataFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (spoolFailed_) {
    // Reported already; the next document starts afresh.
    spoolFailed_ = false;
    return 0;
  }
  if (!processed_) {
    // A document of no bytes still gets its (empty) file, which the kit refuses.
    if (tempFile_ == nullptr && !openSpoolFile(state)) {
      spoolFailed_ = false;
      return 0;
    }
    if (!flushSpoolFile(tempFile_)) {
      failSpool(SpoolStep::WRITE, errno, state);
      spoolFailed_ = false;
      return 0;
    }
  }
  if (!processed_ && !runExtractor()) return -1;
  if (!skipCause_.empty()) {
    state.skipContent(skipCause_);
    skipCause_.clear();
  }
  return deliver(out, outSize, state);
}

bool PdfDataFilter::runExtractor() {
  closeTempFile();
  output_.clear();
  outputPos_ = 0;
  metadataLeft_ = 0;
  skipCause_.clear();
  StreamCap cap{settings().limits().pdfStreamBytes, std::string()};
  Extractor tet(nullptr, pdflib::TET_delete);
  try {
    tet.reset(pdflib::TET_new());
    if (!tet) throw std::bad_alloc();
    const int doc = tet->open_document(qvp::str::utf8ToWide(tempPath_), DOCUMENT_OPTIONS);
    if (doc == -1) {
      QLOG_ERROR("File %s could not be opened for scanning", tempPath_.c_str());
      return false;
    }

    if (settings().extractMetadata()) {
      try {
        output_ = readMetadata(*tet, doc, cap);
        metadataLeft_ = output_.size();
      } catch (const pdflib::TET::Exception& error) {
        QLOG_ERROR("PDF metadata exception: %s", qvp::str::wideToUtf8(error.get_errmsg()).c_str());
      } catch (const std::exception& error) {
        QLOG_ERROR("PDF metadata exception: %s", error.what());
      } catch (...) {
        QLOG_ERROR("unexpected exception occurred, no PDF metadata available");
      }
    }

    output_ += readFormFields(*tet, doc, cap);
    if (!cap.cut.empty()) {
      skipCause_ = "stream " + cap.cut + ": decoded beyond the limit of " + std::to_string(cap.bytes) + " bytes";
    }

    const int pages = pageCount(*tet, doc, tempPath_);
    tet->set_option(SEARCH_PATH_OPTION);
    for (int number = 1; number <= pages; ++number) {
      const int page = tet->open_page(doc, number, PAGE_OPTIONS);
      if (page == -1) {
        QLOG_WARN("Page %d of file %s could not be opened.", number, tempPath_.c_str());
        continue;
      }
      int length = 0;
      for (const char* piece = pdflib::TET_get_text(tet.get(), page, &length); piece != nullptr && length > 0;
           piece = pdflib::TET_get_text(tet.get(), page, &length)) {
        output_.append(piece, static_cast<size_t>(length));
        output_ += '\n';
      }
      tet->close_page(page);
    }
    tet->close_document(doc);
    processed_ = true;
    return true;
  } catch (const pdflib::TET::Exception& error) {
    // The kit's message may hold any character; UTF-8 prints whatever the locale.
    QLOG_ERROR("PDF TET exception: %d, %s", error.get_errnum(), qvp::str::wideToUtf8(error.get_errmsg()).c_str());
  } catch (const std::exception& error) {
    QLOG_ERROR("PDF TET exception: %s", error.what());
  } catch (...) {
    QLOG_ERROR("unexpected PDF TET exception");
  }
  output_.clear();
  metadataLeft_ = 0;
  return false;
}

int PdfDataFilter::deliver(char* out, size_t outSize, FilterChainState& state) {
  const size_t left = output_.size() - outputPos_;
  if (left == 0) {
    // Ready for another document, in a fresh file made at its first bytes.
    discardSpoolFile(tempFile_, tempPath_);
    processed_ = false;
    std::string().swap(output_);
    outputPos_ = 0;
    metadataLeft_ = 0;
    return 0;
  }
  size_t n = std::min({left, outSize, static_cast<size_t>(INT_MAX)});
  if (metadataLeft_ != 0) {
    n = std::min(n, metadataLeft_);
    metadataLeft_ -= n;
    state.flags |= FilterChainState::METADATA_OUTPUT;
  }
  if (n > 0) std::memcpy(out, output_.data() + outputPos_, n);
  outputPos_ += n;
  return static_cast<int>(n);
}

}  // namespace cf
