#include "filesys_fixtures.h"

#include <algorithm>


#include "core/profile.h"
#include "core/text.h"
#include "core/winpath.h"
#include "win/handle.h"
#include "win/system.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

namespace {

// Splits at the last backslash only: "C:\a\b" gives "C:\a", "C:\a" gives "C:", and a path with no
// backslash gives an empty string, which callers treat as having no parent.
std::string parentOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}


}  // namespace

// Parents are made first, recursing until the parent is empty or a bare drive such as "C:", so
// "C:\a\b" makes "C:\a" and then "C:\a\b"; ERROR_ALREADY_EXISTS counts as success.
bool makeDirs(const std::string& path) {
  if (exists(path)) return true;
  std::string parent = parentOf(path);
  if (!parent.empty() && parent.back() != ':' && !makeDirs(parent)) return false;
  return CreateDirectoryW(extendedPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool makeFile(const std::string& path, std::string_view content, uint32_t attributes) {
  if (!makeDirs(parentOf(path))) return false;
  // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps other openers out while it is
  // written.
  win::FileHandle file(CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
    return false;
  }
  // The handle is closed before the attributes are set; with attributes 0 the file keeps
  // FILE_ATTRIBUTE_NORMAL.
  file.reset();
  return attributes == 0 || SetFileAttributesW(extendedPath(path).c_str(), attributes);
}

bool makeSymlink(const std::string& link, const std::string& target) {
  // The target must already exist, because its attributes decide whether a directory link is
  // requested.
  DWORD targetAttributes = GetFileAttributesW(extendedPath(target).c_str());
  if (targetAttributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool folder = targetAttributes & FILE_ATTRIBUTE_DIRECTORY;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  // The result is ignored; success is judged afterwards by the link's own attributes, which covers
  // both the Win32 link and the Unix fallback.
  CreateSymbolicLinkW(extendedPath(link).c_str(), extendedPath(target).c_str(), flags);
  auto isLink = [&] { return detail::isLink(linkAttributes(link)); };
  // Wine shows a Unix link to a file as the file itself: no such link there.
  if (!isLink() && folder && underWine()) {
    detail::runUnix({"/bin/ln", "-s", detail::unixPath(extendedPath(target)), detail::unixPath(extendedPath(link))});
    // waitFor only polls; isLink is checked again below, so a link that never appears still gives
    // false.
    detail::waitFor(isLink);
  }
  return isLink();
}

namespace {

// False once runUnix has recorded a fatal gtest failure, so a caller's && chain stops before
// making the second link.
bool unixLink(const std::string& link, const std::string& target) {
  detail::runUnix({"/bin/ln", "-s", detail::unixPath(extendedPath(target)), detail::unixPath(extendedPath(link))});
  return !::testing::Test::HasFatalFailure();
}

void unixRemove(const std::string& path) {
  detail::runUnix({"/bin/rm", "-f", detail::unixPath(extendedPath(path))});
}

}  // namespace

// other_ is path_ plus a suffix, e.g. "C:\t\l" pairs with "C:\t\l.loop"; made_ stays false on
// every early return.
BrokenLink::BrokenLink(std::string path, Kind kind)
    : path_(std::move(path)), other_(path_ + (kind == Kind::Loop ? ".loop" : ".gone")), kind_(kind) {
  if (kind_ == Kind::Dangling) {
    // Made to a folder that is there, then the folder goes: under Wine the
    // link is only seen while it leads somewhere.
    if (!makeDirs(other_) || !makeSymlink(path_, other_)) return;
    // made_ is true only if the target folder could be removed after the link to it was made.
    made_ = RemoveDirectoryW(extendedPath(other_).c_str());
    return;
  }
  // Two directory links pointing at each other form the loop; both results are ignored and seen()
  // decides.
  const DWORD flags = SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  CreateSymbolicLinkW(extendedPath(path_).c_str(), extendedPath(other_).c_str(), flags);
  CreateSymbolicLinkW(extendedPath(other_).c_str(), extendedPath(path_).c_str(), flags);
  auto seen = [&] {
    // A link seen as itself, or (Wine) an entry the system cannot resolve.
    return detail::isLink(linkAttributes(path_)) || GetFileAttributesW(extendedPath(path_).c_str()) !=
                                                        INVALID_FILE_ATTRIBUTES ||
           GetLastError() == ERROR_CANT_RESOLVE_FILENAME;
  };
  // The Unix links are made only when Win32 produced nothing visible, and polling happens only if
  // both ln calls raised no fatal failure.
  if (!seen() && underWine() && unixLink(path_, other_) && unixLink(other_, path_)) detail::waitFor(seen);
  // Checked once more, so made_ is right even if the polling above gave up.
  made_ = seen();
}

BrokenLink::~BrokenLink() {
  if (!underWine()) {
    // Each name is tried as a directory link first, then as a file; for a dangling link other_ no
    // longer exists, so both calls on it just fail.
    for (const std::string& link : {path_, other_}) {
      if (!RemoveDirectoryW(extendedPath(link).c_str())) DeleteFileW(extendedPath(link).c_str());
    }
    return;
  }
  // Under Wine: the Unix way, the dangling link shown again first so
  // that its end can be seen.
  if (kind_ == Kind::Dangling) makeDirs(other_);
  unixRemove(path_);
  if (kind_ == Kind::Loop) unixRemove(other_);
  // Waits until path_ no longer resolves at all and the failure is not
  // ERROR_CANT_RESOLVE_FILENAME, the error a loop still present gives.
  detail::waitFor([&] {
    SetLastError(ERROR_SUCCESS);
    return GetFileAttributesW(extendedPath(path_).c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() != ERROR_CANT_RESOLVE_FILENAME;
  });
  // The folder recreated above goes only after the link to it is gone.
  if (kind_ == Kind::Dangling) RemoveDirectoryW(extendedPath(other_).c_str());
  EXPECT_FALSE(exists(path_)) << "left behind: " << path_;
}

// The header declares the ScratchDirs before the overrides, so their paths exist when used here.
// PATH puts programs_ first, then the double's folder, then the inherited PATH, so copies from
// recordProgram shadow both. The unrecognised exit code becomes 123, and the variables given
// nullopt configure no canned output, exit, hang, grandchild or only-for.
PowerShellDouble::PowerShellDouble()
    : path_("PATH", programs_.path() + ";" + testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + ";" +
                        environment("PATH").value_or("")),
      log_(kPsDoubleLog, dir_ / "calls.log"),
      storeEnv_(kPsDoubleStore, store_.path()),
      unrecognised_(kPsDoubleUnrecognised, std::to_string(kUnrecognisedExit)),
      noStdout_(kPsDoubleStdout, std::nullopt),
      noStderr_(kPsDoubleStderr, std::nullopt),
      noExit_(kPsDoubleExit, std::nullopt),
      noHang_(kPsDoubleHang, std::nullopt),
      noGrandchild_(kPsDoubleGrandchild, std::nullopt),
      noOnlyFor_(kPsDoubleOnlyFor, std::nullopt) {}

// A missing log is parsed as empty text; a log that does not parse records a failure and yields an
// empty list.
std::vector<PowerShellCall> PowerShellDouble::calls() const {
  std::optional<std::vector<PowerShellCall>> calls =
      parsePowerShellLog(readFile(dir_ / "calls.log").value_or(""));
  EXPECT_TRUE(calls.has_value()) << "malformed call log";
  return calls.value_or(std::vector<PowerShellCall>{});
}

void PowerShellDouble::recordProgram(const std::string& name) {
  // The copy lands in programs_, which is first on PATH, so a call to `name` reaches the double.
  std::string source = testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + "\\powershell.exe";
  EXPECT_TRUE(copyFile(source, programs_ / name)) << source << " -> " << name;
}

std::vector<std::string> powerShellArgv(std::string_view script) {
  return {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

// Clears before the test so leftovers from an earlier run cannot affect it; the destructor clears
// again and checks the install folders are gone.
ProductTraces::ProductTraces() { clear(); }
ProductTraces::~ProductTraces() {
  clear();
  for (std::string_view dir : profile::InstallDirs) EXPECT_FALSE(exists(std::string(dir))) << "left behind: " << dir;
}

// Gathers the profile's fixed lists plus locations built from this process's environment, then
// removes each one that is drive-absolute.
void ProductTraces::clear() {
  std::vector<std::string> paths;
  for (std::string_view p : profile::InstallDirs) paths.emplace_back(p);
  for (std::string_view p : profile::ExtraPaths) paths.emplace_back(p);
  for (std::string_view p : profile::ShortcutPaths) paths.emplace_back(p);
  // Where this prefix's own profile folders would hold the product's traces.
  const std::string_view shortcut = "ZAM Proxy Manager.lnk";
  const std::string_view startMenu = "Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";
  paths.push_back(joinPath({win::getEnv("APPDATA"), startMenu}));
  paths.push_back(joinPath({win::getEnv("PUBLIC"), "Desktop", shortcut}));
  paths.push_back(joinPath({win::getEnv("USERPROFILE"), "Desktop", shortcut}));
  for (std::string_view name : profile::ConfigBackupNames) {
    paths.push_back(joinPath({win::tempFolder().value, name}));
    paths.push_back(joinPath({win::getEnv("WINDIR"), "Temp", name}));
  }
  for (const std::string& p : paths) {
    if (p.size() < 3 || p[1] != ':') continue;  // an unset variable gives a relative path: not ours
    removeAll(p);
  }
}

namespace {

// Without standard handles of ours (Wine would hand the child the file a
// StdoutCapture put there) and in a folder no test deletes: Wine releases
// an ended child's files and working folder a moment after its handle
// says it ended.
ChildProcess startHolder(const std::string& file, const std::string& ready) {
  std::wstring line =
      win::widen("test_child.exe --hold \"" + file + "\" --argv \"" + ready + "\" --sleep forever");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // With STARTF_USESTDHANDLES and a zeroed STARTUPINFOW, the child gets null standard handles
  // rather than inheriting ours.
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(win::widen(testChildPath()).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, L"C:\\", &startup, &info)) {
    // A default ChildProcess tests false, which the FileHolder constructor reports.
    return ChildProcess();
  }
  // Only the process handle is kept, adopted so the child's lifetime belongs to the ChildProcess.
  CloseHandle(info.hThread);
  return ChildProcess::adopt(info.hProcess);
}

}  // namespace

// ready_ is declared before child_, so its folder exists before startHolder passes the ready path.
FileHolder::FileHolder(const std::string& file) : child_(startHolder(file, ready_ / "ready")) {
  EXPECT_TRUE(child_) << "cannot start test_child.exe";
  // Options run in order: the second one's file says the first is done.
  // (Probing the held file itself could take it before the child does.)
  for (int i = 0; child_ && i < 200 && !exists(ready_ / "ready"); ++i) Sleep(50);
  // The probe asks for full sharing, so it fails with ERROR_SHARING_VIOLATION only when the child
  // holds the file without sharing.
  win::FileHandle probe(CreateFileW(extendedPath(file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  holding_ = !probe && GetLastError() == ERROR_SHARING_VIOLATION;
  EXPECT_TRUE(holding_) << "test_child does not hold " << file;
}

namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// Queries once for the size, then again to fill; size is reread because the value can shrink
// between calls. A missing value gives nullopt without failing; only an unopenable key is
// reported.
std::optional<std::vector<unsigned char>> readPending() {
  win::KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open Session Manager";
    return std::nullopt;
  }
  DWORD size = 0;
  DWORD type = 0;
  if (RegQueryValueExW(key.get(), kPendingValue, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<unsigned char> bytes(size);
  if (RegQueryValueExW(key.get(), kPendingValue, nullptr, &type, bytes.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// A source is never empty; the target of a delete is. The list ends at an
// empty source (or at the end of the data).
std::vector<std::pair<std::string, std::string>> pendingPairs(const std::vector<unsigned char>& bytes) {
  // The bytes are read as UTF-16, and an odd trailing byte is dropped. For "S1\0\0S2\0T2\0\0" the
  // loop yields (S1,""), (S2,T2), then stops at the empty source.
  std::wstring all(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t at = 0;
  auto next = [&]() {
    size_t end = all.find(L'\0', at);
    if (end == std::wstring::npos) end = all.size();
    std::wstring text = all.substr(at, end - at);
    at = end + 1;
    return win::narrow(text);
  };
  while (at < all.size()) {
    std::string source = next();
    if (source.empty()) break;
    // When the source ran to the end of the data with no NUL, at is size+1, so the target is
    // empty.
    std::string target = at <= all.size() ? next() : std::string();
    pairs.emplace_back(std::move(source), std::move(target));
  }
  return pairs;
}

}  // namespace

// nullopt means the value was absent or unreadable, and the destructor then deletes it.
PendingDeletes::PendingDeletes() : saved_(readPending()) {}

PendingDeletes::~PendingDeletes() {
  win::KeyHandle key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, key.put()) != ERROR_SUCCESS) {
    ADD_FAILURE() << "cannot open Session Manager to put the pending deletes back";
    return;
  }
  if (!saved_) {
    RegDeleteValueW(key.get(), kPendingValue);
    return;
  }
  // The saved bytes go back raw as REG_MULTI_SZ, whatever type they had.
  EXPECT_EQ(RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ, saved_->data(),
                           static_cast<DWORD>(saved_->size())),
            ERROR_SUCCESS);
}

std::optional<std::vector<std::pair<std::string, std::string>>> PendingDeletes::added() const {
  std::optional<std::vector<unsigned char>> now = readPending();
  std::vector<std::pair<std::string, std::string>> before = saved_ ? pendingPairs(*saved_) : decltype(before){};
  std::vector<std::pair<std::string, std::string>> after = now ? pendingPairs(*now) : decltype(after){};
  // The earlier pairs must be an exact prefix of the current ones: before [(a,"")] and after
  // [(a,""),(b,"")] give [(b,"")], while after [(b,"")] gives nullopt.
  if (after.size() < before.size() || !std::equal(before.begin(), before.end(), after.begin())) return std::nullopt;
  return std::vector<std::pair<std::string, std::string>>(after.begin() + before.size(), after.end());
}

namespace {

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// A failed open records a failure and returns an empty key, so later registry calls on it fail
// too.
win::KeyHandle openEnvironment() {
  win::KeyHandle key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()),
            ERROR_SUCCESS);
  return key;
}

// The same two-call size-then-read pattern as readPending; type is set only on success.
std::optional<std::vector<unsigned char>> readRaw(HKEY key, uint32_t& type) {
  DWORD size = 0;
  DWORD kind = 0;
  if (RegQueryValueExW(key, L"Path", nullptr, &kind, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<unsigned char> bytes(size);
  if (RegQueryValueExW(key, L"Path", nullptr, &kind, bytes.data(), &size) != ERROR_SUCCESS) return std::nullopt;
  bytes.resize(size);
  type = kind;
  return bytes;
}

}  // namespace

std::optional<RegValue> readPath() {
  win::KeyHandle key = openEnvironment();
  uint32_t type = 0;
  std::optional<std::vector<unsigned char>> raw = readRaw(key.get(), type);
  if (!raw) return std::nullopt;
  // c_str() makes narrow stop at the first NUL, dropping the terminator and anything after it.
  std::wstring wide(reinterpret_cast<const wchar_t*>(raw->data()), raw->size() / sizeof(wchar_t));
  return RegValue{type, win::narrow(wide.c_str())};
}

void writePath(const std::optional<RegValue>& value) {
  win::KeyHandle key = openEnvironment();
  if (!value) {
    RegDeleteValueW(key.get(), L"Path");
    return;
  }
  std::wstring wide = win::widen(value->text);
  // The size includes the terminating NUL: "C:\a" is 4 characters, so 10 bytes.
  RegSetValueExW(key.get(), L"Path", 0, value->type, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

SavedPath::SavedPath() {
  win::KeyHandle key = openEnvironment();
  // Raw bytes and type are kept so the destructor restores the value exactly, unlike writePath,
  // which re-encodes text.
  saved_ = readRaw(key.get(), type_);
}

SavedPath::~SavedPath() {
  win::KeyHandle key = openEnvironment();
  if (!saved_) {
    RegDeleteValueW(key.get(), L"Path");
    return;
  }
  EXPECT_EQ(RegSetValueExW(key.get(), L"Path", 0, type_, saved_->data(), static_cast<DWORD>(saved_->size())),
            ERROR_SUCCESS);
}

}  // namespace zam::test
