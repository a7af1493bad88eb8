// Reading and writing a large data document (1,000 projects, 20 sessions and 5 links each) in both
// forms, beside nlohmann::json parsing and dumping the same text in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <span>
#include <string>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "records/project.hpp"
#include "support/large_document.hpp"

namespace {

using mvd::json::Form;
using mvd::json::Writer;

// The last group holds n itself, so ids from different n differ; the first is a product that
// unsigned arithmetic wraps modulo 2^32. For n = 1 the id is 9e3779b1-1234-4abc-8def-000000000001:
// 36 characters and a terminator, within the 40 of the buffer.
std::string uuid(unsigned n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-1234-4abc-8def-%012x", n * 2654435761u, n);
  return buf;
}

// Splits a count of seconds into day, hour, minute and second; the day starts again at 1 after 28,
// so it stays valid in January. For 976,023 s there are 11 whole days and 25,623 s left, which
// gives 2025-01-12T07:07:03Z. The fraction is copied in as text and must bring its own leading
// dot.
std::string stamp(unsigned seconds, const char* fraction) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "2025-01-%02uT%02u:%02u:%02u%sZ", 1 + seconds / 86400 % 28, seconds / 3600 % 24,
                seconds / 60 % 60, seconds % 60, fraction);
  return buf;
}

// The document text, written field by field in the stored key order.
std::string make_document(Form form) {
  Writer w(form);
  // One counter numbers the ids of projects, sessions and links alike, so no id repeats in the
  // document. A project uses 1 + 20 * 2 + 5 = 46 of them, so the second project starts at k = 46.
  unsigned k = 0;
  w.begin_object();
  w.key("schema_version");
  w.unsigned_number(1);
  w.key("projects");
  w.begin_array();
  for (unsigned p = 0; p < unsigned{mvd::bench::kProjects}; ++p) {
    w.begin_object();
    w.key("id"); w.string(uuid(k++));
    // The two escaped bytes are é in UTF-8. With the quotes in the description and the newline and
    // tab in the notes, which JSON must escape, not every string is plain ASCII that can pass
    // through unchanged.
    w.key("name"); w.string("Project " + std::to_string(p) + " Caf\xC3\xA9");
    w.key("folder_path"); w.string("/home/user/work/project-" + std::to_string(p));
    w.key("description"); w.string("A project with a \"quoted\" description");
    w.key("favorite"); w.boolean(p % 7 == 0);
    w.key("notes"); w.string("line one\nline two\ttabbed");
    w.key("skip_permissions"); w.boolean(false);
    w.key("model"); w.string("opus");
    w.key("max_turns"); w.unsigned_number(p);
    w.key("color"); w.string("#3B82F6");
    w.key("created_at"); w.string(stamp(p * 977, ".123456700"));
    w.key("updated_at"); w.string(stamp(p * 977 + 5, ""));
    w.key("last_launched_at");
    // Odd projects have a time and even ones null, so both cases of the field are read and
    // written. The fractions of a project's three stamps differ in length too: nine digits, none
    // and three.
    if (p % 2) {
      w.string(stamp(p * 977 + 9, ".250"));
    } else {
      w.null();
    }
    w.key("sessions");
    w.begin_array();
    for (unsigned s = 0; s < unsigned{mvd::bench::kSessionsPerProject}; ++s) {
      w.begin_object();
      w.key("id"); w.string(uuid(k++));
      w.key("session_id"); w.string(uuid(k++));
      w.key("label"); w.string("session " + std::to_string(s));
      // A step of 3,601 s moves both the hour and the second: session 19 lies at 68,419 s, which
      // is 19:00:19 on the first day.
      w.key("created_at"); w.string(stamp(s * 3601, ""));
      w.key("last_resumed_at"); w.string(stamp(s * 3601 + 60, ".500"));
      w.key("health"); w.string(s % 3 ? "valid" : "stale");
      w.end_object();
    }
    w.end_array();
    w.key("links");
    w.begin_array();
    for (unsigned l = 0; l < unsigned{mvd::bench::kLinksPerProject}; ++l) {
      w.begin_object();
      w.key("id"); w.string(uuid(k++));
      w.key("label"); w.string("link " + std::to_string(l));
      w.key("url"); w.string("https://example.com/x?y=" + std::to_string(l));
      w.key("username"); w.string("user");
      w.key("password"); w.string("secret");
      w.key("other"); w.string("");
      w.key("favorite"); w.boolean(l == 0);
      w.key("created_at"); w.string(stamp(l * 86400, ""));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("settings");
  w.begin_object();
  w.key("pin_hash"); w.null();
  w.key("pin_salt"); w.null();
  w.key("pin_length"); w.null();
  w.key("lock_timeout_minutes"); w.unsigned_number(5);
  w.key("show_intro_on_launch"); w.boolean(true);
  w.end_object();
  w.end_object();
  return w.take();
}

// Built on the first call and kept until the program ends; later calls return the same string by
// reference, without building or copying it again.
const std::string& file_text() {
  static const std::string text = make_document(Form::File);
  return text;
}

const std::string& command_text() {
  static const std::string text = make_document(Form::Command);
  return text;
}

const mvd::AppData& document() {
  // Parsed once from file_text() and then shared by the benchmarks of our own writer. If the text
  // cannot be read they have nothing to write, so the error is printed and the program aborts.
  static const mvd::AppData data = [] {
    auto r = mvd::deserialize_app_data(file_text());
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", mvd::app_error_display(r.error()).c_str());
      std::abort();
    }
    return std::move(r).value();
  }();
  return data;
}

// Called after the loop, when iterations() is the full count. The rate rests on the size of the
// text passed in, not on what a run produced, so runs given the same text compare directly.
void bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// --- reading ---------------------------------------------------------------------------------------

void Read_File_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = mvd::deserialize_app_data(file_text());
    if (!r.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  bytes(state, file_text());
}

void Read_File_Bytes_Ours(benchmark::State& state) {
  const std::string& text = file_text();
  // A view of the same characters as bytes, without a copy; it stays valid because the text is
  // static.
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  for (auto _ : state) {
    auto r = mvd::deserialize_app_data(data);
    if (!r.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  bytes(state, text);
}

void Read_Command_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = mvd::deserialize_app_data(command_text());
    if (!r.ok()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(r);
  }
  bytes(state, command_text());
}

// Stops at the generic value and builds no AppData, which makes it a closer match for
// Parse_File_Nlohmann than Read_File_Ours is.
void Parse_File_Value_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = mvd::json::parse_value(file_text());
    if (!r.ok()) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(r);
  }
  bytes(state, file_text());
}

void Parse_File_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(file_text());
    benchmark::DoNotOptimize(j);
  }
  bytes(state, file_text());
}

void Parse_Command_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto j = nlohmann::json::parse(command_text());
    benchmark::DoNotOptimize(j);
  }
  bytes(state, command_text());
}

// --- writing ---------------------------------------------------------------------------------------

void Write_File_Ours(benchmark::State& state) {
  // Fetched before the loop so that parsing the document is not timed as writing.
  const mvd::AppData& data = document();
  for (auto _ : state) {
    auto text = mvd::app_data_to_json_pretty(data);
    benchmark::DoNotOptimize(text);
  }
  bytes(state, file_text());
}

// The command form of the project list, the whole document but for its small settings block.
void Write_Command_Ours(benchmark::State& state) {
  const mvd::AppData& data = document();
  for (auto _ : state) {
    auto text = mvd::serialize_projects(data.projects, mvd::JsonForm::Command);
    benchmark::DoNotOptimize(text);
  }
  bytes(state, command_text());
}

// The file form in pieces into a sink that only counts them: the writing alone, no memory grows.
struct CountingSink final : mvd::json::Sink {
  std::size_t bytes = 0;
  bool put(char*, std::size_t size) override {
    bytes += size;
    return true;
  }
};

void Write_File_ToSink_Ours(benchmark::State& state) {
  const mvd::AppData& data = document();
  for (auto _ : state) {
    // A new sink for each pass starts at 0, so its count is the size of one document.
    CountingSink sink;
    bool ok = mvd::json::write_document(data, Form::File, sink);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(sink.bytes);
  }
  bytes(state, file_text());
}

// The command form into a string reserved from the size of the previous one.
void Write_Command_Hinted_Ours(benchmark::State& state) {
  const mvd::AppData& data = document();
  // Kept outside the loop so that what one pass records reaches the next; declared inside, it
  // would start afresh for each write.
  mvd::json::SizeHint hint;
  for (auto _ : state) {
    auto text = mvd::json::write_document(data.projects, Form::Command, hint);
    benchmark::DoNotOptimize(text);
  }
  bytes(state, command_text());
}

void Dump_File_Nlohmann(benchmark::State& state) {
  const auto j = nlohmann::json::parse(file_text());
  for (auto _ : state) {
    auto text = j.dump(2);
    benchmark::DoNotOptimize(text);
  }
  bytes(state, file_text());
}

void Dump_Command_Nlohmann(benchmark::State& state) {
  // Indentation does not survive parsing, so the file text serves here as well as the command text
  // would. dump() without an argument writes everything on one line, where dump(2) above indents
  // by two spaces.
  const auto j = nlohmann::json::parse(file_text());
  for (auto _ : state) {
    auto text = j.dump();
    benchmark::DoNotOptimize(text);
  }
  bytes(state, command_text());
}

}  // namespace

BENCHMARK(Read_File_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_File_Bytes_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Read_Command_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_File_Value_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_File_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Parse_Command_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_File_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Command_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_File_ToSink_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Write_Command_Hinted_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(Dump_File_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(Dump_Command_Nlohmann)->Unit(benchmark::kMillisecond);

// Supplies main(), which reads the library's flags and runs what is registered above;
// --benchmark_filter=Command, for example, picks the five benchmarks with that word in their
// names.
BENCHMARK_MAIN();
