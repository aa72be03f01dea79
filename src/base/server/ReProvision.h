#pragma once

#include <string>

namespace cf {
class DlpAppServicesInterface;
}

namespace qvp {

class QvpContext;
class ServerReply;

// Applies the policy parts of a server reply, in a fixed order: the content
// policy file, settings, device rights, the filter of uploaded events, the
// authorised files, the network-share white list, the policy hashes and the
// data-at-rest policy files. Each part's hash is kept and reported in the next
// Ping. The settings are committed once, when any part was handled.
//
// With `pingReply` (a parsed Ping reply) the result is true when any part was
// handled. Without it a Reprovision request carrying `actions` is sent, and the
// result is true when its reply had a return map; with empty `actions` nothing
// is sent and the result is true. The policy files hold the reply as
// ServerReply::text() gives it: without its device rules.
bool qvpReProvision(const std::string& actions, QvpContext& context, ServerReply* pingReply);

// Which data-at-rest policy files were asked for and written.
struct SdrPolicyFiles {
  bool policyWritten = false;
  bool objectsWritten = false;
  // A file asked for could not be written, or was refused; the old file is kept.
  bool failed = false;
};

// Stores the whole reply `reply` as the data-at-rest policy file "sdr.db" when
// `sdrHash` is not empty and as the objects file "sdr_obj.db" when `sdrObjHash`
// is not empty, in the settings folder of `services`, encrypted. Each is
// written aside and put in place only once it reads whole as the job manager
// reads it (ScanJobManager::orderFileReadable, objectsFileReadable); a refused
// one leaves the old file as it was and is told to the administrator, once per
// document.
SdrPolicyFiles processContentAwareSdrPoliciy(const std::string* reply, const std::string& sdrHash,
                                             const std::string& sdrObjHash, cf::DlpAppServicesInterface& services);

}  // namespace qvp
