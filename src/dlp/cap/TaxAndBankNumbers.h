#pragma once

// Validators of tax identification, company, VAT, securities and bank-routing numbers, in the
// validators' common form (dlp.h).

#include <cstddef>

extern "C" {

}  // extern "C"
