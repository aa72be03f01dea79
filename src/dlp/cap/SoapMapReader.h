#pragma once

#include <cstddef>
#include <optional>
#include <string>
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
//   "value", nothing else; a key given twice is damage.
// - string entry of a list: text only, or one "value" of text (after one
//   optional "key" of text).
// - map entry of a list: map entries of its own, or one "value" holding them
//   (after one optional "key" of text).
// A null value is an absent one: no text, no entries, and no damage.
class Reader {
 public:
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
  // The map that one entry of a list holds.
  Entries entryMap(Value entry, const std::string& what);

  // The value under `key` in a map; null when it has none.
  static Value find(const Entries& map, const std::string& key);

  // How a damage line names the entry `index` (from 0) of `what`: "the list
  // \"word-list\": its entry 3".
  static std::string entryLabel(const std::string& what, std::size_t index);

  // A name or key of the document as a damage line quotes it: in double
  // quotes, cut after 64 bytes, as the line goes to the log and to the
  // administrator whatever the server sent.
  static std::string quoted(const std::string& name);

 private:
  bool textInto(Value value, const std::string& what, std::string& out);
  bool stringOfEntry(Value entry, const std::string& what, std::string& out);
  Entries mapOf(const std::vector<Value>& entries, const std::string& what);

  std::string damage_;
};

}  // namespace soap_map
}  // namespace cf
