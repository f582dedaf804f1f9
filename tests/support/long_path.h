#pragma once
// Programs run from paths of MAX_PATH characters or more.

#include <string>

#include "test_support.h"

namespace zam::test {

// Folders below `dir`, named with `letter`, made so that `dir`, the folders
// and "\<file>" come to exactly `length` characters; returns that path
// (the file itself is not made).
std::string deepPath(const std::string& dir, size_t length, char letter, const std::string& file);

// CreateProcess, in Wine as in Windows without long-path support, takes no
// program path of MAX_PATH characters or more; the native call underneath
// does, and gives the process such an image path. `commandLine` holds the
// program's own name first. False (an empty child) when the call fails.
ChildProcess startFromLongPath(const std::wstring& path, const std::wstring& commandLine);

}  // namespace zam::test
