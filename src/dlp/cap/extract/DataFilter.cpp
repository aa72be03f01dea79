#include "src/dlp/cap/extract/DataFilter.h"

#include <utility>

#include "src/dlp/cap/extract/PackageRelationshipTypes.h"

namespace cf {

namespace {

// `target` taken relative to the folder of `source`, with leading "./" and "../"
// steps applied to that folder.
std::string resolveRelativeTarget(const std::string& source, const std::string& target) {
  size_t slash = source.rfind('/');
  std::string base = slash == std::string::npos ? std::string() : source.substr(0, slash);

  size_t position = 0;
  while (target.compare(position, 2, "./") == 0) position += 2;
  while (target.size() - position >= 3 && target.compare(position, 3, "../") == 0) {
    position += 3;
    size_t previous = base.rfind('/');
    base.erase(previous == std::string::npos ? 0 : previous);
  }

  std::string resolved = base;
  if (!resolved.empty()) resolved += '/';
  resolved.append(target, position, std::string::npos);
  return resolved;
}

}  // namespace

DataFilter::~DataFilter() = default;

std::unique_ptr<DataFilter> DataFilter::makeChildFilter(const char*, size_t, const std::string&, const std::string&,
                                                        const FilterSettings&, const FilterChainState*) {
  return nullptr;
}

void DataFilter::addPackageRelation(const std::string& source, const std::string& type, const std::string& target) {
  std::string resolved;
  if (type == HYPERLINK_RELATION_TYPE) {
    resolved = target;
  } else if (!target.empty() && target[0] == '/') {
    resolved = target.substr(1);
  } else {
    resolved = resolveRelativeTarget(source, target);
  }
  relationByTarget_.emplace(resolved, relations_.size());
  relations_.push_back(PackageRelationTriple{source, type, std::move(resolved)});
}

const PackageRelationTriple* DataFilter::relationTo(const std::string& target) const {
  const auto found = relationByTarget_.find(target);
  return found == relationByTarget_.end() ? nullptr : &relations_[found->second];
}

void DataFilter::setItemName(const char* p, size_t len) {
  if (p == nullptr || len == 0) {
    itemName_.clear();
  } else {
    itemName_.assign(p, len);
  }
}

std::string DataFilter::stringTableLookup(size_t index, const std::string& fallback) {
  if (index >= stringTable_.size()) return fallback;
  stringUsed_[index] = true;
  return stringTable_[index];
}

std::string DataFilter::unusedStrings() const {
  std::string text;
  for (size_t index = 0; index < stringTable_.size(); ++index) {
    if (stringUsed_[index] || stringTable_[index].empty()) continue;
    text += stringTable_[index];
    text += '\n';
  }
  return text;
}

}  // namespace cf
