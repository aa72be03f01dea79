#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace cf {

// The set index that stands for the empty set; never stored.
constexpr unsigned int EMPTY_SET_INDEX = 0xFFFFFFFFu;

// Interns ordered sets of `T` held as `Set` lists, so that the many owners that
// received the same elements in the same order share one set, named by its index.
// The same elements added in another order make another set. Sets are only
// appended, so an index stays valid until clear. No lock of its own: the owner
// locks around it.
template <typename T, typename Set = std::vector<T>>
class SetInterner {
 public:
  // The index of the set made of set `index` (EMPTY_SET_INDEX for none) followed
  // by `element`; `index` itself when `findable` and that set already holds
  // `element`. An index that names no set counts as the empty set.
  unsigned int assign(const T& element, unsigned int index, bool findable) {
    Set candidate;
    if (index < sets_.size()) {
      const Set& base = sets_[index];
      if (findable && std::find(base.begin(), base.end(), element) != base.end()) {
        return index;
      }
      candidate = base;
    }
    candidate.push_back(element);

    for (std::size_t i = 0; i < sets_.size(); ++i) {
      if (sets_[i] == candidate) {
        return static_cast<unsigned int>(i);
      }
    }
    sets_.push_back(std::move(candidate));
    return static_cast<unsigned int>(sets_.size() - 1);
  }

  // The set named by `index`; null for EMPTY_SET_INDEX or an unknown index.
  const Set* getSet(unsigned int index) const { return index < sets_.size() ? &sets_[index] : nullptr; }
  std::size_t size() const { return sets_.size(); }
  void clear() { sets_.clear(); }

 private:
  std::vector<Set> sets_;
};

}  // namespace cf
