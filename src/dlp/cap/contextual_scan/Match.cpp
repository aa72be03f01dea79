#include "src/dlp/cap/contextual_scan/Match.h"

#include "src/dlp/cap/contextual_scan/Rules.h"

namespace contextual {

Match::Match(std::string idRef) : idRef_(std::move(idRef)) {}

Match::~Match() = default;

IdMatch::IdMatch(std::string idRef) : Match(std::move(idRef)) {}

AnyMatch::AnyMatch(std::uint64_t minMatches, std::uint64_t maxMatches)
    : Match(std::string()), minMatches_(minMatches), maxMatches_(maxMatches) {}

void AnyMatch::addSubMatch(std::shared_ptr<Match> subMatch) { subMatches_.push_back(std::move(subMatch)); }

}  // namespace contextual
