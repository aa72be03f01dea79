#pragma once

#include <string>
#include <vector>

#include "src/base/rights/RightItem.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/NonCopyable.h"

class TiXmlElement;

namespace qvp {

// A Ping or Reprovision reply of the server, parsed. Its device-rights array (the
// return map's "RightsResponse") can hold a hundred thousand rules and more,
// which as one parsed document would cost about eighteen times the reply's size:
// the array is therefore read apart, a slice of rules at a time, and the
// document holds the rest of the reply, with that array's value emptied. The
// reply's text keeps the same cut, so the policy files stored from it hold no
// rules either (no reader of them wants any).
//
// A reply whose return map cannot be told apart from its text as plainly (an
// escaped or commented key before the rights, say) is parsed whole, and its rules
// are then read from the document.
class ServerReply : NonCopyable {
 public:
  ServerReply();

  // Parses `reply`, a reply to `function` ("Ping", "Reprovision"). False, with
  // one ERROR naming the request, when it does not parse; the caller logs its
  // own line too.
  bool parse(std::string reply, const std::string& function);

  // The first item of the return map; null when the reply has none.
  TiXmlElement* returnMap() const;
  cf::SoapAdapter& adapter() { return adapter_; }
  // The reply as stored and parsed: without the device rules when they were
  // read apart.
  const std::string& text() const { return text_; }

  // Replaces `out` with the rules of the device-rights array (once: they are
  // handed over); false when the reply has none. Of rules read apart, at most one
  // past server_reply_limits::DEVICE_RULES is read.
  bool rights(std::vector<RightItem>& out);

 private:
  std::string function_;
  std::string text_;
  cf::SoapAdapter adapter_;
  // The device rules' array, when it was cut out of the text.
  bool rightsSetApart_ = false;
  std::vector<RightItem> rules_;
};

}  // namespace qvp
