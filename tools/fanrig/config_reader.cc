#include "config_reader.h"

#include <json/json.h>

#include <fstream>
#include <ios>
#include <string>
#include <utility>

#include "built_in_paths.h"

TargetMap DecodeJson(std::string* err) { return DecodeJsonFile(CONFIG_PATH, err); }

TargetMap DecodeJsonFile(const std::filesystem::path& config_file, std::string* err) {
  // The classic reader with its default features: comments allowed, any root
  // value accepted (the array test follows), text after the root not examined.
  Json::Value root;
  Json::Reader reader;
  try {
    std::ifstream stream(config_file, std::ios::in);
    if (!stream.is_open()) {
      *err = config_file.string() + ": cannot open";
      return {};
    }
    if (!reader.parse(stream, root, /*collectComments=*/false)) {
      *err = config_file.string() + ": not valid JSON";
      return {};
    }
    if (!root.isArray()) {
      *err = config_file.string() + ": the root is not an array";
      return {};
    }

    const Json::Value& elements = root;
    TargetMap targets;
    for (Json::ArrayIndex i = 0; i < elements.size(); ++i) {
      // The read-only lookup yields null for an absent member and throws for an
      // element that is neither an object nor null; asString throws for a
      // member that is an array or an object. Either rejects the whole file.
      const Json::Value& element = elements[i];
      std::string name = element["Program"].asString();
      std::string path = element["Path"].asString();
      // The first element with a given name wins.
      targets.try_emplace(std::move(name), std::move(path));
    }
    if (targets.empty()) *err = config_file.string() + ": the array of targets is empty";
    return targets;
  } catch (...) {
    *err = config_file.string() + ": cannot be read";
    return {};
  }
}
