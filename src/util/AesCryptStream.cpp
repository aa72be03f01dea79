#include "src/util/AesCryptStream.h"

#include <exception>

namespace qvp {

AesCryptStream::AesCryptStream(std::streambuf* target, const std::string& key, const std::string& iv)
    : std::iostream(nullptr), buffer_(new AesCryptStreamBuf(target, key, iv)) {
  rdbuf(buffer_.get());
}

AesCryptStream::~AesCryptStream() {
  try {
    buffer_->pubsync();
  } catch (const std::exception&) {
    // Nothing can be reported from here; the file is incomplete without finalize()
    // in any case.
  }
}

int AesCryptStream::finalize() {
  if (bad()) return -1;
  int written = -1;
  try {
    if (buffer_->pubsync() == 0) written = buffer_->finishEncryption();
  } catch (const std::exception&) {
    written = -1;
  }
  if (written < 0) setstate(std::ios_base::badbit);
  return written;
}

}  // namespace qvp
