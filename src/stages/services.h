#pragma once
// Stage 2: the product's Windows services, found in the registry.

#include <string>
#include <string_view>
#include <vector>

#include "core/service_match.h"
#include "stages/probe.h"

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

// Stops and deletes every matched service (sc.exe, then the keys sc.exe
// left), deletes its event-log source key, then checks that none is left.
void RemoveServices(Logger* l);

// Lists what RemoveServices would delete: each matched service, then its
// event-log source key when there is one. Changes nothing.
void PreviewServices(Logger* l);

// Present when a matched service is registered, unknown when the Services
// key cannot be listed in full.
Probe serviceProbe();


}  // namespace zam
