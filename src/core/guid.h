#pragma once
// The Windows Installer's packed form of product, upgrade and component codes.

#include <string>
#include <string_view>
#include <vector>

namespace zam {

// "{12345678-9ABC-DEF0-1234-56789ABCDEF0}" -> "87654321CBA90FED21436587A9CBED0F".
// Braces at either end and every dash are dropped; anything but 32 remaining
// characters gives "".
std::string packedGUID(std::string_view guid);

// The inverse: 32 characters (surrounding white space ignored) to the upper
// case 8-4-4-4-12 form without braces; any other length gives "".
std::string unpackedGUID(std::string_view packed);

// Consecutive two-character pairs from the left; an odd last character
// forms a piece of its own.
std::vector<std::string> splitPairs(std::string_view group);

}  // namespace zam
