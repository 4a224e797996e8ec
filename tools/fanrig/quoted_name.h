#pragma once

#include <string>
#include <string_view>

// `name` as a line of output shows it. A name that a reader or a script could
// misread (one holding a control character such as a newline or a tab, a
// double quote, a backslash, DEL, or a byte that is not part of a well-formed,
// printable UTF-8 character) is written in double quotes with C escapes, as
// `git status --short` writes such paths: \a \b \t \n \v \f \r \" \\ and
// three octal digits for every other such byte. Every other name, spaces and
// printable UTF-8 included, is returned unchanged.
std::string QuotedName(std::string_view name);
