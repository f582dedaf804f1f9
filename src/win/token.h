#pragma once
// Our process token: whom we run as, and privileges switched on for a while.

#include <initializer_list>
#include <string>
#include <vector>

#include "core/error.h"
#include "win/handle.h"

namespace zam::win {

// The account the process runs as, as SID text ("S-1-5-21-...", "S-1-5-18").
Result<std::string> currentUserSid();

// That account's name as DOMAIN\name (LookupAccountSidW: "NT AUTHORITY\SYSTEM",
// "CORP\j.doe"); the name alone for an account the system gives no domain.
Result<std::string> currentAccountName();

// Enables the named privileges (SE_BACKUP_NAME, ...) on the process token
// while alive and puts back the state they had when it goes, so that no
// other part of the run works with them. A privilege the token does not
// hold stays off: the call that needs it fails with its own error.
class PrivilegeScope {
 public:
  explicit PrivilegeScope(std::initializer_list<const wchar_t*> names);
  ~PrivilegeScope();
  PrivilegeScope(const PrivilegeScope&) = delete;
  PrivilegeScope& operator=(const PrivilegeScope&) = delete;

 private:
  Handle token_;
  // The privileges we changed, as they were before.
  std::vector<LUID_AND_ATTRIBUTES> previous_;
};

// The backup and restore privileges, as loading a registry file needs them
// and as they let a look pass access lists that shut the administrator out.
class BackupRestorePrivileges : public PrivilegeScope {
 public:
  BackupRestorePrivileges() : PrivilegeScope({L"SeBackupPrivilege", L"SeRestorePrivilege"}) {}
};

}  // namespace zam::win
