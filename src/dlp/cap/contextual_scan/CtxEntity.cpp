#include "src/dlp/cap/contextual_scan/CtxEntity.h"

#include <utility>

namespace contextual {

CtxEntity::CtxEntity(std::string id, std::uint64_t patternsProximity, std::uint64_t recommendedConfidence)
    : id_(std::move(id)), patternsProximity_(patternsProximity), recommendedConfidence_(recommendedConfidence) {}

void CtxEntity::addPattern(Pattern pattern) { patterns_.push_back(std::move(pattern)); }

}  // namespace contextual
