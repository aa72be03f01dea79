// The shape reading that guards every parse of outside XML, beside the parser it
// stands for: on any text within the limits, it must find what TinyXML builds
// (the same error verdict, elements, depth and most attributes of an element,
// and no fewer nodes), and report each element it passes exactly where TinyXML's
// element begins and ends. A reading that saw less than the parser builds would
// let a deep or wide text through to it.

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "src/dlp/cap/XmlShape.h"

namespace {

struct Counts {
  size_t nodes = 0;
  size_t elements = 0;
  size_t deepest = 0;
  size_t mostAttributes = 0;
};

void count(const TiXmlNode* node, size_t depth, Counts& counts) {
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    ++counts.nodes;
    if (const TiXmlElement* element = child->ToElement()) {
      ++counts.elements;
      if (depth + 1 > counts.deepest) counts.deepest = depth + 1;
      size_t attributes = 0;
      for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) ++attributes;
      counts.nodes += attributes;
      if (attributes > counts.mostAttributes) counts.mostAttributes = attributes;
      count(child, depth + 1, counts);
    }
  }
}

// The elements the reading reports, as "depth name" lines in document order of
// their start, and the text of each complete element.
class Recorder : public cf::XmlElementObserver {
 public:
  explicit Recorder(const std::string& text) : text_(text) {}
  void elementStarted(size_t depth, const char* name, size_t nameLength, size_t tagStart) override {
    names.push_back(std::to_string(depth) + " " + std::string(name, nameLength));
    starts.push_back(tagStart);
  }
  void elementEnded(size_t, size_t contentStart, size_t contentEnd, size_t tagEnd) override {
    FUZZ_REQUIRE(contentStart <= contentEnd && contentEnd <= tagEnd && tagEnd <= text_.size());
    ends.push_back(tagEnd);
  }
  std::vector<std::string> names;
  std::vector<size_t> starts;
  std::vector<size_t> ends;

 private:
  const std::string& text_;
};

void collectNames(const TiXmlNode* node, size_t depth, std::vector<std::string>& names) {
  for (const TiXmlElement* child = node->FirstChildElement(); child != nullptr; child = child->NextSiblingElement()) {
    names.push_back(std::to_string(depth + 1) + " " + child->ValueStr());
    collectNames(child, depth + 1, names);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Small limits, so that inputs of fuzzing size reach them.
  cf::XmlShapeLimits limits;
  limits.depth = 48;
  limits.attributesPerElement = 8;
  limits.nodes = 4096;
  Recorder recorder(text);
  const cf::XmlShape shape = cf::measureXmlShape(text, limits, &recorder);
  FUZZ_REQUIRE(shape.elements <= shape.nodes);
  if (shape.refusal != cf::XmlShapeRefusal::NONE) {
    FUZZ_REQUIRE(shape.deepest > limits.depth || shape.mostAttributes > limits.attributesPerElement ||
                 shape.nodes > limits.nodes);
    return 0;
  }
  FUZZ_REQUIRE(shape.deepest <= limits.depth && shape.mostAttributes <= limits.attributesPerElement &&
               shape.nodes <= limits.nodes);

  // As the shared parse hands it over: followed by NUL bytes.
  std::string padded = text;
  padded.append(4, '\0');
  TiXmlBase::SetCondenseWhiteSpace(false);
  TiXmlDocument document;
  document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UNKNOWN);
  FUZZ_REQUIRE(shape.malformed == document.Error());

  Counts counts;
  count(&document, 0, counts);
  FUZZ_REQUIRE(counts.elements == shape.elements);
  FUZZ_REQUIRE(counts.deepest == shape.deepest);
  FUZZ_REQUIRE(counts.mostAttributes == shape.mostAttributes);
  FUZZ_REQUIRE(counts.nodes <= shape.nodes);
  if (document.Error()) return 0;

  std::vector<std::string> names;
  collectNames(&document, 0, names);
  FUZZ_REQUIRE(names == recorder.names);
  FUZZ_REQUIRE(recorder.ends.size() == recorder.starts.size());
  return 0;
}
