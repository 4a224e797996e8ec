#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// One element of the configuration as the run takes it.
struct ConfiguredTarget {
  // The project directory exactly as written (not normalised, not made absolute).
  std::filesystem::path project_dir;
  // Why the element is not run, one line naming its position and name (an
  // element without a usable "Path"); empty for one that is run.
  std::string refusal;

  bool operator==(const ConfiguredTarget& other) const = default;
};

// Dependent program name -> its element. Ordered byte-wise by name.
using TargetMap = std::map<std::string, ConfiguredTarget>;

// A slip in a configuration that is read all the same: the targets are what
// the reading rules make of it, and the person is told what they may not have
// meant.
struct ConfigWarning {
  std::size_t element = 0;  // the element's position in the array, counted from 1
  std::string name;         // the element's "Program", as read
  std::string what;         // what is wrong and what it means for a run, one line
};

// The warning as one line: element 2 ("gateway"): <what>. The name is written as a JSON string, so
// that the line stays one line whatever it holds.
std::string WarningText(const ConfigWarning& warning);

// Reads the configuration file `config_file`. Returns the targets, or an empty
// map on any failure (missing or unreadable file, bad JSON, a root that is not
// an array, an element or member of the wrong type, an empty array); then `err`
// holds the reason as one line naming the file: for a file that cannot be
// opened or read "<file>: cannot open: <system error text>" or "<file>: cannot
// read: <system error text>". When `warnings` is given, it receives the slips
// of a configuration that gives targets, as DecodeJsonText() finds them. Never
// throws, prints nothing.
TargetMap DecodeJsonFile(const std::filesystem::path& config_file, std::string* err,
                         std::vector<ConfigWarning>* warnings = nullptr);

// Decodes the configuration document `text`; `source` names it at the start of
// the reason in `err`. Elements are counted from 1 in the reasons ("<source>:
// element 3 is a string, not an object"). When `warnings` is given and targets
// come out, it receives, in element order, one warning for each element
//   - whose "Program" an earlier element has (it is ignored, and nothing else
//     is said about it);
//   - with a member whose name differs from "Program" or "Path" only in letter
//     case (such a member is ignored), unless it explains a refusal.
// An element whose "Path" is missing, empty or not a string (a number, a
// boolean, null) is kept with its refusal set: "element 2 ("x"): no "Path"
// (the member "path" is not read: spell it "Path"): not run". A whole
// configuration is refused only for what makes it unreadable as a list. Never
// throws.
TargetMap DecodeJsonText(std::string_view text, std::string_view source, std::string* err,
                         std::vector<ConfigWarning>* warnings = nullptr);
