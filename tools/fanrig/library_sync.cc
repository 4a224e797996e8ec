#include "library_sync.h"

bool CheckSOAndCopy(const std::filesystem::path&, const std::filesystem::path&) {
  return false;
}  // TODO
