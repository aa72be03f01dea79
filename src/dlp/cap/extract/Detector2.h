#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <uchardet/uchardet.h>

#include "src/util/NonCopyable.h"

namespace cf {

// Charset detection of plain text with uchardet. Feed the text with handleData,
// call dataEnd, then read the charset name (empty when none was found) and the
// detector's confidence. The installed library names the charset but gives no
// confidence; confidence() is then empty and a named charset counts as confident.
class Detector2 : qvp::NonCopyable {
 public:
  // Below this confidence a charset is not trusted.
  static constexpr float MINIMUM_CONFIDENCE = 0.504f;

  Detector2();
  ~Detector2();

  // 0 on success, non-zero when the detector reports an error (or could not be made).
  int handleData(const char* data, size_t len);
  void dataEnd();
  void reset();

  const std::string& charset() const { return charset_; }
  std::optional<float> confidence() const { return std::nullopt; }

  // A detection result is usable: a charset was named, with a confidence of at
  // least MINIMUM_CONFIDENCE when the library gives one.
  static bool isConfident(const std::string& charset, std::optional<float> confidence);

 private:
  uchardet_t detector_;
  std::string charset_;
};

}  // namespace cf
