#include "src/dlp/cap/extract/MagicDatabase.h"

#include "src/util/StringUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <utility>

namespace cf {

namespace {

// The compiled format of libmagic 5.x (format 18): a header the size of one
// entry (magic number, format, the entry counts of its two sets), then the
// entries of set 0 (every test, in the order libmagic tries them) and of set 1
// (the named tests that others use). A test is a top-level entry (continuation
// level 0) and the entries after it of higher levels.
constexpr std::uint32_t MAGIC_NUMBER = 0xF11E041C;
constexpr std::uint32_t FORMAT = 18;
constexpr std::size_t ENTRY_SIZE = 376;
constexpr std::size_t SETS = 2;
constexpr std::size_t TEST_SET = 0;
constexpr std::size_t NAMED_SET = 1;
constexpr std::size_t HEADER_COUNTS = 8;  // after the magic number and the format

// Fields of an entry.
constexpr std::size_t LEVEL = 0;     // 16 bits
constexpr std::size_t FLAGS = 2;     // 8 bits
constexpr std::size_t RELATION = 4;  // 8 bits
constexpr std::size_t VALUE_LENGTH = 5;  // 8 bits
constexpr std::size_t TYPE = 6;      // 8 bits
constexpr std::size_t OFFSET = 12;   // 32 bits
constexpr std::size_t MASK_OPERATION = 9;  // 8 bits
constexpr std::size_t RANGE = 24;    // 32 bits: how far a search looks
constexpr std::size_t MASK = 24;     // 64 bits, of numbers
constexpr std::size_t STRING_FLAGS = 28;  // 32 bits
constexpr std::size_t VALUE = 32;    // a name's text, zero-terminated
constexpr std::size_t VALUE_SIZE = 128;
constexpr std::size_t DESCRIPTION = 160;  // zero-terminated
constexpr std::size_t DESCRIPTION_SIZE = 64;
constexpr std::size_t MIME = 224;    // zero-terminated
constexpr std::size_t MIME_SIZE = 80;

// An entry's flags: how its offset is found (indirectly, after the previous
// match, from the end of the data), which pass tries it.
constexpr unsigned char INDIRECT = 0x01;
constexpr unsigned char PLACED_ELSEWHERE = INDIRECT | 0x02 | 0x04 | 0x80;
constexpr unsigned char BINARY_TEST = 0x20;
constexpr unsigned char TEXT_TEST = 0x40;
constexpr unsigned char TYPE_STRING = 5;
constexpr unsigned char TYPE_REGEX = 17;
constexpr unsigned char TYPE_SEARCH = 20;
constexpr unsigned char TYPE_NAME = 45;
constexpr unsigned char TYPE_USE = 46;
// libmagic's answer for data no test names, and for text whose matching test
// names none.
const char DATA_TYPE[] = "application/octet-stream";
const char PLAIN_TEXT[] = "text/plain";
// A string's flags: blanks compacted (W) or optional (w), lower-case (c) or
// upper-case (C) letters of the pattern matching either case, the pass it
// belongs to (t, b), where a match is said to begin (s), trimmed output (T), a
// whole word (f). None of them lets a string match where its bytes, so
// compared, differ; any other flag changes how it compares.
constexpr std::uint32_t COMPACT_BLANKS = 0x01;
constexpr std::uint32_t OPTIONAL_BLANKS = 0x02;
constexpr std::uint32_t LOWER_MATCHES_EITHER = 0x04;
constexpr std::uint32_t UPPER_MATCHES_EITHER = 0x08;
constexpr std::uint32_t SCREENABLE_FLAGS =
    COMPACT_BLANKS | OPTIONAL_BLANKS | LOWER_MATCHES_EITHER | UPPER_MATCHES_EITHER | 0x10 | 0x20 | 0x40 | 0x2000 | 0x4000;
// A mask operation that only ands the number with the mask.
constexpr unsigned char MASK_AND = 0;

// How a number compared as it is lies in the data, by type.
enum class ByteOrder { HOST, BIG, LITTLE, MIDDLE };
struct NumberLayout {
  std::size_t size;
  ByteOrder order;
};
const std::map<unsigned char, NumberLayout> NUMBER_LAYOUTS = {
    {1, {1, ByteOrder::HOST}},    {2, {2, ByteOrder::HOST}},    {4, {4, ByteOrder::HOST}},
    {24, {8, ByteOrder::HOST}},   {7, {2, ByteOrder::BIG}},     {8, {4, ByteOrder::BIG}},
    {26, {8, ByteOrder::BIG}},    {10, {2, ByteOrder::LITTLE}}, {11, {4, ByteOrder::LITTLE}},
    {25, {8, ByteOrder::LITTLE}}, {23, {4, ByteOrder::MIDDLE}},
};

bool hostIsLittleEndian() {
  const std::uint16_t one = 1;
  unsigned char first;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// The bytes of `value` as a number of `layout` lies in the data, first first.
std::string bytesOf(std::uint64_t value, const NumberLayout& layout) {
  ByteOrder order = layout.order;
  if (order == ByteOrder::HOST) order = hostIsLittleEndian() ? ByteOrder::LITTLE : ByteOrder::BIG;
  std::string bytes(layout.size, '\0');
  for (std::size_t k = 0; k < layout.size; ++k) {
    std::size_t shift = 8 * k;  // the byte of weight 256^k
    if (order == ByteOrder::BIG) shift = 8 * (layout.size - 1 - k);
    // A middle-endian long: its two halves big-endian first, each little-endian.
    if (order == ByteOrder::MIDDLE) shift = 8 * (k ^ 2);
    bytes[k] = static_cast<char>(value >> shift);
  }
  return bytes;
}

std::uint32_t word(const char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;
}

// Entries [first, end) of the database.
struct Range {
  std::size_t first = 0;
  std::size_t end = 0;
};

class Entries {
 public:
  explicit Entries(const std::vector<char>& bytes) : bytes_(bytes) {}

  const char* at(std::size_t entry) const { return bytes_.data() + ENTRY_SIZE * (entry + 1); }
  std::uint16_t level(std::size_t entry) const {
    std::uint16_t value;
    std::memcpy(&value, at(entry) + LEVEL, sizeof(value));
    return value;
  }
  unsigned char flags(std::size_t entry) const { return static_cast<unsigned char>(at(entry)[FLAGS]); }
  unsigned char type(std::size_t entry) const { return static_cast<unsigned char>(at(entry)[TYPE]); }
  std::string text(std::size_t entry, std::size_t offset, std::size_t size) const {
    const char* field = at(entry) + offset;
    return std::string(field, strnlen(field, size));
  }
  std::uint32_t field(std::size_t entry, std::size_t offset) const { return word(at(entry) + offset); }
  std::string mime(std::size_t entry) const { return text(entry, MIME, MIME_SIZE); }
  std::string value(std::size_t entry) const { return text(entry, VALUE, VALUE_SIZE); }

  // The tests of entries [first, end): each top-level entry with the deeper
  // ones after it.
  std::vector<Range> tests(std::size_t first, std::size_t end) const {
    std::vector<Range> found;
    for (std::size_t entry = first; entry < end; ++entry) {
      if (level(entry) == 0 || found.empty()) found.push_back({entry, entry});
      found.back().end = entry + 1;
    }
    return found;
  }

 private:
  const std::vector<char>& bytes_;
};

// Calls `visit` with every line of a test and of the named tests it uses,
// followed through `named` (each named test once).
void forEachLine(const Entries& entries, const Range& test, const std::map<std::string, Range>& named,
                 const std::function<void(std::size_t entry)>& visit) {
  std::set<std::string> visited;
  std::vector<Range> pending = {test};
  while (!pending.empty()) {
    const Range range = pending.back();
    pending.pop_back();
    for (std::size_t entry = range.first; entry < range.end; ++entry) {
      visit(entry);
      if (entries.type(entry) != TYPE_USE) continue;
      std::string name = entries.value(entry);
      if (!name.empty() && name[0] == '^') name.erase(0, 1);  // the same test in the other byte order
      const auto found = named.find(name);
      if (found != named.end() && visited.insert(name).second) pending.push_back(found->second);
    }
  }
}

// The MIME types a test can give: its own lines' and those of the named tests
// it uses.
std::set<std::string> typesOf(const Entries& entries, const Range& test, const std::map<std::string, Range>& named) {
  std::set<std::string> types;
  forEachLine(entries, test, named, [&](std::size_t entry) {
    const std::string mime = entries.mime(entry);
    if (!mime.empty()) types.insert(mime);
  });
  return types;
}

// Whether a match of the text test can end libmagic's walk without a type, so
// that the text is plain text whatever later tests would have said: in MIME
// mode a matching line that describes the data ends the walk, and its test
// gives a type only when a line that names one matches too. A first line that
// names a type gives it at once.
bool mayEndWithoutType(const Entries& entries, const Range& test, const std::map<std::string, Range>& named) {
  if (!entries.mime(test.first).empty()) return false;
  bool describedWithoutType = false;
  forEachLine(entries, test, named, [&](std::size_t entry) {
    if (entries.mime(entry).empty() && !entries.text(entry, DESCRIPTION, DESCRIPTION_SIZE).empty()) {
      describedWithoutType = true;
    }
  });
  return describedWithoutType;
}

bool isTextSearch(const Entries& entries, std::size_t entry) {
  const unsigned char flags = entries.flags(entry);
  const unsigned char type = entries.type(entry);
  return (flags & TEXT_TEST) != 0 && (flags & BINARY_TEST) == 0 && (type == TYPE_SEARCH || type == TYPE_REGEX);
}

// The pattern of a string or search line that compares for equality at a
// fixed place (from the start of the data) with flags that change nothing but
// letter case and blanks; false for any other line.
bool fixedPattern(const Entries& entries, std::size_t entry, std::string& pattern, std::uint32_t& flags) {
  flags = entries.field(entry, STRING_FLAGS);
  const std::size_t length = static_cast<unsigned char>(entries.at(entry)[VALUE_LENGTH]);
  const std::int32_t offset = static_cast<std::int32_t>(entries.field(entry, OFFSET));
  if (entries.at(entry)[RELATION] != '=' || (entries.flags(entry) & PLACED_ELSEWHERE) != 0 || offset < 0 ||
      (flags & ~SCREENABLE_FLAGS) != 0 || length == 0 || length > VALUE_SIZE) {
    return false;
  }
  pattern.assign(entries.at(entry) + VALUE, length);
  return true;
}

// The search line at `entry` as a screen can rule it out; false for any other
// line.
bool screenableSearch(const Entries& entries, std::size_t entry, ScreenableSearch& search) {
  std::uint32_t flags = 0;
  if (entries.type(entry) != TYPE_SEARCH || !fixedPattern(entries, entry, search.pattern, flags)) return false;
  search.offset = entries.field(entry, OFFSET);
  search.range = entries.field(entry, RANGE);
  // Without a range it looks through the whole data.
  if (search.range == 0) search.range = std::numeric_limits<std::uint32_t>::max() - search.offset;
  search.looseBlanks = (flags & (COMPACT_BLANKS | OPTIONAL_BLANKS)) != 0;
  return true;
}

// The string or number line at `entry` as a screen can rule it out; false for
// any other line.
bool screenableBytes(const Entries& entries, std::size_t entry, ScreenableBytes& bytes) {
  bytes.offset = entries.field(entry, OFFSET);
  if (entries.type(entry) == TYPE_STRING) {
    std::uint32_t flags = 0;
    if (!fixedPattern(entries, entry, bytes.pattern, flags)) return false;
    bytes.looseBlanks = (flags & (COMPACT_BLANKS | OPTIONAL_BLANKS)) != 0;
    bytes.lowerMatchesEither = (flags & LOWER_MATCHES_EITHER) != 0;
    bytes.upperMatchesEither = (flags & UPPER_MATCHES_EITHER) != 0;
    return true;
  }
  const auto layout = NUMBER_LAYOUTS.find(entries.type(entry));
  const std::int32_t offset = static_cast<std::int32_t>(bytes.offset);
  if (layout == NUMBER_LAYOUTS.end() || entries.at(entry)[RELATION] != '=' ||
      (entries.flags(entry) & PLACED_ELSEWHERE) != 0 || offset < 0 ||
      static_cast<unsigned char>(entries.at(entry)[MASK_OPERATION]) != MASK_AND) {
    return false;
  }
  std::uint64_t mask;
  std::uint64_t value;
  std::memcpy(&mask, entries.at(entry) + MASK, sizeof(mask));
  std::memcpy(&value, entries.at(entry) + VALUE, sizeof(value));
  // No mask: every bit compared.
  if (mask == 0) mask = ~std::uint64_t{0};
  bytes.pattern = bytesOf(value & mask, layout->second);
  bytes.mask = bytesOf(mask, layout->second);
  return true;
}

// Whether the top-level binary test at `entry` looks for equality with bytes of
// which one never occurs in UTF-8 text: such text cannot match it, wherever it
// looks and however it compares letters and blanks.
bool neverMatchesUtf8Text(const Entries& entries, std::size_t entry) {
  const unsigned char flags = entries.flags(entry);
  if ((flags & BINARY_TEST) == 0 || (flags & TEXT_TEST) != 0 || entries.at(entry)[RELATION] != '=') return false;
  const auto holdsNoTextByte = [](const std::string& bytes) {
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char byte) { return qvp::str::neverInUtf8Text(static_cast<unsigned char>(byte)); });
  };
  const unsigned char type = entries.type(entry);
  if (type == TYPE_STRING || type == TYPE_SEARCH) {
    const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(entries.at(entry)[VALUE_LENGTH]),
                                                     VALUE_SIZE);
    return holdsNoTextByte(std::string(entries.at(entry) + VALUE, length));
  }
  const auto layout = NUMBER_LAYOUTS.find(type);
  if (layout == NUMBER_LAYOUTS.end() || entries.at(entry)[MASK_OPERATION] != 0) return false;
  std::uint64_t mask;
  std::uint64_t value;
  std::memcpy(&mask, entries.at(entry) + MASK, sizeof(mask));
  std::memcpy(&value, entries.at(entry) + VALUE, sizeof(value));
  if (mask != 0) return false;
  return holdsNoTextByte(bytesOf(value, layout->second));
}

// A database of the header's format whose set `set` holds the entries of
// `ranges`, in order, its header counting them.
std::shared_ptr<const std::vector<char>> copyOf(const std::vector<char>& database, const Entries& entries,
                                                const std::vector<Range>& ranges, std::size_t set) {
  std::uint32_t counts[SETS] = {0, 0};
  for (const Range& range : ranges) counts[set] += static_cast<std::uint32_t>(range.end - range.first);
  auto bytes = std::make_shared<std::vector<char>>(ENTRY_SIZE * (1 + std::size_t{counts[set]}));
  char* out = bytes->data();
  std::memcpy(out, database.data(), ENTRY_SIZE);
  std::memcpy(out + HEADER_COUNTS, counts, sizeof(counts));
  out += ENTRY_SIZE;
  for (const Range& range : ranges) {
    const std::size_t length = ENTRY_SIZE * (range.end - range.first);
    std::memcpy(out, entries.at(range.first), length);
    out += length;
  }
  return bytes;
}

// Whether a type given to UTF-8 text matters to a reader or a rule: a type
// that `keeps` (the readers') does, and so does any type outside the text
// family, which a rule may name while texts are typed with the copies (a rule
// that names a text type has every text typed whole).
bool typeMatters(const std::string& type, const std::function<bool(const std::string& type)>& keeps) {
  return type != PLAIN_TEXT && (keeps(type) || type.compare(0, 5, "text/") != 0);
}

// The screen for UTF-8 text: every test that such text may meet (the binary
// pass's and the text pass's, each once) and that can give a type that
// matters, by its first line. The types of the others, and of those whose first
// line no screen can rule out, go to `unscreenedTypes`.
void screenTypedUtf8Tests(const Entries& entries, const std::map<std::string, Range>& named,
                          const std::vector<Range>& utf8Binary, const std::vector<Range>& utf8Text,
                          const std::function<bool(const std::string& type)>& keeps, ReducedMagicDatabase& reduced) {
  std::set<std::size_t> seen;
  std::set<std::string> unscreened;
  for (const std::vector<Range>* tests : {&utf8Binary, &utf8Text}) {
    for (const Range& test : *tests) {
      if (!seen.insert(test.first).second) continue;
      std::set<std::string> types = typesOf(entries, test, named);
      types.erase(PLAIN_TEXT);
      if (types.empty()) continue;
      ScreenableBytes bytes;
      ScreenableSearch search;
      if (std::none_of(types.begin(), types.end(), [&](const std::string& type) { return typeMatters(type, keeps); })) {
        unscreened.insert(types.begin(), types.end());
      } else if (screenableBytes(entries, test.first, bytes)) {
        reduced.typedUtf8TextScreen.add(std::move(bytes));
      } else if (screenableSearch(entries, test.first, search)) {
        reduced.typedUtf8TextScreen.add(std::move(search));
      } else {
        unscreened.insert(types.begin(), types.end());
      }
    }
  }
  reduced.unscreenedTypes.assign(unscreened.begin(), unscreened.end());
}

}  // namespace

bool withoutTextSearchesOfOtherTypes(const std::vector<char>& database,
                                     const std::function<bool(const std::string& type)>& keeps,
                                     ReducedMagicDatabase& reduced, std::string& error) {
  reduced = ReducedMagicDatabase();
  if (database.size() < ENTRY_SIZE || database.size() % ENTRY_SIZE != 0) {
    error = "its size is not a whole number of entries";
    return false;
  }
  if (word(database.data()) != MAGIC_NUMBER) {
    error = "it does not begin with the magic number of this machine's byte order";
    return false;
  }
  if (word(database.data() + 4) != FORMAT) {
    error = "its format is " + std::to_string(word(database.data() + 4)) + ", not " + std::to_string(FORMAT);
    return false;
  }
  std::uint64_t counts[SETS];
  for (std::size_t set = 0; set < SETS; ++set) counts[set] = word(database.data() + HEADER_COUNTS + 4 * set);
  const std::uint64_t entryCount = database.size() / ENTRY_SIZE - 1;
  if (counts[0] + counts[1] != entryCount) {
    error = "its header counts other entries than it holds";
    return false;
  }

  const Entries entries(database);
  const std::size_t testEnd = static_cast<std::size_t>(counts[0]);
  std::map<std::string, Range> named;
  for (const Range& test : entries.tests(testEnd, static_cast<std::size_t>(entryCount))) {
    if (entries.type(test.first) == TYPE_NAME) named.emplace(entries.value(test.first), test);
  }

  // The tests of read types; for UTF-8 text, apart as libmagic tries them: the
  // binary tests such text may match, then (when they give no type) the text
  // tests, with the binary tests that give libmagic's answer for data, and
  // those without the searches the screen can rule out.
  std::vector<Range> kept;
  std::vector<Range> utf8Binary;
  std::vector<Range> utf8Text;
  std::vector<Range> screenedUtf8Text;
  std::set<std::string> leftOutTypes;
  const std::vector<Range> tests = entries.tests(0, testEnd);
  for (const Range& test : tests) {
    const unsigned char flags = entries.flags(test.first);
    const bool textSearch = isTextSearch(entries, test.first);
    if (textSearch) {
      std::set<std::string> types = typesOf(entries, test, named);
      // Its match may leave the text plain where a later test would name a
      // type: it gives plain text as much as any type.
      if (mayEndWithoutType(entries, test, named)) types.insert(PLAIN_TEXT);
      if (!std::any_of(types.begin(), types.end(), keeps)) {
        leftOutTypes.insert(types.begin(), types.end());
        ++reduced.leftOutTests;
        continue;
      }
    }
    kept.push_back(test);
    if ((flags & BINARY_TEST) != 0) {
      if (neverMatchesUtf8Text(entries, test.first)) {
        ++reduced.testsNoTextMatches;
        continue;
      }
      utf8Binary.push_back(test);
    }
    const bool givesDataType = (flags & BINARY_TEST) != 0 && typesOf(entries, test, named).count(DATA_TYPE) != 0;
    if ((flags & TEXT_TEST) == 0 && !givesDataType) continue;
    utf8Text.push_back(test);
    ScreenableSearch search;
    if (textSearch && entries.field(test.first, RANGE) != 0 && screenableSearch(entries, test.first, search)) {
      reduced.screen.add(std::move(search));
    } else {
      screenedUtf8Text.push_back(test);
    }
  }
  screenTypedUtf8Tests(entries, named, utf8Binary, utf8Text, keeps, reduced);

  reduced.named = copyOf(database, entries, {{testEnd, static_cast<std::size_t>(entryCount)}}, NAMED_SET);
  reduced.tests = copyOf(database, entries, kept, TEST_SET);
  reduced.utf8BinaryTests = copyOf(database, entries, utf8Binary, TEST_SET);
  reduced.utf8TextTests = copyOf(database, entries, utf8Text, TEST_SET);
  reduced.screenedUtf8TextTests = copyOf(database, entries, screenedUtf8Text, TEST_SET);
  reduced.leftOutTypes.assign(leftOutTypes.begin(), leftOutTypes.end());
  reduced.allTests = tests.size();
  return true;
}

}  // namespace cf
