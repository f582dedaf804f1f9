// Stage 2 against the real service manager and registry: services created
// with sc.exe, and service keys written directly where the service manager
// could not make them (no ImagePath, an ImagePath of another type, a subkey
// that blocks the single-key delete, a key we may not read).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/casefold.h"
#include "log_file.h"
#include "stages/services.h"
#include "win/error.h"
#include "win/handle.h"
#include "win/runner.h"
#include "win/text.h"
#include "win/winapi.h"

namespace zam {
namespace {

using test::LogFile;

const std::string kServices = "SYSTEM\\CurrentControlSet\\Services";
const std::string kEventLog = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr char kCheckOk[] = "[OK] All ZAM Proxy Manager services removed";
constexpr char kCheckFail[] = "[FAIL] All ZAM Proxy Manager services removed";

std::string serviceKey(const std::string& name) { return kServices + "\\" + name; }
std::string eventLogKey(const std::string& name) { return kEventLog + "\\" + name; }

// Present even when we may not open it.
bool keyExists(const std::string& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(path).c_str(), 0, READ_CONTROL, &key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc != ERROR_FILE_NOT_FOUND;
}

bool knownToServiceManager(const std::string& name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceW(manager, win::widen(name).c_str(), SERVICE_QUERY_STATUS);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

// Replaces the key's access list; the owner keeps the right to do so.
LONG setAccess(const std::string& path, PACL acl) {
  win::KeyHandle key;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(path).c_str(), 0, WRITE_DAC, key.put());
  if (rc != ERROR_SUCCESS) return rc;
  SECURITY_DESCRIPTOR sd;
  InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&sd, TRUE, acl, FALSE);
  return RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, &sd);
}

// An access list that denies `mask` to everyone and allows the rest.
class DenyList {
 public:
  explicit DenyList(DWORD mask) {
    DWORD sidSize = sizeof sid_;
    CreateWellKnownSid(WinWorldSid, nullptr, sid_, &sidSize);
    InitializeAcl(acl(), sizeof buffer_, ACL_REVISION);
    AddAccessDeniedAce(acl(), ACL_REVISION, mask, sid_);
    AddAccessAllowedAce(acl(), ACL_REVISION, KEY_ALL_ACCESS, sid_);
  }
  PACL acl() { return reinterpret_cast<PACL>(buffer_); }

 private:
  alignas(8) unsigned char sid_[SECURITY_MAX_SID_SIZE]{};
  alignas(8) unsigned char buffer_[256]{};
};

// Removes a key tree left by a test, whatever its access list.
void removeKeyTree(const std::string& path) {
  if (!keyExists(path)) return;
  setAccess(path, nullptr);  // a null list lets everyone in
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, win::widen(path).c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, win::widen(path).c_str());
}

void createKey(const std::string& path) {
  win::KeyHandle key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::widen(path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            key.put(), nullptr),
            ERROR_SUCCESS)
      << path;
}

// Removes every trace of a test service when it goes: from the service
// manager, its key and its event-log source key.
class ServiceCleanup {
 public:
  explicit ServiceCleanup(std::string name) : name_(std::move(name)) { clean(); }
  ~ServiceCleanup() { clean(); }
  ServiceCleanup(const ServiceCleanup&) = delete;
  ServiceCleanup& operator=(const ServiceCleanup&) = delete;
  const std::string& name() const { return name_; }

 private:
  void clean() {
    (void)win::runHidden("sc.exe", {"delete", name_}, 60);
    removeKeyTree(serviceKey(name_));
    removeKeyTree(eventLogKey(name_));
  }
  std::string name_;
};

// A real service, registered through sc.exe (Windows' own spelling of the
// option: "binPath=" and its value as two arguments).
class ScService : public ServiceCleanup {
 public:
  ScService(const std::string& name, const std::string& binPath) : ServiceCleanup(name) {
    EXPECT_FALSE(win::runHidden("sc.exe", {"create", name, "binPath=", binPath}, 60)) << "sc.exe create " << name;
    EXPECT_TRUE(keyExists(serviceKey(name))) << name;
  }
};

// A service key written directly, as a broken or foreign installer might.
class RawServiceKey : public ServiceCleanup {
 public:
  enum class Image { None, String, Expand, Dword };
  RawServiceKey(const std::string& name, Image type, const std::string& image = {}) : ServiceCleanup(name) {
    win::KeyHandle key;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, win::widen(serviceKey(name)).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS)
        << name;
    const std::wstring text = win::widen(image);
    const DWORD number = 0x10;
    switch (type) {
      case Image::None:
        break;
      case Image::String:
      case Image::Expand:
        RegSetValueExW(key.get(), L"ImagePath", 0, type == Image::String ? REG_SZ : REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>((text.size() + 1) * 2));
        break;
      case Image::Dword:
        RegSetValueExW(key.get(), L"ImagePath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
        break;
    }
  }
};

const serviceInfo* findService(const std::vector<serviceInfo>& services, const std::string& name) {
  auto it = std::find_if(services.begin(), services.end(), [&](const serviceInfo& s) { return s.name == name; });
  return it == services.end() ? nullptr : &*it;
}

using test::Act;
using test::acts;
std::string shownKey(const std::string& path) { return "HKLM\\" + path; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(EnumerateServices, ReadsEachImagePathAsStored) {
  RawServiceKey plain("ProcSvcEnumPlain", RawServiceKey::Image::String, "C:\\plain\\svc.exe -x");
  RawServiceKey expand("ProcSvcEnumExpand", RawServiceKey::Image::Expand, "%SystemRoot%\\svc.exe");
  RawServiceKey dword("ProcSvcEnumDword", RawServiceKey::Image::Dword);
  RawServiceKey none("ProcSvcEnumNone", RawServiceKey::Image::None);
  ScService unicode("ProcSvcEnum\u00C4\u65E5", "C:\\\u00FCber\\svc.exe");

  const std::vector<serviceInfo> services = enumerateServices();
  struct Want {
    std::string name;
    std::string image;
  };
  const Want wants[] = {
      {"ProcSvcEnumPlain", "C:\\plain\\svc.exe -x"},
      {"ProcSvcEnumExpand", "%SystemRoot%\\svc.exe"},
      {"ProcSvcEnumDword", ""},
      {"ProcSvcEnumNone", ""},
      {"ProcSvcEnum\u00C4\u65E5", "C:\\\u00FCber\\svc.exe"},
  };
  for (const Want& w : wants) {
    const serviceInfo* found = findService(services, w.name);
    ASSERT_NE(found, nullptr) << w.name;
    EXPECT_EQ(found->image, w.image) << w.name;
  }
  // The Services key holds the system's own services too.
  EXPECT_TRUE(std::any_of(services.begin(), services.end(),
                          [](const serviceInfo& svc) { return equalFold(svc.name, "EventLog"); }));
}

TEST(RemoveServices, RemovesTheProductsServicesAndSparesOthers) {
  // Matched, one for each rule, as real services ...
  ScService tunnel("ZAM$ProcSvcTunnel", "D:\\tunnels\\ProxyMgr.EXE --tunnel a");
  ScService dummy("DummyService.7C41A9F2.ProcSvc", "C:\\dummy\\svc.exe");
  ScService helper("ProcSvcHelper", "\"C:\\PROGRAM FILES\\zam proxy manager\\helper.exe\" -k");
  ScService known("ZAMProxyManager\u017Fvc", "C:\\svc\\host.exe");
  // ... and as bare keys without a usable ImagePath.
  RawServiceKey noImage("DummyService.7C41A9F2.ProcSvcNoImage", RawServiceKey::Image::None);
  RawServiceKey dwordImage("DummyService.7C41A9F2.ProcSvcDword", RawServiceKey::Image::Dword);
  // Not the product's.
  ScService plainTunnel("ZAM$ProcSvcPlain", "C:\\tools\\proxy.exe");
  ScService lowerTunnel("zam$ProcSvcLower", "C:\\x\\proxymgr.exe");
  ScService lowerDummy("dummyservice.7c41a9f2.ProcSvcLower", "C:\\x\\svc.exe");
  RawServiceKey tunnelNoImage("ZAM$ProcSvcNoImage", RawServiceKey::Image::None);
  RawServiceKey tunnelDword("ZAM$ProcSvcDword", RawServiceKey::Image::Dword);
  // Other vendors' programs that name the product's folder or program in
  // their arguments only.
  ScService watcher("ProcSvcVendorWatch",
                    "\"C:\\Program Files\\Vendor\\watch.exe\" --dir \"C:\\Program Files\\ZAM Proxy Manager\"");
  ScService unquoted("ProcSvcVendorScan", "C:\\Vendor\\scan.exe --path C:\\Program Files\\ZAM Proxy Manager\\x.exe");
  ScService tunnelArgument("ZAM$ProcSvcArgument", "C:\\tools\\proxy.exe --helper C:\\tunnels\\proxymgr.exe");

  const std::vector<const ServiceCleanup*> matched = {&tunnel, &dummy, &helper, &known, &noImage, &dwordImage};
  const std::vector<const ServiceCleanup*> spared = {&plainTunnel, &lowerTunnel,    &lowerDummy, &tunnelNoImage,
                                                     &tunnelDword, &watcher,        &unquoted,   &tunnelArgument};
  // noImage and dwordImage are keys the service manager does not know:
  // sc.exe cannot delete them, the stage deletes them itself, and each is
  // still the one action of its service.
  for (const ServiceCleanup* s : matched) createKey(eventLogKey(s->name()));
  createKey(eventLogKey(plainTunnel.name()));

  // The "Service:" lines follow the registry's order; so do the actions:
  // the service (its key, whoever deleted it), its event-log source key.
  std::vector<std::string> expected;
  std::vector<Act> expectedActs;
  for (const serviceInfo& svc : enumerateServices()) {
    for (const ServiceCleanup* s : matched) {
      if (svc.name != s->name()) continue;
      expected.push_back("Service: " + svc.name + "  [" + svc.image + "]");
      expectedActs.push_back({ActionKind::Service, svc.name, Outcome::Done});
      expectedActs.push_back({ActionKind::RegistryKey, shownKey(eventLogKey(svc.name)), Outcome::Done});
    }
  }
  ASSERT_EQ(expected.size(), matched.size());
  EXPECT_FALSE(serviceProbe().clean());

  LogFile log;
  auto start = std::chrono::steady_clock::now();
  RemoveServices(log.get());
  const double withServices = secondsSince(start);

  expected.push_back(kCheckOk);
  std::vector<std::string> lines = log.lines();
  EXPECT_EQ(lines, expected);
  for (const char* line : {"Service: ZAM$ProcSvcTunnel  [D:\\tunnels\\ProxyMgr.EXE --tunnel a]",
                           "Service: ProcSvcHelper  [\"C:\\PROGRAM FILES\\zam proxy manager\\helper.exe\" -k]",
                           "Service: DummyService.7C41A9F2.ProcSvcNoImage  []",
                           "Service: DummyService.7C41A9F2.ProcSvcDword  []"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_FALSE(log.get()->Failed());
  EXPECT_EQ(acts(log.get()), expectedActs);
  for (const ServiceCleanup* s : matched) {
    EXPECT_FALSE(keyExists(serviceKey(s->name()))) << s->name();
    EXPECT_FALSE(keyExists(eventLogKey(s->name()))) << s->name();
  }
  for (const ServiceCleanup* s : spared) EXPECT_TRUE(keyExists(serviceKey(s->name()))) << s->name();
  EXPECT_TRUE(keyExists(eventLogKey(plainTunnel.name())));
  EXPECT_TRUE(serviceProbe().clean());

  // Nothing left to match: no "Service:" line, the closing pause all the same.
  LogFile again;
  start = std::chrono::steady_clock::now();
  RemoveServices(again.get());
  const double withNone = secondsSince(start);
  EXPECT_EQ(again.lines(), std::vector<std::string>{kCheckOk});
  EXPECT_TRUE(again.get()->Actions().empty());

  // At least the one-second pause per service and the closing one.
  const double n = static_cast<double>(matched.size());
  EXPECT_GE(withServices, n + 1.0 - 0.05);
  EXPECT_GE(withNone, 1.0 - 0.05);
  std::printf("[ stage 2 ] %zu matched services: %.2f s; none matched: %.2f s; %.3f s per service\n",
              matched.size(), withServices, withNone, (withServices - withNone) / n);
}

// The lines of one service left behind: its "Service:" line, why sc.exe
// and the key delete could not take it (sc.exe's exit status is its error
// code on Windows; Wine's is 1 for every failure), the closing check.
void expectLeftLines(const std::vector<std::string>& lines, const std::string& service, const std::string& check) {
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], service);
  EXPECT_TRUE(lines[1].starts_with("  sc.exe stop: exit status ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("  sc.exe delete: exit status ")) << lines[2];
  EXPECT_EQ(lines[3], "  key delete: " + win::systemMessage(ERROR_ACCESS_DENIED));
  EXPECT_EQ(lines[4], check);
}

TEST(RemoveServices, AKeyThatKeepsASubkeyFailsTheCheck) {
  // Unknown to the service manager, so sc.exe delete cannot take it either.
  RawServiceKey stuck("DummyService.7C41A9F2.ProcSvcStuck", RawServiceKey::Image::String, "C:\\stuck\\svc.exe");
  createKey(serviceKey(stuck.name()) + "\\Parameters");

  LogFile log;
  RemoveServices(log.get());

  // What went wrong on the way is said under the service left behind.
  expectLeftLines(log.lines(), "Service: DummyService.7C41A9F2.ProcSvcStuck  [C:\\stuck\\svc.exe]", kCheckFail);
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{{ActionKind::Service, stuck.name(), Outcome::Failed}}));
  EXPECT_TRUE(log.get()->Failed());
  EXPECT_TRUE(keyExists(serviceKey(stuck.name()) + "\\Parameters"));
  EXPECT_FALSE(serviceProbe().clean());
}

// An event-log source key that cannot be deleted is said; the services'
// check does not look at it.
TEST(RemoveServices, AnEventLogSourceKeyLeftBehindIsSaid) {
  RawServiceKey service("DummyService.7C41A9F2.ProcSvcSource", RawServiceKey::Image::None);
  createKey(eventLogKey(service.name()) + "\\Extra");

  LogFile log;
  RemoveServices(log.get());
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Service: DummyService.7C41A9F2.ProcSvcSource  []",
                             "  event log source key not deleted: " + win::systemMessage(ERROR_ACCESS_DENIED),
                             kCheckOk,
                         }));
  EXPECT_EQ(acts(log.get()), (std::vector<Act>{
                                 {ActionKind::Service, service.name(), Outcome::Done},
                                 {ActionKind::RegistryKey, shownKey(eventLogKey(service.name())), Outcome::Failed},
                             }));
  EXPECT_TRUE(keyExists(eventLogKey(service.name())));
}

// A key we may not read is still judged by its name: taken when it can be
// deleted, reported when it cannot, never passed over in silence.
TEST(RemoveServices, AKeyThatCannotBeReadIsJudgedByItsName) {
  struct Case {
    const char* name;
    bool subkey;  // keeps the single-key delete from taking it
  };
  const Case cases[] = {
      {"DummyService.7C41A9F2.ProcSvcUnreadable", false},
      {"DummyService.7C41A9F2.ProcSvcLocked", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServiceKey key(c.name, RawServiceKey::Image::String, "C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe");
    if (c.subkey) createKey(serviceKey(c.name) + "\\Parameters");
    DenyList deny(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS);
    ASSERT_EQ(setAccess(serviceKey(c.name), deny.acl()), ERROR_SUCCESS);

    const std::vector<serviceInfo> services = enumerateServices();
    const serviceInfo* found = findService(services, c.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->image, "");

    LogFile log;
    RemoveServices(log.get());
    const std::string service = std::string("Service: ") + c.name + "  []";
    if (c.subkey) {
      expectLeftLines(log.lines(), service, kCheckFail);
    } else {
      EXPECT_EQ(log.lines(), (std::vector<std::string>{service, kCheckOk}));
    }
    EXPECT_EQ(keyExists(serviceKey(c.name)), c.subkey);
    EXPECT_EQ(!serviceProbe().clean(), c.subkey);
  }
}

// Whether calls to the service manager all reach one and the same database.
// A Wine prefix started with "wineboot -i" runs two services.exe, each with
// its own database, and a call reaches either of them.
bool oneServiceManager() {
  ServiceCleanup probe("ProcSvcProbe");
  if (win::runHidden("sc.exe", {"create", probe.name(), "binPath=", "C:\\probe.exe"}, 60)) return false;
  for (int i = 0; i < 8; ++i) {
    if (!knownToServiceManager(probe.name())) return false;
  }
  return true;
}

// A key with a subkey goes only through the service manager (the single-key
// delete cannot take it): its absence shows that sc.exe delete was asked.
TEST(RemoveServices, HasTheServiceManagerDeleteTheService) {
  if (!oneServiceManager()) GTEST_SKIP() << "this prefix runs more than one service manager";
  ScService tunnel("ZAM$ProcSvcParameters", "C:\\tunnels\\proxymgr.exe --tunnel b");
  createKey(serviceKey(tunnel.name()) + "\\Parameters");
  ASSERT_TRUE(knownToServiceManager(tunnel.name()));

  LogFile log;
  RemoveServices(log.get());

  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                "Service: ZAM$ProcSvcParameters  [C:\\tunnels\\proxymgr.exe --tunnel b]", kCheckOk}));
  EXPECT_FALSE(keyExists(serviceKey(tunnel.name())));
  EXPECT_FALSE(knownToServiceManager(tunnel.name()));
}

// The Services key's own access list, put back when the object goes.
class ServicesKeyAccess {
 public:
  ServicesKeyAccess() {
    win::KeyHandle key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(kServices).c_str(), 0, READ_CONTROL, key.put()) != 0) return;
    DWORD size = sizeof saved_;
    saved_ok_ = RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_, &size) == ERROR_SUCCESS;
  }
  ~ServicesKeyAccess() {
    if (!saved_ok_) return;
    win::KeyHandle key;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::widen(kServices).c_str(), 0, WRITE_DAC, key.put()), 0);
    EXPECT_EQ(RegSetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, saved_), ERROR_SUCCESS);
  }
  ServicesKeyAccess(const ServicesKeyAccess&) = delete;
  ServicesKeyAccess& operator=(const ServicesKeyAccess&) = delete;
  bool saved() const { return saved_ok_; }

 private:
  alignas(8) unsigned char saved_[4096]{};
  bool saved_ok_ = false;
};

// A Services key that cannot be listed proves nothing about what is left.
TEST(RemoveServices, AServicesKeyThatCannotBeListedFailsTheCheck) {
  RawServiceKey product("DummyService.7C41A9F2.ProcSvcHidden", RawServiceKey::Image::None);
  {
    ServicesKeyAccess restore;
    ASSERT_TRUE(restore.saved());
    DenyList deny(KEY_ENUMERATE_SUB_KEYS);
    ASSERT_EQ(setAccess(kServices, deny.acl()), ERROR_SUCCESS);

    EXPECT_TRUE(enumerateServices().empty());
    const std::string reason = "cannot open HKLM\\" + kServices + ": " + win::systemMessage(ERROR_ACCESS_DENIED);
    const Probe probe = serviceProbe();
    EXPECT_EQ(probe.state, Probe::State::Unknown);
    EXPECT_EQ(probe.reason, reason);
    EXPECT_FALSE(serviceProbe().clean());

    LogFile log;
    RemoveServices(log.get());
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string(kCheckFail) + " (could not check: " + reason + ")"});
    EXPECT_TRUE(log.get()->Failed());
    EXPECT_TRUE(log.get()->Actions().empty());

    LogFile preview;
    PreviewServices(preview.get());
    EXPECT_EQ(preview.lines(), std::vector<std::string>{"could not check: " + reason});
  }
  EXPECT_NE(findService(enumerateServices(), product.name()), nullptr) << "listing works again";
}

// The preview lists exactly what the removal then deletes, and changes
// nothing: every service still registered, every key still there.
TEST(PreviewServices, ListsWhatTheRemovalDeletesAndChangesNothing) {
  {
    LogFile none;
    PreviewServices(none.get());
    EXPECT_EQ(none.lines(), std::vector<std::string>{"nothing to do"});
    EXPECT_TRUE(none.get()->Actions().empty());
    EXPECT_EQ(serviceProbe().state, Probe::State::Absent);
  }
  ScService tunnel("ZAM$ProcSvcPreview", "\"C:\\Program Files\\ZAM Proxy Manager\\proxymgr.exe\" --tunnel p");
  ScService known("ZAMProxyManagerSvc", "C:\\windows\\system32\\svchost.exe -k zam");
  ScService decoy("ZAM$ProcSvcPreviewDecoy", "C:\\tools\\proxy.exe --tunnel other");
  createKey(eventLogKey(known.name()));
  EXPECT_EQ(serviceProbe().state, Probe::State::Present);

  // The registry's order: by name.
  LogFile preview;
  auto started = std::chrono::steady_clock::now();
  PreviewServices(preview.get());
  const double took = secondsSince(started);
  EXPECT_EQ(preview.lines(), (std::vector<std::string>{
                                 "would delete service ZAM$ProcSvcPreview",
                                 "would delete service ZAMProxyManagerSvc",
                                 "would delete key HKLM\\" + eventLogKey(known.name()),
                             }));
  EXPECT_LT(took, 1.0) << "the preview waits for nothing";
  for (const ServiceCleanup* s : {&tunnel, &known, &decoy}) {
    EXPECT_TRUE(keyExists(serviceKey(s->name()))) << s->name();
    EXPECT_TRUE(knownToServiceManager(s->name())) << s->name();
  }
  EXPECT_TRUE(keyExists(eventLogKey(known.name())));

  LogFile removal;
  RemoveServices(removal.get());
  test::expectRemovalDidPreview(preview.get(), removal.get());
  EXPECT_FALSE(keyExists(serviceKey(tunnel.name())));
  EXPECT_FALSE(keyExists(serviceKey(known.name())));
  EXPECT_FALSE(keyExists(eventLogKey(known.name())));
  EXPECT_TRUE(knownToServiceManager(decoy.name()));
  EXPECT_EQ(serviceProbe().state, Probe::State::Absent);
}

}  // namespace
}  // namespace zam
