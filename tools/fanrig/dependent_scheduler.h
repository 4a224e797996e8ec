#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

// What the scheduler learns of a dependent when it is about to start it: the
// key of its project, so that two with the same key never run at once.
//   - a key: the dependent's project;
//   - "": the dependent touches no project (it fails before its first step);
//   - nullopt: its project cannot be told yet (its directory does not exist,
//     perhaps only until a dependent before it has created it). It then
//     starts only once every dependent before it has finished, with its key
//     asked again, and none after it starts before it: it sees what a run of
//     one dependent after another would show it.
using KeyOf = std::function<std::optional<std::string>(std::size_t index)>;

// Calls `run(index)` once for every index below `count`, on up to `jobs`
// threads (the calling thread among them), taking the indices in order. The
// key of each index is asked of `key_of` (one call at a time, at most twice
// per index) when it is first looked at. Two indices with the same key never
// run at the same time: the later waits until the earlier has returned, and
// meanwhile the next ones may go ahead. Once `stopping()` is true no further
// index is started. Returns when every call that started has returned.
void RunScheduled(std::size_t count, int jobs, const KeyOf& key_of,
                  const std::function<void(std::size_t)>& run,
                  const std::function<bool()>& stopping);
