#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class TiXmlElement;

namespace cf {
namespace soap_map {

// A value of the server's key/value maps (or the element that holds a map's
// items, such as a reply's "return"), as the readers of a reply see it: they
// reach what it holds only through a Reader.
using Value = const TiXmlElement*;

// One entry of a map: its key text and its value.
struct Entry {
  std::string key;
  Value value = nullptr;
};
using Entries = std::vector<Entry>;

// The values of a parsed document that were left empty because their content
// repeats an earlier value's byte for byte, each with that value
// (RepeatedValues.h): a reader given them reads a copy as its original, which
// reads exactly as the copy would.
using Repeats = std::unordered_map<Value, Value>;

// Reads the values of the server's maps strictly: every read takes what the
// value holds whole, or records why it cannot and gives what an empty value
// would. The first damage is kept, so a reader of a whole part reads on and
// asks once at the end whether the part read whole; a part that did not is
// refused whole, as reading it in part would put less in force than was sent.
//
// The shapes, and what each refuses:
// - text: text only (text and CDATA pieces are one text); an element, a
//   comment or a processing instruction inside it is damage.
// - list: entries, the value's "item" elements, with nothing but white space
//   around them; any other element, comment or text is damage.
// - map: a list whose entries each hold one "key" of non-empty text and one
//   "value", nothing else; a key given twice is damage, and so is a key that
//   holds a blank, a control or a non-ASCII character, as the protocol's keys
//   never do (a map keyed by names that people give, policies or
//   dictionaries, is read as a names map, whose keys may hold any text).
// - any text: a NUL character in it (a character reference to 0) is damage.
// - string entry of a list: text only, or one "value" of text (after one
//   optional "key" of text).
// - map entry of a list: map entries of its own, or one "value" holding them
//   (after one optional "key" of text).
// A null value is an absent one: no text, no entries, and no damage.
//
// `what` names the value read in the damage; an empty one leaves the naming to
// the caller, which puts the damage after its own name for the part ("the
// policy \"P\" (its entry 3 has no key)").
class Reader {
 public:
  Reader() = default;
  // A reader of a document parsed with its repeated values left empty.
  explicit Reader(const Repeats* repeats) : repeats_(repeats) {}

  // The value read in place of `value`: the one it repeats when it is an
  // emptied copy, else itself.
  Value resolved(Value value) const;
  // Whether the document was parsed with repeated values left out: a value,
  // then, may be read many times over, through its copies.
  bool readsRepeats() const { return repeats_ != nullptr && !repeats_->empty(); }

  bool whole() const { return damage_.empty(); }
  // The first damage found ("the list \"word-list\": its entry 3 holds an
  // element where text belongs"); empty while everything read whole.
  const std::string& damage() const { return damage_; }
  // Records damage that a reader found in what it read (a number field that is
  // no number, say); `what` names the part.
  void refuse(const std::string& what, const std::string& why);

  // The text of a scalar value; nothing for a null value. `what` names the value
  // in the damage ("the \"policy-action\"").
  std::optional<std::string> text(Value value, const std::string& what);
  // The text, or "" for an absent or damaged value.
  std::string textOrEmpty(Value value, const std::string& what);
  // The entries of a list or map, in order.
  std::vector<Value> entries(Value value, const std::string& what);
  // A list of strings, in order; an empty entry gives "".
  std::vector<std::string> strings(Value value, const std::string& what);
  // A map's entries, in order.
  Entries map(Value value, const std::string& what);
  // A map keyed by names that people give (policies, dictionaries).
  Entries namedMap(Value value, const std::string& what);
  // The map that one entry of a list holds.
  Entries entryMap(Value entry, const std::string& what);

  // The value under `key` in a map; null when it has none.
  static Value find(const Entries& map, const std::string& key);
  // How the damage names entry `index` (from 0) of the value `what` ("the
  // rights: its entry 3"), for a reader that takes entries one by one.
  static std::string entryName(const std::string& what, std::size_t index);

  // A name or key of the document as a damage line quotes it: in double
  // quotes, cut after 64 bytes, as the line goes to the log and to the
  // administrator whatever the server sent.
  static std::string quoted(const std::string& name);
  // Whether `text` is printable ASCII without blanks, as the protocol's keys
  // and identifiers are.
  static bool isProtocolToken(const std::string& text);

 private:
  // The name of a part in the damage, put together only when damage is found:
  // lists of thousands of entries read whole never spell one out.
  class Label;
  bool textInto(Value value, const Label& what, std::string& out);
  bool stringOfEntry(Value entry, const Label& what, std::string& out);
  enum class Keys { PROTOCOL, NAMES };
  Entries mapOf(const std::vector<Value>& entries, const std::string& what, Keys keys);

  const Repeats* repeats_ = nullptr;
  std::string damage_;
};

}  // namespace soap_map
}  // namespace cf
