/*
 * Turns the parsed command line into the console's colour and progress settings and into the
 * extras a run is asked for.
 */
#include "output_options.h"

#include "console.h"

namespace {

ColourChoice ColourChoiceOf(ColorMode mode) {
  switch (mode) {
    case ColorMode::kAlways:
      return ColourChoice::kAlways;
    case ColorMode::kAuto:
      return ColourChoice::kAuto;
    case ColorMode::kNever:
      return ColourChoice::kNever;
  }
  // Reached only for a value outside the three enumerators, which then gets kAlways.
  return ColourChoice::kAlways;
}

}  // namespace

void ApplyOutputOptions(const CommandLine& command) {
  SetColourChoice(ColourChoiceOf(command.color));
  SetProgressShown(!command.no_progress);
}

RunExtras RunExtrasOf(const CommandLine& command) {
  RunExtras extras;
  extras.list_changes = command.verbose;
  extras.report = command.report;
  extras.exit_code = command.exit_code;
  return extras;
}
