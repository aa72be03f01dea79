#pragma once
// The system's malloc zones, as far as the agent uses them: asking the
// allocator to give freed memory back to the system.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _malloc_zone_t malloc_zone_t;

// Returns free memory of `zone` (null: every zone) to the system, up to `goal`
// bytes (0: as much as it can); the bytes released, as far as known.
size_t malloc_zone_pressure_relief(malloc_zone_t* zone, size_t goal);

#ifdef __cplusplus
}
#endif
