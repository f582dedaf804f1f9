#include "filesys_fixtures.h"


#include "core/profile.h"
#include "core/text.h"
#include "core/winpath.h"
#include "win/handle.h"
#include "win/system.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam::test {

namespace {

std::string parentOf(const std::string& path) {
  size_t cut = path.find_last_of('\\');
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}


}  // namespace

bool makeDirs(const std::string& path) {
  if (exists(path)) return true;
  std::string parent = parentOf(path);
  if (!parent.empty() && parent.back() != ':' && !makeDirs(parent)) return false;
  return CreateDirectoryW(extendedPath(path).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool makeFile(const std::string& path, std::string_view content, uint32_t attributes) {
  if (!makeDirs(parentOf(path))) return false;
  win::FileHandle file(CreateFileW(extendedPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (!file || !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
    return false;
  }
  file.reset();
  return attributes == 0 || SetFileAttributesW(extendedPath(path).c_str(), attributes);
}


bool makeSymlink(const std::string& link, const std::string& target) {
  DWORD targetAttributes = GetFileAttributesW(extendedPath(target).c_str());
  if (targetAttributes == INVALID_FILE_ATTRIBUTES) return false;
  const bool folder = targetAttributes & FILE_ATTRIBUTE_DIRECTORY;
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE | (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0);
  CreateSymbolicLinkW(extendedPath(link).c_str(), extendedPath(target).c_str(), flags);
  auto isLink = [&] { return detail::isLink(linkAttributes(link)); };
  // Wine shows a Unix link to a file as the file itself: no such link there.
  if (!isLink() && folder && underWine()) {
    detail::runUnix({"/bin/ln", "-s", detail::unixPath(extendedPath(target)), detail::unixPath(extendedPath(link))});
    detail::waitFor(isLink);
  }
  return isLink();
}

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
      noGrandchild_(kPsDoubleGrandchild, std::nullopt) {}

std::vector<PowerShellCall> PowerShellDouble::calls() const {
  std::optional<std::vector<PowerShellCall>> calls =
      parsePowerShellLog(readFile(dir_ / "calls.log").value_or(""));
  EXPECT_TRUE(calls.has_value()) << "malformed call log";
  return calls.value_or(std::vector<PowerShellCall>{});
}

void PowerShellDouble::recordProgram(const std::string& name) {
  std::string source = testPathFromEnv("ZAM_POWERSHELL_DOUBLE_DIR") + "\\powershell.exe";
  EXPECT_TRUE(copyFile(source, programs_ / name)) << source << " -> " << name;
}

std::vector<std::string> powerShellArgv(std::string_view script) {
  return {"powershell.exe", "-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)};
}

ProductTraces::ProductTraces() { clear(); }
ProductTraces::~ProductTraces() {
  clear();
  for (std::string_view dir : profile::InstallDirs) EXPECT_FALSE(exists(std::string(dir))) << "left behind: " << dir;
}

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
  startup.dwFlags = STARTF_USESTDHANDLES;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(win::widen(testChildPath()).c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, L"C:\\", &startup, &info)) {
    return ChildProcess();
  }
  CloseHandle(info.hThread);
  return ChildProcess::adopt(info.hProcess);
}

}  // namespace

FileHolder::FileHolder(const std::string& file) : child_(startHolder(file, ready_ / "ready")) {
  EXPECT_TRUE(child_) << "cannot start test_child.exe";
  // Options run in order: the second one's file says the first is done.
  // (Probing the held file itself could take it before the child does.)
  for (int i = 0; child_ && i < 200 && !exists(ready_ / "ready"); ++i) Sleep(50);
  win::FileHandle probe(CreateFileW(extendedPath(file).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
  holding_ = !probe && GetLastError() == ERROR_SHARING_VIOLATION;
  EXPECT_TRUE(holding_) << "test_child does not hold " << file;
}

namespace {

constexpr wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

win::KeyHandle openEnvironment() {
  win::KeyHandle key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.put()),
            ERROR_SUCCESS);
  return key;
}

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
  RegSetValueExW(key.get(), L"Path", 0, value->type, reinterpret_cast<const BYTE*>(wide.c_str()),
                 static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
}

SavedPath::SavedPath() {
  win::KeyHandle key = openEnvironment();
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
