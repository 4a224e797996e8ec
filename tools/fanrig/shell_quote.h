#pragma once

#include <string>
#include <string_view>

// `text` quoted for the POSIX shell so that every byte of it is taken literally:
// no expansion, no word splitting, no end of the quoting inside it.
std::string QuoteForShell(std::string_view text);
