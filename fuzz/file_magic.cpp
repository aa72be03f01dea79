// File-type detection of any bytes: libmagic, the n-gram text classifier and the
// extension rules, with the database and fingerprints that the build places
// beside this program.
//
// The first byte chooses the path whose extension the rules see (or none) and
// how finely texts are told apart (with the classifier, with libmagic's whole
// database, or without its text search tests of types nothing reads); the rest
// is the data, copied into an allocation of exactly its size. A detection
// must answer a MIME type ("type/subtype", no spaces), or nothing when libmagic
// has no answer (it fails on some inputs), and the same when asked again: every
// detection shares the classifier's result buffer, and the classifier must see
// only the given bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/FileMagic.h"

namespace {

const char* const PATHS[] = {
    nullptr,           "/Users/a/notes.txt", "/Users/a/x.c",       "/Users/a/report.AI", "/Users/a/data.xml",
    "/Users/a/part.sldprt", "/Users/a/drawing.dxf", "/Users/a/mail.msg", "/Users/a/stats.r",  "/Users/a/README",
    "/Users/a/archive.", "/Users/a/.hidden",   "/Users/a.b/noext",
};

const cf::TextCategories CATEGORIES[] = {cf::TextCategories::CLASSIFY, cf::TextCategories::SKIP,
                                         cf::TextCategories::READ_TYPES_ONLY};

bool looksLikeMimeType(const std::string& mime) {
  const size_t slash = mime.find('/');
  return slash != std::string::npos && slash > 0 && slash + 1 < mime.size() &&
         mime.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cf::FileMagic& magic = []() -> const cf::FileMagic& {
    qvp_fuzz::usePrivateRoot();
    return cf::FileMagic::instance();
  }();
  if (size == 0) return 0;
  constexpr std::size_t PATH_COUNT = sizeof(PATHS) / sizeof(PATHS[0]);
  const char* path = PATHS[data[0] % PATH_COUNT];
  const cf::TextCategories categories = CATEGORIES[(data[0] / PATH_COUNT) % 3];
  const std::vector<char> bytes(data + 1, data + size);
  std::string first;
  magic.buffer(bytes.data(), bytes.size(), first, path, categories);
  FUZZ_REQUIRE(first.empty() || looksLikeMimeType(first));
  std::string second = "left over";
  magic.buffer(bytes.data(), bytes.size(), second, path, categories);
  FUZZ_REQUIRE(second == first);
  return 0;
}
