// The repeated values of a stored reply: any text, with the content of each
// value that repeats an earlier one's left out before it is parsed.
//
// A text that the parser reads whole is cut only into one that it reads whole
// too, into the elements the cut counted; and every element reads the same
// through the copies as in the text parsed whole: the same names, attributes,
// texts, comments and children, a copy's children being those of the value it
// repeats.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/RepeatedValues.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/dlp/cap/SoapMapReader.h"

namespace {

// A value is worth cutting from this size on here, so that short inputs have
// repeats.
constexpr std::size_t MINIMUM_BYTES = 4;

// `node` and what lies below it, as a reader sees it: an element's children are
// those of the value it repeats, when it is a copy.
void describe(const TiXmlNode* node, const cf::soap_map::Reader& reader, std::string& out) {
  out += std::to_string(node->Type()) + ":" + node->ValueStr();
  const TiXmlNode* children = node;
  if (const TiXmlElement* element = node->ToElement()) {
    for (const TiXmlAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
      out += " " + attribute->NameTStr() + "=" + attribute->ValueStr();
    }
    children = reader.resolved(element);
  }
  out += "{";
  for (const TiXmlNode* child = children->FirstChild(); child != nullptr; child = child->NextSibling()) {
    describe(child, reader, out);
  }
  out += "}";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qvp_fuzz::usePrivateRoot();
  TiXmlBase::SetCondenseWhiteSpace(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto cut = cf::cutRepeatedValues(text, MINIMUM_BYTES);
  if (!cut) return 0;
  FUZZ_REQUIRE(!cut->copies.empty());
  FUZZ_REQUIRE(cut->text.size() < text.size());

  TiXmlDocument whole;
  if (!cf::parseXmlText(whole, text)) return 0;
  TiXmlDocument parsed;
  FUZZ_REQUIRE(cf::parseXmlText(parsed, cut->text));
  cf::soap_map::Repeats repeats;
  FUZZ_REQUIRE(cf::findRepeats(parsed, *cut, repeats));
  FUZZ_REQUIRE(repeats.size() == cut->copies.size());

  std::string wholeView;
  describe(&whole, cf::soap_map::Reader(), wholeView);
  std::string cutView;
  describe(&parsed, cf::soap_map::Reader(&repeats), cutView);
  FUZZ_REQUIRE(wholeView == cutView);
  return 0;
}
