#pragma once

#include <cups/cups.h>

namespace qvp::detail {

// Applies the complete option list of the destination `name` to the printing
// system: a printer or class modification request with every option, and for a
// printer with a PPD file a copy of that file whose defaults follow the options.
// True when the server accepted the change (status at most
// successful-ok-conflicting-attributes); every failure is logged here.
bool sendOptions(const char* name, int numOptions, cups_option_t* options);

}  // namespace qvp::detail
