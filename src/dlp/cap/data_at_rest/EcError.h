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
// The code of a file whose content no longer matches its header.
constexpr int32_t EC_INTEGRITY_FAILURE = 94;

}  // namespace ec_crypt
