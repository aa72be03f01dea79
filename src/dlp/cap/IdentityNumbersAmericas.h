#pragma once

// Personal identity, social-security and identity-card numbers of
// the Americas, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
