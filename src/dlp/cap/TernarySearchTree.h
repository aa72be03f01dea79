#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cf {

// A ternary search tree of NUL-terminated strings, each mapped to a 16-bit
// value, in 8-byte nodes linked by 16-bit indices. It is meant for small sets
// of keys that are built once and looked up often. The tree does not keep its
// root: the owner holds the root index and hands it to every call.
template <typename Char, typename Compare = std::less<Char>>
class TernarySearchTree {
 public:
  using NodeIndex = std::uint16_t;

  // The index of no node: an empty subtree, or a failed insertion.
  static constexpr NodeIndex NO_NODE = 0xffff;
  static constexpr std::size_t MAX_NODES = 65535;

  struct Node {
    NodeIndex lo;  // smaller characters at this position
    NodeIndex eq;  // the next position; the value in a terminal node
    NodeIndex hi;  // greater characters at this position
    Char ch;       // 0 in a terminal node, where a stored string ends
  };

  // Stores `text` with `value` in the subtree at `node` and returns the
  // subtree's (possibly new) root. Storing a string again replaces its value.
  // When the tree is full nothing more is added: the missing subtree stays
  // NO_NODE, so the string is not found.
  NodeIndex insertString(NodeIndex node, const Char* text, NodeIndex value) {
    if (node == NO_NODE) {
      if (nodes_.size() >= MAX_NODES) {
        return NO_NODE;
      }
      nodes_.push_back(Node{NO_NODE, NO_NODE, NO_NODE, text[0]});
      node = static_cast<NodeIndex>(nodes_.size() - 1);
    }
    // Insertion may grow the vector, so the node is found again by index
    // after each recursive call.
    const Char c = text[0];
    const Char ch = nodes_[node].ch;
    if (compare_(c, ch)) {
      const NodeIndex child = insertString(nodes_[node].lo, text, value);
      nodes_[node].lo = child;
    } else if (compare_(ch, c)) {
      const NodeIndex child = insertString(nodes_[node].hi, text, value);
      nodes_[node].hi = child;
    } else if (c != Char()) {
      const NodeIndex child = insertString(nodes_[node].eq, text + 1, value);
      nodes_[node].eq = child;
    } else {
      nodes_[node].eq = value;
    }
    return node;
  }

  // The value stored for the `length` characters at `text` in the subtree at
  // `root`; NO_NODE when that string is not stored. A string holding a NUL
  // character is never stored.
  NodeIndex find(NodeIndex root, const Char* text, std::size_t length) const {
    std::size_t position = 0;
    NodeIndex node = root;
    while (node != NO_NODE && node < nodes_.size()) {
      const Node& current = nodes_[node];
      const Char c = position < length ? text[position] : Char();
      if (position < length && c == Char()) {
        return NO_NODE;
      }
      if (compare_(c, current.ch)) {
        node = current.lo;
      } else if (compare_(current.ch, c)) {
        node = current.hi;
      } else if (c == Char()) {
        return current.eq;
      } else {
        ++position;
        node = current.eq;
      }
    }
    return NO_NODE;
  }

  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  void clear() { std::vector<Node>().swap(nodes_); }

 private:
  std::vector<Node> nodes_;
  Compare compare_;
};

}  // namespace cf
