// fanrig's configuration reader on any bytes as core_distribute.json. It never
// crashes or throws; a refusal comes with one line of reason naming the file;
// every target it returns is an element of the document converted as the
// reader's rules say, the first element of a name winning; and a document that
// a strict JSON parser accepts as an array of objects with string members gives
// exactly its pairs.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "built_in_paths.h"
#include "config_reader.h"
#include "fuzz_check.h"

// Each fanrig executable compiles its own built-in paths; this one reads no
// file, so its configuration path names nothing.
const std::string CONFIG_PATH = "/nonexistent/build/core_distribute.json";

namespace {

constexpr std::string_view kSource = "core_distribute.json";
using Pairs = std::map<std::string, std::string>;

Pairs PairsOf(const TargetMap& targets) {
  Pairs pairs;
  for (const auto& [name, target] : targets) pairs.emplace(name, target.project_dir.native());
  return pairs;
}

// What a member converts to, or nothing for an array or an object.
std::optional<std::string> MemberText(const Json::Value& element, const char* name) {
  const Json::Value& member = element[name];
  if (member.isArray() || member.isObject()) return std::nullopt;
  return member.asString();
}

// The targets an accepted document must give, computed from the classic
// reader's own value: nothing when any element or member is of a kind that
// rejects the whole file.
std::optional<Pairs> ExpectedFromClassicReader(const std::string& text) {
  Json::Value root;
  Json::Reader reader;
  try {
    if (!reader.parse(text, root, /*collectComments=*/false)) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // nesting deeper than the reader allows
  }
  if (!root.isArray()) return std::nullopt;
  Pairs pairs;
  for (const Json::Value& element : root) {
    if (!element.isObject() && !element.isNull()) return std::nullopt;
    const std::optional<std::string> name = MemberText(element, "Program");
    const std::optional<std::string> path = MemberText(element, "Path");
    if (!name || !path) return std::nullopt;
    pairs.emplace(*name, *path);  // the first of a name stays
  }
  return pairs;
}

// Whether a "+" stands outside every string of `text`. JSON has no leading
// plus sign on numbers; the strict parser lets one through anyway, while the
// configuration's reader refuses it, so such a document proves nothing about
// the reader.
bool HasPlusOutsideStrings(const std::string& text) {
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string) {
      if (text[i] == '\\') {
        ++i;
      } else if (text[i] == '"') {
        in_string = false;
      }
    } else if (text[i] == '"') {
      in_string = true;
    } else if (text[i] == '+') {
      return true;
    }
  }
  return false;
}

// The pairs of a document that the strict parser accepts as an array of
// objects whose "Program" and "Path" are strings (or absent), and that is JSON
// as written (no number with a leading plus sign); nothing else.
std::optional<Pairs> ExpectedFromStrictParser(const std::string& text) {
  if (HasPlusOutsideStrings(text)) return std::nullopt;
  static const std::unique_ptr<Json::CharReader> strict = [] {
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  Json::Value root;
  std::string errors;
  try {
    if (!strict->parse(text.data(), text.data() + text.size(), &root, &errors)) {
      return std::nullopt;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!root.isArray()) return std::nullopt;
  Pairs pairs;
  for (const Json::Value& element : root) {
    if (!element.isObject()) return std::nullopt;
    for (const char* member : {"Program", "Path"}) {
      if (element.isMember(member) && !element[member].isString()) return std::nullopt;
    }
    pairs.emplace(element["Program"].asString(), element["Path"].asString());
  }
  return pairs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string err;
  const Pairs got = PairsOf(DecodeJsonText(text, kSource, &err));

  // A refusal says why in one line that names the file.
  if (got.empty()) {
    KAVO_FUZZ_CHECK(err.size() > kSource.size() + 2);
    KAVO_FUZZ_CHECK(err.compare(0, kSource.size() + 2, std::string(kSource) + ": ") == 0);
    KAVO_FUZZ_CHECK(err.find('\n') == std::string::npos);
  }

  const std::optional<Pairs> classic = ExpectedFromClassicReader(text);
  KAVO_FUZZ_CHECK(got == classic.value_or(Pairs{}));

  if (const std::optional<Pairs> strict = ExpectedFromStrictParser(text)) {
    KAVO_FUZZ_CHECK(got == *strict);
  }
  return 0;
}
