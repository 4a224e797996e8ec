#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

// Dependent program name -> its project directory, exactly as written in the
// configuration (not normalised, not made absolute). Ordered byte-wise by name.
using TargetMap = std::map<std::string, std::filesystem::path>;

// Reads the configuration file at CONFIG_PATH. Returns the targets, or an empty
// map on any failure (missing or unreadable file, bad JSON, a root that is not an
// array, an element or member of the wrong type, an empty array); then `err`
// holds the reason as one line naming the file. Never throws, prints nothing.
TargetMap DecodeJson(std::string* err);

// As DecodeJson(), reading `config_file` instead of CONFIG_PATH. A file that
// cannot be opened or read gives "<file>: cannot open: <system error text>" or
// "<file>: cannot read: <system error text>".
TargetMap DecodeJsonFile(const std::filesystem::path& config_file, std::string* err);

// Decodes the configuration document `text` by the same rules; `source` names
// it at the start of the reason in `err`. Elements are counted from 1 in the
// reasons ("<source>: element 3 is a string, not an object"). Never throws.
TargetMap DecodeJsonText(std::string_view text, std::string_view source, std::string* err);
