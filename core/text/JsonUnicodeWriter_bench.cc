// What the UTF-8 check adds to a write: JsonUnicodeWriter::write against
// jsoncpp's writer alone with the same settings, on a log-line-sized object;
// and the check and the repair on their own. Built when Google Benchmark is
// installed, never run by the tests.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <string>

#include "JsonUnicodeWriter.h"
#include "Utf8Repair.h"

namespace {

// A request log entry of about 300 bytes; `path` is its one string from outside.
Json::Value LogEntry(const std::string& path) {
  Json::Value entry;
  entry["time"] = "2026-12-14T09:00:00.123456Z";
  entry["client"] = "2001:db8::1";
  entry["method"] = "GET";
  entry["path"] = path;
  entry["status"] = 200;
  entry["bytes"] = Json::UInt64{48213};
  entry["elapsed"] = 0.00231;
  entry["agent"] = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
  entry["user"] = "J\u00fcrgen M\u00fcller";
  entry["tags"].append("caf\u00e9");
  entry["tags"].append("\u65e5\u672c");
  return entry;
}

const std::string kWellFormedPath = "/docs/r\u00e9sum\u00e9/index.html";
const std::string kIllFormedPath = "/docs/r\xE9sum\xE9/\xFF.html";

// jsoncpp's text with JsonUnicodeWriter's settings, before any repair.
std::string JsoncppText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "";
  builder["precisionType"] = "significant";
  builder["commentStyle"] = "None";
  return Json::writeString(builder, value) + "\n";
}

void BM_JsoncppWriterAlone(benchmark::State& state) {
  const Json::Value entry = LogEntry(kWellFormedPath);
  for (auto _ : state) benchmark::DoNotOptimize(JsoncppText(entry));
}
BENCHMARK(BM_JsoncppWriterAlone);

void BM_WriteWellFormed(benchmark::State& state) {
  JsonUnicodeWriter writer;
  const Json::Value entry = LogEntry(kWellFormedPath);
  for (auto _ : state) benchmark::DoNotOptimize(writer.write(entry));
}
BENCHMARK(BM_WriteWellFormed);

void BM_WriteIllFormed(benchmark::State& state) {
  JsonUnicodeWriter writer;
  const Json::Value entry = LogEntry(kIllFormedPath);
  for (auto _ : state) benchmark::DoNotOptimize(writer.write(entry));
}
BENCHMARK(BM_WriteIllFormed);

void BM_IsWellFormedUtf8(benchmark::State& state) {
  const std::string text = JsoncppText(LogEntry(kWellFormedPath));
  for (auto _ : state) benchmark::DoNotOptimize(kavo::IsWellFormedUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsWellFormedUtf8);

void BM_ReplaceIllFormedUtf8(benchmark::State& state) {
  const std::string text = JsoncppText(LogEntry(kIllFormedPath));
  for (auto _ : state) benchmark::DoNotOptimize(kavo::ReplaceIllFormedUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceIllFormedUtf8);

}  // namespace

BENCHMARK_MAIN();
