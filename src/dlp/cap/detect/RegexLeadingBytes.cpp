#include "src/dlp/cap/detect/RegexLeadingBytes.h"

#include <pcre.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>

namespace cf {

namespace {

constexpr std::size_t MOST_POSITIONS = 16;
// Beyond this many ways to read an item, they are merged into one.
constexpr std::size_t MOST_TRACKS = 16;
// Optional repeats beyond this many are read as "one more, then unknown".
constexpr unsigned long MOST_OPTIONAL_REPEATS = 3;

// One way an item (or a run of items) can read text from where it starts: one set
// per byte, and whether it then ends (complete) or may read more that is not
// known.
struct Track {
  std::vector<ByteSet> sets;
  bool complete = true;

  bool operator==(const Track& other) const { return complete == other.complete && sets == other.sets; }
};

// Every way an item can read text; a match of it reads along one of them.
using Prefix = std::vector<Track>;

// An item that reads no byte, as assertions do.
Prefix zeroWidth() { return Prefix{Track{}}; }

// An item of unknown width, whose first byte is not known either.
Prefix unknownWidth() { return Prefix{Track{{}, false}}; }

Prefix oneByte(const ByteSet& set) { return Prefix{Track{{set}, true}}; }

// The ways as one: at each place the bytes any of them reads there, as far as
// the shortest goes; complete only when all are complete and equally long.
Track merged(const Prefix& ways) {
  std::size_t shortest = ways.front().sets.size();
  bool sameWidth = true;
  for (const Track& way : ways) {
    shortest = std::min(shortest, way.sets.size());
    sameWidth = sameWidth && way.complete && way.sets.size() == ways.front().sets.size();
  }
  Track track;
  track.sets.resize(shortest);
  for (const Track& way : ways) {
    for (std::size_t i = 0; i < shortest; ++i) track.sets[i] |= way.sets[i];
  }
  track.complete = sameWidth;
  return track;
}

void addWay(Prefix& ways, Track way) {
  if (std::find(ways.begin(), ways.end(), way) == ways.end()) ways.push_back(std::move(way));
}

void bound(Prefix& ways) {
  if (ways.size() > MOST_TRACKS) ways = Prefix{merged(ways)};
}

// Either item.
Prefix either(Prefix first, const Prefix& second) {
  for (const Track& way : second) addWay(first, way);
  bound(first);
  return first;
}

// One item, then the other. When that would make too many ways, the ways of
// the second, then those of the first, are merged first.
Prefix followedBy(Prefix first, Prefix second) {
  if (first.size() * second.size() > MOST_TRACKS) second = Prefix{merged(second)};
  if (first.size() > MOST_TRACKS) first = Prefix{merged(first)};
  Prefix ways;
  for (const Track& head : first) {
    if (!head.complete) {
      addWay(ways, head);
      continue;
    }
    for (const Track& tail : second) {
      Track way = head;
      way.complete = tail.complete;
      for (const ByteSet& set : tail.sets) {
        if (way.sets.size() == MOST_POSITIONS) {
          way.complete = false;
          break;
        }
        way.sets.push_back(set);
      }
      addWay(ways, std::move(way));
    }
  }
  bound(ways);
  return ways;
}

constexpr unsigned long UNBOUNDED = ~0ul;

// `item` read at least `minimum` and at most `maximum` times.
Prefix repeat(const Prefix& item, unsigned long minimum, unsigned long maximum) {
  Prefix repeated = zeroWidth();
  // Past the longest known reading, more copies change nothing known.
  for (unsigned long i = 0; i < std::min(minimum, MOST_POSITIONS + 1); ++i) repeated = followedBy(repeated, item);
  if (maximum == minimum) return repeated;
  if (maximum != UNBOUNDED && maximum - minimum <= MOST_OPTIONAL_REPEATS) {
    Prefix longer = repeated;
    for (unsigned long i = minimum; i < maximum; ++i) {
      longer = followedBy(longer, item);
      repeated = either(repeated, longer);
    }
    return repeated;
  }
  return either(repeated, followedBy(followedBy(repeated, item), unknownWidth()));
}

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Answers of probedBytes kept for the items policies repeat (\d, [A-Z], letters
// without case), across expressions and loads; bounded, as policies come and go.
constexpr std::size_t MOST_KEPT_PROBES = 4096;

// The bytes a single-byte `pattern` matches alone, compiled with `options`: false
// when it does not compile. Each byte is tried as a text of its own.
bool probedBytes(const std::string& pattern, int options, ByteSet& set) {
  using Key = std::pair<std::string, int>;
  static std::mutex keptLock;
  static std::map<Key, ByteSet> kept;
  const Key key(pattern, options);
  {
    const std::lock_guard<std::mutex> guard(keptLock);
    const auto known = kept.find(key);
    if (known != kept.end()) {
      set = known->second;
      return true;
    }
  }
  const char* error = nullptr;
  int errorOffset = 0;
  pcre* compiled = pcre_compile(pattern.c_str(), options | PCRE_ANCHORED, &error, &errorOffset, nullptr);
  if (compiled == nullptr) return false;
  set.reset();
  for (int value = 0; value < 256; ++value) {
    const char byte = static_cast<char>(value);
    int offsets[3];
    if (pcre_exec(compiled, nullptr, &byte, 1, 0, 0, offsets, 3) >= 0 && offsets[1] == 1) set.set(value);
  }
  pcre_free(compiled);
  const std::lock_guard<std::mutex> guard(keptLock);
  if (kept.size() >= MOST_KEPT_PROBES) kept.clear();
  kept.emplace(key, set);
  return true;
}

// Reads an expression left to right, as the library's own syntax has it, far
// enough to say what its matches read first. Anything it does not follow fails
// the whole reading.
class Reader {
 public:
  Reader(const std::string& expression, int options) : text_(expression), options_(options) {}

  std::vector<ByteSet> read() {
    bool caseless = false;
    const Prefix ways = alternation(caseless);
    if (failed_ || at_ != text_.size()) return {};
    return merged(ways).sets;
  }

 private:
  // Alternatives up to the closing parenthesis of their group or the end. A
  // case-blind setting made in one alternative holds in those after it. Once set,
  // case blindness is kept to the end of its group even where the expression turns
  // it off: more bytes in a set is always safe.
  Prefix alternation(bool& caseless) {
    Prefix ways = sequence(caseless);
    while (!failed_ && at_ < text_.size() && text_[at_] == '|') {
      ++at_;
      ways = either(ways, sequence(caseless));
    }
    return ways;
  }

  Prefix sequence(bool& caseless) {
    Prefix prefix = zeroWidth();
    while (!failed_ && at_ < text_.size() && text_[at_] != '|' && text_[at_] != ')') {
      Prefix item = atom(caseless);
      if (failed_) break;
      quantify(item);
      prefix = followedBy(prefix, item);
    }
    return prefix;
  }

  // A quantifier after an item, if there is one, applied to it.
  void quantify(Prefix& item) {
    if (at_ >= text_.size()) return;
    unsigned long minimum = 0;
    unsigned long maximum = UNBOUNDED;
    switch (text_[at_]) {
      case '*':
        ++at_;
        break;
      case '+':
        minimum = 1;
        ++at_;
        break;
      case '?':
        maximum = 1;
        ++at_;
        break;
      case '{':
        if (!boundedRepeat(minimum, maximum)) return;
        break;
      default:
        return;
    }
    // Lazy and possessive forms read the same bytes when they match.
    if (at_ < text_.size() && (text_[at_] == '?' || text_[at_] == '+')) ++at_;
    item = repeat(item, minimum, maximum);
  }

  // {n}, {n,} or {n,m}; anything else is a literal brace and reads as one.
  bool boundedRepeat(unsigned long& minimum, unsigned long& maximum) {
    std::size_t at = at_ + 1;
    const auto number = [&](unsigned long& value) {
      const std::size_t first = at;
      value = 0;
      while (at < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at]))) {
        value = std::min(value * 10 + static_cast<unsigned long>(text_[at] - '0'), 1ul << 20);
        ++at;
      }
      return at > first;
    };
    if (!number(minimum)) return false;
    maximum = minimum;
    if (at < text_.size() && text_[at] == ',') {
      ++at;
      if (!number(maximum)) maximum = UNBOUNDED;
    }
    if (at >= text_.size() || text_[at] != '}') return false;
    at_ = at + 1;
    return true;
  }

  Prefix atom(bool& caseless) {
    const char c = text_[at_];
    switch (c) {
      case '\\':
        return escape(caseless);
      case '[':
        return characterClass(caseless);
      case '(':
        return group(caseless);
      case '.':
        ++at_;
        return oneByte(ByteSet().set());
      case '^':
      case '$':
        ++at_;
        return zeroWidth();
      case '*':
      case '+':
      case '?':
        failed_ = true;
        return unknownWidth();
      default:
        ++at_;
        return oneByte(literal(static_cast<unsigned char>(c), caseless));
    }
  }

  ByteSet literal(unsigned char byte, bool caseless) {
    if (!caseless) {
      ByteSet set;
      set.set(byte);
      return set;
    }
    const std::string item = std::isalnum(byte) ? std::string(1, static_cast<char>(byte))
                                                : std::string{'\\', static_cast<char>(byte)};
    return probe(item, caseless);
  }

  Prefix escape(bool caseless) {
    const std::size_t start = at_;
    if (at_ + 1 >= text_.size()) return fail();
    const char code = text_[at_ + 1];
    at_ += 2;
    switch (code) {
      case 'b':
      case 'B':
      case 'A':
      case 'z':
      case 'Z':
      case 'K':
        return zeroWidth();
      case 'd':
      case 'D':
      case 'w':
      case 'W':
      case 's':
      case 'S':
      case 'h':
      case 'H':
      case 'v':
      case 'V':
      case 'N':
      case 'a':
      case 'e':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        return oneByte(probe(text_.substr(start, 2), caseless));
      case 'C':
        return oneByte(ByteSet().set());
      case 'R':
      case 'X':
        return unknownWidth();
      case 'p':
      case 'P':
        // A property: one character, which outside UTF-8 is one byte.
        if (at_ < text_.size() && text_[at_] == '{') {
          if (!skipPast('}')) return fail();
        } else if (at_ < text_.size()) {
          ++at_;
        }
        return oneByte(ByteSet().set());
      case 'c':
        if (at_ >= text_.size()) return fail();
        ++at_;
        return oneByte(probe(text_.substr(start, at_ - start), caseless));
      case 'x':
        if (at_ < text_.size() && text_[at_] == '{') {
          if (!skipPast('}')) return fail();
        } else {
          for (int i = 0; i < 2 && at_ < text_.size() && std::isxdigit(static_cast<unsigned char>(text_[at_])); ++i) {
            ++at_;
          }
        }
        return oneByte(probe(text_.substr(start, at_ - start), caseless));
      case 'o':
        if (at_ >= text_.size() || text_[at_] != '{' || !skipPast('}')) return fail();
        return oneByte(probe(text_.substr(start, at_ - start), caseless));
      case '0':
        for (int i = 0; i < 2 && at_ < text_.size() && isOctal(text_[at_]); ++i) ++at_;
        return oneByte(probe(text_.substr(start, at_ - start), caseless));
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        // A back reference, or a character in octal: either way what follows is
        // not known.
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
        return unknownWidth();
      case 'g':
      case 'k':
        return backReference();
      default:
        // Any other letter or digit is \G, \Q and the like, or an error;
        // anything else stands for itself.
        if (std::isalnum(static_cast<unsigned char>(code)) || static_cast<unsigned char>(code) >= 0x80) return fail();
        return oneByte(literal(static_cast<unsigned char>(code), caseless));
    }
  }

  // \g or \k and the group they name or number, which reads what that group
  // read: nothing known.
  Prefix backReference() {
    if (at_ >= text_.size()) return fail();
    const char opening = text_[at_];
    const char closing = opening == '{' ? '}' : opening == '<' ? '>' : opening == '\'' ? '\'' : 0;
    if (closing != 0) {
      ++at_;
      if (!skipPast(closing)) return fail();
      return unknownWidth();
    }
    if (text_[at_ - 1] != 'g') return fail();
    if (text_[at_] == '-' || text_[at_] == '+') ++at_;
    while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
    return unknownWidth();
  }

  // Moves past the next `closing`; false when there is none.
  bool skipPast(char closing) {
    const std::size_t found = text_.find(closing, at_);
    if (found == std::string::npos) return false;
    at_ = found + 1;
    return true;
  }

  Prefix characterClass(bool caseless) {
    const std::size_t start = at_;
    std::size_t at = at_ + 1;
    if (at < text_.size() && text_[at] == '^') ++at;
    // A closing bracket first in the class stands for itself.
    if (at < text_.size() && text_[at] == ']') ++at;
    for (;;) {
      if (at >= text_.size()) return fail();
      const char c = text_[at];
      if (c == ']') break;
      if (c == '\\') {
        if (at + 1 >= text_.size() || text_[at + 1] == 'Q' || text_[at + 1] == 'E') return fail();
        at += 2;
        continue;
      }
      if (c == '[' && at + 1 < text_.size() &&
          (text_[at + 1] == ':' || text_[at + 1] == '.' || text_[at + 1] == '=')) {
        const std::size_t end = text_.find(std::string{text_[at + 1], ']'}, at + 2);
        if (end == std::string::npos) return fail();
        at = end + 2;
        continue;
      }
      ++at;
    }
    at_ = at + 1;
    return oneByte(probe(text_.substr(start, at_ - start), caseless));
  }

  Prefix group(bool& caseless) {
    if (at_ + 1 < text_.size() && text_[at_ + 1] == '*') return fail();
    if (at_ + 1 >= text_.size() || text_[at_ + 1] != '?') {
      ++at_;
      return body(caseless);
    }
    if (at_ + 2 >= text_.size()) return fail();
    const char kind = text_[at_ + 2];
    switch (kind) {
      case '#':
        if (!skipPast(')')) return fail();
        return zeroWidth();
      case ':':
      case '>':
      case '|':
        at_ += 3;
        return body(caseless);
      case '=':
      case '!':
        at_ += 3;
        return assertion(caseless);
      case '<':
        if (at_ + 3 < text_.size() && (text_[at_ + 3] == '=' || text_[at_ + 3] == '!')) {
          at_ += 4;
          return assertion(caseless);
        }
        at_ += 3;
        return namedGroup('>', caseless);
      case '\'':
        at_ += 3;
        return namedGroup('\'', caseless);
      case 'P':
        if (at_ + 3 < text_.size() && text_[at_ + 3] == '<') {
          at_ += 4;
          return namedGroup('>', caseless);
        }
        if (at_ + 3 < text_.size() && text_[at_ + 3] == '=') {
          // A back reference by name.
          if (!skipPast(')')) return fail();
          return unknownWidth();
        }
        return fail();
      default:
        return options(caseless);
    }
  }

  Prefix namedGroup(char closing, bool caseless) {
    if (!skipPast(closing)) return fail();
    return body(caseless);
  }

  // The inside of a group up to its closing parenthesis; settings made inside end
  // with it.
  Prefix body(bool caseless) {
    bool inner = caseless;
    Prefix prefix = alternation(inner);
    if (failed_ || at_ >= text_.size() || text_[at_] != ')') return fail();
    ++at_;
    return prefix;
  }

  // Looks around without reading: its inside is read only to find its end.
  Prefix assertion(bool caseless) {
    body(caseless);
    return zeroWidth();
  }

  // (?imsJUX-imsJUX) for the rest of the group, or (?...:...) for its own.
  Prefix options(bool& caseless) {
    std::size_t at = at_ + 2;
    bool turningOff = false;
    bool setsCaseless = false;
    for (; at < text_.size(); ++at) {
      const char c = text_[at];
      if (c == ')' || c == ':') break;
      if (c == '-') {
        turningOff = true;
      } else if (c == 'i') {
        setsCaseless = setsCaseless || !turningOff;
      } else if (c == 'x') {
        // Extended syntax reads white space and comments differently.
        if (!turningOff) return fail();
      } else if (c != 'm' && c != 's' && c != 'J' && c != 'U' && c != 'X') {
        return fail();
      }
    }
    if (at >= text_.size()) return fail();
    at_ = at + 1;
    if (text_[at] == ')') {
      caseless = caseless || setsCaseless;
      return zeroWidth();
    }
    return body(caseless || setsCaseless);
  }

  Prefix fail() {
    failed_ = true;
    return unknownWidth();
  }

  // The bytes the single-byte item `item` matches, as the library says.
  ByteSet probe(const std::string& item, bool caseless) {
    ByteSet set;
    if (!probedBytes((caseless ? "(?i)" : "") + item, options_, set)) failed_ = true;
    return set;
  }

  const std::string& text_;
  const int options_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

}  // namespace

std::vector<ByteSet> regexLeadingBytes(const std::string& expression, int options) {
  constexpr int NEWLINE_CONVENTIONS = PCRE_NEWLINE_CR | PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY | PCRE_NEWLINE_ANYCRLF;
  if ((options & ~(PCRE_MULTILINE | PCRE_DOTALL | NEWLINE_CONVENTIONS)) != 0) return {};
  return Reader(expression, options).read();
}

}  // namespace cf
