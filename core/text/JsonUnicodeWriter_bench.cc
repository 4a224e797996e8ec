// JsonUnicodeWriter::write on a log-line-sized object beside jsoncpp used the
// plain way (a new stream writer and string stream per call, the value by
// value as write takes it) and beside RapidJSON's Writer on the same document;
// and the UTF-8 check and repair on their own. Built when Google Benchmark is
// installed, never run by the tests; scripts/bench.sh reads row 13 from it.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "JsonUnicodeWriter.h"
#include "Utf8Repair.h"

#ifdef KAVO_HAVE_RAPIDJSON
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#endif

namespace {

// A short access log line (153 bytes as written).
Json::Value ShortLine() {
  Json::Value line;
  line["time"] = "2026-12-14T09:00:00Z";
  line["client"] = "192.0.2.17";
  line["method"] = "GET";
  line["path"] = "/static/app.js";
  line["status"] = 200;
  line["bytes"] = 48213;
  line["agent"] = "curl/7.88.1";
  line["user"] = "-";
  return line;
}

// A request log entry of about 300 bytes, with a floating-point number and
// text outside ASCII; `path` is its one string from outside.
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

Json::StreamWriterBuilder Settings() {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  builder["indentation"] = "";
  builder["precisionType"] = "significant";
  builder["commentStyle"] = "None";
  return builder;
}

// jsoncpp the plain way, with JsonUnicodeWriter's settings and without its
// UTF-8 check: a new stream writer and string stream per call.
// By value, as JsonUnicodeWriter::write takes it, so both pay the same copy.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
std::string PlainWrite(const Json::StreamWriterBuilder& builder, Json::Value value) {
  const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
  std::ostringstream stream;
  writer->write(value, &stream);
  stream << "\n";
  return std::move(stream).str();
}

void BM_JsoncppPlainWay(benchmark::State& state, const Json::Value& document) {
  const Json::StreamWriterBuilder builder = Settings();
  for (auto _ : state) benchmark::DoNotOptimize(PlainWrite(builder, document));
}
BENCHMARK_CAPTURE(BM_JsoncppPlainWay, short_line, ShortLine());
BENCHMARK_CAPTURE(BM_JsoncppPlainWay, log_entry, LogEntry(kWellFormedPath));

void BM_Write(benchmark::State& state, const Json::Value& document) {
  JsonUnicodeWriter writer;
  for (auto _ : state) benchmark::DoNotOptimize(writer.write(document));
}
BENCHMARK_CAPTURE(BM_Write, short_line, ShortLine());
BENCHMARK_CAPTURE(BM_Write, log_entry, LogEntry(kWellFormedPath));
BENCHMARK_CAPTURE(BM_Write, log_entry_ill_formed, LogEntry(kIllFormedPath));

#ifdef KAVO_HAVE_RAPIDJSON
// `value` as a RapidJSON value, object members in the order jsoncpp writes
// them (by name).
rapidjson::Value ToRapidJson(const Json::Value& value,
                             rapidjson::Document::AllocatorType& allocator) {
  switch (value.type()) {
    case Json::nullValue:
      return rapidjson::Value();
    case Json::intValue:
      return rapidjson::Value(static_cast<std::int64_t>(value.asInt64()));
    case Json::uintValue:
      return rapidjson::Value(static_cast<std::uint64_t>(value.asUInt64()));
    case Json::realValue:
      return rapidjson::Value(value.asDouble());
    case Json::booleanValue:
      return rapidjson::Value(value.asBool());
    case Json::stringValue: {
      const std::string text = value.asString();
      return rapidjson::Value(text.c_str(), static_cast<rapidjson::SizeType>(text.size()),
                              allocator);
    }
    case Json::arrayValue: {
      rapidjson::Value array(rapidjson::kArrayType);
      for (const Json::Value& element : value)
        array.PushBack(ToRapidJson(element, allocator), allocator);
      return array;
    }
    case Json::objectValue: {
      rapidjson::Value object(rapidjson::kObjectType);
      for (const std::string& name : value.getMemberNames()) {
        rapidjson::Value key(name.c_str(), static_cast<rapidjson::SizeType>(name.size()),
                             allocator);
        object.AddMember(key, ToRapidJson(value[name], allocator), allocator);
      }
      return object;
    }
  }
  return rapidjson::Value();
}

// RapidJSON's compact Writer on the same document, into a std::string with
// its line feed, as write returns it.
void BM_RapidJsonWriter(benchmark::State& state, const Json::Value& value) {
  rapidjson::Document document;
  rapidjson::Value root = ToRapidJson(value, document.GetAllocator());
  for (auto _ : state) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    root.Accept(writer);
    std::string line(buffer.GetString(), buffer.GetSize());
    line.push_back('\n');
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK_CAPTURE(BM_RapidJsonWriter, short_line, ShortLine());
BENCHMARK_CAPTURE(BM_RapidJsonWriter, log_entry, LogEntry(kWellFormedPath));
#endif

void BM_IsWellFormedUtf8(benchmark::State& state) {
  const std::string text = PlainWrite(Settings(), LogEntry(kWellFormedPath));
  for (auto _ : state) benchmark::DoNotOptimize(kavo::IsWellFormedUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IsWellFormedUtf8);

void BM_ReplaceIllFormedUtf8(benchmark::State& state) {
  const std::string text = PlainWrite(Settings(), LogEntry(kIllFormedPath));
  for (auto _ : state) benchmark::DoNotOptimize(kavo::ReplaceIllFormedUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReplaceIllFormedUtf8);

}  // namespace

BENCHMARK_MAIN();
