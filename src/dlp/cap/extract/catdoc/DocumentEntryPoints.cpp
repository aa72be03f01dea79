#include "src/dlp/cap/extract/catdoc/DocumentEntryPoints.h"

#include <cstring>

#include "src/dlp/cap/extract/catdoc/OleEntryProcessors.h"
#include "src/dlp/cap/extract/catdoc/OleReader.h"
#include "src/dlp/cap/extract/catdoc/RtfText.h"
#include "src/util/Logger.h"

namespace catdoc {

namespace {

constexpr size_t RTF_START_BYTES = 8;
constexpr char RTF_SIGNATURE[] = "{\\rtf";

template <typename Processor>
bool processWith(FILE* file, std::string& text, std::string* metadata) {
  Processor processor(metadata != nullptr);
  const bool result = process_ole_compound_file(file, processor);
  // A large document's text is moved, not copied, into an empty result.
  if (text.empty()) {
    text = processor.releaseText();
  } else {
    text += processor.text();
  }
  if (metadata != nullptr) *metadata += processor.metadata();
  return result;
}

}  // namespace

int string_write_text_callback(const char* text, int length, _OleDocState* state) {
  if (text == nullptr || state == nullptr || state->user == nullptr) return 0;
  auto* out = static_cast<std::string*>(state->user);
  if (length < 0) {
    out->append(text);
  } else {
    out->append(text, static_cast<size_t>(length));
  }
  return 0;
}

int null_write_text_callback(const char*, int, _OleDocState*) { return 0; }

bool process_ole_compound_file(FILE* file, OleEntryFunction& processor) {
  if (file == nullptr) return false;
  _OleDocState* state = catdoc_state_create(null_write_text_callback, nullptr);
  if (state == nullptr) {
    QLOG_ERROR("failed to allocate OLE context!");
    return false;
  }
  if (ole_init(file, state) == nullptr) {
    QLOG_ERROR("Not an OLE file or Error");
    catdoc_state_destroy(state);
    return false;
  }
  set_ole_func(state);
  for (_oleEntry* entry = ole_readdir(file, state); entry != nullptr; entry = ole_readdir(file, state)) {
    if (ole_open(entry) != 0) {
      ole_close(entry);
      continue;
    }
    const bool goOn = processor.processEntry(entry, state);
    ole_close(entry);
    if (!goOn) break;
  }
  set_std_func(state);
  ole_finish(state);
  catdoc_state_destroy(state);
  return true;
}

CompoundFileDocument find_compound_file_document(FILE* file) {
  DocumentStreamFinder finder;
  if (!process_ole_compound_file(file, finder)) return CompoundFileDocument::NONE;
  if (finder.hasWordDocument()) return CompoundFileDocument::WORD;
  if (finder.hasWorkbook()) return CompoundFileDocument::EXCEL;
  return CompoundFileDocument::NONE;
}

bool process_doc(FILE* file, std::string& text, std::string* metadata) {
  return processWith<WordDocumentProcessor>(file, text, metadata);
}

bool process_xls(FILE* file, std::string& text, std::string* metadata) {
  return processWith<XlsWorkbookProcessor>(file, text, metadata);
}

bool process_ppt(FILE* file, std::string& text, std::string* metadata) {
  return processWith<PowerPointProcessor>(file, text, metadata);
}

bool process_vsd(FILE* file, std::string& text, std::string* metadata) {
  return processWith<VisioDocumentProcessor>(file, text, metadata);
}

bool begins_as_rtf(FILE* file) {
  if (file == nullptr) return false;
  char head[RTF_START_BYTES];
  if (fread(head, 1, sizeof(head), file) != sizeof(head)) return false;
  return std::memcmp(head, RTF_SIGNATURE, sizeof(RTF_SIGNATURE) - 1) == 0;
}

bool process_rtf(FILE* file, std::string& text, std::string*) {
  text.clear();
  if (!begins_as_rtf(file)) return false;

  _OleDocState* state = catdoc_state_create(string_write_text_callback, &text);
  if (state == nullptr) {
    QLOG_ERROR("failed to allocate OLE context!");
    return false;
  }
  const bool parsed = parse_rtf(file, state) == 0;
  catdoc_state_destroy(state);
  return parsed;
}

}  // namespace catdoc
