#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Empties `directory`, creating it with its missing parents when it does not
// exist. Symbolic links inside are removed, never followed. Returns false when
// the path exists but is not a directory (then nothing is touched), or when
// creating, listing or removing fails; entries removed before a failure stay
// removed, and `err` holds the reason as one line naming the entry concerned.
// Never throws, prints nothing.
bool ClearDirectory(const std::filesystem::path& directory, std::string* err);

// Whether ClearDirectory() would get past its first test: true when
// `directory` is missing (`*exists` false: it would be created) or is a
// directory; false, with the reason ClearDirectory() gives, when it is
// something else. Touches nothing.
bool CheckClearable(const std::filesystem::path& directory, bool* exists, std::string* err);

// What ClearDirectory(`directory`) would do, asked of the system as the
// effective user without changing anything: false, with the reason
// ClearDirectory() would give, where it would fail. `removed` gets the entries
// it would remove before it ends, by their paths relative to `directory`
// ("old/a.h"), each directory after what it holds.
bool ForeseeClear(const std::filesystem::path& directory, std::vector<std::string>* removed,
                  std::string* err);
