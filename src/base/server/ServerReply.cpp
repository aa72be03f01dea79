#include "src/base/server/ServerReply.h"

#include <malloc/malloc.h>
#include <tinyxml.h>

#include <cstring>
#include <limits>
#include <string_view>
#include <utility>

#include "src/base/server/ServerReplyLimits.h"
#include "src/base/server/ServerReplyMaps.h"
#include "src/dlp/cap/XmlShape.h"
#include "src/util/Logger.h"

namespace qvp {

namespace {

const char RIGHTS_KEY[] = "RightsResponse";
// Text of the rights array parsed at once: its document costs about eighteen
// times as much, for a moment.
constexpr size_t RULES_SLICE_BYTES = 256 * 1024;

struct Span {
  size_t start;
  size_t end;
};

// Finds the device-rights list as the return map's reading would: root, its
// first child element, the first "ns1:<function>Response" there, its first
// "return", then the first of its "item" children whose first "key" reads
// "RightsResponse", and that item's first "value"; the list's entries are the
// value's "item" children. A key whose text is not plain (an entity, markup
// inside it) cannot be read without the parser: the reading then gives up, and
// the reply is parsed whole. Two rights items, or two values, make the return
// map damaged, which its reading tells.
class RightsArrayLocator : public cf::XmlElementObserver {
 public:
  RightsArrayLocator(const std::string& text, std::string responseName)
      : text_(text), responseName_(std::move(responseName)) {}

  // The array was found (possibly as an item without a value: no rules).
  bool found() const { return state_ == State::FOUND; }
  bool hasValue() const { return foundHasValue_; }
  const Span& value() const { return value_; }
  const std::vector<Span>& entries() const { return entries_; }

  // Whether the value holds its entries and plain white space only: anything
  // else there (text, another element, a comment, a reference) is left to the
  // reading of the whole document, which names it.
  bool holdsOnlyEntries() const {
    size_t gapStart = value_.start;
    for (const Span& entry : entries_) {
      if (!isBlank(gapStart, entry.start)) return false;
      gapStart = entry.end;
    }
    return isBlank(gapStart, value_.end);
  }

  void elementStarted(size_t depth, const char* name, size_t nameLength, size_t tagStart) override {
    if (state_ != State::LOOKING) return;
    const Role parent = depth >= 2 && depth - 2 < roles_.size() ? roles_[depth - 2] : Role::NONE;
    Role role = Role::NONE;
    const std::string_view element(name, nameLength);
    switch (depth == 1 ? Role::DOCUMENT : parent) {
      case Role::DOCUMENT:
        if (!rootSeen_) role = Role::ROOT;
        rootSeen_ = true;
        break;
      case Role::ROOT:
        if (!bodySeen_) role = Role::BODY;
        bodySeen_ = true;
        break;
      case Role::BODY:
        if (!responseSeen_ && element == responseName_) {
          role = Role::RESPONSE;
          responseSeen_ = true;
        }
        break;
      case Role::RESPONSE:
        if (!returnSeen_ && element == "return") {
          role = Role::RETURN;
          returnSeen_ = true;
        }
        break;
      case Role::RETURN:
        if (element == "item") {
          role = Role::TOP_ITEM;
          item_ = Item();
        }
        break;
      case Role::TOP_ITEM:
        if (!item_.keySeen && element == "key") {
          role = Role::KEY;
          item_.keySeen = true;
        } else if (!item_.valueSeen && element == "value") {
          role = Role::VALUE;
          item_.valueSeen = true;
        }
        break;
      case Role::VALUE:
        if (element == "item") role = Role::ENTRY;
        break;
      case Role::NONE:
      case Role::KEY:
      case Role::ENTRY:
        break;
    }
    if (roles_.size() < depth) roles_.resize(depth, Role::NONE);
    roles_[depth - 1] = role;
    if (role == Role::ENTRY) item_.entries.push_back(Span{tagStart, 0});
  }

  void elementEnded(size_t depth, size_t contentStart, size_t contentEnd, size_t tagEnd) override {
    if (state_ != State::LOOKING || depth > roles_.size()) return;
    const Role role = roles_[depth - 1];
    roles_[depth - 1] = Role::NONE;
    switch (role) {
      case Role::KEY:
        item_.key = classifyKey(contentStart, contentEnd);
        break;
      case Role::VALUE:
        item_.value = Span{contentStart, contentEnd};
        break;
      case Role::ENTRY:
        item_.entries.back().end = tagEnd;
        break;
      case Role::TOP_ITEM:
        endTopItem();
        break;
      case Role::RETURN:
        // Every item was looked at: the reply holds no rights array.
        state_ = State::ABSENT;
        break;
      default:
        break;
    }
  }

 private:
  enum class Role { NONE, DOCUMENT, ROOT, BODY, RESPONSE, RETURN, TOP_ITEM, KEY, VALUE, ENTRY };
  enum class State { LOOKING, FOUND, ABSENT, UNDECIDED };
  enum class Key { NONE, RIGHTS, OTHER, UNREADABLE };

  struct Item {
    bool keySeen = false;
    bool valueSeen = false;
    Key key = Key::NONE;
    Span value{0, 0};
    std::vector<Span> entries;
  };

  bool isBlank(size_t start, size_t end) const {
    return start <= end && std::string_view(text_.data() + start, end - start).find_first_not_of(" \t\r\n") ==
                               std::string_view::npos;
  }

  // Text without entities, markup or NULs reads as itself.
  Key classifyKey(size_t start, size_t end) const {
    const std::string_view content(text_.data() + start, end - start);
    if (content.find_first_of(std::string_view("&<\0", 3)) != std::string_view::npos) return Key::UNREADABLE;
    return content == RIGHTS_KEY ? Key::RIGHTS : Key::OTHER;
  }

  void endTopItem() {
    if (item_.key == Key::UNREADABLE) {
      state_ = State::UNDECIDED;
    } else if (item_.key == Key::RIGHTS) {
      state_ = State::FOUND;
      foundHasValue_ = item_.valueSeen;
      value_ = item_.value;
      entries_ = std::move(item_.entries);
    }
    item_ = Item();
  }

  const std::string& text_;
  const std::string responseName_;
  State state_ = State::LOOKING;
  // The role of the open element at each depth, from 1 on.
  std::vector<Role> roles_;
  bool rootSeen_ = false;
  bool bodySeen_ = false;
  bool responseSeen_ = false;
  bool returnSeen_ = false;
  Item item_;
  bool foundHasValue_ = false;
  Span value_{0, 0};
  std::vector<Span> entries_;
};

}  // namespace

ServerReply::ServerReply() : adapter_("m") {}

bool ServerReply::parse(std::string reply, const std::string& function) {
  // The rules read apart are parsed before the rest of the reply: they keep
  // their blanks as the rest does, from the first reply of the process on.
  cf::keepTextBlanks();
  function_ = function;
  rightsSetApart_ = false;
  rules_.clear();
  rightsDamage_.clear();
  returnMap_ = ReplyReturnMap();
  const std::string source = "Reply to " + function;

  RightsArrayLocator locator(reply, "ns1:" + function + "Response");
  // The whole reply never becomes one document here, only its pieces do: their
  // nodes are counted when each is parsed.
  cf::XmlShapeLimits limits;
  limits.nodes = std::numeric_limits<size_t>::max();
  const cf::XmlShape shape = cf::measureXmlShape(reply, limits, &locator);
  if (shape.refusal != cf::XmlShapeRefusal::NONE) {
    QLOG_ERROR("%s refused unparsed: %s", source.c_str(), cf::describeRefusal(shape.refusal, limits).c_str());
    return false;
  }

  if (!shape.malformed && locator.found() && locator.hasValue() && locator.holdsOnlyEntries()) {
    const std::vector<Span>& entries = locator.entries();
    cf::soap_map::Reader reader;
    const std::string what = cf::soap_map::Reader::quoted(RIGHTS_KEY);
    for (size_t first = 0; first < entries.size() && reader.whole() &&
                           rules_.size() <= server_reply_limits::DEVICE_RULES;) {
      size_t last = first + 1;
      while (last < entries.size() && entries[last].end - entries[first].start <= RULES_SLICE_BYTES) ++last;
      std::string slice = "<v>";
      slice.append(reply, entries[first].start, entries[last - 1].end - entries[first].start);
      slice += "</v>";
      TiXmlDocument document;
      if (!cf::parseXmlText(document, slice, source.c_str(), shape.rootEncoding)) return false;
      // The slice holds the entries and the blanks between them only.
      const std::vector<cf::soap_map::Value> sliced = reader.entries(document.RootElement(), what);
      for (size_t index = 0; index < sliced.size() && reader.whole() &&
                             rules_.size() <= server_reply_limits::DEVICE_RULES;
           ++index) {
        readRightsRule(reader, sliced[index], cf::soap_map::Reader::entryName(what, first + index), rules_);
      }
      first = last;
    }
    rightsDamage_ = reader.damage();
    const Span value = locator.value();
    text_.reserve(reply.size() - (value.end - value.start));
    text_.assign(reply, 0, value.start);
    text_.append(reply, value.end, std::string::npos);
    rightsSetApart_ = true;
  } else {
    text_ = std::move(reply);
  }
  // The reply's own text goes before the document is built.
  std::string().swap(reply);
  // The slices' documents were freed piece by piece: the allocator keeps such
  // memory for itself unless asked to give it back.
  if (rightsSetApart_) malloc_zone_pressure_relief(nullptr, 0);
  if (!adapter_.parse(text_, source.c_str())) return false;
  returnMap_ = readReturnMap(adapter_, function_, source);
  return returnMap_.status != ReplyReturnMap::DAMAGED;
}

bool ServerReply::rights(std::vector<RightItem>& out, std::string& damage) {
  damage.clear();
  if (!rightsSetApart_) {
    cf::soap_map::Reader reader;
    const bool present = getMapItemRights(reader, returnMap_.entries, RIGHTS_KEY, out);
    damage = reader.damage();
    return present;
  }
  out = std::move(rules_);
  rules_.clear();
  damage = rightsDamage_;
  return true;
}

}  // namespace qvp
