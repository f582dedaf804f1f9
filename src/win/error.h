#pragma once
// The words for an error value.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace zam::win {

// The system's message for a Win32 code: US English first, then the default
// language, else "winapi error #N"; trailing CR/LF removed, full stop kept.
std::string systemMessage(uint32_t code);

// Win32: [context + ": "] + systemMessage; ExitStatus: "exit status N";
// TimedOut: "timed out after N s"; Message: the message itself.
std::string errorText(const Error& err);

// The system's message alone for a Win32 error (without its context),
// errorText for any other.
std::string errorWords(const Error& err);

// Error::win32 of GetLastError(), read at once.
Error lastError(std::string context = {});

}  // namespace zam::win
