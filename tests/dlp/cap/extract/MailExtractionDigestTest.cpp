#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "src/dlp/cap/extract/Base64Filter.h"
#include "src/dlp/cap/extract/EmailMessageFilter.h"
#include "src/dlp/cap/extract/FilterChain.h"
#include "src/dlp/cap/extract/MultipartMessageFilter.h"
#include "src/util/Base64.h"
#include "support/FilterTestSupport.h"

// Mail made here from a fixed seed (multipart messages with quoted-printable,
// Base64 and plain parts, nested multiparts, malformed escapes, bad Base64,
// messages cut short; single-part messages; bare Base64 text), read by each mail
// filter at several chunk and output sizes and by the whole chain. What comes out
// (items, names, Base64 flags, bytes, failures, the chain's items and text) is
// reduced to one digest per message and compared with the digest the same
// messages gave when they were recorded: the mail path may get faster, but what
// it hands on may not change by one byte.

namespace {

const cf::FilterSettings SETTINGS(cf::FilterSettings::EXTRACT_METADATA);

class Digest {
 public:
  void add(const std::string& bytes) {
    addNumber(bytes.size());
    for (unsigned char c : bytes) mix(c);
  }
  void addNumber(uint64_t value) {
    for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(value >> (8 * i)));
  }
  uint64_t value() const { return hash_; }

 private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Draws from std::mt19937_64, whose sequence the language fixes, without the
// library's distributions, whose results may differ between libraries.
class Draw {
 public:
  explicit Draw(uint64_t seed) : engine_(seed) {}
  size_t below(size_t count) { return count == 0 ? 0 : static_cast<size_t>(engine_() % count); }
  bool chance(size_t percent) { return below(100) < percent; }
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  std::mt19937_64 engine_;
};

const char* const WORDS[] = {"invoice", "the",  "card", "4111 1111 1111 1111", "naïve", "total", "=", "--",
                             "déjà",    "été",  "ok",   "Σίσυφος",             "\t",    "end.", "a", "report"};

std::string prose(Draw& draw, size_t size, const std::string& lineEnd) {
  std::string text;
  while (text.size() < size) {
    text += draw.pick(WORDS);
    text += draw.chance(12) ? lineEnd : " ";
  }
  return text;
}

std::string quotedPrintable(Draw& draw, const std::string& text, const std::string& lineEnd) {
  static const char HEX_UPPER[] = "0123456789ABCDEF";
  static const char HEX_LOWER[] = "0123456789abcdef";
  std::string encoded;
  size_t line = 0;
  for (unsigned char c : text) {
    if (line > 70 || draw.chance(2)) {
      // Soft line breaks, with either line end, and now and then a broken one.
      static const char* const SOFT[] = {"=\r\n", "=\n", "=\r\n", "=\r", "= \r\n"};
      encoded += draw.chance(90) ? "=" + lineEnd : std::string(draw.pick(SOFT));
      line = 0;
    }
    if (draw.chance(3)) {
      static const char* const ODD[] = {"=ZZ", "=4", "=G1", "==", "=\t", "=3d", "=0A"};
      encoded += draw.pick(ODD);
    }
    if (c == '=' || c >= 0x80 || draw.chance(5)) {
      const char* hex = draw.chance(20) ? HEX_LOWER : HEX_UPPER;
      encoded += {'=', hex[c >> 4], hex[c & 15]};
      line += 3;
    } else {
      encoded += static_cast<char>(c);
      line = c == '\n' ? 0 : line + 1;
    }
  }
  if (draw.chance(15)) encoded += "=";
  return encoded;
}

std::string base64(Draw& draw, const std::string& bytes, const std::string& lineEnd) {
  const size_t lineLength = draw.chance(80) ? 76 : 4 * (1 + draw.below(30));
  std::string text;
  qvp::base64::encode(bytes.data(), bytes.size(), text, false);
  std::string encoded;
  for (size_t at = 0; at < text.size(); at += lineLength) {
    encoded.append(text, at, lineLength);
    if (at + lineLength <= text.size()) encoded += lineEnd;
  }
  if (!encoded.empty() && draw.chance(8)) {
    // A stray byte, a lost character or a pad in the middle.
    static const char* const STRAY[] = {"*", " ", "=", "\r", "\x80", "-"};
    // Draws in the order the recorded digests were made with, whatever order a
    // compiler evaluates arguments in.
    const char* stray = draw.pick(STRAY);
    encoded.insert(draw.below(encoded.size()), stray);
  }
  if (!encoded.empty() && draw.chance(5)) encoded.erase(draw.below(encoded.size()), 1);
  return encoded;
}

std::string binary(Draw& draw, size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(draw.below(256));
  return bytes;
}

std::string partBody(Draw& draw, const std::string& encoding, size_t size, const std::string& lineEnd,
                     const std::string& boundary) {
  const std::string content = draw.chance(70) ? prose(draw, size, lineEnd) : binary(draw, size);
  std::string lower = encoding;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "base64") return base64(draw, content, lineEnd);
  if (lower.find("quoted") != std::string::npos) return quotedPrintable(draw, content, lineEnd);
  // Lines that nearly hold the delimiter.
  std::string text = prose(draw, size, lineEnd);
  if (draw.chance(30)) text.insert(draw.below(text.size()), lineEnd + "--" + boundary.substr(0, boundary.size() - 1));
  if (draw.chance(20)) text.insert(draw.below(text.size()), "\r");
  return text;
}

std::string multipartMessage(Draw& draw, int depth, const std::string& lineEnd, bool topLevel);

std::string partOf(Draw& draw, int depth, const std::string& lineEnd, const std::string& boundary, size_t size) {
  static const char* const ENCODINGS[] = {"base64", "BASE64", "quoted-printable", " Quoted-Printable ", "7bit", ""};
  static const char* const NAMES[] = {"a.txt", "\"report final.pdf\"", "data.bin", "", "x"};
  std::string headers;
  if (depth < 2 && draw.chance(12)) {
    return "Content-Type: multipart/alternative; boundary=\"in" + std::to_string(depth) + "x\"" + lineEnd + lineEnd +
           multipartMessage(draw, depth + 1, lineEnd, false);
  }
  const std::string encoding = draw.pick(ENCODINGS);
  if (draw.chance(70)) headers += "Content-Type: text/plain; charset=utf-8" + lineEnd;
  if (draw.chance(60)) {
    const std::string name = draw.pick(NAMES);
    const char* nameKey = draw.chance(70) ? "; filename=" : "; name=";
    const char* disposition = draw.chance(50) ? "attachment" : "inline";
    headers += std::string("Content-Disposition: ") + disposition + nameKey + name + lineEnd;
  }
  if (!encoding.empty()) headers += "Content-Transfer-Encoding: " + encoding + lineEnd;
  return headers + lineEnd + partBody(draw, encoding, size, lineEnd, boundary);
}

// The body of a multipart message (its parts between delimiters); with the
// message's own header block when `topLevel`.
std::string multipartMessage(Draw& draw, int depth, const std::string& lineEnd, bool topLevel) {
  const std::string boundary = topLevel ? (draw.chance(50) ? "b1" : "----=_Part_77_" + std::to_string(draw.below(1000)))
                                        : "in" + std::to_string(depth - 1) + "x";
  std::string message;
  if (topLevel) {
    message = "From: a@example.com" + lineEnd + "To: b@example.com" + lineEnd + "Subject: digest" + lineEnd +
              "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"" + lineEnd + lineEnd;
  }
  if (draw.chance(50)) message += "preamble text" + lineEnd;
  const size_t parts = 1 + draw.below(5);
  for (size_t i = 0; i < parts; ++i) {
    const size_t size = draw.chance(10) ? 20000 + draw.below(180000) : draw.below(3000);
    message += "--" + boundary + lineEnd + partOf(draw, depth, lineEnd, boundary, size) + lineEnd;
  }
  const size_t ending = draw.below(10);
  if (ending < 6) {
    message += "--" + boundary + "--" + lineEnd;
    if (ending == 1) message += "epilogue" + lineEnd;
  } else if (ending == 6) {
    message += "--" + boundary + "--";
  } else if (ending == 7) {
    message.resize(message.size() - draw.below(std::min<size_t>(message.size() / 2, 400)));
  }
  return message;
}

std::string singleMessage(Draw& draw) {
  static const char* const ENCODINGS[] = {"base64", "quoted-printable", "QUOTED-PRINTABLE", "8bit", ""};
  const std::string lineEnd = draw.chance(70) ? "\r\n" : "\n";
  const std::string encoding = draw.pick(ENCODINGS);
  std::string message = "From: a@example.com" + lineEnd + "To: b@example.com" + lineEnd + "Subject: one" + lineEnd;
  if (!encoding.empty()) message += "Content-Transfer-Encoding: " + encoding + lineEnd;
  if (draw.chance(40)) message += "Content-Disposition: inline; filename=note.txt" + lineEnd;
  if (draw.chance(5)) message += "X-Long: " + std::string(33000, 'h') + lineEnd;
  message += lineEnd + partBody(draw, encoding, draw.chance(10) ? 150000 : draw.below(4000), lineEnd, "none");
  return message;
}

enum class Kind { MULTIPART, SINGLE, BASE64 };

struct Sample {
  Kind kind;
  std::string bytes;
};

std::vector<Sample> samples() {
  std::vector<Sample> made;
  Draw draw(0x6d61696cULL);
  for (int i = 0; i < 40; ++i) {
    made.push_back({Kind::MULTIPART, multipartMessage(draw, 0, draw.chance(70) ? "\r\n" : "\n", true)});
  }
  for (int i = 0; i < 16; ++i) made.push_back({Kind::SINGLE, singleMessage(draw)});
  for (int i = 0; i < 12; ++i) {
    const std::string content = draw.chance(50) ? prose(draw, draw.below(100000), "\n") : binary(draw, draw.below(5000));
    made.push_back({Kind::BASE64, base64(draw, content, draw.chance(70) ? "\r\n" : "\n")});
  }
  return made;
}

void addFilterRun(Digest& digest, const filter_test::FilterRun& run) {
  digest.add(run.output);
  digest.add(run.metadata);
  digest.addNumber(run.items.size());
  for (const filter_test::FilterItem& item : run.items) {
    digest.add(item.name);
    digest.addNumber(item.base64 ? 1 : 0);
    digest.add(item.data);
  }
  digest.addNumber(static_cast<uint64_t>(run.failures));
  digest.addNumber(run.stalled ? 1 : 0);
  for (const std::string& cause : run.skipped) digest.add(cause);
}

// The chain's calls, with the text of consecutive data calls for one item joined,
// so that how the text is cut into calls does not count.
void addChainRun(Digest& digest, const filter_test::RecordingProvider& provider, int result) {
  digest.addNumber(static_cast<uint64_t>(result + 1));
  std::string kind;
  std::string item;
  std::string data;
  auto flush = [&] {
    if (kind.empty()) return;
    digest.add(kind);
    digest.add(item);
    digest.add(data);
  };
  for (const filter_test::ProviderEvent& event : provider.events) {
    if (event.kind == "data" && kind == "data" && event.item == item) {
      data += event.data;
      continue;
    }
    flush();
    kind = event.kind;
    item = event.item;
    data = event.data;
  }
  flush();
  digest.add(provider.metadata);
  for (const std::string& reason : provider.cutShort) digest.add(reason);
}

uint64_t digestOf(const Sample& sample) {
  Digest digest;
  const size_t chunks[] = {1, 7, 4096, 65536, 256 * 1024};
  const size_t outSizes[] = {1, 5, 64, 65536};
  for (size_t chunk : chunks) {
    for (size_t outSize : outSizes) {
      // A byte at a time through a byte of output says nothing the larger runs do not.
      if (chunk == 1 && outSize < 64 && sample.bytes.size() > 20000) continue;
      if (sample.kind == Kind::MULTIPART) {
        cf::MultipartMessageFilter filter(SETTINGS);
        addFilterRun(digest, filter_test::runFilter(filter, sample.bytes, chunk, outSize));
      } else if (sample.kind == Kind::SINGLE) {
        cf::EmailMessageFilter filter(SETTINGS, "note.txt");
        addFilterRun(digest, filter_test::runFilter(filter, sample.bytes, chunk, outSize));
      } else {
        cf::Base64Filter filter(SETTINGS);
        addFilterRun(digest, filter_test::runFilter(filter, sample.bytes, chunk, outSize));
      }
    }
    if (chunk == 1 && sample.bytes.size() > 20000) continue;
    filter_test::RecordingProvider provider;
    cf::FilterChain chain;
    const int result = filter_test::feed(chain, provider, sample.bytes, "message/rfc822", chunk);
    addChainRun(digest, provider, result);
  }
  return digest.value();
}

// Recorded from these messages before the mail filters were last reworked.
const uint64_t RECORDED[] = {
    0x365dd13391635d70ULL,
    0xfc9102e91508a1baULL,
    0xf50dae3f0ff3a7b2ULL,
    0x53311c525028bcdbULL,
    0x00705f91aa41b7ccULL,
    0x37c49ee649926302ULL,
    0x0dbb18eddfb8acb3ULL,
    0xa3b1023d48c5bc89ULL,
    0x06dbdacb975d4013ULL,
    0xb0f9e5e3a6606883ULL,
    0x2ccbc4f1c201f36cULL,
    0x16154c609b9b72f9ULL,
    0x7aebef6ec4294fc3ULL,
    0xa993065fb6d43947ULL,
    0xb430b19b6d40394bULL,
    0xaece0908cb1e0645ULL,
    0x7bba2dd2edc1f9ebULL,
    0xf15d80d03013cdbeULL,
    0x35524cf83bf6ddc3ULL,
    0x78c5b966083ee66dULL,
    0xdb8dac2ffe7d7d9aULL,
    0xa39a1f114086afffULL,
    0xab0a27b775becf41ULL,
    0x165d19f536e2fd67ULL,
    0xc2087ee5d0324238ULL,
    0x46ed7ff86ee266e3ULL,
    0x0ad8972f5634c07dULL,
    0xe0b034b4fab0758eULL,
    0xd43088cb14fd42d3ULL,
    0x11d9d680e94b3c35ULL,
    0xf21c6871f6fbe289ULL,
    0x413be0f3e88c92deULL,
    0x3475f0dc35a58925ULL,
    0x62b041b4fafad30eULL,
    0x227f65999eb69759ULL,
    0x4ec739cd57c1d713ULL,
    0x1f85cc84606f03dfULL,
    0xe75ef16079561bd3ULL,
    0xca981739eead2860ULL,
    0xe92e91e0394dbf1cULL,
    0x743b339f87affca4ULL,
    0x52393c80438ffd25ULL,
    0xb45f5f8feb8a84a4ULL,
    0x9297a34914f13888ULL,
    0x2b131caf310d786bULL,
    0x3bfd6fa9587473c1ULL,
    0x0adb85031fc5e949ULL,
    0xe121a7841899c305ULL,
    0x089e94000a16dc51ULL,
    0x01b3435534510e97ULL,
    0x3ef5f1f553afc25bULL,
    0x57e4da14a7792526ULL,
    0x3e97e9b134043441ULL,
    0x87277153f5f07f70ULL,
    0x5a6444efd38b1b34ULL,
    0x4b8d921ab389bd9cULL,
    0x33e735339b4088d4ULL,
    0x85ac89dafe871241ULL,
    0x1967d063c84689e0ULL,
    0x055a7c0ab3d0a23aULL,
    0x6f2ba79607c7d7d5ULL,
    0x045cd390242445c1ULL,
    0xfee02b6ef9dac074ULL,
    0x30bb2150460e9794ULL,
    0x9ff5cd5cf5d1d2aeULL,
    0x67b3a79fa6e674c1ULL,
    0x1753a83215fc5a21ULL,
    0x0781ddd86ffc36a5ULL,
};

constexpr size_t RECORDED_COUNT = sizeof(RECORDED) / sizeof(RECORDED[0]);
// The messages are checked a few at a time, each group in a process of its own
// (see tests/CMakeLists.txt), so that no one test runs long under a sanitizer.
constexpr size_t MESSAGES_PER_GROUP = 2;

const std::vector<Sample>& madeSamples() {
  static const std::vector<Sample> made = samples();
  return made;
}

TEST(MailExtractionDigest, EveryMessageHasARecordedDigest) { EXPECT_EQ(madeSamples().size(), RECORDED_COUNT); }

class MailExtractionDigestGroup : public ::testing::TestWithParam<size_t> {};

TEST_P(MailExtractionDigestGroup, EveryMessageGivesTheRecordedOutput) {
  const std::vector<Sample>& made = madeSamples();
  std::string table;
  size_t differing = 0;
  const size_t first = GetParam() * MESSAGES_PER_GROUP;
  for (size_t i = first; i < std::min(first + MESSAGES_PER_GROUP, made.size()); ++i) {
    const uint64_t digest = digestOf(made[i]);
    char line[80];
    std::snprintf(line, sizeof(line), "    0x%016llxULL,  // message %zu\n", static_cast<unsigned long long>(digest),
                  i);
    table += line;
    if (i >= RECORDED_COUNT || RECORDED[i] != digest) {
      ++differing;
      ADD_FAILURE() << "message " << i << " (" << made[i].bytes.size() << " bytes) gives another output";
    }
  }
  EXPECT_EQ(differing, 0u) << "digests now:\n" << table;
}

INSTANTIATE_TEST_SUITE_P(Messages, MailExtractionDigestGroup,
                         ::testing::Range<size_t>(0, (RECORDED_COUNT + MESSAGES_PER_GROUP - 1) / MESSAGES_PER_GROUP));

}  // namespace
