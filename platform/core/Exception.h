// The base of the stand-ins' exceptions. platform/vcl names it Exception,
// as the framework does, and derives its own exception classes from it;
// core raises it without reaching up into vcl.
#pragma once

#include <stdexcept>
#include <string>

namespace corvane::platform::core {

class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

}  // namespace corvane::platform::core
