#pragma once

// Validators of passport, driving-licence and health-insurance numbers, in the
// validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
