#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "src/dlp/cap/extract/FilterChainState.h"
#include "src/dlp/cap/extract/FilterSettings.h"
#include "src/util/NonCopyable.h"

namespace cf {

// One relationship of an Office package: the part that declares it (package
// relative, no leading '/', empty for the package root), its type URI and the
// resolved package-relative path of its target.
struct PackageRelationTriple {
  std::string source;
  std::string type;
  std::string target;
};

// A streaming filter of the extraction chain: it turns its input into text (or into
// the content of embedded items, which it announces), a piece at a time.
class DataFilter : qvp::NonCopyable {
 public:
  explicit DataFilter(const FilterSettings& settings) : settings_(settings) {}
  virtual ~DataFilter();

  // Consumes input from `cursor` towards `end`, advancing `cursor` over what it
  // took, and writes at most `outSize` bytes to `out`. Returns the bytes written
  // (0 is allowed) or a negative value on failure. The chain calls again while
  // `cursor` is short of `end`, so every call must take input, write output or
  // set a flag in `state`.
  virtual int update(const char*& cursor, const char* end, char* out, size_t outSize,
                     FilterChainState& state) = 0;

  // Called after the last input, again and again until it returns 0 or less, for
  // output that only the end of the input releases (archive members, metadata).
  virtual int finalUpdate(char* out, size_t outSize, FilterChainState& state) = 0;

  // The filter's own choice of a filter for an item it produced, asked before any
  // rule by content. None by default.
  virtual std::unique_ptr<DataFilter> makeChildFilter(const char* data, size_t len, const std::string& mime,
                                                      const std::string& itemName, const FilterSettings& settings,
                                                      const FilterChainState* state);

  // Records a package relationship, its target resolved against the source's
  // folder (absolute targets lose their '/', hyperlinks are kept as written).
  virtual void addPackageRelation(const std::string& source, const std::string& type, const std::string& target);

  // The name of the embedded item that the filter is producing; empty until it
  // names one.
  const std::string& itemName() const { return itemName_; }
  // Assigns the name, or clears it when `p` is null or `len` is 0.
  void setItemName(const char* p, size_t len);
  void setItemName(const std::string& name) { itemName_ = name; }

  // The item the filter is producing is a text field of a form or a message: a
  // MIME part without a file name whose type is text or not given. Only filters
  // that read part headers say so; every other item is false.
  bool itemIsTextField() const { return itemIsTextField_; }
  void setItemIsTextField(bool textField) { itemIsTextField_ = textField; }

  const std::vector<PackageRelationTriple>& relations() const { return relations_; }
  // The first relationship registered for the resolved `target`, or null. A package
  // names every part it holds, so this is asked once a part and must not walk them all.
  const PackageRelationTriple* relationTo(const std::string& target) const;

  const std::vector<std::string>& stringTable() const { return stringTable_; }
  void setStringTable(std::vector<std::string>&& table) {
    stringTable_ = std::move(table);
    stringUsed_.assign(stringTable_.size(), false);
  }
  // A copy of entry `index`, or of `fallback` when the table has no such entry.
  // The entry counts as used from then on.
  std::string stringTableLookup(size_t index, const std::string& fallback);
  // The entries that no lookup asked for, in table order, each ended by '\n'.
  std::string unusedStrings() const;

  const FilterSettings& settings() const { return settings_; }

 private:
  std::string itemName_;
  bool itemIsTextField_ = false;
  std::vector<PackageRelationTriple> relations_;
  // Index into relations_ by target; the first registration of a target stays.
  std::unordered_map<std::string, size_t> relationByTarget_;
  std::vector<std::string> stringTable_;
  std::vector<bool> stringUsed_;
  FilterSettings settings_;
};

}  // namespace cf
