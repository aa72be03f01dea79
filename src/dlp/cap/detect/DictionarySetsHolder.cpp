#include "src/dlp/cap/detect/DictionarySetsHolder.h"

namespace cf {

unsigned int DictionarySetsHolder::assignDictionarySetIndex(const std::string& name, unsigned int index) {
  return sets_.assign(name, index, !name.empty());
}

}  // namespace cf
