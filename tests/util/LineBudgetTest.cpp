#include "src/util/LineBudget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using qvp::LineBudget;
using std::chrono::seconds;

// The outcomes of lines taken at the given seconds from a start, with a budget
// of 3 lines a minute.
std::vector<LineBudget::Outcome> outcomesAt(const std::vector<int>& times) {
  LineBudget budget(3, seconds(60));
  const auto start = std::chrono::steady_clock::time_point() + seconds(1000);
  std::vector<LineBudget::Outcome> outcomes;
  for (const int at : times) outcomes.push_back(budget.take(start + seconds(at)));
  return outcomes;
}

TEST(LineBudget, LinesPastTheBudgetAreLoweredUntilTheIntervalEnds) {
  using O = LineBudget::Outcome;
  struct Case {
    const char* name;
    std::vector<int> times;
    std::vector<O> expected;
  };
  const Case cases[] = {
      {"within", {0, 1, 2}, {O::WITHIN, O::WITHIN, O::WITHIN}},
      {"spent once, then over", {0, 1, 2, 3, 4, 59}, {O::WITHIN, O::WITHIN, O::WITHIN, O::FIRST_OVER, O::OVER, O::OVER}},
      {"a new interval starts afresh", {0, 1, 2, 3, 60, 61, 62, 63},
       {O::WITHIN, O::WITHIN, O::WITHIN, O::FIRST_OVER, O::WITHIN, O::WITHIN, O::WITHIN, O::FIRST_OVER}},
      {"a quiet minute", {0, 200}, {O::WITHIN, O::WITHIN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcomesAt(c.times), c.expected);
  }
}

}  // namespace
