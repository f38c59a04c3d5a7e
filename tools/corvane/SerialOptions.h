// Port options shared by the serial subcommands.
#pragma once

#include "Command.h"
#include "Escapes.h"

#include <corvane/serial/UnitZtSerialPort.h>

#include <string>

namespace corvane::tool {

// Applies --port, --baud, --data, --parity, --stop and --flow to the port's
// settings. PORT is COM1 ... COM16 or a device path (then mapped to COM1 for
// this process). On a bad value: false with the reason in error.
bool ApplySerialOptions(const Args& args, serial::ZtSerialPort& port, std::string& error);
// "error N: text" for an error number.
std::string ErrorLine(int32_t error);
// " (the system's reason)" when the last failed call came from the system
// (opening a missing or busy device), else "": it follows ErrorLine right
// after the call that failed.
std::string SystemReason();

}  // namespace corvane::tool
