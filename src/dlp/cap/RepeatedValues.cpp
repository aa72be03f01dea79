#include "src/dlp/cap/RepeatedValues.h"

#include <tinyxml.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "src/dlp/cap/XmlShape.h"

namespace cf {

namespace {

constexpr char VALUE[] = "value";

// A "value" element of the text: where it stands and what it holds.
struct ValueSpan {
  std::size_t ordinal = 0;  // among all elements, in document order
  std::size_t contentStart = 0;
  std::size_t contentEnd = 0;
  std::size_t descendants = 0;  // elements inside it
};

// Gathers the "value" elements of at least a minimum content, in the order
// their start tags come, and counts every element.
class ValueGatherer : public XmlElementObserver {
 public:
  explicit ValueGatherer(std::size_t minimumBytes) : minimumBytes_(minimumBytes) {}

  void elementStarted(std::size_t depth, const char* name, std::size_t nameLength, std::size_t) override {
    if (open_.size() < depth) open_.resize(depth);
    if (depth == 1) ++topLevelElements_;
    Open& open = open_[depth - 1];
    open.ordinal = elements_++;
    // Only inside the first top-level element: a declaration between top-level
    // elements may change the encoding the parser reads the next ones in, and
    // the same bytes would then read otherwise.
    open.isValue = topLevelElements_ == 1 && nameLength == sizeof(VALUE) - 1 &&
                   std::memcmp(name, VALUE, nameLength) == 0;
    open.spanIndex = NO_SPAN;
    // Its place among the spans is taken now, so that they stay in the order of
    // their start tags; one that proves too short is dropped at its end.
    if (open.isValue) {
      open.spanIndex = spans_.size();
      spans_.push_back(ValueSpan{open.ordinal, 0, 0, 0});
    }
  }

  void elementEnded(std::size_t depth, std::size_t contentStart, std::size_t contentEnd, std::size_t) override {
    if (depth > open_.size()) return;
    const Open& open = open_[depth - 1];
    if (open.spanIndex == NO_SPAN) return;
    ValueSpan& span = spans_[open.spanIndex];
    span.contentStart = contentStart;
    span.contentEnd = contentEnd;
    span.descendants = elements_ - open.ordinal - 1;
  }

  // The spans long enough to be worth sharing, in the order of their start tags.
  std::vector<ValueSpan> longSpans() const {
    std::vector<ValueSpan> out;
    for (const ValueSpan& span : spans_) {
      if (span.contentEnd - span.contentStart >= minimumBytes_) out.push_back(span);
    }
    return out;
  }
  std::size_t elements() const { return elements_; }

 private:
  static constexpr std::size_t NO_SPAN = static_cast<std::size_t>(-1);
  struct Open {
    std::size_t ordinal = 0;
    bool isValue = false;
    std::size_t spanIndex = NO_SPAN;
  };

  const std::size_t minimumBytes_;
  std::vector<Open> open_;
  std::vector<ValueSpan> spans_;
  std::size_t elements_ = 0;
  std::size_t topLevelElements_ = 0;
};

// Calls `visit` with every element of `node`'s subtree in document order.
template <typename Visit>
void forEachElement(const TiXmlNode* node, Visit& visit) {
  for (const TiXmlNode* child = node->FirstChild(); child != nullptr; child = child->NextSibling()) {
    if (const TiXmlElement* element = child->ToElement()) {
      visit(element);
      forEachElement(element, visit);
    }
  }
}

}  // namespace

std::optional<RepeatedValuesCut> cutRepeatedValues(const std::string& text, std::size_t minimumBytes) {
  ValueGatherer gatherer(minimumBytes);
  const XmlShape shape = measureXmlShape(text, XmlShapeLimits(), &gatherer);
  if (shape.refusal != XmlShapeRefusal::NONE || shape.malformed) return std::nullopt;
  const std::vector<ValueSpan> spans = gatherer.longSpans();

  // Each span, in the order of its start tag, is a copy when an earlier one
  // that was kept holds the same bytes; an earlier one is never an ancestor (it
  // would be longer) and a kept one is never inside a copy. What lies inside a
  // copy goes with it.
  std::unordered_multimap<std::size_t, std::size_t> kept;  // content hash, span index
  struct Cut {
    std::size_t span;
    std::size_t original;
  };
  std::vector<Cut> cuts;
  std::size_t cutEnd = 0;
  for (std::size_t index = 0; index < spans.size(); ++index) {
    const ValueSpan& span = spans[index];
    if (span.contentStart < cutEnd) continue;
    const std::string_view content(text.data() + span.contentStart, span.contentEnd - span.contentStart);
    const std::size_t hash = std::hash<std::string_view>()(content);
    bool repeated = false;
    const auto candidates = kept.equal_range(hash);
    for (auto candidate = candidates.first; candidate != candidates.second && !repeated; ++candidate) {
      const ValueSpan& earlier = spans[candidate->second];
      if (std::string_view(text.data() + earlier.contentStart, earlier.contentEnd - earlier.contentStart) == content) {
        cuts.push_back(Cut{index, candidate->second});
        cutEnd = span.contentEnd;
        repeated = true;
      }
    }
    if (!repeated) kept.emplace(hash, index);
  }
  if (cuts.empty()) return std::nullopt;

  // The places of the elements in the cut text: each copy's own place moves
  // back by the elements cut before it, and so does its original's (which lies
  // before the copy, after the cuts that come before it).
  RepeatedValuesCut cut;
  cut.text.reserve(text.size());
  std::size_t copied = 0;
  std::size_t removed = 0;
  // (first original place after a copy, elements cut up to there), in order.
  std::vector<std::pair<std::size_t, std::size_t>> removedBefore;
  const auto placeOf = [&removedBefore](std::size_t ordinal) {
    const auto after = std::upper_bound(removedBefore.begin(), removedBefore.end(), ordinal,
                                        [](std::size_t place, const auto& entry) { return place < entry.first; });
    return after == removedBefore.begin() ? ordinal : ordinal - std::prev(after)->second;
  };
  for (const Cut& each : cuts) {
    const ValueSpan& copy = spans[each.span];
    cut.text.append(text, copied, copy.contentStart - copied);
    copied = copy.contentEnd;
    cut.copies.push_back(RepeatedValuesCut::Copy{placeOf(copy.ordinal), placeOf(spans[each.original].ordinal)});
    removed += copy.descendants;
    removedBefore.emplace_back(copy.ordinal + copy.descendants + 1, removed);
  }
  cut.text.append(text, copied, std::string::npos);
  cut.elements = gatherer.elements() - removed;
  return cut;
}

bool findRepeats(const TiXmlDocument& document, const RepeatedValuesCut& cut, soap_map::Repeats& repeats) {
  std::vector<const TiXmlElement*> elements;
  elements.reserve(cut.elements);
  const auto gather = [&elements](const TiXmlElement* element) { elements.push_back(element); };
  forEachElement(&document, gather);
  if (elements.size() != cut.elements) return false;
  soap_map::Repeats found;
  for (const RepeatedValuesCut::Copy& copy : cut.copies) {
    const TiXmlElement* copied = elements[copy.copy];
    const TiXmlElement* original = elements[copy.original];
    // Both are values, and the copy was left empty.
    if (std::strcmp(copied->Value(), VALUE) != 0 || std::strcmp(original->Value(), VALUE) != 0 ||
        copied->FirstChild() != nullptr) {
      return false;
    }
    found.emplace(copied, original);
  }
  repeats = std::move(found);
  return true;
}

}  // namespace cf
