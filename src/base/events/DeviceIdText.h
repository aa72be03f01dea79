#pragma once

#include <string>

namespace qvp {

// A device's id and name as the server reads them, "<id in hexadecimal>|<name>":
// the server splits at the '|', so one in the name is written "\\x7c", as the
// bytes that are no UTF-8 are written when the text is sent.
std::string deviceIdText(unsigned id, const std::string& name);

}  // namespace qvp
