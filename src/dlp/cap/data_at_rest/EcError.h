#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ec_crypt {

// A failure of a file action on the encrypted-file container: a code (22 for a
// bad argument or a cryptographic or format failure, 94 for a file whose content
// does not match its header, otherwise the errno of a file operation) and a
// text. Both travel into the action's result that the agent reports.
class EcError : public std::runtime_error {
 public:
  EcError(int32_t code, const std::string& text) : std::runtime_error(text), code_(code) {}
  ~EcError() override = default;
  virtual int32_t getCode() const { return code_; }

 private:
  int32_t code_;
};

// Reading or writing a file failed.
class EcIOError : public EcError {
 public:
  using EcError::EcError;
};

// A cryptographic step or the container's format failed.
class EcCryptError : public EcError {
 public:
  using EcError::EcError;
};

// The code of an invalid argument and of every cryptographic failure.
constexpr int32_t EC_INVALID_ARGUMENT = 22;
// The code of a container whose content no longer matches its header: a body
// that fails its digest, its padding or its length gives this one code and
// text, so that a failed decryption tells nothing about why.
constexpr int32_t EC_INTEGRITY_FAILURE = 94;
constexpr char EC_INTEGRITY_FAILURE_TEXT[] = "File integrity check failure during decryption";
// The code and text of a plaintext that someone changed while it was being
// encrypted: the container is discarded and the file kept, to try again later.
constexpr int32_t EC_FILE_IN_USE = 16;  // EBUSY
constexpr char EC_FILE_IN_USE_TEXT[] = "file in use";
// The code of a procedure stopped between two blocks: its output is removed
// and its input untouched.
constexpr int32_t EC_STOPPED = 125;
// The result code of a decryption of a version-2 or -3 container: the file is
// restored, but nothing proves that the container is the one that was written.
// Not an errno, so that the server tells it from every failure.
constexpr int32_t EC_UNVERIFIED_FORMAT = 200;
constexpr char EC_UNVERIFIED_FORMAT_TEXT[] = "unverified format";

}  // namespace ec_crypt
