#pragma once

#include <atomic>
#include <string>

namespace cf {

class ScanContext;

// The log lines about findings (the threat line and the lines that trace how
// a finding is confirmed and counted, at every level) are bounded: a scan
// writes at most FINDING_LINES_PER_SCAN of them, and the scans of one
// requester together at most FINDING_LINES_PER_REQUESTER a minute, each
// requester on its own, so that content full of findings neither rotates the
// log nor takes another requester's lines. What a scan does not write is
// counted, and one INFO line gives the count when the scan ends (its last copy
// goes). Every finding is stored as an event all the same.
constexpr unsigned long FINDING_LINES_PER_SCAN = 200;
constexpr unsigned long FINDING_LINES_PER_REQUESTER = 1000;

// Whether one more line about a finding of `context` is to be written; a line
// that is not is counted for the scan's count line. False, without counting,
// while no log is written.
bool takeFindingLine(ScanContext& context);

// The finding lines of one scan, shared by its copies (a scan that goes on in
// the OCR service). Its end writes the count line of what was not written.
class ScanFindingLines {
 public:
  ScanFindingLines(std::string scanName, std::string requester);
  ~ScanFindingLines();
  ScanFindingLines(const ScanFindingLines&) = delete;
  ScanFindingLines& operator=(const ScanFindingLines&) = delete;

  // Whether one more line is to be written (see takeFindingLine).
  bool take();

 private:
  const std::string scanName_;
  const std::string requester_;
  std::atomic<unsigned long> written_{0};
  std::atomic<unsigned long> withheld_{0};
};

// Forgets what every requester wrote this minute, as at start-up.
void resetFindingLineBudgetsForTesting();

}  // namespace cf
