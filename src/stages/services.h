#pragma once
// Stage 2: the product's Windows services, found in the registry.

#include <string>
#include <string_view>
#include <vector>

namespace zam {
class Logger;

struct serviceInfo {
  std::string name;   // subkey name below the Services key
  std::string image;  // "ImagePath" as stored; empty when missing or not a string
};

// Every subkey of HKLM SYSTEM\CurrentControlSet\Services, in the registry's
// order; a subkey that cannot be read is listed with an empty image. When
// the Services key cannot be listed in full, the result is empty.
std::vector<serviceInfo> enumerateServices();

// The image names the product's folder; or the name is a known service name
// (without regard to case); or it begins with the dummy prefix; or it begins
// with the tunnel prefix and the image names proxymgr.exe. Prefixes are
// compared with their letter case.
bool serviceMatches(const serviceInfo& svc);

// Single-key deletes of the service key and of its event-log source key;
// failures (subkeys, missing keys) are ignored.
void removeServiceRegistry(std::string_view name);

// Stops and deletes every matched service, then checks that none is left.
void RemoveServices(Logger* l);
bool hasMatchingService();

}  // namespace zam
