#pragma once

// Personal identity, social-security and identity-card numbers of
// Central, Eastern and Southern Europe, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
