#pragma once

#include <cups/cups.h>

#include <cstring>
#include <string>

#include "app/DeviceString.h"

namespace qvp {

class OptionsStore;
class RightsList;

// Printer rights through the local printing system (CUPS). A denied printer keeps
// its queue, but only "root" may print to it; an allowed printer is open to all
// users again. The state the agent last gave each printer lives in volatile
// settings, so a printer is changed only when its right and that state disagree,
// and every printer is set once more after the daemon restarts.
class CupsController {
 public:
  // One pass over every printer that accepts jobs: appends its device line to
  // `printers` and opens or closes it by its right. True.
  bool syncPrinterRights(const RightsList& rights, OptionsStore& options, DeviceStrings& printers);
};

// Calls `f` for each destination of the printing system that accepts jobs
// (destinations without options are skipped). The number of destinations.
template <typename Functor>
int enumPrinters(Functor& f) {
  cups_dest_t* destinations = nullptr;
  const int count = cupsGetDests(&destinations);
  for (int i = 0; i < count; ++i) {
    cups_dest_t* destination = &destinations[i];
    if (destination->num_options == 0) continue;
    const char* accepting =
        cupsGetOption("printer-is-accepting-jobs", destination->num_options, destination->options);
    if (accepting != nullptr && std::strcmp(accepting, "true") == 0) f(destination);
  }
  cupsFreeDests(count, destinations);
  return count;
}

namespace detail {

// Tells a printer attached to this computer from a network printer by the scheme
// of its device URI.
class FilterLocalPrinters {
 public:
  bool operator()(const cups_dest_t* destination) const;
};

// The work of one pass on one printer.
class ChangePrinterPermissionsIfChanged {
 public:
  ChangePrinterPermissionsIfChanged(const RightsList& rights, OptionsStore& options, DeviceStrings& printers)
      : rights_(rights), options_(options), printers_(printers) {}

  // Reports the printer and changes who may print to it when its right and its
  // stored state disagree. False only when the printer has no identity.
  bool operator()(cups_dest_t* destination);

 private:
  const RightsList& rights_;
  OptionsStore& options_;
  DeviceStrings& printers_;
};

// The printer's serial: its device URI without the password of a
// "scheme://user:password@host/..." form (the password must never be logged,
// stored or reported), else the queue name. Empty when it has neither.
std::string printerSerial(const cups_dest_t* destination);
// `uri` with the password of its authority part removed; the user stays.
std::string withoutPassword(const std::string& uri);
// The volatile setting that holds the state the agent last gave the print
// queue `queueName`, one per name: '%' and '=' in it become "%25" and "%3D".
std::string printerStateKey(const std::string& queueName);

}  // namespace detail

}  // namespace qvp
