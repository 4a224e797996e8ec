#include "built_in_paths.h"

#ifndef KAVO_CORE_ROOT
#error "KAVO_CORE_ROOT must name the core root fanrig is built for"
#endif

const char* CoreRoot() { return KAVO_CORE_ROOT; }

const std::string CONFIG_PATH = std::string(KAVO_CORE_ROOT) + "/build/core_distribute.json";
