/*
 * Selects named targets from a map and words the messages for names it lacks; the unknown names
 * SelectTargets collects are what UnknownNameReasons expects.
 */
#include "target_selection.h"

#include <algorithm>

TargetMap SelectTargets(const TargetMap& all, const std::vector<std::string>& names,
                        std::vector<std::string>* unknown) {
  TargetMap selected;
  unknown->clear();
  for (const std::string& name : names) {
    const auto found = all.find(name);
    if (found != all.end()) {
      // Inserting a key already present does nothing, so repeated names count once.
      selected.insert(*found);
    } else if (std::find(unknown->begin(), unknown->end(), name) == unknown->end()) {
      unknown->push_back(name);
    }
  }
  return selected;
}

std::vector<std::string> UnknownNameReasons(const std::vector<std::string>& unknown,
                                            std::string_view config_file, const TargetMap& all) {
  std::vector<std::string> reasons;
  reasons.reserve(unknown.size() + 1);
  for (const std::string& name : unknown) {
    reasons.push_back("no dependent named '" + name + "' in " + std::string(config_file));
  }
  std::string held = "the dependents it holds:";
  // Only the first entry, found by address, gets no comma: a and b give 'a', 'b'.
  for (const auto& entry : all)
    held += (&entry == &*all.begin() ? " '" : ", '") + entry.first + "'";
  reasons.push_back(held);
  return reasons;
}
