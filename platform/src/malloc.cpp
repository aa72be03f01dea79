#include <malloc/malloc.h>

// glibc's header (the stand-in's own lies in a folder of its name).
#include <malloc.h>

extern "C" size_t malloc_zone_pressure_relief(malloc_zone_t* zone, size_t goal) {
  (void)zone;
  (void)goal;
  // glibc gives back the free pages of every arena; it does not say how many.
  malloc_trim(0);
  return 0;
}
