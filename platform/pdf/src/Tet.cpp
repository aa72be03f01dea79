#include "tet.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// qpdf's headers use std::shared_ptr only, without the old PointerHolder.
#define POINTERHOLDER_TRANSITION 4

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cwchar>
#include <exception>
#include <iterator>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TetKitTestInterface.h"
#include "src/util/SafeOpen.h"
#include "src/util/WideText.h"

namespace pdflib {

namespace {

// Terminal fields nest no deeper than this below /AcroForm /Fields; deeper trees
// (or loops through /Kids and /Parent) are not followed.
constexpr int MAX_FIELD_DEPTH = 32;
constexpr int MAX_PARENT_STEPS = 32;

// The largest document file that is mapped into memory (the text reader takes at
// most INT_MAX bytes from memory in any case).
constexpr uint64_t MAX_MAPPED_BYTES = 64 * 1024 * 1024;

// The keys a terminal field takes from its ancestors when it lacks them.
const std::set<std::string> INHERITABLE_FIELD_KEYS = {"/FT", "/V", "/DV", "/Ff"};

[[noreturn]] void fail(int errnum, const std::wstring& message, const wchar_t* api) {
  throw TET::Exception(errnum, message, api);
}

std::wstring wide(const std::string& text) { return qvp::str::utf8ToWide(text); }

// Poppler reports parse problems on standard error unless told otherwise.
void quietPoppler(const std::string&, void*) {}

std::atomic<bool> g_readsThroughFiles{false};

// Appends the UTF-8 of `text` (UTF-16 code units) to `out` as ustring::to_utf8
// gives it, without opening a character converter for every page: up to an
// unpaired surrogate, where that conversion stops.
void appendUtf8Of(const poppler::ustring& text, std::string& out) {
  out.reserve(out.size() + text.size());
  char bytes[4];
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t unit = text[i];
    if (unit < 0x80) {
      out.push_back(static_cast<char>(unit));
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
      ++i;
    }
    out.append(bytes, qvp::str::encodeUtf8(unit, bytes));
  }
}

// A document file mapped read-only, which both readers parse in place: the file is
// read once, by the page cache, and never copied.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }

  // Maps the open regular file `fd` of `size` bytes; false when it cannot be mapped.
  bool map(int fd, size_t size) {
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return false;
    data_ = data;
    size_ = size;
    return true;
  }
  const char* data() const { return static_cast<const char*>(data_); }
  size_t size() const { return size_; }
  bool mapped() const { return data_ != nullptr; }

 private:
  void* data_ = nullptr;
  size_t size_ = 0;
};

enum class Query { OBJECT, LENGTH, TYPE };

// What a path names.
struct Target {
  enum Kind { OBJECT, LIST, KEY };
  Kind kind = OBJECT;
  QPDFObjectHandle object = QPDFObjectHandle::newNull();  // OBJECT
  size_t listSize = 0;                                    // LIST
  std::string key;                                        // KEY: without its '/'
};

// Collects decoded stream data up to a size; at that size it stops the decoding
// itself, so that a small stream that inflates without end costs no more.
class CappedSink : public Pipeline {
 public:
  CappedSink(std::string& data, size_t cap) : Pipeline("capped stream data", nullptr), data_(data), cap_(cap) {}

  void write(unsigned char const* bytes, size_t length) override {
    const size_t taken = std::min(length, cap_ - data_.size());
    data_.append(reinterpret_cast<const char*>(bytes), taken);
    if (data_.size() >= cap_ && length > taken) {
      reachedCap_ = true;
      throw std::length_error("stream data reached its cap");
    }
  }
  void finish() override {}
  bool reachedCap() const { return reachedCap_; }

 private:
  std::string& data_;
  size_t cap_;
  bool reachedCap_ = false;
};

// The n of "maxlength=n" in an option list; no cap without it.
size_t maxLengthOption(const std::wstring& optlist) {
  const std::wstring key = L"maxlength=";
  const size_t at = optlist.find(key);
  if (at == std::wstring::npos) return SIZE_MAX;
  const wchar_t* start = optlist.c_str() + at + key.size();
  wchar_t* end = nullptr;
  const unsigned long long value = std::wcstoull(start, &end, 10);
  return end == start ? SIZE_MAX : static_cast<size_t>(std::min<unsigned long long>(value, SIZE_MAX));
}

}  // namespace

struct TET::Document {
  // Declared first, so that it outlives the readers that parse it.
  MappedFile file;
  std::unique_ptr<QPDF> pdf;
  std::unique_ptr<poppler::document> text;
  bool fieldsListed = false;
  std::vector<QPDFObjectHandle> fields;
  std::vector<QPDFObjectHandle> signatureFields;
  std::string streamData;

  void listFields();
  void addFields(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen);
  Target resolve(const std::string& path, Query query, const wchar_t* api);
};

struct TET::Page {
  int document = 0;
  std::unique_ptr<poppler::page> page;
  bool delivered = false;
  std::string text;  // UTF-8, once delivered
};

namespace {

// `key` of a field, taken from the nearest ancestor that has it when the key is
// inheritable.
QPDFObjectHandle fieldValue(QPDFObjectHandle field, const std::string& key) {
  QPDFObjectHandle node = field;
  const bool inherits = INHERITABLE_FIELD_KEYS.count(key) != 0;
  for (int step = 0; step < MAX_PARENT_STEPS && node.isDictionary(); ++step) {
    QPDFObjectHandle value = node.getKey(key);
    if (!value.isNull() || !inherits) return value;
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

// A kid that is a field rather than only a widget annotation has a name.
bool isField(QPDFObjectHandle node) { return node.isDictionary() && node.hasKey("/T"); }

std::string typeWord(QPDFObjectHandle object) {
  if (object.isBool()) return "boolean";
  if (object.isInteger() || object.isReal()) return "number";
  if (object.isName()) return "name";
  if (object.isString()) return "string";
  if (object.isArray()) return "array";
  if (object.isStream()) return "stream";
  if (object.isDictionary()) return "dict";
  return "null";
}

std::string numberText(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// The decimal index at `pos` (after '['), up to its ']'. False when malformed.
bool readIndex(const std::string& path, size_t& pos, size_t& index) {
  const size_t close = path.find(']', pos);
  if (close == std::string::npos || close == pos || close - pos > 9) return false;
  index = 0;
  for (size_t i = pos; i < close; ++i) {
    if (path[i] < '0' || path[i] > '9') return false;
    index = index * 10 + static_cast<size_t>(path[i] - '0');
  }
  pos = close + 1;
  return true;
}

}  // namespace

void TET::Document::addFields(QPDFObjectHandle node, int depth, std::set<QPDFObjGen>& seen) {
  if (!node.isDictionary() || depth > MAX_FIELD_DEPTH) return;
  if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return;
  QPDFObjectHandle kids = node.getKey("/Kids");
  bool hasFieldKids = false;
  if (kids.isArray()) {
    for (int i = 0; i < kids.getArrayNItems(); ++i) {
      if (isField(kids.getArrayItem(i))) hasFieldKids = true;
    }
  }
  if (!hasFieldKids) {
    fields.push_back(node);
    QPDFObjectHandle type = fieldValue(node, "/FT");
    if (type.isName() && type.getName() == "/Sig") signatureFields.push_back(node);
    return;
  }
  for (int i = 0; i < kids.getArrayNItems(); ++i) {
    QPDFObjectHandle kid = kids.getArrayItem(i);
    if (isField(kid)) addFields(kid, depth + 1, seen);
  }
}

void TET::Document::listFields() {
  if (fieldsListed) return;
  fieldsListed = true;
  QPDFObjectHandle top = pdf->getRoot().getKey("/AcroForm").getKey("/Fields");
  if (!top.isArray()) return;
  std::set<QPDFObjGen> seen;
  for (int i = 0; i < top.getArrayNItems(); ++i) addFields(top.getArrayItem(i), 0, seen);
}

Target TET::Document::resolve(const std::string& path, Query query, const wchar_t* api) {
  const std::wstring badPath = L"Bad path '" + wide(path) + L"'";
  Target target;
  size_t pos = 0;
  bool fieldStep = false;  // the next "/Key" step reads a field, with inheritance
  if (path.compare(0, 1, "/") == 0) {
    target.object = pdf->getTrailer();
  } else {
    const size_t nameEnd = path.find_first_of("[/.");
    const std::string name = path.substr(0, nameEnd);
    std::vector<QPDFObjectHandle> pages;
    const std::vector<QPDFObjectHandle>* list = nullptr;
    if (name == "pages") {
      pages = pdf->getAllPages();
      list = &pages;
    } else if (name == "fields" || name == "signaturefields") {
      listFields();
      list = name == "fields" ? &fields : &signatureFields;
      fieldStep = true;
    } else {
      fail(ERROR_BAD_PATH, badPath, api);
    }
    pos = name.size();
    if (pos == path.size()) {
      if (query == Query::OBJECT) fail(ERROR_WRONG_TYPE, L"Path '" + wide(path) + L"' names a list", api);
      target.kind = Target::LIST;
      target.listSize = list->size();
      return target;
    }
    size_t index = 0;
    if (path[pos] != '[' || !readIndex(path, ++pos, index)) fail(ERROR_BAD_PATH, badPath, api);
    target.object = index < list->size() ? (*list)[index] : QPDFObjectHandle::newNull();
  }

  std::string lastKey;  // the entry that the last "[n]" step took from a dictionary
  while (pos < path.size()) {
    if (path.compare(pos, std::string::npos, ".key") == 0) {
      if (lastKey.empty()) fail(ERROR_BAD_PATH, badPath, api);
      target.kind = Target::KEY;
      target.key = lastKey.substr(1);
      return target;
    }
    lastKey.clear();
    QPDFObjectHandle& object = target.object;
    if (path[pos] == '/') {
      size_t end = path.find_first_of("/[", pos + 1);
      const size_t keySuffix = path.size() >= 4 ? path.size() - 4 : std::string::npos;
      if (end == std::string::npos && keySuffix != std::string::npos && keySuffix > pos &&
          path.compare(keySuffix, 4, ".key") == 0) {
        end = keySuffix;  // ".key" after a plain key step is refused below
      }
      const std::string key = path.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      if (key.size() < 2) fail(ERROR_BAD_PATH, badPath, api);
      pos += key.size();
      QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
      if (!dictionary.isDictionary()) {
        object = QPDFObjectHandle::newNull();
      } else {
        object = fieldStep ? fieldValue(dictionary, key) : dictionary.getKey(key);
      }
    } else if (path[pos] == '[') {
      size_t index = 0;
      if (!readIndex(path, ++pos, index)) fail(ERROR_BAD_PATH, badPath, api);
      if (object.isArray()) {
        object = index < static_cast<size_t>(object.getArrayNItems()) ? object.getArrayItem(static_cast<int>(index))
                                                                      : QPDFObjectHandle::newNull();
      } else if (object.isDictionary() || object.isStream()) {
        QPDFObjectHandle dictionary = object.isStream() ? object.getDict() : object;
        const std::set<std::string> keys = dictionary.getKeys();
        if (index < keys.size()) {
          auto it = keys.begin();
          std::advance(it, static_cast<long>(index));
          lastKey = *it;
          object = dictionary.getKey(lastKey);
        } else {
          object = QPDFObjectHandle::newNull();
        }
      } else {
        object = QPDFObjectHandle::newNull();
      }
    } else {
      fail(ERROR_BAD_PATH, badPath, api);
    }
    fieldStep = false;
  }
  return target;
}

TET::TET() {
  // The handler is process-wide; extractors on other threads set it only once.
  static std::once_flag quieted;
  std::call_once(quieted, [] { poppler::set_debug_error_function(quietPoppler, nullptr); });
}

TET::~TET() = default;

TET::Document& TET::document(int doc, const wchar_t* api) {
  auto it = documents_.find(doc);
  if (it == documents_.end()) fail(ERROR_BAD_HANDLE, L"Invalid document handle " + std::to_wstring(doc), api);
  return *it->second;
}

TET::Page& TET::page(int page, const wchar_t* api) {
  auto it = pages_.find(page);
  if (it == pages_.end()) fail(ERROR_BAD_HANDLE, L"Invalid page handle " + std::to_wstring(page), api);
  return *it->second;
}

int TET::open_document(const std::wstring& filename, const std::wstring&) {
  const std::string path = qvp::str::wideToUtf8(filename);
  auto opened = std::make_unique<Document>();
  if (!g_readsThroughFiles) {
    // Only a regular file is read: a FIFO would hold the reader, a link could point
    // anywhere.
    struct stat status {};
    const int fd = qvp::file_util::openRegularFileQuietly(path.c_str(), &status, nullptr);
    if (fd < 0) return -1;
    // Pages of a mapping that were read count as the process's own until the
    // document closes, so a larger file, like an empty one or one that cannot be
    // mapped, is read through the file instead.
    if (status.st_size > 0 && static_cast<uint64_t>(status.st_size) <= MAX_MAPPED_BYTES) {
      opened->file.map(fd, static_cast<size_t>(status.st_size));
    }
    close(fd);
  }
  const MappedFile& file = opened->file;
  try {
    opened->pdf = std::make_unique<QPDF>();
    opened->pdf->setSuppressWarnings(true);
    // The path stays the description, so that the object reader's messages name
    // the file either way.
    if (file.mapped()) {
      opened->pdf->processMemoryFile(path.c_str(), file.data(), file.size());
    } else {
      opened->pdf->processFile(path.c_str());
    }
  } catch (const std::exception&) {
    return -1;
  }
  // The object reader decides whether this is a PDF document. The text reader
  // refuses some that it accepts (no pages at all, say): their pages cannot be
  // opened, while their objects can still be read.
  opened->text.reset(file.mapped()
                         ? poppler::document::load_from_raw_data(file.data(), static_cast<int>(file.size()))
                         : poppler::document::load_from_file(path));
  if (opened->text && opened->text->is_locked()) opened->text.reset();
  const int handle = ++nextHandle_;
  documents_[handle] = std::move(opened);
  return handle;
}

void TET::close_document(int doc) {
  document(doc, L"close_document");
  // A page cannot outlive the document it reads from.
  for (auto it = pages_.begin(); it != pages_.end();) {
    it = it->second->document == doc ? pages_.erase(it) : std::next(it);
  }
  documents_.erase(doc);
}

double TET::pcos_get_number(int doc, const std::wstring& path) {
  static const wchar_t API[] = L"pcos_get_number";
  Document& document = this->document(doc, API);
  const std::string text = qvp::str::wideToUtf8(path);
  // The text reader counts pages on its own, so a page tree that the object reader
  // cannot walk (a loop, a broken node) still has a count.
  if (text == "length:textpages") return document.text ? static_cast<double>(document.text->pages()) : 0;
  try {
    if (text.compare(0, 7, "length:") == 0) {
      Target target = document.resolve(text.substr(7), Query::LENGTH, API);
      if (target.kind == Target::LIST) return static_cast<double>(target.listSize);
      if (target.kind == Target::KEY) fail(ERROR_WRONG_TYPE, L"A key has no length: " + path, API);
      QPDFObjectHandle object = target.object;
      if (object.isArray()) return object.getArrayNItems();
      if (object.isStream()) object = object.getDict();
      if (object.isDictionary()) return static_cast<double>(object.getKeys().size());
      if (object.isNull()) return 0;
      fail(ERROR_WRONG_TYPE, L"Object has no length: " + path, API);
    }
    Target target = document.resolve(text, Query::OBJECT, API);
    if (target.kind == Target::OBJECT) {
      if (target.object.isInteger()) return static_cast<double>(target.object.getIntValue());
      if (target.object.isReal()) return target.object.getNumericValue();
      if (target.object.isNull()) fail(ERROR_NO_OBJECT, L"No object at " + path, API);
    }
    fail(ERROR_WRONG_TYPE, L"Not a number: " + path, API);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& error) {
    fail(ERROR_LIBRARY, wide(error.what()), API);
  }
}

std::wstring TET::pcos_get_string(int doc, const std::wstring& path) {
  static const wchar_t API[] = L"pcos_get_string";
  Document& document = this->document(doc, API);
  const std::string text = qvp::str::wideToUtf8(path);
  try {
    if (text.compare(0, 5, "type:") == 0) {
      Target target = document.resolve(text.substr(5), Query::TYPE, API);
      if (target.kind == Target::LIST) return L"array";
      if (target.kind == Target::KEY) return L"name";
      return wide(typeWord(target.object));
    }
    if (text.compare(0, 7, "length:") == 0) return wide(numberText(pcos_get_number(doc, path)));
    Target target = document.resolve(text, Query::OBJECT, API);
    if (target.kind == Target::KEY) return wide(target.key);
    QPDFObjectHandle object = target.object;
    if (object.isName()) return wide(object.getName().substr(1));
    if (object.isString()) return wide(object.getUTF8Value());
    if (object.isInteger()) return std::to_wstring(object.getIntValue());
    if (object.isReal()) return wide(numberText(object.getNumericValue()));
    if (object.isBool()) return object.getBoolValue() ? L"true" : L"false";
    if (object.isNull()) fail(ERROR_NO_OBJECT, L"No object at " + path, API);
    fail(ERROR_WRONG_TYPE, L"Not a string: " + path, API);
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& error) {
    fail(ERROR_LIBRARY, wide(error.what()), API);
  }
}

const unsigned char* TET::pcos_get_stream(int doc, int* length, const std::wstring& optlist,
                                          const std::wstring& path) {
  static const wchar_t API[] = L"pcos_get_stream";
  Document& document = this->document(doc, API);
  if (length != nullptr) *length = 0;
  document.streamData.clear();
  const std::string text = qvp::str::wideToUtf8(path);
  try {
    Target target = document.resolve(text, Query::OBJECT, API);
    if (target.kind != Target::OBJECT) fail(ERROR_WRONG_TYPE, L"Not a stream: " + path, API);
    QPDFObjectHandle object = target.object;
    if (object.isNull()) return nullptr;
    const size_t cap = maxLengthOption(optlist);
    if (object.isStream()) {
      CappedSink sink(document.streamData, cap);
      bool filtered = false;
      const bool decoded = object.pipeStreamData(&sink, &filtered, 0, qpdf_dl_generalized, true, false);
      // Stopped at the cap, the data is what came before it.
      if (!sink.reachedCap() && (!decoded || !filtered)) {
        document.streamData.clear();
        fail(ERROR_LIBRARY, L"Stream cannot be decoded: " + path, API);
      }
    } else if (object.isString()) {
      document.streamData = object.getStringValue();
      if (document.streamData.size() > cap) document.streamData.resize(cap);
    } else {
      fail(ERROR_WRONG_TYPE, L"Not a stream: " + path, API);
    }
  } catch (const Exception&) {
    throw;
  } catch (const std::exception& error) {
    fail(ERROR_LIBRARY, wide(error.what()), API);
  }
  if (document.streamData.size() > static_cast<size_t>(INT32_MAX)) {
    fail(ERROR_LIBRARY, L"Stream too large: " + path, API);
  }
  if (length != nullptr) *length = static_cast<int>(document.streamData.size());
  return reinterpret_cast<const unsigned char*>(document.streamData.data());
}

void TET::set_option(const std::wstring&) {}

int TET::open_page(int doc, int pagenumber, const std::wstring&) {
  Document& document = this->document(doc, L"open_page");
  if (!document.text || pagenumber < 1 || pagenumber > document.text->pages()) return -1;
  auto opened = std::make_unique<Page>();
  opened->document = doc;
  opened->page.reset(document.text->create_page(pagenumber - 1));
  if (!opened->page) return -1;
  const int handle = ++nextHandle_;
  pages_[handle] = std::move(opened);
  return handle;
}

const std::string* TET::nextText(int page, const wchar_t* api) {
  Page& opened = this->page(page, api);
  if (opened.delivered) return nullptr;
  opened.delivered = true;
  const poppler::ustring text = opened.page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout);
  opened.text.clear();
  if (g_readsThroughFiles) {
    const poppler::byte_array utf8 = text.to_utf8();
    opened.text = qvp::str::wideToUtf8(qvp::str::utf8ToWide(utf8.data(), utf8.size()));
  } else {
    appendUtf8Of(text, opened.text);
  }
  return &opened.text;
}

std::wstring TET::get_text(int page) {
  const std::string* text = nextText(page, L"get_text");
  return text == nullptr ? std::wstring() : qvp::str::utf8ToWide(*text);
}

void TET::close_page(int page) {
  this->page(page, L"close_page");
  pages_.erase(page);
}

TET* TET_new() { return new (std::nothrow) TET(); }

void TET_delete(TET* tet) { delete tet; }

const char* TET_get_text(TET* tet, int page, int* length) {
  if (length != nullptr) *length = 0;
  const std::string* text = tet->nextText(page, L"TET_get_text");
  if (text == nullptr) return nullptr;
  // A page's text beyond INT_MAX bytes is cut there, as no length could tell it.
  if (length != nullptr) *length = static_cast<int>(std::min<size_t>(text->size(), INT_MAX));
  return text->data();
}

namespace test {

void setReadsThroughFiles(bool on) { g_readsThroughFiles = on; }

}  // namespace test

}  // namespace pdflib
