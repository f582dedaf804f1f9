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

std::vector<serviceInfo> enumerateServices();
bool serviceMatches(const serviceInfo& svc);
void removeServiceRegistry(std::string_view name);

void RemoveServices(Logger* l);
bool hasMatchingService();

}  // namespace zam
