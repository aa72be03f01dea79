// The copies of libmagic's database that scans type with while no rule asks for
// more answer as the whole database does for every type that the filter chain
// or a loaded rule may read: any bytes are typed with the whole database
// (SKIP), with the copies (READ_TYPES_ONLY), and with the screen for UTF-8
// text in front of them (PLAIN_UNLESS_MARKED), with the database and
// fingerprints that the build places beside this program.
//
// The copies may answer otherwise only where the whole database's answer came
// from a test they leave out, whose types a rule that names one makes every
// text be typed whole. The screen may answer plain text only where the copies'
// answer came from a test it cannot rule out, whose types a rule that names one
// makes every text be typed with the copies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/extract/FileMagic.h"

namespace {

std::string typed(const cf::FileMagic& magic, const std::vector<char>& bytes, cf::TextCategories categories) {
  std::string mime;
  magic.buffer(bytes.data(), bytes.size(), mime, nullptr, categories);
  return mime;
}

bool listed(const std::vector<std::string>& types, const std::string& type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const cf::FileMagic& magic = []() -> const cf::FileMagic& {
    qvp_fuzz::usePrivateRoot();
    return cf::FileMagic::instance();
  }();
  // An allocation of exactly the input's size, so a read past it is caught.
  const std::vector<char> bytes(data, data + size);
  const std::string whole = typed(magic, bytes, cf::TextCategories::SKIP);
  const std::string reduced = typed(magic, bytes, cf::TextCategories::READ_TYPES_ONLY);
  const std::string screened = typed(magic, bytes, cf::TextCategories::PLAIN_UNLESS_MARKED);
  if (reduced != whole) FUZZ_REQUIRE(listed(magic.unreadTextSearchTypes(), whole));
  if (screened != reduced) {
    FUZZ_REQUIRE(screened == "text/plain");
    FUZZ_REQUIRE(listed(magic.unscreenedTextTypes(), reduced));
  }
  return 0;
}
