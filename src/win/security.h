#pragma once
// Folders only administrators may open.

#include <string>
#include <string_view>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

// The security of a private folder, in SDDL: owned by the Administrators
// group, full access for Administrators and SYSTEM (inherited by all it
// holds), nothing inherited from above.
inline constexpr std::wstring_view kPrivateFolderSddl = L"O:BAD:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";

// Creates the folder `path` with that security. ERROR_ALREADY_EXISTS when
// something has the name already (it is left as it is). Where the token
// cannot make the Administrators group the owner, the folder is created
// with the token's default owner and the same access list.
Error createPrivateFolder(std::string_view path);

// Opens the folder `path` itself (a link is opened as the link and
// refused) and keeps it from being renamed, deleted or replaced while
// `pin` is open; others may still read and write inside it.
Error pinFolder(std::string_view path, FileHandle& pin);

}  // namespace zam::win
