#include "config_reader.h"
#include "built_in_paths.h"

TargetMap DecodeJson() { return DecodeJsonFile(CONFIG_PATH); }

TargetMap DecodeJsonFile(const std::filesystem::path&) { return {}; }  // TODO
