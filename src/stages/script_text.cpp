/*
 * Builds PowerShell script text by filling %s placeholders in order, quoting the product name as a
 * wildcard, and wrapping an expression so its count prints first.
 */
#include "stages/script_text.h"

#include "core/profile.h"

namespace zam {

std::string fillTemplate(std::string_view scriptTemplate, std::initializer_list<std::string_view> values) {
  std::string out;
  const std::string_view* next = values.begin();
  size_t start = 0;
  // Each %s takes the next value, extra values are dropped, and extra placeholders stay literal:
  // "a%sb%s" with {"X"} gives "aXb%s".
  for (size_t pos; next != values.end() && (pos = scriptTemplate.find("%s", start)) != std::string_view::npos;
       start = pos + 2, ++next) {
    out.append(scriptTemplate.substr(start, pos - start)).append(*next);
  }
  out.append(scriptTemplate.substr(start));
  return out;
}

std::string productPattern() {
  // The name stands in the quoted pattern unescaped.
  static_assert(isPlainPatternText(profile::ProductName));
  return "'*" + std::string(profile::ProductName) + "*'";
}

std::string countedListScript(std::string_view expression) {
  // @() makes none or one result an array, so Count prints 0 or 1.
  return "$ErrorActionPreference = 'Stop'; $x = @(" + std::string(expression) + "); $x.Count; $x";
}

}  // namespace zam
