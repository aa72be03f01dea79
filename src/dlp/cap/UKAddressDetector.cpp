#include "src/dlp/cap/UKAddressDetector.h"

#include "src/dlp/cap/WordList.h"

namespace cf {

void UKAddressDetector::addStrings(WordList& words, unsigned long& category,
                                   const std::shared_ptr<const ScannerPolicy>& policy) {
  for (const PostTownRow* row = UK_PostCodes; row->area != nullptr; ++row, ++category) {
    for (const char* const* town = row->towns; *town != nullptr; ++town) {
      words.addWord(*town, category, policy, "");
    }
  }
}

}  // namespace cf
