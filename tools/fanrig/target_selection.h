#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config_reader.h"

// The targets of `all` named in `names`, in the map's own (name) order whatever
// the order of `names`; a name given twice counts once. The names that `all`
// does not hold go to `unknown`, once each, in the order first given.
TargetMap SelectTargets(const TargetMap& all, const std::vector<std::string>& names,
                        std::vector<std::string>* unknown);

// The reasons for refusing `unknown` names, without the "fanrig: " prefix:
// "no dependent named '<name>' in <config_file>" for each, then one line
// listing the names `all` holds: "the dependents it holds: 'a', 'b'".
std::vector<std::string> UnknownNameReasons(const std::vector<std::string>& unknown,
                                            std::string_view config_file, const TargetMap& all);
