#pragma once

namespace cf {

// The process-wide file-type detector. Detection is not built yet: the
// detector exists but recognises nothing.
class FileMagic {
 public:
  static FileMagic& instance() {
    static FileMagic detector;
    return detector;
  }

 private:
  FileMagic() = default;
};

}  // namespace cf
