#pragma once

#include <functional>
#include <string_view>

// The type of a listed entry. A link is a link, never what it points to.
enum class EntryType { kRegular, kDirectory, kLink, kOther };

// Lists the directory open as `directory_fd` straight from the kernel, in
// large batches, and calls `visit(name, type)` for each entry but "." and
// "..", in listing order, with no status call, path or allocation per entry.
// Where the listing gives no type, the entry is looked at (never followed);
// an entry that vanished meanwhile is passed over. `name` lives until `visit`
// returns, which returns false to end the listing early. Returns 0, or the
// errno value of a failed read or status call.
int ForEachEntry(int directory_fd,
                 const std::function<bool(std::string_view name, EntryType type)>& visit);
