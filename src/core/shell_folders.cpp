/*
 * Expands the %NAME% references of a shell-folder text through a caller-supplied lookup, requires
 * the result to be a full path, and passes it through cleanPath. isPerUserVariable is a fixed list
 * that tells which names such a lookup must answer for the target user.
 */
#include "core/shell_folders.h"

#include <array>

#include "core/casefold.h"
#include "core/text.h"
#include "core/winpath.h"

namespace zam {

ExpandedFolder expandShellFolder(std::string_view text, const VariableLookup& lookup) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t open = text.find('%', at);
    size_t close = open == std::string_view::npos ? open : text.find('%', open + 1);
    // No "%" is left, or the last one has no partner: the rest is kept as written.
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open - at));
    std::string_view name = text.substr(open + 1, close - open - 1);
    if (name.empty()) {
      // "%%" is no reference; the second "%" may open one.
      out += '%';
      // Example: "%%X%" gives "%", then the search restarts at the second "%", which opens the
      // reference %X%.
      at = open + 1;
      continue;
    }
    std::optional<std::string> value = lookup(name);
    // The first reference without a value ends the expansion: path stays empty and problem names
    // the variable.
    if (!value) return {{}, "%" + std::string(name) + "% has no value for this user"};
    out += *value;
    at = close + 1;
  }
  if (!isAbsolutePath(out)) return {{}, "\"" + std::string(text) + "\" is no full path"};
  return {cleanPath(out), {}};
}

bool isPerUserVariable(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kPerUser = {
      "USERPROFILE", "APPDATA", "LOCALAPPDATA", "USERNAME", "HOMEDRIVE", "HOMEPATH",
      "HOMESHARE",   "TEMP",    "TMP",          "OneDrive", "OneDriveCommercial", "OneDriveConsumer"};
  for (std::string_view known : kPerUser) {
    if (equalFold(name, known)) return true;
  }
  return false;
}

}  // namespace zam
