#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "src/dlp/cap/SoapMapReader.h"

class TiXmlDocument;

namespace cf {

// The "value" elements of a reply text whose content repeats, byte for byte, the
// content of an earlier "value": the policies of one document often carry the
// same list, each its own copy, and a parsed document costs far more than its
// text. The text is parsed with each such copy emptied, and the copy is read as
// the earlier value it repeats (soap_map::Repeats), which reads exactly as the
// copy would: the same bytes in the same document parse to the same elements.
struct RepeatedValuesCut {
  // The text to parse: the original with the content of each copy left out.
  std::string text;
  // A copy and the value it repeats, each named by its place among the
  // elements of `text` in document order (from 0).
  struct Copy {
    std::size_t copy;
    std::size_t original;
  };
  std::vector<Copy> copies;
  // The elements `text` holds.
  std::size_t elements = 0;
};

// `text` with the repeated values of at least `minimumBytes` of content cut,
// within its first top-level element (where the parser's encoding no longer
// changes); a value inside a cut copy is gone with it. Nothing when no value repeats, or when
// the text is not one the parser reads plainly (past the shape limits, or
// malformed): the caller then parses it whole, and the parser tells.
std::optional<RepeatedValuesCut> cutRepeatedValues(const std::string& text, std::size_t minimumBytes);

// The copies of a document parsed from `cut.text`, each with the value it
// repeats. False when the document does not hold the elements the cut counted
// (the caller then parses the original text whole).
bool findRepeats(const TiXmlDocument& document, const RepeatedValuesCut& cut, soap_map::Repeats& repeats);

}  // namespace cf
