/*
 * Finds the product's registrations by listing registry subkeys and reading each one's name value,
 * keeping those whose name matches the product name. Uninstall entries under HKLM, the Products
 * keys of every Installer place and the UserData products of every SID each have their own scan,
 * and all three report failed lookups into a shared Looks. Discovery merges the matches into one
 * record per code through a Collector, with Uninstall matches first. The probes turn the same
 * matches, plus the Looks, into present, unknown or absent.
 */
#include "stages/installer_discovery.h"

#include <map>
#include <string>
#include <string_view>

#include "core/guid.h"
#include "core/profile.h"
#include "core/text.h"
#include "stages/installer_keys.h"
#include "stages/user_hives.h"
#include "win/error.h"

namespace zam {

namespace reg = win::reg;

namespace {

// Display names are matched case-sensitively: "zam proxy manager" is not ours.
bool matches(std::string_view displayName) { return contains(displayName, profile::ProductName); }

using reg::isNotFound;
using reg::join;


// The first look that failed for another reason than "not there": a probe
// has no answer then. Discovery itself acts on what it could see.
class Looks {
 public:
  // Only the first real failure is kept. A not-found error, or any failure after the first, leaves
  // problem_ as it is; the text keeps the Win32 code and names the key as root.shown(path) shows
  // it.
  void note(const reg::Root& root, std::string_view path, const Error& err) {
    if (!err || isNotFound(err) || !problem_.empty()) return;
    problem_ = win::errorText(Error::win32(err.code(), root.shown(path)));
  }
  const std::string& problem() const { return problem_; }

 private:
  std::string problem_;
};

std::vector<std::string> subkeysOf(const reg::Root& root, std::string_view path, Looks& looks) {
  win::KeyHandle key;
  // A key that cannot be opened gives no subkeys, so every scan simply goes on without it.
  if (Error err = reg::openKey(root.hive, root.path(path), reg::kRead, key)) {
    looks.note(root, path, err);
    return {};
  }
  reg::Names names = reg::listSubkeys(key.get());
  // The names the listing returned are kept even when it also reports an error.
  looks.note(root, path, names.error);
  return std::move(names.names);
}

// A missing value and a value of another type both read as "".
std::string nameOf(const reg::Root& root, std::string_view path, std::string_view value, Looks& looks) {
  win::KeyHandle key;
  if (Error err = reg::openKey(root.hive, root.path(path), reg::kRead, key)) {
    looks.note(root, path, err);
    return {};
  }
  Result<std::string> text = reg::readString(key.get(), value);
  // A value of another type is not a failed look for the probe: it just is not a name.
  if (text.error && text.error.code() != ERROR_UNSUPPORTED_TYPE) looks.note(root, path, text.error);
  return text.value;
}

// A product registration whose name matched: the subkey's name (a packed
// code, or anything a leftover was given) and that name.
struct Match {
  std::string subkey;
  std::string name;
  std::string path;  // Uninstall matches: the key below HKLM
};

std::vector<Match> uninstallMatches(Looks& looks) {
  const reg::Root hklm = reg::machineRoot();
  std::vector<Match> found;
  for (std::string_view root : profile::UninstallRegPaths) {
    for (const std::string& sub : subkeysOf(hklm, root, looks)) {
      // The full path is kept so that one subkey name found under two Uninstall roots gives two
      // keys for one record.
      std::string path = join(root, sub);
      std::string name = nameOf(hklm, path, "DisplayName", looks);
      if (matches(name)) found.push_back({sub, std::move(name), std::move(path)});
    }
  }
  return found;
}

std::vector<InstallerPlace> placesOf(const UserHives& hives, Looks& looks) {
  // The machine's place comes first: the purge takes places.front() as the HKCR registration.
  std::vector<InstallerPlace> places = {{reg::classesRoot(), std::string(installer::kClassesInstaller)}};
  for (const UserHives::Hive& hive : hives.hives())
    places.push_back({hive.root, std::string(installer::kUserInstaller)});
  const reg::Root hklm = reg::machineRoot();
  for (const std::string& sid : subkeysOf(hklm, installer::kManaged, looks))
    places.push_back({hklm, join(join(installer::kManaged, sid), installer::kManagedInstaller)});
  return places;
}

std::vector<Match> placeMatches(const std::vector<InstallerPlace>& places, Looks& looks) {
  std::vector<Match> found;
  for (const InstallerPlace& place : places) {
    std::string products = join(place.base, installer::kProducts);
    for (const std::string& sub : subkeysOf(place.root, products, looks)) {
      std::string name = nameOf(place.root, join(products, sub), "ProductName", looks);
      if (matches(name)) found.push_back({sub, std::move(name), {}});
    }
  }
  return found;
}

std::vector<Match> userDataMatches(Looks& looks) {
  const reg::Root hklm = reg::machineRoot();
  std::vector<Match> found;
  for (const std::string& sid : subkeysOf(hklm, installer::kUserData, looks)) {
    std::string products = join(join(installer::kUserData, sid), installer::kProducts);
    for (const std::string& sub : subkeysOf(hklm, products, looks)) {
      std::string name = nameOf(hklm, join(join(products, sub), "InstallProperties"), "DisplayName", looks);
      if (matches(name)) found.push_back({sub, std::move(name), {}});
    }
  }
  return found;
}

class Collector {
 public:
  void addUninstall(const Match& match) {
    // try_emplace keeps the first record for a code, so a second root's key of the same name only
    // adds its path.
    auto [it, added] = byCode_.try_emplace(match.subkey, productInfo{match.subkey, {}, match.name});
    it->second.keys.push_back(match.path);
  }
  void addInstaller(const Match& match) {
    // An Installer subkey that does not unpack to a GUID is dropped. The code is braced so it can
    // share a map key with an Uninstall subkey spelt the same way. std::map compares
    // case-sensitively, so a differently cased Uninstall name stays a separate record.
    std::string code = unpackedGUID(match.subkey);
    if (code.empty()) return;
    code = "{" + code + "}";
    byCode_.try_emplace(code, productInfo{code, {}, match.name});
  }

  // Records that carry Uninstall keys come first: when an installer-only
  // record packs to the same code, the purge handles the Installer data
  // with the first, and deletes the Uninstall keys of each.
  std::vector<productInfo> records() const {
    std::vector<productInfo> out;
    // Within each group the order is the map's, by code string.
    for (const auto& [code, info] : byCode_)
      if (!info.keys.empty()) out.push_back(info);
    for (const auto& [code, info] : byCode_)
      if (info.keys.empty()) out.push_back(info);
    return out;
  }

 private:
  std::map<std::string, productInfo> byCode_;
};

Probe probeOf(const std::vector<Match>& found, const Looks& looks) {
  // A match outweighs any failed look: the product is known to be there.
  if (!found.empty()) return Probe::present();
  if (!looks.problem().empty()) return Probe::unknown(looks.problem());
  return Probe::absent();
}

}  // namespace

std::vector<productInfo> discoverProducts(const UserHives& hives) {
  Looks looks;
  Collector found;
  // Uninstall matches go in first so that an Installer match of the same code adds nothing, and
  // the record keeps the Uninstall name and keys.
  for (const Match& match : uninstallMatches(looks)) found.addUninstall(match);
  for (const Match& match : placeMatches(placesOf(hives, looks), looks)) found.addInstaller(match);
  for (const Match& match : userDataMatches(looks)) found.addInstaller(match);
  return found.records();
}

std::vector<InstallerPlace> installerPlaces(const UserHives& hives) {
  Looks looks;
  // Failed looks are dropped here: a place whose parent cannot be listed is simply left out.
  return placesOf(hives, looks);
}

std::string foreignProductName(std::string_view packed, const UserHives& hives) {
  Looks looks;
  for (const InstallerPlace& place : placesOf(hives, looks)) {
    std::string name = nameOf(place.root, join(join(place.base, installer::kProducts), packed), "ProductName", looks);
    // The first name found that is not the product's decides the answer. A look that fails counts
    // as no name.
    if (!name.empty() && !matches(name)) return name;
  }
  const reg::Root hklm = reg::machineRoot();
  for (const std::string& sid : subkeysOf(hklm, installer::kUserData, looks)) {
    std::string properties = join(join(join(join(installer::kUserData, sid), installer::kProducts), packed),
                                  "InstallProperties");
    std::string name = nameOf(hklm, properties, "DisplayName", looks);
    if (!name.empty() && !matches(name)) return name;
  }
  return {};
}

Probe uninstallProbe() {
  Looks looks;
  std::vector<Match> found = uninstallMatches(looks);
  return probeOf(found, looks);
}

Probe installerProbe(const UserHives& hives) {
  Looks looks;
  // Both Installer scans share one Looks, so the first failure of either becomes the probe's
  // reason.
  std::vector<Match> found = placeMatches(placesOf(hives, looks), looks);
  for (Match& match : userDataMatches(looks)) found.push_back(std::move(match));
  Probe probe = probeOf(found, looks);
  // A user's registry that could not be looked into may hold a per-user
  // registration.
  for (const std::string& why : hives.unreached()) probe.add(Probe::unknown(why));
  return probe;
}

}  // namespace zam
