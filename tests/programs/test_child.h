#pragma once
// What the tests and test_child.exe agree on.

#include <cstdint>

namespace zam::test {

// Byte i of the output of "--bytes N": every byte value occurs, CR, LF and
// ^Z among them, so any text-mode translation or loss shows.
inline unsigned char testChildByte(uint64_t i) { return static_cast<unsigned char>((i * 7 + i / 509) & 0xFF); }

// test_child's own exit codes for its failures.
constexpr int kTestChildUsage = 120;
constexpr int kTestChildFileError = 121;

}  // namespace zam::test
