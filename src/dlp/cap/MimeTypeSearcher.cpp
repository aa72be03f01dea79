#include "src/dlp/cap/MimeTypeSearcher.h"

#include "src/dlp/cap/ProgrammingTypes.h"
#include "src/util/Logger.h"

namespace cf {

namespace {

// Positions in the policy-list store are tree values, and NO_NODE is not one.
constexpr std::size_t MAX_POLICY_LISTS = 65534;

// What source code counts as while no policy monitors a source-code type.
const char PLAIN_TEXT[] = "text/plain";

}  // namespace

void MimeTypeSearcher::addString(const std::string& mime, const std::shared_ptr<const ScannerPolicy>& policy) {
  for (MimeTypePair& pair : pairs_) {
    if (pair.mimeType == mime) {
      pair.policies.push_back(policy);
      return;
    }
  }
  MimeTypePair pair;
  pair.mimeType = mime;
  pair.policies.push_back(policy);
  pairs_.push_back(std::move(pair));
}

void MimeTypeSearcher::buildIndex() {
  root_ = Tree::NO_NODE;
  tree_.clear();
  recursivelyInsertStrings(pairs_.cbegin(), pairs_.size());

  programmingCount_ = 0;
  namesTextTypes_ = false;
  for (const MimeTypePair& pair : pairs_) {
    if (isTextFamilyType(pair.mimeType)) namesTextTypes_ = true;
    if (isProgrammingTextType(pair.mimeType)) {
      ++programmingCount_;
    }
  }
  QLOG_DEBUG("%u file types are monitored, programming: %u, tree nodes count is: %u",
             static_cast<unsigned>(pairs_.size()), programmingCount_, static_cast<unsigned>(tree_.size()));
  std::vector<MimeTypePair>().swap(pairs_);
}

void MimeTypeSearcher::recursivelyInsertStrings(std::vector<MimeTypePair>::const_iterator first, std::size_t count) {
  if (count == 0) {
    return;
  }
  const std::size_t middle = count / 2;
  const MimeTypePair& pair = *(first + middle);
  const Tree::NodeIndex value = attachedPoliciesIndex(pair.policies);
  if (value != Tree::NO_NODE) {
    root_ = tree_.insertString(root_, pair.mimeType.c_str(), value);
  }
  recursivelyInsertStrings(first, middle);
  recursivelyInsertStrings(first + middle + 1, count - middle - 1);
}

MimeTypeSearcher::Tree::NodeIndex MimeTypeSearcher::attachedPoliciesIndex(const PolicySet& policies) {
  for (std::size_t i = 0; i < policySets_.size(); ++i) {
    if (policySets_[i] == policies) {
      return static_cast<Tree::NodeIndex>(i);
    }
  }
  if (policySets_.size() >= MAX_POLICY_LISTS) {
    return Tree::NO_NODE;
  }
  policySets_.push_back(policies);
  return static_cast<Tree::NodeIndex>(policySets_.size() - 1);
}

const PolicySet* MimeTypeSearcher::matchMimeType(const std::string& mime) const {
  static const std::string plainText = PLAIN_TEXT;
  const bool asPlainText = programmingCount_ == 0 && isProgrammingTextType(mime);
  const std::string& looked = asPlainText ? plainText : mime;
  if (const PolicySet* exact = findExact(looked)) {
    return exact;
  }
  const std::size_t slash = looked.find('/');
  if (slash == std::string::npos || slash == 0) {
    return nullptr;
  }
  return findExact(looked.substr(0, slash));
}

const PolicySet* MimeTypeSearcher::findExact(const std::string& mime) const {
  if (tree_.empty()) {
    return nullptr;
  }
  const Tree::NodeIndex value = tree_.find(root_, mime.data(), mime.size());
  return value < policySets_.size() ? &policySets_[value] : nullptr;
}

void MimeTypeSearcher::clear() {
  std::vector<MimeTypePair>().swap(pairs_);
  std::vector<PolicySet>().swap(policySets_);
  tree_.clear();
  root_ = Tree::NO_NODE;
  programmingCount_ = 0;
  namesTextTypes_ = false;
}

}  // namespace cf
