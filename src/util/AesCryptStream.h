#pragma once

#include <iostream>
#include <memory>
#include <string>

#include "src/util/AesCryptStreamBuf.h"

namespace qvp {

// A standard stream that encrypts what is written to it, or decrypts what is read
// from it, with AES-128-CBC over another stream buffer (see AesCryptStreamBuf). Use
// it for one direction only. A writer must call finalize() once after its last write,
// or the last block and the padding never reach the target.
class AesCryptStream : public std::iostream {
 public:
  // `target` is not owned and must outlive the stream; `key` and `iv` hold at least
  // 16 bytes each.
  AesCryptStream(std::streambuf* target, const std::string& key, const std::string& iv);
  AesCryptStream(const AesCryptStream&) = delete;
  AesCryptStream& operator=(const AesCryptStream&) = delete;
  // Flushes what is still buffered; it does not finalize.
  ~AesCryptStream() override;

  // Flushes the stream, then writes the final 16-byte block (last partial block and
  // padding) to the target. Returns the bytes of that block, or -1 when flushing or
  // writing failed, which also sets the stream's bad state.
  int finalize();

 private:
  std::unique_ptr<AesCryptStreamBuf> buffer_;
};

}  // namespace qvp
