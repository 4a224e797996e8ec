#pragma once

#include <cstddef>
#include <istream>

#include <kavowsc/net/DateTime.h>
#include <kavowsc/net/IPTable.h>

// Reads an allow table into `table`: one address list per line, written as
// "<seconds> <address> [<address>...]", held for <seconds> after `now` (zero or
// less: the list has already lapsed). Blank lines and lines whose first
// non-blank character is '#' are skipped; a word starting with '#' ends the
// line's addresses. Returns 0 when every line was read, or the number (counting
// from 1) of the first line that is not of that form; the lists before it have
// been added then.
std::size_t ReadAllowTable(std::istream& in, const DateTime& now, IPTable& table);
