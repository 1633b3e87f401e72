// The XML writer's hot path: escaping element text and writing text elements
// of a record, output handed to a file that discards it.
#include <benchmark/benchmark.h>

#include <string>

#include "export/xml_writer.h"

namespace vorta {
namespace {

class NullFile : public WritableFile {
 public:
  void Append(std::string_view data) override { bytes += data.size(); }
  void Sync() override {}
  void Close() override {}
  size_t bytes = 0;
};

void BM_EscapeText(benchmark::State& state, std::string text) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendEscapedText(text, &out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_EscapeText, plain_ascii, std::string(1000, 'a'));
BENCHMARK_CAPTURE(BM_EscapeText, spanish_text, [] {
  std::string s;
  while (s.size() < 1000) s += "Jamón serrano 500 g, Año nuevo ";
  return s;
}());
BENCHMARK_CAPTURE(BM_EscapeText, many_escapes, [] {
  std::string s;
  while (s.size() < 1000) s += "A&B <c> \r\n";
  return s;
}());

// One record line of a sales export: a line element with eight short texts.
void BM_WriteLines(benchmark::State& state) {
  NullFile file;
  XmlWriter xml;
  const XmlDocument::Element lines =
      xml.AddElement(xml.AddElement(xml.Begin(file, "R"), "S"), "Productos");
  for (auto _ : state) {
    const XmlDocument::Element line = xml.AddElement(lines, "P");
    xml.AddTextElement(line, "Id", "123456");
    xml.AddTextElement(line, "C", "7501234567890");
    xml.AddTextElement(line, "Pr", "12.5");
    xml.AddTextElement(line, "Ca", "3");
    xml.AddTextElement(line, "St", "37.5");
    xml.AddTextElement(line, "F", "2017-03-07 09:05:00");
    xml.AddTextElement(line, "Ti", "");
    xml.AddTextElement(line, "N", "Jamón serrano 500 g");
  }
  xml.Finish();
  state.SetItemsProcessed(state.iterations() * 9);
  state.SetBytesProcessed(static_cast<int64_t>(file.bytes));
}
BENCHMARK(BM_WriteLines);

}  // namespace
}  // namespace vorta
