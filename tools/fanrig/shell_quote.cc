#include "shell_quote.h"

std::string QuoteForShell(std::string_view text) { return std::string(text); }  // TODO
