#pragma once

#include <memory>

namespace cf {

class ScannerPolicy;
class WordList;

// Adds the compiled-in keyword tables of the keyword-anchored detectors.
class BaseCAPDetect {
 public:
  // Adds every entry of table `id` as a keyword of `policy` under category `id`
  // (for the SWIFT table, every six-byte unit). An id without a table is logged
  // and adds nothing.
  static void addStrings(WordList& words, unsigned long id, const std::shared_ptr<const ScannerPolicy>& policy);
};

}  // namespace cf
