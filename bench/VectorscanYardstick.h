#pragma once

// Vectorscan as the yardstick the engine's searches are measured beside: one
// block-mode database of literals or of expressions, searched over a text whole
// or in the chain's pieces, counting every match it reports.

#include <hs.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/ScanBench.h"

namespace qvp_bench {

class VectorscanYardstick {
 public:
  enum class Patterns { LITERALS, EXPRESSIONS };

  // Every pattern with `flags` (HS_FLAG_CASELESS, HS_FLAG_SOM_LEFTMOST...).
  VectorscanYardstick(const std::vector<std::string>& patterns, unsigned flags, Patterns kind) {
    std::vector<const char*> expressions;
    std::vector<std::size_t> lengths;
    std::vector<unsigned> ids;
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      expressions.push_back(patterns[i].c_str());
      lengths.push_back(patterns[i].size());
      ids.push_back(static_cast<unsigned>(i));
    }
    const std::vector<unsigned> allFlags(patterns.size(), flags);
    const auto count = static_cast<unsigned>(patterns.size());
    hs_compile_error_t* error = nullptr;
    const hs_error_t compiled =
        kind == Patterns::LITERALS
            ? hs_compile_lit_multi(expressions.data(), allFlags.data(), ids.data(), lengths.data(), count,
                                   HS_MODE_BLOCK, nullptr, &database_, &error)
            : hs_compile_multi(expressions.data(), allFlags.data(), ids.data(), count, HS_MODE_BLOCK, nullptr,
                               &database_, &error);
    if (compiled != HS_SUCCESS) {
      std::fprintf(stderr, "vectorscan: %s\n", error != nullptr ? error->message : "compile failed");
      hs_free_compile_error(error);
      database_ = nullptr;
      return;
    }
    hs_alloc_scratch(database_, &scratch_);
  }
  ~VectorscanYardstick() {
    hs_free_scratch(scratch_);
    hs_free_database(database_);
  }
  VectorscanYardstick(const VectorscanYardstick&) = delete;
  VectorscanYardstick& operator=(const VectorscanYardstick&) = delete;

  bool ready() const { return database_ != nullptr && scratch_ != nullptr; }

  // The matches in the whole text, searched in one call.
  std::uint64_t search(const std::string& searched) const {
    std::uint64_t matches = 0;
    hs_scan(database_, searched.data(), static_cast<unsigned>(searched.size()), 0, scratch_, countMatch, &matches);
    return matches;
  }

  // The matches in the whole text, searched in the chain's pieces.
  std::uint64_t searchPieces(const std::string& searched) const {
    std::uint64_t matches = 0;
    forEachPiece(searched, [&](const char* piece, std::size_t length) {
      hs_scan(database_, piece, static_cast<unsigned>(length), 0, scratch_, countMatch, &matches);
    });
    return matches;
  }

 private:
  static int countMatch(unsigned int, unsigned long long, unsigned long long, unsigned int, void* matches) {
    ++*static_cast<std::uint64_t*>(matches);
    return 0;
  }

  hs_database_t* database_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;
};

}  // namespace qvp_bench
