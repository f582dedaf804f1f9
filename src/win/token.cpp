/*
 * Queries and adjusts the current process token. tokenUser reads TOKEN_USER into a DWORD-aligned
 * buffer that both currentUserSid and currentAccountName use, with the SID held inside that
 * buffer. PrivilegeScope packs the wanted privileges into a TOKEN_PRIVILEGES layout, enables them
 * and keeps the previous state that AdjustTokenPrivileges reports; its destructor packs that state
 * back to restore it. The pack and unpack helpers convert between the variable-length structure
 * and a vector of entries.
 */
#include "win/token.h"

#include <algorithm>
#include <cstring>

#include "win/winapi.h"

#include <sddl.h>

#include "win/error.h"
#include "win/text.h"

namespace zam::win {

namespace {

// The token's TOKEN_USER, in DWORD units so that the SID it points to
// (inside the same buffer) stays aligned.
Result<std::vector<DWORD>> tokenUser() {
  Handle token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {{}, lastError()};
  DWORD size = 0;
  // This first call only reports the size in bytes.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {{}, lastError()};
  // Rounded up to whole DWORDs: 44 bytes needs 11, and 45 needs 12.
  std::vector<DWORD> buffer((size + sizeof(DWORD) - 1) / sizeof(DWORD));
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)),
                           &size)) {
    return {{}, lastError()};
  }
  return {std::move(buffer), {}};
}

// The returned SID points into `user`, so the vector must stay alive and unresized while the SID
// is used.
PSID sidOf(std::vector<DWORD>& user) { return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid; }

}  // namespace

Result<std::string> currentUserSid() {
  Result<std::vector<DWORD>> user = tokenUser();
  if (user.error) return {{}, user.error};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sidOf(user.value), &text)) return {{}, lastError()};
  // narrow reads text up to its NUL, and LocalFree then releases the string that
  // ConvertSidToStringSidW allocated.
  std::string sid = narrow(text);
  LocalFree(text);
  return {std::move(sid), {}};
}

Result<std::string> currentAccountName() {
  Result<std::vector<DWORD>> user = tokenUser();
  if (user.error) return {{}, user.error};
  DWORD nameSize = 0;
  DWORD domainSize = 0;
  SID_NAME_USE use{};
  // Sizes in characters with the terminating NUL; the second call gives
  // the lengths without it.
  LookupAccountSidW(nullptr, sidOf(user.value), nullptr, &nameSize, nullptr, &domainSize, &use);
  if (nameSize == 0) return {{}, lastError()};
  std::vector<wchar_t> name(nameSize);
  // At least one unit, so the second call gets a real buffer even when the first reported no
  // domain.
  std::vector<wchar_t> domain(std::max<DWORD>(domainSize, 1));
  domainSize = static_cast<DWORD>(domain.size());
  if (!LookupAccountSidW(nullptr, sidOf(user.value), name.data(), &nameSize, domain.data(), &domainSize, &use)) {
    return {{}, lastError()};
  }
  std::string account = narrow(name.data(), std::min<size_t>(nameSize, name.size()));
  if (domainSize == 0) return {std::move(account), {}};
  return {narrow(domain.data(), std::min<size_t>(domainSize, domain.size())) + "\\" + account, {}};
}

namespace {

// TOKEN_PRIVILEGES ends in a one-element array: the count, then every entry
// laid out after it, in a buffer of DWORD units (their alignment).
constexpr size_t kEntryUnits = sizeof(LUID_AND_ATTRIBUTES) / sizeof(DWORD);

std::vector<DWORD> packPrivileges(const std::vector<LUID_AND_ATTRIBUTES>& entries) {
  // One DWORD holds the count, followed by 3 units for each 12-byte entry, with room for one entry
  // even when there are none; two entries take 1 + 6 = 7 DWORDs.
  std::vector<DWORD> buffer(1 + std::max<size_t>(entries.size(), 1) * kEntryUnits);
  buffer[0] = static_cast<DWORD>(entries.size());
  if (!entries.empty()) std::memcpy(&buffer[1], entries.data(), entries.size() * sizeof(LUID_AND_ATTRIBUTES));
  return buffer;
}

std::vector<LUID_AND_ATTRIBUTES> unpackPrivileges(const std::vector<DWORD>& buffer) {
  // The count is clamped to the entries the buffer can hold, so a count in buffer[0] larger than
  // that never reads past the end.
  std::vector<LUID_AND_ATTRIBUTES> entries(std::min<size_t>(buffer[0], (buffer.size() - 1) / kEntryUnits));
  if (!entries.empty()) std::memcpy(entries.data(), &buffer[1], entries.size() * sizeof(LUID_AND_ATTRIBUTES));
  return entries;
}

}  // namespace

PrivilegeScope::PrivilegeScope(std::initializer_list<const wchar_t*> names) {
  std::vector<LUID_AND_ATTRIBUTES> wanted;
  for (const wchar_t* name : names) {
    LUID luid{};
    // A name the system does not know is skipped.
    if (LookupPrivilegeValueW(nullptr, name, &luid)) wanted.push_back({luid, SE_PRIVILEGE_ENABLED});
  }
  // With nothing to enable or no token, previous_ stays empty and the destructor does nothing.
  if (wanted.empty()) return;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token_.put())) return;
  std::vector<DWORD> request = packPrivileges(wanted);
  // Sized like the request, since the previous state lists at most the privileges that were asked
  // for.
  std::vector<DWORD> before(request.size());
  DWORD size = static_cast<DWORD>(before.size() * sizeof(DWORD));
  // Succeeds with ERROR_NOT_ALL_ASSIGNED when the token lacks one; the
  // previous state lists only the privileges it did change.
  if (AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(request.data()), size,
                            reinterpret_cast<TOKEN_PRIVILEGES*>(before.data()), &size)) {
    previous_ = unpackPrivileges(before);
  }
}

PrivilegeScope::~PrivilegeScope() {
  if (previous_.empty()) return;
  std::vector<DWORD> restore = packPrivileges(previous_);
  // The last error is saved and restored, so a caller reading GetLastError after the scope ends
  // sees its own error rather than this call's.
  DWORD saved = GetLastError();
  AdjustTokenPrivileges(token_.get(), FALSE, reinterpret_cast<TOKEN_PRIVILEGES*>(restore.data()), 0, nullptr,
                        nullptr);
  SetLastError(saved);
}

}  // namespace zam::win
