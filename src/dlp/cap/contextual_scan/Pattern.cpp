#include "src/dlp/cap/contextual_scan/Pattern.h"

#include "src/dlp/cap/contextual_scan/Match.h"

namespace contextual {

Pattern::Pattern(std::uint64_t confidenceLevel) : confidenceLevel_(confidenceLevel) {}

void Pattern::addMatchRef(std::shared_ptr<Match> match) { matches_.push_back(std::move(match)); }

}  // namespace contextual
