#pragma once

#include <string_view>

#include <json/value.h>

// The report on one request path, as a JSON object with the members
// "path" (the text as given), "decoded" (after one level of percent-decoding),
// "normalised" (the path's lexical normal form, nothing decoded) and "status"
// (its traversal classification: "Safe", "LiteralTraversal" or
// "EvasiveTraversal"). Never fails.
Json::Value DescribePath(std::string_view path);
