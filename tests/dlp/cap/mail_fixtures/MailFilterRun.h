#pragma once
// Drives a mail filter with filter_test::runFilter and keeps, for every item it
// announces, whether the item was flagged as Base64 text.

#include <string>
#include <vector>

#include "src/dlp/cap/DataFilter.h"
#include "tests/dlp/cap/FilterTestSupport.h"

namespace mail_test {

struct MailItem {
  std::string name;
  std::string data;
  bool base64 = false;

  bool operator==(const MailItem& other) const {
    return name == other.name && data == other.data && base64 == other.base64;
  }
};

inline std::ostream& operator<<(std::ostream& out, const MailItem& item) {
  return out << "{" << item.name << ", " << (item.base64 ? "base64, " : "") << item.data.size() << " bytes: \""
             << item.data.substr(0, 200) << "\"}";
}

// Passes every call on to the filter under test and notes the Base64 flag of each
// announcement; the item name is copied so that runFilter sees it.
class FlagRecordingFilter : public cf::DataFilter {
 public:
  explicit FlagRecordingFilter(cf::DataFilter& inner) : cf::DataFilter(inner.settings()), inner_(inner) {}

  int update(const char*& cursor, const char* end, char* out, size_t outSize, cf::FilterChainState& state) override {
    return record(inner_.update(cursor, end, out, outSize, state), state);
  }
  int finalUpdate(char* out, size_t outSize, cf::FilterChainState& state) override {
    return record(inner_.finalUpdate(out, outSize, state), state);
  }

  std::vector<bool> base64;

 private:
  int record(int result, const cf::FilterChainState& state) {
    setItemName(inner_.itemName());
    if (state.newItem()) base64.push_back(state.base64Content());
    return result;
  }

  cf::DataFilter& inner_;
};

struct MailRun {
  filter_test::FilterRun run;
  std::vector<MailItem> items;
};

inline MailRun runMailFilter(cf::DataFilter& filter, const std::string& input, size_t chunk, size_t outSize = 65536,
                             bool finish = true) {
  FlagRecordingFilter recorder(filter);
  MailRun result;
  result.run = filter_test::runFilter(recorder, input, chunk, outSize, finish);
  for (size_t i = 0; i < result.run.items.size(); ++i) {
    const bool base64 = i < recorder.base64.size() && recorder.base64[i];
    result.items.push_back({result.run.items[i].name, result.run.items[i].data, base64});
  }
  return result;
}

}  // namespace mail_test
