#pragma once
// Whether an image path belongs to the product's installation.

#include <string_view>

namespace zam {

// The cleaned, lower-cased path begins with a lower-cased install folder
// (plain text prefix, no separator required), or contains the lower-cased
// product name anywhere.
bool isUnderInstallDir(std::string_view path);

}  // namespace zam
