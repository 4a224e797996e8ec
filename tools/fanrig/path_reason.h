#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A reason that names a file, as one line: "<path>: <what>", the path written
// as QuotedName() writes it, so that a name holding a newline never splits the
// reason and every name reads as it does in the dry run's lines.
std::string PathReason(const std::filesystem::path& path, std::string_view what);

// "<path>: <action>: <cause>", as "…/kavo.h: cannot read: Permission denied";
// `cause` is the system's text (SystemErrorText(), std::error_code::message()).
std::string PathReason(const std::filesystem::path& path, std::string_view action,
                       std::string_view cause);
