#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/dlp/cap/ScannerPolicy.h"
#include "src/dlp/cap/TernarySearchTree.h"

namespace cf {

// Which policies monitor a detected MIME type. Policies register their types
// during a policy load; buildIndex then turns the registrations into a compact
// search tree whose values name shared policy lists, one per distinct list.
//
// While no policy monitors a source-code type ("text/x-c", see
// PROGRAMMING_TYPES) explicitly, source code counts as "text/plain". A
// registered bare major type ("text", what a policy's "text/*" becomes) applies
// to every type of that major type that has no entry of its own.
//
// No lock of its own: the owner locks around every call.
class MimeTypeSearcher {
 public:
  struct MimeTypePair {
    std::string mimeType;
    PolicySet policies;
  };

  MimeTypeSearcher() = default;

  // Registers that `policy` monitors `mime`, for the next buildIndex.
  void addString(const std::string& mime, const std::shared_ptr<const ScannerPolicy>& policy);
  // Builds the index from the registrations made since the last build, in
  // place of the previous index, and drops the registrations.
  void buildIndex();
  // The policies that monitor `mime`; null when none does. Valid until the next
  // buildIndex or clear.
  const PolicySet* matchMimeType(const std::string& mime) const;
  // Drops registrations, index and policy lists.
  void clear();

  std::size_t nodeCount() const { return tree_.size(); }
  std::size_t policyListCount() const { return policySets_.size(); }
  std::uint32_t programmingCount() const { return programmingCount_; }
  // Whether a registered type is a text type ("text/..." or "text").
  bool namesTextTypes() const { return namesTextTypes_; }

 private:
  using Tree = TernarySearchTree<char, std::less<char>>;

  // Inserts the `count` registrations from `first`, the middle one first, so
  // that sorted registrations give a balanced tree.
  void recursivelyInsertStrings(std::vector<MimeTypePair>::const_iterator first, std::size_t count);
  // The position of the stored list equal to `policies` (the same policy
  // objects in the same order), storing it when new; NO_NODE when the store
  // is full.
  Tree::NodeIndex attachedPoliciesIndex(const PolicySet& policies);
  // The list stored for exactly `mime`; null when none.
  const PolicySet* findExact(const std::string& mime) const;

  Tree tree_;
  Tree::NodeIndex root_ = Tree::NO_NODE;
  std::vector<PolicySet> policySets_;
  std::vector<MimeTypePair> pairs_;
  std::uint32_t programmingCount_ = 0;
  bool namesTextTypes_ = false;
};

}  // namespace cf
