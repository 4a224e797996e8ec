#include "config_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file_descriptor.h"
#include "path_reason.h"
#include "quoted_name.h"
#include "system_error_text.h"

namespace {

// The whole content of the open file `fd` into `text`; false with errno set
// when a read fails (a directory fails here with EISDIR).
bool ReadAll(int fd, std::string* text) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text->append(buffer, static_cast<std::size_t>(count));
  }
}

// "a string", "an object", ... for the reasons.
const char* TypeName(const Json::Value& value) {
  switch (value.type()) {
    case Json::nullValue:
      return "null";
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
      return "a number";
    case Json::stringValue:
      return "a string";
    case Json::booleanValue:
      return "a boolean";
    case Json::arrayValue:
      return "an array";
    case Json::objectValue:
      return "an object";
  }
  return "a value of unknown type";
}

// The reader's first error on one line: "line 3, column 5: Syntax error: ...".
// Its own text is "* Line 3, Column 5\n  Syntax error: ...\n" (and possibly
// more errors after it).
std::string OneLineParseError(const std::string& formatted) {
  std::string location;
  std::string message;
  std::size_t start = 0;
  for (int line = 0; line < 2 && start < formatted.size(); ++line) {
    std::size_t end = formatted.find('\n', start);
    if (end == std::string::npos) end = formatted.size();
    std::string_view text(formatted.data() + start, end - start);
    start = end + 1;
    if (line == 0) {
      if (text.substr(0, 2) == "* ") text.remove_prefix(2);
      location = text;
    } else {
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      message = text;
    }
  }
  // "Line 3, Column 5" reads as part of a sentence in lower case.
  if (location.rfind("Line ", 0) == 0) location[0] = 'l';
  if (const std::size_t column = location.find(", Column "); column != std::string::npos) {
    location[column + 2] = 'c';
  }
  if (location.empty()) return message.empty() ? "not valid JSON" : message;
  if (message.empty()) return location + ": not valid JSON";
  return location + ": " + message;
}

// Converts member `name` of `element` (an object or null) to text in `*text`.
// False for a member that is an array or an object, which has no text form.
bool MemberText(const Json::Value& element, const char* name, std::string* text) {
  const Json::Value& member = element[name];
  if (member.isArray() || member.isObject()) return false;
  *text = member.asString();
  return true;
}

// `text` as a JSON string literal: quotes, backslashes and control characters
// escaped, everything else as it is.
std::string JsonQuoted(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      quoted += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The members of `element` whose names differ from `meant` only in letter case.
std::vector<std::string> Misspellings(const Json::Value& element, const char* meant) {
  std::vector<std::string> found;
  if (!element.isObject()) return found;
  for (const std::string& member : element.getMemberNames()) {
    if (member != meant && EqualsIgnoringCase(member, meant)) found.push_back(member);
  }
  return found;
}

// Why the element at `position` (from 1) named `name` is not run: its "Path"
// is missing, empty or not text. Empty when it is usable.
std::string Refusal(const Json::Value& element, std::size_t position, const std::string& name,
                    const std::string& path) {
  const Json::Value& member = element["Path"];
  std::string what;
  if (!element.isObject() || !element.isMember("Path")) {
    what = "no \"Path\"";
    for (const std::string& misspelt : Misspellings(element, "Path")) {
      what += fmt::format(" (the member {} is not read: spell it \"Path\")", JsonQuoted(misspelt));
    }
  } else if (!member.isString()) {
    what = fmt::format("\"Path\" is {}, not text", TypeName(member));
  } else if (path.empty()) {
    what = "empty \"Path\"";
  } else {
    return "";
  }
  return fmt::format("element {} ({}): {}: not run, as it names no project directory", position,
                     JsonQuoted(name), what);
}

// The slips of the element at `position` (from 1), whose "Program" text is
// `name`, into `warnings`. `first_of_name` is the position of the first element
// with this name; `refused` tells an element whose "Path" cannot be used (its
// refusal names the misspelt "Path" already).
void WarnAboutElement(const Json::Value& element, std::size_t position, const std::string& name,
                      std::size_t first_of_name, bool refused,
                      std::vector<ConfigWarning>* warnings) {
  const auto warn = [&](std::string what) {
    warnings->push_back({position, name, std::move(what)});
  };
  if (first_of_name != position) {
    warn(fmt::format("same \"Program\" as element {}: this element is ignored", first_of_name));
    return;
  }
  if (!element.isObject()) return;
  for (const std::string& member : element.getMemberNames()) {
    for (const char* meant : {"Program", "Path"}) {
      if (member == meant || !EqualsIgnoringCase(member, meant)) continue;
      if (refused && std::string_view(meant) == "Path") continue;
      warn(fmt::format("member {} is ignored: only \"{}\" is read (names are case-sensitive)",
                       JsonQuoted(member), meant));
    }
  }
}

}  // namespace

std::string WarningText(const ConfigWarning& warning) {
  return fmt::format("element {} ({}): {}", warning.element, JsonQuoted(warning.name),
                     warning.what);
}

TargetMap DecodeJsonFile(const std::filesystem::path& config_file, std::string* err,
                         std::vector<ConfigWarning>* warnings) {
  if (warnings != nullptr) warnings->clear();
  std::string text;
  try {
    const FileDescriptor file(::open(config_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
      *err = PathReason(config_file, "cannot open", SystemErrorText(errno));
      return {};
    }
    if (!ReadAll(file.get(), &text)) {
      *err = PathReason(config_file, "cannot read", SystemErrorText(errno));
      return {};
    }
  } catch (const std::bad_alloc&) {
    *err = PathReason(config_file, "cannot read", SystemErrorText(ENOMEM));
    return {};
  }
  return DecodeJsonText(text, config_file.native(), err, warnings);
}

TargetMap DecodeJsonText(std::string_view text, std::string_view source, std::string* err,
                         std::vector<ConfigWarning>* warnings) {
  if (warnings != nullptr) warnings->clear();
  const std::string prefix = QuotedName(source) + ": ";
  try {
    // The classic reader with its default features: comments allowed, any root
    // value accepted (the array test follows), text after the root not examined.
    Json::Value root;
    Json::Reader reader;
    try {
      if (!reader.parse(text.data(), text.data() + text.size(), root,
                        /*collectComments=*/false)) {
        *err = prefix + OneLineParseError(reader.getFormattedErrorMessages());
        return {};
      }
    } catch (const std::bad_alloc&) {
      throw;
    } catch (const std::exception& error) {
      // The reader throws for nesting deeper than it allows.
      *err = prefix + "cannot be read as JSON: " + error.what();
      return {};
    }
    if (!root.isArray()) {
      *err = prefix + "the root value is " + TypeName(root) + ", not an array";
      return {};
    }
    if (root.empty()) {
      *err = prefix + "the array lists no targets";
      return {};
    }

    TargetMap targets;
    std::vector<ConfigWarning> slips;
    // The position of the first element of each name, for the warnings.
    std::map<std::string, std::size_t> first_of_name;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
      // An element must be an object; null reads as an object without members.
      // Counted from 1 in the reasons, as a person counts the file's elements.
      const Json::Value& element = root[i];
      const std::string element_name = "element " + std::to_string(i + 1);
      if (!element.isObject() && !element.isNull()) {
        *err = prefix + element_name + " is " + TypeName(element) + ", not an object";
        return {};
      }
      std::string name;
      std::string path;
      for (auto [member, text_out] : {std::pair{"Program", &name}, std::pair{"Path", &path}}) {
        if (!MemberText(element, member, text_out)) {
          *err = prefix + "member \"" + member + "\" of " + element_name + " is " +
                 TypeName(element[member]) + ", not a string";
          return {};
        }
      }
      std::string refusal = Refusal(element, i + 1, name, path);
      if (warnings != nullptr) {
        const std::size_t first = first_of_name.try_emplace(name, i + 1).first->second;
        WarnAboutElement(element, i + 1, name, first, !refusal.empty(), &slips);
      }
      // The first element with a given name wins.
      targets.try_emplace(std::move(name), ConfiguredTarget{std::move(path), std::move(refusal)});
    }
    if (warnings != nullptr) *warnings = std::move(slips);
    return targets;
  } catch (const std::bad_alloc&) {
    *err = prefix + "cannot be read: " + SystemErrorText(ENOMEM);
    return {};
  } catch (const std::exception& error) {
    *err = prefix + "cannot be read: " + error.what();
    return {};
  }
}
