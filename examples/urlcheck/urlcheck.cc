// urlcheck: prints one JSON line per request path, with its decoded and
// normalised forms and whether it attempts a directory traversal.
//
//   urlcheck [PATH...]
//   urlcheck --serve ROOT PATH...
//
// The paths are the arguments, or the lines of standard input when there are
// none. "-h" or "--help" alone prints the usage. The exit status is 0.
// With --serve, it prints the files that the URL paths name below the directory
// ROOT, as a web server would serve them, and tells on standard error why a
// path is refused; the exit status is 1 when any path is refused.

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/core.h>
#include <kavowsc/text/JsonUnicodeWriter.h>

#include "path_report.h"
#include "serve_file.h"

namespace {

constexpr std::string_view kUsage =
    "Usage: urlcheck [PATH...]\n"
    "Prints one JSON line per request path (the arguments, or each line of standard\n"
    "input when none is given): the path, its percent-decoded form, its normalised\n"
    "form and its traversal status (Safe, LiteralTraversal or EvasiveTraversal).\n"
    "\n"
    "Usage: urlcheck --serve ROOT PATH...\n"
    "Prints the file that each URL path names below the directory ROOT, as a web\n"
    "server would serve it, or tells on standard error why the path is refused.\n";

// Writes the report on `path` as one line of JSON.
void Report(JsonUnicodeWriter& writer, std::string_view path) {
  fmt::print("{}", writer.write(DescribePath(path)));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    fmt::print("{}", kUsage);
    return 0;
  }
  if (argc >= 2 && std::string_view(argv[1]) == "--serve") {
    if (argc < 4) {
      fmt::print(stderr, "{}", kUsage);
      return 2;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
      std::string err;
      if (!ServeFile(argv[2], argv[i], &err)) {
        fmt::print(stderr, "urlcheck: {}: {}\n", argv[i], err);
        status = 1;
      }
    }
    return status;
  }
  JsonUnicodeWriter writer;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) Report(writer, argv[i]);
    return 0;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Report(writer, line);
  }
  return 0;
}
