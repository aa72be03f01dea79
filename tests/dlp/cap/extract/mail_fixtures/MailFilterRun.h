#pragma once
// Drives a mail filter with filter_test::runFilter; its items compare and print
// with their Base64 flag.

#include <string>
#include <vector>

#include "src/dlp/cap/extract/DataFilter.h"
#include "support/FilterTestSupport.h"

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

struct MailRun {
  filter_test::FilterRun run;
  std::vector<MailItem> items;
};

inline MailRun runMailFilter(cf::DataFilter& filter, const std::string& input, size_t chunk, size_t outSize = 65536,
                             bool finish = true) {
  MailRun result;
  result.run = filter_test::runFilter(filter, input, chunk, outSize, finish);
  for (const filter_test::FilterItem& item : result.run.items) {
    result.items.push_back({item.name, item.data, item.base64});
  }
  return result;
}

}  // namespace mail_test
