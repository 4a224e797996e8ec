#include "sha256.h"

std::string CalculateSHA256(const std::filesystem::path&) { return {}; }  // TODO
