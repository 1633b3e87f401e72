// Monitoring a store machine: status as a monitoring plugin, the time and run
// fields of the status document, the run in progress and a hung one (status
// and check), the metrics file and the series it keeps across runs, the
// empty store code check warns about, and the settings file the command line
// names. The real binary on real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/metrics.h"
#include "data/company_settings.h"
#include "data/export_kinds.h"
#include "data/state_folder.h"
#include "platform/environment_file.h"
#include "platform/file_lock.h"
#include "platform/front_end.h"
#include "tests/e2e_util.h"
#include "tests/json_reader.h"

namespace vorta::testing {
namespace {

namespace fs = std::filesystem;

// Meant for regex_match, which takes the whole string: 2024-02-01T10:10:10+00:00 passes, while a
// trailing Z, a fraction of a second or an offset without its colon does not.
const std::regex kIsoWithOffset(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");

// Gives a company one product row and switches its stock export on, so that a run has something to
// write: the first test expects one stock file and one file in the outbox from it. `store` may be
// empty, which is how the store code warning is provoked.
void AddCompanyWithStock(TestRoot& root, const std::string& name, const std::string& store) {
  root.AddCompany(name);
  root.SetSetting(name, kStoreCodeSetting, store);
  root.SetSetting(name, KindInfo(ExportKind::kStock).switch_id, "1");
  root.Company(name, "INSERT INTO Tbl_App_Productos (Id, Existencia) VALUES (1, 2.5);");
}

// A strict reading of the text exposition format: every sample's metric was
// announced by "# HELP" and then "# TYPE <name> gauge" (or counter, for a
// name ending in _total); names and labels are well-formed, values are
// numbers, no series is given twice. Returns the samples by "name{labels}".
std::map<std::string, double> ParseExposition(const std::string& text) {
  // The \S asks for a help text that is not empty; a bare "# HELP name" falls through to the
  // failure at the end of the loop.
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) \S.*)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
  // Group 1 is the metric's name and group 7 the value; groups 2 to 6 belong to the labels, so a
  // new group in between shifts the number used below. Inside a label value a quote, a backslash
  // or a newline has to be escaped. Empty braces, NaN, Inf and a timestamp after the value do not
  // match.
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{([a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")(,[a-zA-Z_][a-zA-Z0-9_]*="([^"\\\n]|\\[\\"n])*")*\})? (-?[0-9.e+]+))");
  std::map<std::string, double> samples;
  std::set<std::string> announced;
  // The name of the latest HELP line. A TYPE line must follow the HELP of its own metric, with no
  // other HELP in between.
  std::string helped;
  std::istringstream lines(text);
  std::smatch match;
  // Checked on the whole text because getline returns a last line alike with or without its
  // newline.
  EXPECT_TRUE(text.ends_with("\n"));
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_match(line, match, help)) {
      // `announced` is filled by the TYPE line, so this catches a metric whose HELP comes again
      // after it was fully announced.
      EXPECT_FALSE(announced.count(match[1])) << "announced twice: " << line;
      helped = match[1];
    } else if (std::regex_match(line, match, type)) {
      EXPECT_EQ(match[1], helped) << "TYPE without its HELP: " << line;
      // Compares two truth values, so it fails both ways: a counter without _total, and a gauge
      // with it.
      EXPECT_EQ(match[2] == "counter", match[1].str().ends_with("_total")) << line;
      announced.insert(match[1]);
    } else if (std::regex_match(line, match, sample)) {
      EXPECT_TRUE(announced.count(match[1])) << "sample before its TYPE: " << line;
      // Splits at the last space because a label value may hold spaces itself, while the number
      // has none. The key keeps the labels as written, escapes included, so lookups must spell
      // them in the same way and order.
      const std::string series = line.substr(0, line.rfind(' '));
      EXPECT_EQ(samples.count(series), 0u) << "given twice: " << line;
      samples[series] = std::stod(match[7]);
    } else {
      // Blank lines and other comments end here too: the three patterns are all that the reading
      // accepts.
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
  return samples;
}

TEST(Monitoring, MaxAgeIsCriticalUntilARunSucceedsAndTheMetricsFileTellsTheRun) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  // A waiting sales entry, though this test switches on stock alone. After the run it is still
  // expected in queue_waiting, with no sales file written.
  root.Company("a.mdb", "INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Saldos', 'A', 'N');");

  // 60 minutes appear as 3600 seconds in the performance data. The warning place stays empty as no
  // warning age is given, and the age is U because there is no success to count from.
  const RunResult fresh = RunVorta(root, {}, {"status", "--max-age", "60"});
  EXPECT_EQ(fresh.exit_code, 2);
  EXPECT_EQ(fresh.stdout_text,
            "VORTA-XML CRITICAL - no successful run is recorded | age=U;;3600;0 "
            "companies_failed=0\n");

  const std::string metrics = root.path() + "/metrics.prom";
  const RunResult run = RunVorta(root, {"VORTA_METRICS_FILE=" + metrics});
  ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
  const std::time_t now = std::time(nullptr);

  const RunResult ok = RunVorta(root, {}, {"status", "--max-age", "60"});
  EXPECT_EQ(ok.exit_code, 0) << ok.stdout_text;
  EXPECT_TRUE(ok.stdout_text.starts_with("VORTA-XML OK - the last successful run ended "))
      << ok.stdout_text;
  EXPECT_EQ(std::count(ok.stdout_text.begin(), ok.stdout_text.end(), '\n'), 1);

  const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  for (const char* field : {"now", "last_run", "last_success"}) {
    EXPECT_TRUE(std::regex_match(doc[field].text, kIsoWithOffset)) << field << doc[field].text;
  }
  EXPECT_TRUE(doc["run_in_progress"].is_null());
  EXPECT_TRUE(std::regex_match(doc["runs"][0]["started_at"].text, kIsoWithOffset));
  // 19 characters are a date of 10, one separator and a time of 8: this field carries no offset,
  // unlike started_at.
  EXPECT_EQ(doc["runs"][0]["start"].text.size(), 19u);

  const std::map<std::string, double> samples = ParseExposition(ReadFile(metrics));
  EXPECT_NEAR(samples.at("vorta_xml_last_success_timestamp_seconds"), static_cast<double>(now), 60);
  // With a single run, and that one good, both times come from the same run and must be equal to
  // the second.
  EXPECT_EQ(samples.at("vorta_xml_last_run_timestamp_seconds"),
            samples.at("vorta_xml_last_success_timestamp_seconds"));
  EXPECT_EQ(samples.at("vorta_xml_last_run_exit_status"), 0);
  EXPECT_GE(samples.at("vorta_xml_last_run_duration_seconds"), 0);
  EXPECT_EQ(samples.at("vorta_xml_files_written{kind=\"stock\"}"), 1);
  EXPECT_EQ(samples.at("vorta_xml_files_written{kind=\"sales\"}"), 0);
  EXPECT_EQ(samples.at("vorta_xml_queue_waiting{company=\"a.mdb\",kind=\"sales\"}"), 1);
  EXPECT_EQ(samples.at("vorta_xml_queue_claimed{company=\"a.mdb\",kind=\"products\"}"), 0);
  EXPECT_EQ(samples.at("vorta_xml_outbox_files"), 1);
  EXPECT_GE(samples.at("vorta_xml_outbox_oldest_age_seconds"), 0);
  // No file of this name with .tmp appended may stay beside the metrics file after a run.
  EXPECT_FALSE(fs::exists(metrics + ".tmp"));

  // A failed run: the last run fails, the last success stays.
  fs::remove(root.DataCenter());
  EXPECT_EQ(RunVorta(root, {"VORTA_METRICS_FILE=" + metrics}).exit_code, 1);
  const std::map<std::string, double> failed = ParseExposition(ReadFile(metrics));
  EXPECT_EQ(failed.at("vorta_xml_last_run_exit_status"), 1);
  EXPECT_EQ(failed.at("vorta_xml_last_success_timestamp_seconds"),
            samples.at("vorta_xml_last_success_timestamp_seconds"));
  // The state is judged by the age of the last success, which is still within 60 minutes. The
  // failure after it shows in the text but does not change the exit code.
  const RunResult still = RunVorta(root, {}, {"status", "--max-age", "60"});
  EXPECT_EQ(still.exit_code, 0);
  EXPECT_NE(still.stdout_text.find("with exit status 1"), std::string::npos) << still.stdout_text;
}

// A run recorded in the root's history, `ago` seconds before now (negative:
// after now), as a clock that ran then would have written it.
struct PastRun {
  // Not explicit, so that the tables can write a run in braces: {300} is a success five minutes
  // ago, {60, 1, "b.mdb"} a failure one minute ago in that company.
  PastRun(int64_t ago_seconds, int exit = 0, std::string company = {})
      : ago(ago_seconds), exit_status(exit), failed_company(std::move(company)) {}
  int64_t ago;
  int exit_status;
  std::string failed_company;
};

// Replaces the history of the root with `runs`, written in the order given, so callers list the
// oldest first. With no runs the file exists but is empty. The path is derived from the canonical
// root, and binary mode keeps the line ends at "\n" on Windows too.
void WriteHistory(const TestRoot& root, const std::vector<PastRun>& runs) {
  fs::create_directories(root.StateDir());
  std::ofstream history(RunHistoryPath(root.StateDir(), fs::canonical(root.path()).string()),
                        std::ios::binary);
  for (const PastRun& run : runs) {
    const std::time_t start = std::time(nullptr) - run.ago;
    char text[32];
    // UTC with its offset written out, so the recorded instant does not depend on the zone of the
    // machine that runs the test.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S+00:00", std::gmtime(&start));
    history << text << "\t0\t" << run.exit_status << "\t0\t0\t0\t"
            << (run.exit_status == 0 ? "" : "it failed");
    // The last field is left out, tab included, when no company failed.
    if (!run.failed_company.empty()) history << "\t" << run.failed_company;
    history << "\n";
  }
}

// The ages given in minutes come back in seconds: -w 10 -c 20 reads 600;1200. Against these limits
// a success 300 seconds old is OK, 900 seconds (15 min) a warning and 1500 seconds (25 min)
// critical. Wrong arguments give 3, as does a success dated after now, so neither passes for a
// real alarm.
TEST(Monitoring, StatusIsAMonitoringPluginOfFourStatesWithPerformanceData) {
  const std::string time = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+00:00)";
  const struct {
    // Where `line` captures an age, the first run must be the last successful one, because the
    // captured number is compared with its `ago`.
    std::vector<PastRun> runs;
    std::vector<std::string> args;
    int exit_code;
    // The one capture group allowed is the age in seconds; other parentheses must be escaped, or
    // the check after the match reads the wrong text as a number.
    std::string line;  // a regular expression
  } cases[] = {
      {{{300}},
       {"-w", "10", "-c", "20"},
       0,
       "VORTA-XML OK - the last successful run ended " + time +
           R"( \(5 min ago\) \| age=(\d+)s;600;1200;0 companies_failed=0)"},
      {{{900}},
       {"--warning=10", "--max-age=20"},
       1,
       "VORTA-XML WARNING - the last successful run ended " + time +
           R"( \(15 min ago\), more than 10 min \| age=(\d+)s;600;1200;0 companies_failed=0)"},
      {{{1500}, {60, 1, "b.mdb"}},
       {"-w10", "-c20"},
       2,
       "VORTA-XML CRITICAL - the last successful run ended " + time +
           R"( \(25 min ago\), more than 20 min; the last run ended )" + time +
           R"( with exit status 1 in company "b\.mdb" \| age=(\d+)s;600;1200;0 companies_failed=1)"},
      {{{1500}},
       {"--critical", "30"},
       0,
       R"(VORTA-XML OK - .* \| age=(\d+)s;;1800;0 companies_failed=0)"},
      {{{1500}},
       {"--warning", "20"},
       1,
       R"(VORTA-XML WARNING - .*, more than 20 min \| age=(\d+)s;1200;;0 .*)"},
      {{},
       {"-c", "20"},
       2,
       R"(VORTA-XML CRITICAL - no successful run is recorded \| age=U;;1200;0 companies_failed=0)"},
      {{{86400, 0}, {-86400, 0}, {60, 1}},
       {"-c", "20"},
       3,
       "VORTA-XML UNKNOWN - the last successful run is recorded as ended " + time +
           ", after now \\(.*\\): the clock was set back since, so its age is not known"},
      {{},
       {"-w", "x"},
       3,
       R"(VORTA-XML UNKNOWN - -w "x" is not a whole number of minutes from 1 to 527040)"},
      {{}, {"-w", "30", "-c", "20"}, 3, R"(VORTA-XML UNKNOWN - --warning 30 is more than -c 20)"},
      {{},
       {"--max-age", "5", "-c", "6"},
       3,
       R"(VORTA-XML UNKNOWN - -c is the critical age, given already as --max-age)"},
      {{},
       {"--max-age=5", "--json"},
       3,
       R"(VORTA-XML UNKNOWN - --max-age prints one line: it does not go with --json)"},
      {{}, {"-c", "5", "--bogus"}, 3, R"(VORTA-XML UNKNOWN - unexpected argument "--bogus")"},
      {{}, {"--warn", "10"}, 3, R"(VORTA-XML UNKNOWN - unexpected argument "--warn")"},
      {{}, {"--crit=5"}, 3, R"(VORTA-XML UNKNOWN - unexpected argument "--crit=5")"},
  };
  for (const auto& c : cases) {
    TestRoot root;
    std::vector<std::string> args = {"status"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The age counts from when the history was written to when status read
    // the clock: at least the run's age, and at most that plus the seconds
    // the run took (a slow machine or Wine takes more than one).
    const std::time_t before = std::time(nullptr);
    WriteHistory(root, c.runs);
    const RunResult result = RunVorta(root, {}, args);
    const std::time_t after = std::time(nullptr);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.line;
    std::smatch match;
    // The match covers the whole output and a dot does not match a newline, so this also proves
    // that the plugin printed exactly one line.
    EXPECT_TRUE(std::regex_match(result.stdout_text, match, std::regex(c.line + "\n")))
        << result.stdout_text << " is not " << c.line;
    // The size is 1 for a line without a captured age and 0 when nothing matched; in both cases
    // there is no age to compare.
    if (match.size() > 1) {
      const int64_t age = std::stoll(match[1].str());
      EXPECT_GE(age, c.runs[0].ago) << result.stdout_text;
      EXPECT_LE(age, c.runs[0].ago + (after - before)) << result.stdout_text;
    }
    // Argument errors included: the message belongs on standard output, with nothing on standard
    // error.
    EXPECT_EQ(result.stderr_text, "");
  }
}

// An age option such as -c makes status a plugin, so trouble comes as exit code 3 and a line on
// standard output. Plain status with a bad settings file exits with 1 and writes to standard error
// instead, as the last SettingsFile test shows.
TEST(Monitoring, ThePluginIsUnknownWhenItsSettingsOrStateCannotBeRead) {
  TestRoot root;
  const RunResult settings =
      RunVorta(root, {}, {"--settings", root.path() + "/none.txt", "status", "-c", "5"});
  EXPECT_EQ(settings.exit_code, 3);
  EXPECT_TRUE(settings.stdout_text.starts_with("VORTA-XML UNKNOWN - settings file " + root.path() +
                                               "/none.txt: "))
      << settings.stdout_text;
  EXPECT_EQ(std::count(settings.stdout_text.begin(), settings.stdout_text.end(), '\n'), 1);

  const std::string not_a_folder = root.path() + "/state-file";
  // A plain file where the folder should be fails for any user, whereas missing permissions would
  // not stop an administrator.
  std::ofstream(not_a_folder) << "x";
  const RunResult state =
      RunVorta(root, {"VORTA_STATE_DIR=" + not_a_folder}, {"status", "-c", "5"});
  EXPECT_EQ(state.exit_code, 3);
  EXPECT_TRUE(state.stdout_text.starts_with(
      "VORTA-XML UNKNOWN - the run history cannot be read: state folder (VORTA_STATE_DIR) " +
      not_a_folder + ": "))
      << state.stdout_text;
}

TEST(Monitoring, ARunHoldingTheLockLongerThanARunTakesIsStaleForStatusAndAnErrorForCheck) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  // This good run leaves a recent success in the history. The critical state further down can then
  // come from the held lock alone, and the last check can expect 0 once the lock is free.
  ASSERT_EQ(RunVorta(root).exit_code, 0);
  const std::string canonical = fs::canonical(root.path()).string();
  // Two hours ago, written as UTC: the same instant whatever the zone.
  const std::time_t then = std::time(nullptr) - 2 * 3600;
  char start[32];
  std::strftime(start, sizeof start, "%Y-%m-%d %H:%M:%S+00:00", std::gmtime(&then));
  // The process number is made up; no such process has to exist. The file counts while the run
  // lock is held and is disregarded afterwards, as the end of the test shows.
  std::ofstream(RunInProgressPath(root.StateDir(), canonical), std::ios::binary)
      << "4242\t" << start << "\n";

  {
    // The test itself plays the hung run: it holds the lock until the end of this block, so the
    // commands in between must stay inside it.
    auto hung = TryLockFile(RunLockPath(root.StateDir(), canonical));
    ASSERT_NE(hung, nullptr);
    const RunResult stale = RunVorta(root, {}, {"status", "--max-age", "60"});
    EXPECT_EQ(stale.exit_code, 2);
    EXPECT_TRUE(stale.stdout_text.starts_with(
        "VORTA-XML CRITICAL - the run of process 4242 has held the run lock since "))
        << stale.stdout_text;
    const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
    EXPECT_EQ(doc["run_in_progress"]["pid"].integer, 4242);
    EXPECT_TRUE(doc["run_in_progress"]["longer_than_a_run"].boolean);
    // Two hours are 7200 seconds, twice the 60 minutes that the status text gives as the longest a
    // run takes.
    EXPECT_NEAR(static_cast<double>(doc["run_in_progress"]["age_seconds"].integer), 7200, 60);
    const RunResult text = RunVorta(root, {}, {"status"});
    EXPECT_NE(text.stdout_text.find("longer than a run takes (60 min)"), std::string::npos)
        << text.stdout_text;
    const RunResult check = RunVorta(root, {}, {"check", "--json"});
    EXPECT_EQ(check.exit_code, 1);
    const Json checked = ParseJson(check.stdout_text);
    // Without this flag the loop would pass on a document that has no run_lock check at all.
    bool found = false;
    for (const Json& item : checked["checks"].items) {
      if (item["check"].text != "run_lock") continue;
      found = true;
      EXPECT_EQ(item["result"].text, "error");
      EXPECT_NE(item["message"].text.find("process 4242"), std::string::npos);
    }
    EXPECT_TRUE(found);
  }
  // The run died: its file stays, but its lock is free.
  const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  EXPECT_TRUE(doc["run_in_progress"].is_null());
  EXPECT_EQ(RunVorta(root, {}, {"status", "--max-age", "60"}).exit_code, 0);
}

// promtool's lint of the file, where promtool is installed (Debian's
// prometheus package); elsewhere ParseExposition's reading alone.
void ExpectPromtoolAccepts(const std::string& metrics) {
  if (std::system("promtool --version >/dev/null 2>&1") != 0) return;
  EXPECT_EQ(std::system(("promtool check metrics < '" + metrics + "'").c_str()), 0)
      << ReadFile(metrics);
}

TEST(Monitoring, AFailingCompanyKeepsItsSeriesAndTheCountersGrowAcrossRuns) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  // A claim no journal describes, left by a run of 1 February 2024, 10:10:10.
  root.Company("a.mdb",
               "INSERT INTO tbl_web_acciones VALUES (7, 'Tbl_App_Productos', 'A', "
               "'EnP01022024101010123');");
  root.AddCompany("b.mdb", /*create=*/false);  // does not open: every run fails there
  const std::string metrics = root.path() + "/metrics.prom";
  // Each run is a process of its own, so totals of 2 show that the counters carry on from the run
  // before. The good company publishes its stock file both times, although the run as a whole
  // fails.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(RunVorta(root, {"VORTA_METRICS_FILE=" + metrics}).exit_code, 1);
  }
  const double now = static_cast<double>(std::time(nullptr));
  const std::map<std::string, double> samples = ParseExposition(ReadFile(metrics));
  const std::pair<std::string, double> expected[] = {
      {"vorta_xml_runs_total", 2},
      {"vorta_xml_run_failures_total", 2},
      {"vorta_xml_files_published_total{kind=\"stock\"}", 2},
      {"vorta_xml_files_published_total{kind=\"sales\"}", 0},
      {"vorta_xml_company_up{company=\"a.mdb\"}", 1},
      {"vorta_xml_company_up{company=\"b.mdb\"}", 0},
      {"vorta_xml_company_failures_total{company=\"a.mdb\"}", 0},
      {"vorta_xml_company_failures_total{company=\"b.mdb\"}", 2},
      {"vorta_xml_queue_claimed{company=\"a.mdb\",kind=\"products\"}", 1},
      {"vorta_xml_success_time_in_future", 0},
      {"vorta_xml_last_run_exit_status", 1},
  };
  for (const auto& [series, value] : expected) {
    // A missing series reads as -1, which no row expects, so it fails with its name and not with
    // an exception from at().
    EXPECT_EQ(samples.count(series) ? samples.at(series) : -1, value) << series;
  }
  EXPECT_NEAR(samples.at("vorta_xml_company_last_success_timestamp_seconds{company=\"a.mdb\"}"),
              now, 60);
  // A company that never succeeded has no such series at all, and one that does not open has no
  // queue series: absence, not 0, stands for an unknown value.
  EXPECT_EQ(samples.count("vorta_xml_company_last_success_timestamp_seconds{company=\"b.mdb\"}"),
            0u);
  EXPECT_EQ(samples.count("vorta_xml_queue_waiting{company=\"b.mdb\",kind=\"sales\"}"), 0u);
  // The claim's digits are day first: 01, 02, 2024, then 10, 10, 10. A tm counts years from 1900
  // and months from 0, hence 124 and 1. The -1 leaves summer time to mktime, which reads the
  // fields in the local zone.
  std::tm claimed{};
  claimed.tm_year = 2024 - 1900;
  claimed.tm_mon = 1;
  claimed.tm_mday = 1;
  claimed.tm_hour = 10;
  claimed.tm_min = 10;
  claimed.tm_sec = 10;
  claimed.tm_isdst = -1;
  EXPECT_NEAR(samples.at("vorta_xml_queue_oldest_claim_timestamp_seconds{company=\"a.mdb\","
                         "kind=\"products\"}"),
              static_cast<double>(std::mktime(&claimed)), 2);
  EXPECT_NEAR(samples.at("vorta_xml_outbox_oldest_file_timestamp_seconds"), now, 60);
  ExpectPromtoolAccepts(metrics);

  const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  // The runs are listed oldest first, so index 1 is the second run.
  ASSERT_EQ(doc["runs"][1]["failed_companies"].items.size(), 1u);
  EXPECT_EQ(doc["runs"][1]["failed_companies"][0].text, "b.mdb");
  // One company succeeded in both runs, but a run counts as a success only when it exits with 0.
  // No success is recorded, hence critical.
  const RunResult plugin = RunVorta(root, {}, {"status", "-c", "60"});
  EXPECT_EQ(plugin.exit_code, 2);
  EXPECT_NE(plugin.stdout_text.find("with exit status 1 in company \"b.mdb\" | "),
            std::string::npos)
      << plugin.stdout_text;
  EXPECT_TRUE(plugin.stdout_text.ends_with(" companies_failed=1\n")) << plugin.stdout_text;
}

TEST(Monitoring, TheDocumentedAlertRulesNameMetricsTheFileHasAndPassPromtool) {
#ifdef _WIN32
  GTEST_SKIP() << "the documentation is checked where it is built";
#endif
  const std::string doc = ReadFile(std::string(VORTA_SOURCE_DIR) + "/docs/operator-json.md");
  // If the heading is missing, the inner find gives npos and the outer search from there gives
  // npos too, so one assertion covers both. The 8 added below is the length of the opening fence
  // with its newline.
  const size_t begin = doc.find("```yaml\n", doc.find("### Alert rules"));
  ASSERT_NE(begin, std::string::npos);
  const size_t end = doc.find("```\n", begin + 8);
  ASSERT_NE(end, std::string::npos);
  const std::string rules = doc.substr(begin + 8, end - begin - 8);

  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  const std::string metrics = root.path() + "/metrics.prom";
  ASSERT_EQ(RunVorta(root, {"VORTA_METRICS_FILE=" + metrics}).exit_code, 0);
  const std::string text = ReadFile(metrics);
  const std::regex name(R"(vorta_xml_[a-z_]+)");
  int named = 0;
  for (auto it = std::sregex_iterator(rules.begin(), rules.end(), name);
       it != std::sregex_iterator(); ++it, ++named) {
    // The space after the name stops a match on a mere beginning: vorta_xml_runs would not pass
    // for vorta_xml_runs_total. The TYPE line is looked for, not a sample, because a metric
    // without a value is announced all the same.
    EXPECT_NE(text.find("# TYPE " + it->str() + " "), std::string::npos) << it->str();
  }
  // Guards against a loop that finds no names, or few, and so proves nothing.
  EXPECT_GE(named, 6);
  if (std::system("promtool --version >/dev/null 2>&1") != 0) return;
  const std::string file = root.path() + "/rules.yml";
  std::ofstream(file) << rules;
  EXPECT_EQ(std::system(("promtool check rules '" + file + "' >/dev/null").c_str()), 0) << rules;
}

TEST(Monitoring, AMetricsFileThatCannotBeWrittenIsAFailedRunInTheHistoryToo) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  // The folder "none" does not exist, so the metrics file cannot be created.
  const RunResult run = RunVorta(root, {"VORTA_METRICS_FILE=" + root.path() + "/none/m.prom"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.stderr_text.find("metrics "), std::string::npos) << run.stderr_text;
  const Json doc = ParseJson(RunVorta(root, {}, {"status", "--json"}).stdout_text);
  EXPECT_EQ(doc["runs"][0]["exit_status"].integer, 1);
  EXPECT_NE(doc["runs"][0]["error"].text.find("metrics "), std::string::npos);
  // The one run there was counts as failed because of its metrics alone, so there is no success to
  // show.
  EXPECT_TRUE(doc["last_success"].is_null());
  const RunResult plugin = RunVorta(root, {}, {"status", "--max-age", "60"});
  EXPECT_EQ(plugin.exit_code, 2);
  EXPECT_TRUE(
      plugin.stdout_text.starts_with("VORTA-XML CRITICAL - no successful run is recorded; "
                                     "the last run ended "))
      << plugin.stdout_text;
}

TEST(Monitoring, ARunOnAMissingRootIsAFailedRunInTheHistoryTheMetricsAndThePlugin) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  // The root on a store's mount, which goes away after a run.
  const fs::path mount = fs::canonical(root.path()) / "mnt";
  fs::create_directory(mount);
  for (const char* folder : {"QOLT_Tendaro_5", "QOLT_Nodaris_2"}) {
    fs::copy(fs::path(root.path()) / folder, mount / folder, fs::copy_options::recursive);
  }
  // Kept outside the mount, so that runs can still write it once the mount is gone.
  const std::string metrics = root.path() + "/metrics.prom";
  const auto run = [&](const std::string& spelling, std::vector<std::string> args = {}) {
    return RunVorta(root, {"VORTA_ROOT=" + spelling, "VORTA_METRICS_FILE=" + metrics}, args);
  };
  ASSERT_EQ(run(mount.string()).exit_code, 0);
  const double success =
      ParseExposition(ReadFile(metrics)).at("vorta_xml_last_success_timestamp_seconds");
  // Renaming takes the whole root away in one step, as an unmounted volume would.
  fs::rename(mount, mount.string() + ".gone");

  // Spelt as the run before, and with a separator at its end: one history.
  for (const std::string& spelling : {mount.string(), mount.string() + kSeparator}) {
    const RunResult failed = run(spelling);
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_NE(failed.stderr_text.find("root folder (VORTA_ROOT) " + spelling + ": "),
              std::string::npos)
        << failed.stderr_text;
    const std::map<std::string, double> samples = ParseExposition(ReadFile(metrics));
    EXPECT_EQ(samples.at("vorta_xml_last_run_exit_status"), 1);
    // Compared exactly: the failed run must hand on the recorded time, not work out a new one.
    EXPECT_EQ(samples.at("vorta_xml_last_success_timestamp_seconds"), success);
  }
  const Json doc = ParseJson(run(mount.string(), {"status", "--json"}).stdout_text);
  // One good run and one failure for each spelling. If the trailing separator made another root of
  // it, this history would hold two.
  ASSERT_EQ(doc["runs"].items.size(), 3u);
  EXPECT_EQ(doc["runs"][2]["exit_status"].integer, 1);
  EXPECT_NE(doc["runs"][2]["error"].text.find("root folder (VORTA_ROOT)"), std::string::npos);

  // The plugin judges the age as ever and names the missing root.
  const RunResult plugin = run(mount.string() + kSeparator, {"status", "--max-age", "60"});
  EXPECT_EQ(plugin.exit_code, 0);
  // The dot after mnt stands for the separator, a slash or a backslash. [^|] keeps the message
  // clear of the bar that starts the performance data.
  EXPECT_TRUE(std::regex_match(
      plugin.stdout_text,
      std::regex("VORTA-XML OK - the last successful run ended .*; the last run ended .* with "
                 "exit status 1; root folder \\(VORTA_ROOT\\) [^|]*mnt.: [^|]+ \\| age=.*\n")))
      << plugin.stdout_text;
}

TEST(Monitoring, ASuccessRecordedInTheFutureIsMarkedInTheMetrics) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  WriteHistory(root, {PastRun(-86400)});  // the clock ran a day ahead, then was set back
  fs::remove(root.DataCenter());          // and every run since fails
  const std::string metrics = root.path() + "/metrics.prom";
  EXPECT_EQ(RunVorta(root, {"VORTA_METRICS_FILE=" + metrics}).exit_code, 1);
  const std::map<std::string, double> samples = ParseExposition(ReadFile(metrics));
  EXPECT_EQ(samples.at("vorta_xml_success_time_in_future"), 1);
  // The recorded success lies 86400 seconds ahead, so an hour's margin leaves ample room for a
  // slow run.
  EXPECT_GT(samples.at("vorta_xml_last_success_timestamp_seconds"),
            static_cast<double>(std::time(nullptr)) + 3600);
  EXPECT_EQ(RunVorta(root, {}, {"status", "-c", "15"}).exit_code, 3);
}

TEST(Monitoring, CheckWarnsOfAnEmptyStoreCode) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "");
  const RunResult check = RunVorta(root, {}, {"check", "--json"});
  // A warning alone does not make check fail.
  EXPECT_EQ(check.exit_code, 0) << check.stdout_text;
  const Json doc = ParseJson(check.stdout_text);
  int store_codes = 0;
  for (const Json& item : doc["checks"].items) {
    if (item["check"].text != "store_code") continue;
    ++store_codes;
    EXPECT_EQ(item["result"].text, "warning");
    EXPECT_NE(item["message"].text.find("start with \"_\""), std::string::npos);
  }
  EXPECT_EQ(store_codes, 1);
}

TEST(Monitoring, MetricLabelsAreEscapedAndMissingValuesLeaveNoSample) {
  // Built by hand and passed straight to MetricsText, so the database name can hold bytes that
  // would be awkward as a real file name.
  StatusReport report;
  CompanyStatus company;
  // Quotes and backslashes must come out escaped. The byte FF is not valid UTF-8 and must come out
  // as U+FFFD, the bytes EF BF BD in the expected series.
  company.database = "Sucursal \"Norte\"\\a.mdb\xFF";
  company.reachable = true;
  company.queue[ExportKind::kSales].waiting = 3;
  report.companies.push_back(company);
  // `reachable` is left at its default, which reads as company_up 0 and leaves out the queue
  // series.
  CompanyStatus unreadable;
  unreadable.database = "gone.mdb";
  report.companies.push_back(unreadable);
  const std::string text = MetricsText(report, RunMetrics{}, KeptSeries{});
  const std::map<std::string, double> samples = ParseExposition(text);
  EXPECT_EQ(
      samples.at("vorta_xml_queue_waiting{company=\"Sucursal \\\"Norte\\\"\\\\a.mdb\xEF\xBF\xBD\","
                 "kind=\"sales\"}"),
      3);
  EXPECT_EQ(samples.at("vorta_xml_company_up{company=\"gone.mdb\"}"), 0);
  EXPECT_EQ(samples.count("vorta_xml_queue_waiting{company=\"gone.mdb\",kind=\"sales\"}"), 0u);
  EXPECT_EQ(samples.count("vorta_xml_last_success_timestamp_seconds"), 0u);
  EXPECT_NE(text.find("# TYPE vorta_xml_last_success_timestamp_seconds gauge\n"),
            std::string::npos);
}

TEST(Monitoring, JournalStreamNamesTheStandardErrorFileOnlyWhenBothNumbersMatch) {
  EXPECT_TRUE(JournalStreamNames("8:12345", 8, 12345));
  EXPECT_FALSE(JournalStreamNames("8:12345", 8, 12346));
  EXPECT_FALSE(JournalStreamNames("9:12345", 8, 12345));
  // A missing second number must not be taken for 0.
  EXPECT_FALSE(JournalStreamNames("8:", 8, 0));
  EXPECT_FALSE(JournalStreamNames("812345", 8, 12345));
  EXPECT_FALSE(JournalStreamNames("8:12345x", 8, 12345));
}

TEST(SettingsFile, EnvironmentFileValuesAreReadAsTheServiceGetsThem) {
  const std::string text =
      "# comment\n"
      "; comment\n"
      "\n"
      "  VORTA_ROOT = /srv/tienda  \n"
      "VORTA_POS_PASSWORD='pa$$ w&rd \"x\"'\n"
      "VORTA_DC_PASSWORD=\"a \\\"b\\\" \\$c \\\\ \\d\"\n"
      "VORTA_DATABASE=odbc:Driver={X};\\\n"
      "Server=1\n"
      "NO_EQUALS\n"
      "VORTA_LOCK_TIMEOUT=a\\ b#c\n";
  const std::vector<EnvironmentFileLine> lines = ParseEnvironmentFile(text);
  // Ten lines give six entries: comments and blank lines give none, and the continued line joins
  // the next. An assertion, because the loop indexes `expected` by the number of lines. NO_EQUALS
  // does give an entry, with an empty name.
  ASSERT_EQ(lines.size(), 6u);
  // Single quotes keep everything as it is. In double quotes a backslash escapes a quote, a dollar
  // or a backslash, but stays before other characters such as d. Unquoted, it escapes the space,
  // and a # inside the value starts no comment.
  const std::pair<std::string, std::string> expected[] = {
      {"VORTA_ROOT", "/srv/tienda"},
      {"VORTA_POS_PASSWORD", "pa$$ w&rd \"x\""},
      {"VORTA_DC_PASSWORD", "a \"b\" $c \\ \\d"},
      {"VORTA_DATABASE", "odbc:Driver={X};Server=1"},
      {"", ""},
      {"VORTA_LOCK_TIMEOUT", "a b#c"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].name, expected[i].first) << i;
    EXPECT_EQ(lines[i].value, expected[i].second) << i;
  }
  EXPECT_EQ(lines[4].line, 9);
  EXPECT_EQ(lines[5].line, 10);
}

TEST(SettingsFile, TheFileTheCommandLineNamesGivesWhatTheEnvironmentLeavesUnset) {
  TestRoot root;
  AddCompanyWithStock(root, "a.mdb", "001");
  const std::string settings = root.path() + "/settings.txt";
  const std::string from_file = root.path() + "/from-file.prom";
  const std::string from_environment = root.path() + "/from-environment.prom";
  std::ofstream(settings) << "# the service's settings\nVORTA_METRICS_FILE=" << from_file << "\n";

  EXPECT_EQ(RunVorta(root, {}, {"--settings", settings}).exit_code, 0);
  EXPECT_TRUE(fs::exists(from_file));
  EXPECT_EQ(RunVorta(root, {"VORTA_METRICS_FILE=" + from_environment}, {"--settings", settings})
                .exit_code,
            0);
  EXPECT_TRUE(fs::exists(from_environment)) << "the environment wins";

  std::ofstream(settings) << "VORTA_METRICS_FILE=" << from_file << "\nVORTA_ROOTT=/\n";
  const RunResult misspelt = RunVorta(root, {}, {"status", "--settings", settings});
  EXPECT_EQ(misspelt.exit_code, 1);
  EXPECT_EQ(misspelt.stderr_text, "QOLT Vorta XML: settings file " + settings +
                                      " line 2: unknown setting \"VORTA_ROOTT\"\n");
  const RunResult missing = RunVorta(root, {}, {"check", "--settings", settings + ".none"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.stderr_text.find("settings file " + settings + ".none: "), std::string::npos);
}

}  // namespace
}  // namespace vorta::testing
