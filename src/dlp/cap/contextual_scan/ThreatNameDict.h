#pragma once

#include <cstddef>
#include <utility>

namespace cf {

// How many threat type names have an entity id of their own.
constexpr std::size_t THREAT_NAME_DICT_SIZE = 133;

// (threat type name, entity id): the entity of the contextual rule pack that
// confirms each type of finding the detectors report. Sorted by threat type name
// in the ASCII case-insensitive order of strcasecmp, so that it can be searched by
// halving. Several type names share one entity.
extern const std::pair<const char*, const char*> THREAT_NAME_DICT[THREAT_NAME_DICT_SIZE];

// The entity id of `name` (a threat type name, compared ignoring ASCII case);
// null when the table has no such row or `name` is null.
const char* translate_threat_id(const char* name);

}  // namespace cf
