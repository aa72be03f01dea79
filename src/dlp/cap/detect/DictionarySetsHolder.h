#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "src/dlp/cap/SetInterner.h"

namespace cf {

// Interns ordered sets of dictionary names the way PolicySetsHolder interns policy
// sets, so keywords that name the same dictionaries in the same order share one
// set. No lock of its own: the owner locks around it.
class DictionarySetsHolder {
 public:
  // The index of the set made of set `index` (EMPTY_SET_INDEX for none) followed
  // by `name`; `index` itself when that set already holds the name (the empty
  // name, of a word list that no dictionary names, included). An index that
  // names no set counts as the empty set.
  unsigned int assignDictionarySetIndex(const std::string& name, unsigned int index);

  // The set named by `index`; null for EMPTY_SET_INDEX or an unknown index.
  const std::vector<std::string>* getSet(unsigned int index) const { return sets_.getSet(index); }
  std::size_t size() const { return sets_.size(); }
  void clear() { sets_.clear(); }

 private:
  SetInterner<std::string> sets_;
};

}  // namespace cf
