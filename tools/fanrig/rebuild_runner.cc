#include "rebuild_runner.h"

bool CallRebuild(const std::filesystem::path&) { return false; }        // TODO
std::string StripAnsiColours(const std::string& text) { return text; }  // TODO
