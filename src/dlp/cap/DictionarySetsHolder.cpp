#include "src/dlp/cap/DictionarySetsHolder.h"

#include <algorithm>

namespace cf {

unsigned int DictionarySetsHolder::assignDictionarySetIndex(const std::string& name, unsigned int index) {
  std::vector<std::string> candidate;
  if (index < sets_.size()) {
    const std::vector<std::string>& base = sets_[index];
    if (!name.empty() && std::find(base.begin(), base.end(), name) != base.end()) {
      return index;
    }
    candidate = base;
  }
  candidate.push_back(name);

  for (std::size_t i = 0; i < sets_.size(); ++i) {
    if (sets_[i] == candidate) {
      return static_cast<unsigned int>(i);
    }
  }
  sets_.push_back(std::move(candidate));
  return static_cast<unsigned int>(sets_.size() - 1);
}

}  // namespace cf
