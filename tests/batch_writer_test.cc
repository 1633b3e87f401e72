#include "export/batch_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "data/company_settings.h"
#include "export/claimed_export.h"
#include "export/value_text.h"
#include "platform/file_system.h"
#include "tests/schema.h"
#include "tests/test_platform.h"
#include "tests/test_util.h"

namespace vorta {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using Rows = std::vector<std::vector<std::string>>;
using testing::ExecSql;
using testing::ListDir;
using testing::PinnedClock;
using testing::QueryRows;
using testing::ReadFile;

constexpr std::string_view kLogPrefix = "07/Mar/2017 09:05";
constexpr std::string_view kHead =
    R"(<?xml version="1.0" encoding="Utf-8"?><QOLT_XML_Envelope><Datos><S>001</S><T>Saldo</T>)"
    R"(</Datos>)";

// A record per row: <S><I>queue Id</I> and one <L/> per line, the number of
// lines being the sale's Iva; a negative number makes the record fail.
class TestRecords : public ClaimedDocument {
 public:
  explicit TestRecords(Query& main) : main_(main) {}
  void ReadClaimed(std::string_view claimed_status) override {
    main_.Reopen({{"status", std::string(claimed_status)}});
  }
  bool AtEnd() const override { return main_.AtEnd(); }
  std::optional<QueueRowKey> CurrentRow() const override {
    return QueueRowKey{main_.Get(0).integer, std::string(main_.Get(2).text)};
  }
  void SkipRecord() override { main_.Next(); }
  void WriteLeadingBlock(XmlDocument& doc, XmlDocument::Element root) override {
    doc.AddTextElement(root, "Lead", "");
  }
  int WriteRecord(XmlDocument& doc, XmlDocument::Element collection) override {
    const XmlDocument::Element record = doc.AddElement(collection, "S");
    doc.AddTextElement(record, "I", std::to_string(main_.Get(0).integer));
    const int lines = static_cast<int>(main_.Get(1).integer);
    if (lines < 0) throw Error("record failed");
    for (int i = 0; i < lines; ++i) doc.AddTextElement(record, "L", "");
    main_.Next();
    return lines;
  }

 private:
  Query& main_;
};

// Sales counts and line counts: {{201, 0}, {1, 500}} is 201 sales without
// lines, then one with 500.
std::vector<int> Sales(std::initializer_list<std::pair<int, int>> groups) {
  std::vector<int> lines;
  for (auto [count, each] : groups) lines.insert(lines.end(), count, each);
  return lines;
}

// A company database, a data-center database and an outbox folder, with the
// real connection, activity log and queue.
class Store {
 public:
  // The connection objects already exist when this body runs, but the company database is opened
  // only after its tables are there.
  Store() {
    // One transaction: one disk sync instead of one per table.
    ExecSql(company_path, std::string("BEGIN;") + schema::kCompany + schema::kCompanyIndexes +
                              // Rows the sales export must never touch.
                              R"sql(
      INSERT INTO tbl_web_acciones VALUES (1, 'Tbl_App_Productos', 'Alta', 'N'),
                                          (1, 'Tbl_App_Saldos', 'Alta', 'EnP06032017100000000');
      COMMIT;)sql");
    ExecSql(data_center_path, schema::kDataCenter);
    std::filesystem::create_directory(outbox);
    company->Open();
    journals.SetDatabase(company_path);
  }

  // Queues one sale per entry of `lines`, with that many movement lines.
  void AddSales(const std::vector<int>& lines) {
    // Ids go on from earlier calls, so a second batch never reuses one. A sale's line count is
    // stored in Iva, where TestRecords reads it, and status N marks the row as waiting.
    std::string sql = "BEGIN;";
    for (int line_count : lines) {
      const std::string id = std::to_string(++last_id_);
      sql += "INSERT INTO Tbl_App_Saldos (Id, Iva) VALUES (" + id + ", " +
             std::to_string(line_count) + ");";
      sql += "INSERT INTO tbl_web_acciones VALUES (" + id + ", 'Tbl_App_Saldos', 'Alta', 'N');";
    }
    ExecSql(company_path, sql + "COMMIT;");
  }

  // Claims the waiting sales and runs their export as the sales export does,
  // writing files through `fs`.
  void Run(FileSystem& fs, std::string_view store_code = "001") {
    BatchWriter writer(fs, clock, log, stamp_pattern, outbox);
    RunClaimedExport(Services(writer), claimed, sales_records, store_code);
  }
  // What the next run does first: recovers the claims this one left.
  void Recover() {
    BatchWriter writer(*real_fs, clock, log, stamp_pattern, outbox);
    RecoverClaims(Services(writer), claimed, sales_records);
  }

  // The outbox files but temporary ones, by name.
  ExportServices Services(BatchWriter& writer) {
    return {*company, company_settings, queue, writer, texts, log, journals};
  }

  std::vector<std::string> Files() {
    std::vector<std::string> names = ListDir(outbox);
    std::erase_if(names, [](const std::string& name) { return name.ends_with(".tmp"); });
    return names;
  }
  size_t TempFiles() { return ListDir(outbox).size() - Files().size(); }
  Rows LogLines() {
    return QueryRows(data_center_path,
                     "SELECT Desc FROM tbl_app_log WHERE Desc LIKE '% -- Archivo %' ORDER BY Id");
  }
  // The sale Ids of every file, each as often as the files hold it, sorted.
  std::vector<int> PublishedIds() {
    std::vector<int> ids;
    for (const std::string& name : Files()) {
      const std::string text = ReadFile(outbox + "/" + name);
      for (size_t at = text.find("<I>"); at != std::string::npos; at = text.find("<I>", at + 1)) {
        ids.push_back(std::stoi(text.substr(at + 3)));
      }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  Rows Statuses() {
    // Cutting the status to three characters joins claims with different stamps:
    // EnP06032017100000000 counts as EnP, while a waiting N stays as it is.
    return QueryRows(company_path,
                     "SELECT Tabla, substr(Status, 1, 3), count(*) FROM tbl_web_acciones "
                     "GROUP BY 1, 2 ORDER BY 1, 2");
  }
  // How many records each file holds, in the order of the file names.
  std::vector<int> RecordsPerFile() {
    std::vector<int> counts;
    for (const std::string& name : Files()) {
      const std::string text = ReadFile(outbox + "/" + name);
      int records = 0;
      for (size_t at = text.find("<I>"); at != std::string::npos; at = text.find("<I>", at + 1)) {
        ++records;
      }
      counts.push_back(records);
    }
    return counts;
  }

  testing::TempDir dir;
  std::string company_path = dir / "company.mdb";
  std::string data_center_path = dir / "dc.mdb";
  std::string outbox = dir / "out";
  PinnedClock clock;
  FormatSettings settings;
  DateTimePattern stamp_pattern{kStampPattern, settings};
  DateTimePattern prefix_pattern{kLogPrefixPattern, settings};
  std::unique_ptr<Connection> company =
      testing::CreateConnection("Data Source=" + company_path + ";");
  std::unique_ptr<Connection> data_center =
      testing::CreateConnection("Data Source=" + data_center_path + ";");
  ActivityLog log{*data_center, clock, prefix_pattern};
  PendingQueue queue{*company, clock, stamp_pattern};
  CompanySettings company_settings{*company};
  ValueTexts texts{settings};
  std::unique_ptr<Query> main = company->CreateQuery(std::string(ReadBackSql(ExportKind::kSales)),
                                                     {{"A.Id", ColumnKind::kInteger},
                                                      {"Iva", ColumnKind::kInteger},
                                                      {"Accion", ColumnKind::kText}});
  TestRecords sales_records{*main};
  ClaimedKind claimed{ExportKind::kSales, KindInfo(ExportKind::kSales)};
  // The state folder is on a disk of its own: injected faults are the outbox's.
  std::unique_ptr<FileSystem> real_fs = CreateFileSystem();
  DatabaseJournals journals{*real_fs, dir / "state", dir / "run.lock", outbox};

 private:
  int last_id_ = 0;
};

// The two rows put in by Store's constructor. Both have Id 1, as does the first sale AddSales
// queues, so deleting by Id alone would show here, and so would taking over the older claim.
const Rows kUntouched = {{"Tbl_App_Productos", "N", "1"}, {"Tbl_App_Saldos", "EnP", "1"}};

TEST(BatchWriter, SplitsAnExportIntoFilesAfterTheRecordThatPassesTheLimit) {
  struct Case {
    const char* what;
    std::vector<int> lines;
    std::vector<int> records_per_file;
  };
  // The sizes follow from a count of records and lines together that closes a file once it exceeds
  // 200. 201 records without lines make 201; ten of them and one with 195 lines make 11 + 195 =
  // 206. The check comes after a whole record, so 500 lines stay in one file. In the last case the
  // count passes with the final row, and no further file is begun.
  const Case cases[] = {
      {"no rows: no file", {}, {}},
      {"201 records fit one file", Sales({{201, 0}}), {201}},
      {"the 202nd record opens a second file", Sales({{202, 0}}), {201, 1}},
      {"lines pass the limit in the 11th record", Sales({{10, 0}, {1, 195}, {5, 0}}), {11, 5}},
      {"lines pass the limit in a file's first record", Sales({{1, 250}, {2, 0}}), {1, 2}},
      {"a second file's first record passes it", Sales({{201, 0}, {1, 300}, {1, 0}}), {201, 1, 1}},
      {"500 lines stay in one record", Sales({{1, 500}}), {1}},
      {"the last row passes the limit: no empty file", Sales({{200, 0}, {1, 5}}), {201}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    store.AddSales(c.lines);
    auto fs = CreateFileSystem();
    store.Run(*fs);

    EXPECT_EQ(store.RecordsPerFile(), c.records_per_file);
    const std::vector<std::string> files = store.Files();
    Rows expected_log;
    for (size_t i = 0; i < files.size(); ++i) {
      // The log lists files in the order they were published, which the rising stamps make the
      // order of their names too.
      expected_log.push_back({std::string(kLogPrefix) + " -- Archivo " + files[i] + "Creado."});
      const std::string text = ReadFile(store.outbox + "/" + files[i]);
      // A search that starts and ends at position 0 tests for a prefix. The Lead element is
      // expected in an export's first file and not in the later ones.
      EXPECT_EQ(text.rfind(std::string(kHead) + (i == 0 ? "<Lead/>" : "") + "<Saldos><S>", 0), 0u)
          << files[i];
      EXPECT_TRUE(text.ends_with("</S></Saldos></QOLT_XML_Envelope>")) << files[i];
    }
    EXPECT_EQ(store.LogLines(), expected_log);
    EXPECT_EQ(store.Statuses(), kUntouched);  // the claimed sales are deleted, nothing else
  }
}

TEST(BatchWriter, WritesTheEnvelopeAndNamesFilesByStoreKindAndStamp) {
  Store store;
  store.AddSales({1, 0});
  auto fs = CreateFileSystem();
  store.Run(*fs);
  // The stamp is day, month, year, hour, minute, second and milliseconds, so 7 March 2017
  // 09:05:00.000 gives 07032017090500000.
  ASSERT_EQ(store.Files(), (std::vector<std::string>{"001_QOLT_Saldos_07032017090500000.xml"}));
  EXPECT_EQ(ReadFile(store.outbox + "/001_QOLT_Saldos_07032017090500000.xml"),
            std::string(kHead) + "<Lead/><Saldos><S><I>1</I><L/></S><S><I>2</I></S></Saldos>" +
                "</QOLT_XML_Envelope>");
  EXPECT_EQ(store.LogLines(),
            (Rows{{"07/Mar/2017 09:05 -- Archivo 001_QOLT_Saldos_07032017090500000.xmlCreado."}}));

  // An empty store code: the name begins with the infix, S is empty.
  store.AddSales({0});
  store.Run(*fs, "");
  ASSERT_EQ(store.Files().size(), 2u);
  // The stamp is the same as in the first run: without the store code the name is already
  // different, so it need not be moved on.
  const std::string name = "_QOLT_Saldos_07032017090500000.xml";
  EXPECT_EQ(store.Files()[1], name);  // "_" sorts after digits
  EXPECT_THAT(ReadFile(store.outbox + "/" + name), HasSubstr("<Datos><S/><T>Saldo</T></Datos>"));
}

TEST(BatchWriter, FilesSavedWithinOneMillisecondAllSurviveUnderDistinctNames) {
  Store store;
  // A file of an earlier run holds the first stamp's name.
  const std::string earlier = store.outbox + "/001_QOLT_Saldos_07032017090500000.xml";
  std::ofstream(earlier) << "earlier";
  // 604 sales: three full files of 201 and one of a single sale.
  store.AddSales(Sales({{201 * 3 + 1, 0}}));
  auto fs = CreateFileSystem();
  store.Run(*fs);
  store.AddSales({0});
  store.Run(*fs);  // a new writer in the same millisecond
  // Stamp 000 is taken by the earlier file, so the first run gets 001 to 004 and the second run
  // 005, each name moving on by one millisecond while the clock stands still.
  EXPECT_EQ(store.Files(),
            (std::vector<std::string>{
                "001_QOLT_Saldos_07032017090500000.xml", "001_QOLT_Saldos_07032017090500001.xml",
                "001_QOLT_Saldos_07032017090500002.xml", "001_QOLT_Saldos_07032017090500003.xml",
                "001_QOLT_Saldos_07032017090500004.xml", "001_QOLT_Saldos_07032017090500005.xml"}));
  EXPECT_EQ(ReadFile(earlier), "earlier");
  EXPECT_EQ(store.RecordsPerFile(), (std::vector<int>{0, 201, 201, 201, 1, 1}));
  EXPECT_EQ(store.LogLines().size(), 5u);
}

// The real file system, but the operation `op` fails on its `nth` call.
enum class Op { kCreate, kAppend, kSync, kRename, kSyncFolder };

class FailingFileSystem : public ForwardingFileSystem {
 public:
  FailingFileSystem(Op op, int nth)
      : ForwardingFileSystem(CreateFileSystem()), op_(op), nth_(nth) {}

  void Hit(Op op, const std::string& path) {
    if (op != op_ || ++calls_ != nth_) return;
    throw Error(op == Op::kCreate ? path + ": Permission denied" : "injected failure");
  }
  std::unique_ptr<WritableFile> CreateTempFile(const std::string& folder,
                                               std::string* path) override {
    Hit(Op::kCreate, folder);
    return std::make_unique<File>(*this, ForwardingFileSystem::CreateTempFile(folder, path));
  }
  bool RenameNoReplace(const std::string& from, const std::string& to) override {
    Hit(Op::kRename, to);
    return ForwardingFileSystem::RenameNoReplace(from, to);
  }
  void SyncFolder(const std::string& folder) override {
    Hit(Op::kSyncFolder, folder);
    ForwardingFileSystem::SyncFolder(folder);
  }

 private:
  class File : public WritableFile {
   public:
    File(FailingFileSystem& fs, std::unique_ptr<WritableFile> real)
        : fs_(fs), real_(std::move(real)) {}
    void Append(std::string_view data) override {
      fs_.Hit(Op::kAppend, "");
      real_->Append(data);
    }
    void Sync() override {
      fs_.Hit(Op::kSync, "");
      real_->Sync();
    }
    void Close() override { real_->Close(); }

   private:
    FailingFileSystem& fs_;
    std::unique_ptr<WritableFile> real_;
  };

  Op op_;
  int nth_;
  int calls_ = 0;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> ids;
  for (int id = first; id <= last; ++id) ids.push_back(id);
  return ids;
}

// A failure after the claim deletes nothing and leaves no half-written file
// (a temporary file stays only when the journal names it); the next run's
// recovery then publishes every row exactly once.
TEST(BatchWriter, AfterAFailureTheNextRunPublishesEveryRowExactlyOnce) {
  struct Case {
    const char* what;
    Op op;
    int nth;
    std::string message;  // "%" stands for the outbox folder
    std::vector<int> records_per_file;
    size_t logged;
    size_t temp_files;
  };
  // The first file created is the outbox check's.
  const Case cases[] = {
      {"outbox not writable for the first file",
       Op::kCreate,
       2,
       "outbox folder %: Permission denied",
       {},
       0,
       0},
      {"outbox not writable for the second file",
       Op::kCreate,
       3,
       "outbox folder %: Permission denied",
       {201},
       1,
       0},
      {"write fails", Op::kAppend, 2, "injected failure", {201}, 1, 0},
      {"data sync fails", Op::kSync, 2, "injected failure", {201}, 1, 0},
      // The failed rename is settled at once: the file is recorded as not
      // published and its temporary file removed.
      {"rename fails", Op::kRename, 2, "injected failure", {201}, 1, 0},
      // Both files are one group: renamed, then the folder synced once.
      {"folder sync after the renames fails",
       Op::kSyncFolder,
       1,
       "injected failure",
       {201, 1},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    store.AddSales(Sales({{202, 0}}));
    FailingFileSystem fs(c.op, c.nth);
    std::string message = c.message;
    if (const size_t at = message.find('%'); at != std::string::npos) {
      message.replace(at, 1, store.outbox);
    }
    EXPECT_THAT([&] { store.Run(fs); }, ::testing::ThrowsMessage<Error>(message));
    EXPECT_EQ(store.RecordsPerFile(), c.records_per_file);
    EXPECT_EQ(store.LogLines().size(), c.logged);
    EXPECT_EQ(store.TempFiles(), c.temp_files);
    EXPECT_EQ(store.Statuses(),
              (Rows{{"Tbl_App_Productos", "N", "1"}, {"Tbl_App_Saldos", "EnP", "203"}}));

    store.Recover();
    auto real_fs = CreateFileSystem();
    store.Run(*real_fs);
    EXPECT_EQ(store.PublishedIds(), Range(1, 202));
    EXPECT_EQ(store.LogLines().size(), store.Files().size());
    EXPECT_EQ(store.TempFiles(), 0u);
    EXPECT_EQ(store.Statuses(), kUntouched);
  }
}

// A failure inside a group of five files (1,000 sales), or in the first of
// two groups: the files renamed
// before a failed rename, or synced before a failed sync, are published and
// logged before the failure is thrown, the rest discarded; after the folder
// sync or the log transaction fails, every file stays for the recovery,
// which publishes and logs them. No temporary file is left either way.
TEST(BatchWriter, AFailureInsideAGroupIsSettledAndTheNextRunPublishesEveryRowOnce) {
  struct Case {
    const char* what;
    Op op;
    int nth;
    std::string log_sql;  // run on the data-center database first
    size_t files;
    size_t logged;
    int sales = 1000;
  };
  // The log refuses its third row: the group's transaction writes none.
  const std::string log_full =
      "CREATE TRIGGER log_full BEFORE INSERT ON tbl_app_log WHEN (SELECT count(*) FROM "
      "tbl_app_log) >= 2 BEGIN SELECT RAISE(ABORT, 'injected failure'); END";
  const Case cases[] = {
      {"the first rename fails", Op::kRename, 1, "", 0, 0},
      {"the third rename fails", Op::kRename, 3, "", 2, 2},
      {"the last rename fails", Op::kRename, 5, "", 4, 4},
      {"the third data sync fails", Op::kSync, 3, "", 2, 2},
      {"the folder sync fails", Op::kSyncFolder, 1, "", 5, 0},
      {"the log transaction fails", Op::kCreate, 100, log_full, 5, 0},
      // 34 files: a group holds 32 of them.
      {"the first group's folder sync fails", Op::kSyncFolder, 1, "", 32, 0, 201 * 33 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    store.AddSales(Sales({{c.sales, 0}}));
    if (!c.log_sql.empty()) ExecSql(store.data_center_path, c.log_sql);
    FailingFileSystem fs(c.op, c.nth);
    EXPECT_THAT([&] { store.Run(fs); },
                ::testing::ThrowsMessage<Error>(HasSubstr("injected failure")));
    EXPECT_EQ(store.Files().size(), c.files);
    EXPECT_EQ(store.LogLines().size(), c.logged);
    EXPECT_EQ(store.TempFiles(), 0u);
    EXPECT_EQ(store.Statuses(), (Rows{{"Tbl_App_Productos", "N", "1"},
                                      {"Tbl_App_Saldos", "EnP", std::to_string(c.sales + 1)}}));

    if (!c.log_sql.empty()) ExecSql(store.data_center_path, "DROP TRIGGER log_full");
    store.Recover();
    EXPECT_EQ(store.LogLines().size(), c.files) << "every file of the outbox logged";
    auto real_fs = CreateFileSystem();
    store.Run(*real_fs);
    EXPECT_EQ(store.PublishedIds(), Range(1, c.sales));
    EXPECT_EQ(store.LogLines().size(), store.Files().size());
    EXPECT_EQ(store.TempFiles(), 0u);
    EXPECT_EQ(store.Statuses(), kUntouched);
  }
}

// What an export needs is checked before it claims: a failure claims nothing.
TEST(BatchWriter, APreconditionFailingClaimsNothing) {
  struct Case {
    const char* what;
    std::string sql;  // run on the data-center database first
    std::string store_code;
    std::string message;
  };
  // The percent sign and the name dc.mdb also steer the loop below, which then deletes the outbox
  // or that database. The long code makes a name of 230 + 34 = 264 characters, above the usual
  // limit of 255.
  const Case cases[] = {
      {"outbox missing", "", "001", "outbox folder %: "},
      {"data-center database missing", "", "001", "dc.mdb"},
      {"log table missing", "DROP TABLE tbl_app_log", "001", "tbl_app_log"},
      {"log refuses writes",
       "CREATE TRIGGER ro BEFORE INSERT ON tbl_app_log BEGIN "
       "SELECT RAISE(ABORT, 'attempt to write a readonly database'); END",
       "001", "readonly"},
      {"store code too long for a file name", "", std::string(230, '7'),
       "cannot start a file name"},
      {"store code with a path separator", "", "../001", "store code (setting 169) \"../001\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Store store;
    store.AddSales({0, 0});
    if (!c.sql.empty()) ExecSql(store.data_center_path, c.sql);
    std::string message = c.message;
    std::string detail;  // the system's text of the failure
    if (const size_t at = message.find('%'); at != std::string::npos) {
      ASSERT_TRUE(std::filesystem::remove(testing::PathOf(store.outbox)));
      message.replace(at, 1, store.outbox);
      detail = testing::kSystemTexts.no_file;
    }
    if (message == "dc.mdb") std::filesystem::remove(testing::PathOf(store.data_center_path));
    auto fs = CreateFileSystem();
    EXPECT_THAT([&] { store.Run(*fs, c.store_code); },
                ::testing::ThrowsMessage<Error>(AllOf(HasSubstr(message), HasSubstr(detail))));
    EXPECT_EQ(store.Statuses(), (Rows{{"Tbl_App_Productos", "N", "1"},
                                      {"Tbl_App_Saldos", "EnP", "1"},
                                      {"Tbl_App_Saldos", "N", "2"}}));
    EXPECT_FALSE(std::filesystem::exists(store.dir / "state/claims")) << "no journal was begun";
  }
}

// The rows of a failed record's claim stay claimed until the next run.
TEST(BatchWriter, ARecordThatFailsKeepsItsClaimForTheNextRun) {
  Store store;
  // 201 sales fill and publish the first file; five more and the failing one are the second, which
  // is never published.
  store.AddSales(Sales({{201, 0}, {5, 0}, {1, -1}}));
  auto fs = CreateFileSystem();
  EXPECT_THAT([&] { store.Run(*fs); }, ::testing::ThrowsMessage<Error>("record failed"));
  EXPECT_EQ(store.RecordsPerFile(), std::vector<int>{201});
  EXPECT_EQ(store.TempFiles(), 0u);
  // 207 sales of this run and the older claim.
  EXPECT_EQ(store.Statuses(),
            (Rows{{"Tbl_App_Productos", "N", "1"}, {"Tbl_App_Saldos", "EnP", "208"}}));
  store.Recover();  // the published 201 go, the other 6 wait again
  EXPECT_EQ(store.Statuses(), (Rows{{"Tbl_App_Productos", "N", "1"},
                                    {"Tbl_App_Saldos", "EnP", "1"},
                                    {"Tbl_App_Saldos", "N", "6"}}));
}

TEST(BatchWriter, RefusesAStoreCodeThatWouldLeaveTheOutbox) {
  Store store;
  store.AddSales({0});
  auto fs = CreateFileSystem();
  EXPECT_THAT([&] { store.Run(*fs, "../001"); },
              ::testing::ThrowsMessage<Error>(HasSubstr("store code (setting 169) \"../001\"")));
  EXPECT_TRUE(store.Files().empty());
  // The outbox is a folder directly inside this one, so a name starting with "../" would have put
  // the file here.
  for (const std::string& name : ListDir(store.dir.path()))
    EXPECT_THAT(name, Not(HasSubstr("QOLT")));
}

}  // namespace
}  // namespace vorta
