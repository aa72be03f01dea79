#pragma once

// Personal identity, social-security and identity-card numbers of
// Western and Northern Europe (and Italy and Portugal), in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
