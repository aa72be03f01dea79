#pragma once

#include <string>

namespace cf {

// The envelope of an e-mail that a network transfer carries.
class RizEzeEmailTransferInfo {
 public:
  std::string from;
  std::string to;
  std::string cc;
  std::string bcc;
};

}  // namespace cf
