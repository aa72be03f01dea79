#pragma once

// Personal identity, social-security and identity-card numbers of
// Asia, Africa, Oceania and the Middle East, in the validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
