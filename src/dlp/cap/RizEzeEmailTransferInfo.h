#pragma once

#include <string>

namespace cf {

// The envelope of an e-mail that a network transfer carries, with its subject and
// body text when the mail was sent as JSON by a web-mail client.
class RizEzeEmailTransferInfo {
 public:
  std::string from;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string replyTo;
  std::string subject;
  std::string body;
};

}  // namespace cf
