#include "tests/e2e_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "base/ascii.h"
#include "tests/schema.h"
#include "tests/test_platform.h"

namespace vorta::testing {

namespace fs = std::filesystem;

TestRoot::TestRoot(TestLayer layer, std::string_view folder)
    : root_(folder.empty() ? dir_.path() : dir_ / folder),
      store_(std::make_unique<LayerStore>(layer)) {
  fs::create_directories(PathOf(At("QOLT_Tendaro_5")));
  fs::create_directories(PathOf(At("QOLT_Nodaris_2/Db")));
  fs::create_directories(PathOf(At("QOLT_Nodaris_2/Bandeja_De_Salida")));
  ExecSql(PosDefault(), schema::kPosDefault);
  ExecSql(DataCenter(), schema::kDataCenter);
}

std::string TestRoot::At(std::string_view name) const {
  std::string path = root_ + kSeparator + std::string(name);
  if (kSeparator != '/') std::replace(path.begin(), path.end(), '/', kSeparator);
  return path;
}
std::string TestRoot::PosDefault() const { return At("QOLT_Tendaro_5/QOLT_Tendaro.mdb"); }
std::string TestRoot::DataCenter() const { return At("QOLT_Nodaris_2/Db/QOLT_Nodaris.mdb"); }
std::string TestRoot::Outbox() const { return At("QOLT_Nodaris_2/Bandeja_De_Salida"); }
std::string TestRoot::StateDir() const { return At("state"); }
std::string TestRoot::CompanyFile(std::string_view base_de_datos) const {
  return At("QOLT_Tendaro_5/" + std::string(base_de_datos));
}

namespace {

// Quotes a text as an SQL string literal.
std::string Literal(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace

void TestRoot::AddCompany(std::string_view base_de_datos, bool create) {
  ExecSql(PosDefault(),
          "INSERT INTO tbl_app_Empresas (Empresa, BaseDeDatos, Sincronizar, "
          "ConfiguracionSeparada) VALUES ('Empresa', " +
              Literal(base_de_datos) + ", 1, 0);");
  if (create) ExecSql(CompanyFile(base_de_datos), schema::kCompany);
}

void TestRoot::SetSetting(std::string_view base_de_datos, int id, std::string_view value) {
  Company(base_de_datos,
          "INSERT OR REPLACE INTO tbl_app_Configuracion (Id, Nombre, Valor) VALUES (" +
              std::to_string(id) + ", 'setting', " + Literal(value) + ");");
}

void TestRoot::Company(std::string_view base_de_datos, std::string_view sql) {
  ExecSql(CompanyFile(base_de_datos), sql);
}

std::vector<std::string> TestRoot::LogLines() const { return store_->LogLines(DataCenter()); }

std::vector<std::vector<std::string>> TestRoot::CompanyRows(std::string_view base_de_datos,
                                                            std::string_view sql) const {
  return store_->Rows(CompanyFile(base_de_datos), sql);
}

void TestRoot::Publish() const {
  if (published_) return;
  store_->Publish(path());
  published_ = true;
}

std::vector<std::string> TestRoot::OutboxFiles() const { return ListDir(Outbox()); }

namespace {

// A fixed format-settings record, so that outputs do not depend on the
// machine's locale.
std::string PinnedFormatSettings(const TestRoot& root) {
  const std::string path = root.path() + kSeparator + "format-settings.txt";
  if (!fs::exists(path)) {
    std::ofstream out(path);
    out << "DecimalSeparator=.\nDateSeparator=/\nTimeSeparator=:\n"
           "ShortDateFormat=dd/MM/yyyy\nLongDateFormat=dd MMMM yyyy\n"
           "ShortTimeFormat=hh:mm\nLongTimeFormat=hh:mm:ss\n"
           "TimeAMString=AM\nTimePMString=PM\n"
           "ShortMonthNames=Jan,Feb,Mar,Apr,May,Jun,Jul,Aug,Sep,Oct,Nov,Dec\n";
  }
  return path;
}

}  // namespace

namespace {

// The Windows C runtime ends the lines it writes in CR LF; tests compare lines.
std::string WithoutCarriageReturns(std::string text) {
  std::erase(text, '\r');
  return text;
}

}  // namespace

RunningVorta StartVorta(const TestRoot& root, const std::vector<std::string>& extra_env,
                        const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (std::string& item : CurrentEnvironment()) {
    if (!item.starts_with("VORTA_")) env.push_back(std::move(item));
  }
  // The first item of a name wins: the caller's items go first.
  for (const auto& item : extra_env) env.push_back(item);
  root.Publish();
  env.push_back("VORTA_DATABASE=" + root.store().Setting());
  env.push_back("VORTA_ROOT=" + root.path());
  env.push_back("VORTA_FORMAT_SETTINGS=" + PinnedFormatSettings(root));
  env.push_back("VORTA_STATE_DIR=" + root.StateDir());

  // stderr and stdout go to files so a large output can never block the child.
  static int runs = 0;
  RunningVorta run;
  const std::string suffix = std::to_string(++runs) + ".txt";
  run.stderr_path = root.path() + kSeparator + "stderr-" + suffix;
  run.stdout_path = root.path() + kSeparator + "stdout-" + suffix;
  run.process = StartProcess(VortaBinary(), args, env, run.stdout_path, run.stderr_path);
  return run;
}

RunResult WaitVorta(RunningVorta& run) {
  RunResult result;
  if (run.process == nullptr) return result;
  result.exit_code = run.process->Wait();
  result.stderr_text = WithoutCarriageReturns(ReadFile(run.stderr_path));
  result.stdout_text = WithoutCarriageReturns(ReadFile(run.stdout_path));
  return result;
}

RunResult RunVorta(const TestRoot& root, const std::vector<std::string>& extra_env,
                   const std::vector<std::string>& args) {
  RunningVorta run = StartVorta(root, extra_env, args);
  return WaitVorta(run);
}

namespace {

// A small reader for the export files: elements without attributes, text,
// the five predefined entities and numeric character references.
class XmlDumper {
 public:
  explicit XmlDumper(std::string_view xml) : xml_(xml) {}

  std::string Dump() {
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"Utf-8\"?>";
    if (xml_.substr(0, kDeclaration.size()) != kDeclaration) Fail("missing declaration");
    pos_ = kDeclaration.size();
    if (pos_ < xml_.size() && xml_[pos_] == '\n') ++pos_;
    Element(0);
    if (pos_ != xml_.size()) Fail("content after the root element");
    return out_;
  }

 private:
  void Fail(const std::string& what) {
    ADD_FAILURE() << "bad XML at byte " << pos_ << ": " << what;
    pos_ = xml_.size();
  }

  std::string_view Name() {
    const size_t start = pos_;
    pos_ = std::min(xml_.find_first_of(">/ ", pos_), xml_.size());
    return xml_.substr(start, pos_ - start);
  }

  // The whole file passes through here in every end-to-end check, so it
  // works on views and appends in place rather than building temporaries.
  void Element(size_t depth) {
    if (pos_ >= xml_.size() || xml_[pos_] != '<') return Fail("expected an element");
    ++pos_;
    const std::string_view name = Name();
    out_.append(depth, ' ').append(name);
    if (xml_.substr(pos_, 2) == "/>") {
      pos_ += 2;
      out_ += "=\n";
      return;
    }
    if (pos_ >= xml_.size() || xml_[pos_] != '>')
      return Fail("bad start tag of " + std::string(name));
    ++pos_;
    if (pos_ < xml_.size() && xml_[pos_] == '<' && xml_.substr(pos_, 2) != "</") {
      out_ += '\n';
      while (pos_ < xml_.size() && xml_.substr(pos_, 2) != "</") Element(depth + 1);
    } else {
      out_ += '=';
      AppendText();
      out_ += '\n';
    }
    if (xml_.substr(pos_, 2) != "</" || xml_.substr(pos_ + 2, name.size()) != name ||
        xml_.substr(pos_ + 2 + name.size(), 1) != ">") {
      return Fail("expected </" + std::string(name) + ">");
    }
    pos_ += name.size() + 3;
  }

  void AppendText() {
    while (pos_ < xml_.size() && xml_[pos_] != '<') {
      if (xml_[pos_] != '&') {
        const size_t next = std::min(xml_.find_first_of("<&", pos_), xml_.size());
        out_.append(xml_.substr(pos_, next - pos_));
        pos_ = next;
        continue;
      }
      const size_t semicolon = xml_.find(';', pos_);
      if (semicolon == std::string_view::npos) {
        Fail("unterminated reference");
        break;
      }
      const std::string ref(xml_.substr(pos_ + 1, semicolon - pos_ - 1));
      pos_ = semicolon + 1;
      if (ref == "amp")
        out_ += '&';
      else if (ref == "lt")
        out_ += '<';
      else if (ref == "gt")
        out_ += '>';
      else if (ref == "quot")
        out_ += '"';
      else if (ref == "apos")
        out_ += '\'';
      else if (ref.size() > 1 && ref[0] == '#')
        AppendCodePoint(ref, &out_);
      else
        Fail("unknown entity " + ref);
    }
  }

  static void AppendCodePoint(const std::string& ref, std::string* text) {
    const unsigned long cp = ref[1] == 'x' ? std::stoul(ref.substr(2), nullptr, 16)
                                           : std::stoul(ref.substr(1), nullptr, 10);
    if (cp < 0x80) {
      *text += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *text += static_cast<char>(0xC0 | (cp >> 6));
      *text += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *text += static_cast<char>(0xE0 | (cp >> 12));
      *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *text += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *text += static_cast<char>(0xF0 | (cp >> 18));
      *text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *text += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string_view xml_;
  size_t pos_ = 0;
  std::string out_;
};

}  // namespace

std::string DumpXml(std::string_view xml) { return XmlDumper(xml).Dump(); }

std::vector<ExportFile> LoggedFiles(const TestRoot& root) {
  static const std::regex kFileLine(R"(^<time> -- Archivo (.+\.xml)Creado\.$)");
  std::vector<ExportFile> files;
  std::vector<std::string> names;
  for (const std::string& line : root.LogLines()) {
    std::smatch match;
    const std::string masked = MaskTime(line);
    if (!std::regex_match(masked, match, kFileLine)) {
      ADD_FAILURE() << "not a file line: " << line;
      continue;
    }
    names.push_back(match[1]);
    files.push_back({match[1], DumpXml(ReadFile(root.Outbox() + "/" + names.back()))});
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(root.OutboxFiles(), names) << "the outbox holds exactly the logged files";
  return files;
}

bool MentionsNoCase(std::string_view text, std::string_view name) {
  for (size_t pos = 0; pos + name.size() <= text.size(); ++pos) {
    if (EqualsNoCase(text.substr(pos, name.size()), name)) return true;
  }
  return false;
}

std::string MaskTime(const std::string& line) {
  static const std::regex kPrefix(R"(^\d\d/[^/]+/\d{4} \d\d:\d\d)");
  return std::regex_replace(line, kPrefix, "<time>", std::regex_constants::format_first_only);
}

}  // namespace vorta::testing
