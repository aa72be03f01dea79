#include "src/dlp/cap/detect/DictionarySetsHolder.h"

namespace cf {

unsigned int DictionarySetsHolder::assignDictionarySetIndex(const std::string& name, unsigned int index) {
  // The empty name (a keyword of a policy's own word list) is held once like any
  // other: were it appended for every policy that lists a keyword, a keyword that
  // many policies share would make a new, longer set per policy.
  return sets_.assign(name, index, true);
}

}  // namespace cf
