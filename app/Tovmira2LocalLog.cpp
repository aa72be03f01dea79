#include "app/Tovmira2Requests.h"

namespace qvp {

bool handleTovmira2LocalLog(QvpDevice* device, EventsLog& log) {
  (void)device;
  (void)log;
  return false;
}

}  // namespace qvp
