#pragma once

#include <string>

namespace qvp {

class OptionsStore;

// Per-channel transfer counters. This build counts no transfers; it knows its
// settings and the folder of its database.
class TransferQuota {
 public:
  TransferQuota(OptionsStore& options, const char* folder) : options_(options), folder_(folder ? folder : "") {}
  TransferQuota(const TransferQuota&) = delete;
  TransferQuota& operator=(const TransferQuota&) = delete;

 private:
  OptionsStore& options_;
  std::string folder_;
};

}  // namespace qvp
