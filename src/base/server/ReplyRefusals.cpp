#include "src/base/server/ReplyRefusals.h"

#include "src/base/server/ServerReply.h"
#include "src/dlp/cap/DlpAppServicesInterface.h"
#include "src/util/OptionsStore.h"

namespace qvp {

namespace {

const char TOLD_PREFIX[] = "refused_reply_part.";
const char WHOLE_REPLY_ITEM[] = "Server reply";

}  // namespace

void tellRefusalOnce(cf::DlpAppServicesInterface& services, const std::string& item, const std::string& detail) {
  OptionsStore& options = *services.getOptionsStore();
  const std::string told = TOLD_PREFIX + item;
  std::string toldBefore;
  options.getVolatileOption(told.c_str(), toldBefore, "0");
  if (toldBefore != "0") return;
  if (services.reportIntegrityFailure(item + "|" + detail)) options.setVolatileOption(told.c_str(), "1");
}

void refusalEnded(OptionsStore& options, const std::string& item) {
  const std::string told = TOLD_PREFIX + item;
  std::string toldBefore;
  options.getVolatileOption(told.c_str(), toldBefore, "0");
  if (toldBefore != "0") options.setVolatileOption(told.c_str(), "0");
}

bool replyMapReadable(const ServerReply& reply, cf::DlpAppServicesInterface& services, const std::string& function) {
  const ReplyReturnMap& map = reply.returnMap();
  if (map.status == ReplyReturnMap::DAMAGED) {
    tellRefusalOnce(services, WHOLE_REPLY_ITEM,
                    "The reply to " + function + " cannot be read (" + map.damage +
                        "): nothing of it is taken, what is in force stays");
    return false;
  }
  if (map.status == ReplyReturnMap::FOUND) refusalEnded(*services.getOptionsStore(), WHOLE_REPLY_ITEM);
  return true;
}

}  // namespace qvp
