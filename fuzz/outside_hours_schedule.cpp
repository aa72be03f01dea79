// The weekly outside-hours schedule text as the server sends it
// ("weekday,HH:MM-HH:MM" entries separated by '|').
//
// Every entry read lies inside the text, in order, as one '|'-separated piece
// "weekday,start-end" of it; its window ends after it starts; and the piece read
// on its own gives the same entry again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/QvpDlpAppServices.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Entry = qvp::QvpDlpAppServices::TimePolEntry;

bool sameEntry(const Entry& one, const Entry& other) {
  return one.weekdayText == other.weekdayText && one.startText == other.startText &&
         one.endText == other.endText && one.weekday == other.weekday && one.start == other.start &&
         one.end == other.end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* const begin = reinterpret_cast<const char*>(data);
  const char* const finish = begin + size;
  const std::string_view text(begin, size);
  const char* readUpTo = begin;
  std::size_t entries = 0;

  qvp::QvpDlpAppServices::parseTimePolSchedule(text, [&](const Entry& entry) {
    ++entries;
    const char* const first = entry.weekdayText.data();
    const char* const last = entry.endText.data() + entry.endText.size();
    FUZZ_REQUIRE(first >= readUpTo && last <= finish);
    FUZZ_REQUIRE(first == begin || first[-1] == '|');
    FUZZ_REQUIRE(last == finish || *last == '|');
    FUZZ_REQUIRE(entry.startText.data() == first + entry.weekdayText.size() + 1 &&
                 first[entry.weekdayText.size()] == ',');
    FUZZ_REQUIRE(entry.endText.data() == entry.startText.data() + entry.startText.size() + 1 &&
                 entry.endText.data()[-1] == '-');
    FUZZ_REQUIRE(entry.weekdayText.find_first_of(",|") == std::string_view::npos);
    FUZZ_REQUIRE(entry.startText.find_first_of("-|") == std::string_view::npos);
    FUZZ_REQUIRE(entry.endText.find('|') == std::string_view::npos);
    FUZZ_REQUIRE(entry.start < entry.end);
    readUpTo = last;

    std::size_t again = 0;
    qvp::QvpDlpAppServices::parseTimePolSchedule(std::string_view(first, static_cast<std::size_t>(last - first)),
                                                 [&](const Entry& reread) {
                                                   ++again;
                                                   FUZZ_REQUIRE(sameEntry(reread, entry));
                                                 });
    FUZZ_REQUIRE(again == 1);
  });

  std::size_t bars = 0;
  for (const char byte : text) bars += byte == '|' ? 1 : 0;
  FUZZ_REQUIRE(entries <= bars + 1);
  return 0;
}
