#pragma once
// The removal run: banner, the nine stages in order, summary.

#include <memory>

#include "sink/logger.h"

namespace zam {
class UserHives;

class Remover {
 public:
  explicit Remover(std::unique_ptr<Logger> logger) : log(std::move(logger)) {}

  // Runs every stage; 1 when any check failed, else 0.
  int Run();
  void printBanner();
  void printSummary();
  void verify(const UserHives& hives);

  std::unique_ptr<Logger> log;
};

std::unique_ptr<Remover> New();

}  // namespace zam
