#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Calls `run(index)` once for every index below `keys.size()`, on up to `jobs`
// threads (the calling thread among them), taking the indices in order. Two
// indices with the same key never run at the same time: the later waits until
// the earlier has returned, and meanwhile the next ones may go ahead. Once
// `stopping()` is true no further index is started. Returns when every call
// that started has returned.
void RunScheduled(const std::vector<std::string>& keys, int jobs,
                  const std::function<void(std::size_t)>& run,
                  const std::function<bool()>& stopping);

// What makes two project directories one: `project_dir` made absolute and
// resolved through its links as far as it exists, without "." and "..", and
// without a trailing separator ("/p/d0/" and "/p/./d0" are "/p/d0").
std::string ProjectKey(const std::filesystem::path& project_dir);
