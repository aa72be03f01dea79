#pragma once

#include "src/dlp/cap/DlpAppServicesInterface.h"

namespace qvp {

class QvpContext;

// The agent's host services for the content engine. This build keeps an empty
// outside-hours schedule.
class QvpDlpAppServices : public cf::DlpAppServicesInterface {
 public:
  explicit QvpDlpAppServices(QvpContext& context) : context_(context) {}
  void buildTimePolSchedule() {}

 private:
  QvpContext& context_;
};

}  // namespace qvp
