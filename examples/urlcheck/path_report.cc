/*
 * Builds one JSON report per path from four PathTraversal results, each computed from the original
 * text rather than from one another.
 */
#include "path_report.h"

#include <string>

#include <kavowsc/web/PathTraversal.h>

Json::Value DescribePath(std::string_view path) {
  Json::Value report(Json::objectValue);
  report["path"] = std::string(path);
  report["decoded"] = PathTraversal::UrlDecode(path);
  report["normalised"] = PathTraversal::NormalizeUrlPath(path);
  report["status"] = PathTraversal::ToString(PathTraversal::AnalyzeUrlTraversal(path));
  return report;
}
