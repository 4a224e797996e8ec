#include "directory_clear.h"

bool ClearDirectory(const std::filesystem::path&) { return false; }  // TODO
