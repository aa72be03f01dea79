#pragma once

// Validators of phone numbers and dates, in the
// validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
