#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cf {

// What a remembered step keeps of an element: the element itself, or for a
// shared pointer the object it points to (shared pointers compare by it), so
// that remembering a step takes no reference of its own.
template <typename T>
struct InternedStepElement {
  using Type = T;
  static const T& of(const T& element) { return element; }
};
template <typename U>
struct InternedStepElement<std::shared_ptr<U>> {
  using Type = const U*;
  static const U* of(const std::shared_ptr<U>& element) { return element.get(); }
};

// The set index that stands for the empty set; never stored.
constexpr unsigned int EMPTY_SET_INDEX = 0xFFFFFFFFu;

// Interns ordered sets of `T` held as `Set` lists, so that the many owners that
// received the same elements in the same order share one set, named by its index.
// The same elements added in another order make another set. Sets are only
// appended, so an index stays valid until clear. No lock of its own: the owner
// locks around it.
//
// A load makes the same step (this set, then that element) for every keyword
// that two policies share, so each step is answered once and remembered, and a
// new set is found among the known ones by its hash: a load costs what its
// distinct sets cost, not keywords times policies times sets.
template <typename T, typename Set = std::vector<T>, typename Hash = std::hash<T>>
class SetInterner {
 public:
  // The index of the set made of set `index` (EMPTY_SET_INDEX for none) followed
  // by `element`; `index` itself when `findable` and that set already holds
  // `element`. An index that names no set counts as the empty set.
  unsigned int assign(const T& element, unsigned int index, bool findable) {
    if (index >= sets_.size()) index = EMPTY_SET_INDEX;
    const Step step{index, StepElement::of(element), findable};
    const auto known = steps_.find(step);
    if (known != steps_.end()) return known->second;
    const unsigned int result = resultOf(index, element, findable);
    steps_.emplace(step, result);
    return result;
  }

  // The set named by `index`; null for EMPTY_SET_INDEX or an unknown index.
  const Set* getSet(unsigned int index) const { return index < sets_.size() ? &sets_[index] : nullptr; }
  std::size_t size() const { return sets_.size(); }
  void clear() {
    sets_.clear();
    byHash_.clear();
    steps_.clear();
  }

 private:
  using StepElement = InternedStepElement<T>;
  struct Step {
    unsigned int index;
    typename StepElement::Type element;
    bool findable;
    bool operator==(const Step& other) const {
      return index == other.index && findable == other.findable && element == other.element;
    }
  };
  struct StepHash {
    std::size_t operator()(const Step& step) const {
      return combine(combine(std::hash<unsigned int>()(step.index),
                             std::hash<typename StepElement::Type>()(step.element)),
                     step.findable ? 1 : 0);
    }
  };

  static std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2));
  }
  static std::size_t hashOf(const Set& set) {
    std::size_t seed = set.size();
    for (const T& element : set) seed = combine(seed, Hash()(element));
    return seed;
  }

  unsigned int resultOf(unsigned int index, const T& element, bool findable) {
    Set candidate;
    if (index != EMPTY_SET_INDEX) {
      const Set& base = sets_[index];
      if (findable && std::find(base.begin(), base.end(), element) != base.end()) return index;
      candidate = base;
    }
    candidate.push_back(element);
    const std::size_t hash = hashOf(candidate);
    const auto [first, last] = byHash_.equal_range(hash);
    for (auto same = first; same != last; ++same) {
      if (sets_[same->second] == candidate) return same->second;
    }
    const auto added = static_cast<unsigned int>(sets_.size());
    sets_.push_back(std::move(candidate));
    byHash_.emplace(hash, added);
    return added;
  }

  std::vector<Set> sets_;
  std::unordered_multimap<std::size_t, unsigned int> byHash_;
  std::unordered_map<Step, unsigned int, StepHash> steps_;
};

}  // namespace cf
