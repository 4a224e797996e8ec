#pragma once

#include <string>

// The core root this fanrig was built for (the KAVO_CORE_ROOT build setting): an
// absolute directory. fanrig has no run-time option that changes it.
const char* CoreRoot();

// The configuration file: the core root followed by "/build/core_distribute.json".
// Set during static initialisation.
extern const std::string CONFIG_PATH;
