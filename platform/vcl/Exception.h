// The framework's exception classes.
#pragma once

#include <corvane/platform/core/Exception.h>

#include <stdexcept>
#include <string>

namespace corvane::platform::vcl {

using core::Exception;

class EStreamError : public Exception { using Exception::Exception; };
class EReadError : public EStreamError { using EStreamError::EStreamError; };
class EWriteError : public EStreamError { using EStreamError::EStreamError; };
class EFOpenError : public EStreamError { using EStreamError::EStreamError; };
class EFCreateError : public EStreamError { using EStreamError::EStreamError; };
class EConvertError : public Exception { using Exception::Exception; };
class EOutOfMemory : public Exception { using Exception::Exception; };
class EInvalidOperation : public Exception { using Exception::Exception; };

}  // namespace corvane::platform::vcl
