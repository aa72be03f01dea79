#pragma once

#include <string>
#include <vector>

#include "src/base/rights/RightItem.h"
#include "src/base/server/ReplyReturnMap.h"
#include "src/dlp/cap/SoapAdapter.h"
#include "src/util/NonCopyable.h"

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
// escaped or commented key before the rights, say), or whose rights hold more
// than entries and white space between them, is parsed whole, and its rules are
// then read from the document. Either way every rule is read through
// cf::soap_map::Reader, as the rest of the reply is.
class ServerReply : NonCopyable {
 public:
  ServerReply();

  // Parses `reply`, a reply to `function` ("Ping", "Reprovision"). False, with
  // one ERROR naming the request, when it does not parse or its return map does
  // not read whole (readReturnMap); the caller logs its own line too.
  bool parse(std::string reply, const std::string& function);

  // The return map, read whole; ABSENT when the reply has none.
  const ReplyReturnMap& returnMap() const { return returnMap_; }
  cf::SoapAdapter& adapter() { return adapter_; }
  // The reply as stored and parsed: without the device rules when they were
  // read apart.
  const std::string& text() const { return text_; }

  // Replaces `out` with the rules of the device-rights list (once: they are
  // handed over); false when the reply has none. At most one rule past
  // server_reply_limits::DEVICE_RULES is read. `damage` names the first place
  // where the list does not read whole (getMapItemRights), and is empty when it
  // does; `out` is then of no use.
  bool rights(std::vector<RightItem>& out, std::string& damage);

 private:
  std::string function_;
  std::string text_;
  cf::SoapAdapter adapter_;
  ReplyReturnMap returnMap_;
  // The device rules' list, when it was cut out of the text, and where it did
  // not read whole.
  bool rightsSetApart_ = false;
  std::vector<RightItem> rules_;
  std::string rightsDamage_;
};

}  // namespace qvp
