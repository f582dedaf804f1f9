#include "stages/user_hives.h"

#include "sink/logger.h"
#include "win/system.h"

namespace zam {

UserHives::UserHives(Logger* l) : l_(l) {
  UserProfile own;
  own.folder = win::getEnv("USERPROFILE");
  own.current = true;
  profiles_.push_back(own);
  hives_.push_back({own, win::reg::currentUserRoot(), false});
}

UserHives::UserHives(std::vector<UserProfile> profiles, std::vector<Hive> hives)
    : l_(nullptr), profiles_(std::move(profiles)), hives_(std::move(hives)) {}

UserHives::~UserHives() = default;

}  // namespace zam
