#include "src/dlp/cap/extract/Detector2.h"

namespace cf {

Detector2::Detector2() : detector_(uchardet_new()) {}

Detector2::~Detector2() {
  if (detector_ != nullptr) uchardet_delete(detector_);
}

int Detector2::handleData(const char* data, size_t len) {
  if (detector_ == nullptr) return -1;
  return uchardet_handle_data(detector_, data, len);
}

void Detector2::dataEnd() {
  if (detector_ == nullptr) return;
  uchardet_data_end(detector_);
  const char* name = uchardet_get_charset(detector_);
  charset_ = name != nullptr ? name : "";
}

void Detector2::reset() {
  if (detector_ != nullptr) uchardet_reset(detector_);
  charset_.clear();
}

bool Detector2::isConfident(const std::string& charset, std::optional<float> confidence) {
  if (charset.empty()) return false;
  return !confidence || !(*confidence < MINIMUM_CONFIDENCE);
}

}  // namespace cf
