// The settings database, each boot a process of its own (db_child), read
// back with the sqlite3 CLI and checked against rows computed in Python.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "torvane/testing/child_process.h"
#include "torvane/testing/temp_root.h"
#include "torvane/testing/watchdog.h"

namespace {

using namespace std::chrono_literals;
using torvane::testing::ChildProcess;
using torvane::testing::RunHostTool;
using torvane::testing::Scaled;
using torvane::testing::TempRoot;

// These are device paths. The tests pass them through root_, which places them below the temporary
// directory of the test.
constexpr const char* kDb = "/data/kavrisound/kavrisound.db";
constexpr const char* kIni = "/vendor/etc/audio_config/kavrisound.ini";
constexpr const char* kTableA = "QV_AUDIO_TEST_A";
constexpr const char* kTableB = "QV_AUDIO_TEST_B";

// Every key a distinct default; ka_i_absent has none (0).
constexpr const char* kIniText =
    "[QV_AUDIO_COMMON]\n"
    "ini_key_qv_audio_common_driver_base_project=0\n"
    "[QV_AUDIO_TEST_A]\n"
    "ka_i_one=11\n"
    "ka_i_two=-22\n"
    "ka_d_three=3.25\n"
    "ka_d_four=-0.000125\n"
    "[QV_AUDIO_TEST_B]\n"
    "kb_i_one=101\n"
    "kb_d_two=2.5e10\n";

// Picks the answers of db_child out of output that also carries log lines. The rfind() from
// position 0 is a starts-with test, and the two marker characters are cut off: "= 77" becomes
// "77".
std::vector<std::string> ResultLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("= ", 0) == 0) lines.push_back(line.substr(2));
  return lines;
}

class DbTest : public ::testing::Test {
 protected:
  // Writes the INI and the directory but no database, so the first boot in a test is a real first
  // boot.
  void SetUp() override {
    root_.WriteFile(kIni, kIniText);
    torvane::MakeDirs(root_.Map("/data/kavrisound"));
  }

  // Runs one service process with these commands; its result lines.
  std::vector<std::string> Boot(const std::vector<std::string>& commands, std::string* output = nullptr) {
    // A new process is the point here: nothing held in memory survives, so what a later Boot()
    // reads has come from the files. The output is taken after the exit and is therefore complete.
    ChildProcess child;
    EXPECT_TRUE(child.Start(DB_CHILD, commands));
    auto code = child.WaitExit(Scaled(60s));
    // db_child exits with 2 on an unknown command or a missing argument, so a mistake in the
    // command list shows up here and not just as a short result.
    EXPECT_EQ(code, 0) << child.Output();
    if (output) *output = child.Output();
    return ResultLines(child.Output());
  }

  // Reads and writes the file behind the service's back, in a separate process. The output keeps
  // its final newline, which is why the expected strings end in one.
  std::string Sql(const std::string& sql) {
    auto [code, out] = RunHostTool(SQLITE3, {root_.Map(kDb), sql});
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  // Hex and length show the stored bytes themselves, as in not_a_key|03000000|4, and sorting by
  // key makes the result independent of the order of insertion.
  std::string Rows(const char* table) {
    return Sql(std::string("select db_key, hex(db_value), length(db_value) from ") + table +
               " order by db_key;");
  }

  // The script works from the same INI file but shares no code with the service, so a mistake in
  // the service's encoding cannot cancel itself out.
  std::string ExpectedRows(const char* table, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {ORACLE_DIR "/expected_rows.py", root_.Map(kIni), table};
    args.insert(args.end(), keys.begin(), keys.end());
    auto [code, out] = RunHostTool(PYTHON3, args);
    EXPECT_EQ(code, 0) << out;
    return out;
  }

  // ka_i_absent is listed although the INI has no line for it: a key without a default still gets
  // its row.
  std::string ExpectedA() {
    return ExpectedRows(kTableA, {"ka_i_one", "ka_i_two", "ka_d_three", "ka_d_four", "ka_i_absent"});
  }

  // A second process holding BEGIN EXCLUSIVE on the database until "/release" exists,
  // or with seconds given, a reader's shared lock for that long.
  bool HoldLock(ChildProcess& holder, const char* shared_seconds = nullptr) {
    std::vector<std::string> args{ORACLE_DIR "/hold_lock.py", root_.Map(kDb), root_.Map("/release")};
    if (shared_seconds) args.emplace_back(shared_seconds);
    holder.SetHostProgram();
    // Starting the process is not enough. The test may go on only once the helper has reported its
    // lock, or the service could reach the database first.
    return holder.Start(PYTHON3, args) &&
           torvane::testing::WaitUntil([&] { return holder.Output().find("locked") != std::string::npos; },
                                       Scaled(30s));
  }

  bool Exists(const std::string& device_path) { return access(root_.Map(device_path).c_str(), F_OK) == 0; }

  // A new root for each test, so a database left by one test is not seen by the next.
  TempRoot root_;
};

// The reads come back in the form of %.17g, so 2.5e10 from the INI is expected as 25000000000.
TEST_F(DbTest, FirstBootCreatesEveryTableWithItsDefaults) {
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_two", "getd", "A", "ka_d_four", "getd", "B", "kb_d_two"}),
            (std::vector<std::string>{"init 0 first 1", "-22", "-0.000125", "25000000000"}));
  EXPECT_EQ(Sql(".schema"),
            "CREATE TABLE QV_AUDIO_TEST_A(db_key text primary key, db_value blob);\n"
            "CREATE TABLE QV_AUDIO_TEST_B(db_key text primary key, db_value blob);\n");
  EXPECT_EQ(Rows(kTableA), ExpectedA());
  EXPECT_EQ(Rows(kTableB), ExpectedRows(kTableB, {"kb_i_one", "kb_d_two"}));
  EXPECT_EQ(Sql("pragma quick_check;"), "ok\n");
}

TEST_F(DbTest, NormalBootKeepsStoredValues) {
  EXPECT_EQ(Boot({"boot", "puti", "A", "ka_i_one", "77", "putd", "A", "ka_d_three", "-1.5"}),
            (std::vector<std::string>{"init 0 first 1", "0", "0"}));
  // An int is stored as its four bytes, lowest first: 77 is 0x4D, hence 4D000000.
  EXPECT_EQ(Sql("select hex(db_value) from QV_AUDIO_TEST_A where db_key='ka_i_one';"), "4D000000\n");
  // The untouched key is read along with the two written ones, to show that the second boot
  // neither resets nor disturbs a row.
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one", "getd", "A", "ka_d_three", "geti", "A", "ka_i_two"}),
            (std::vector<std::string>{"init 0 first 0", "77", "-1.5", "-22"}));
}

// A damaged file is rebuilt with the defaults and counts as a first boot.
TEST_F(DbTest, DamagedFilesAreRebuilt) {
  const std::string db = root_.Map(kDb);
  // The damage differs in how far a check must look. The first case overwrites the second 4096
  // bytes and leaves the header intact, so opening the file alone would not reveal it; 5000 bytes
  // cut the file within that second block.
  struct Case {
    const char* what;
    std::string damage;  // a shell command on $DB
  } cases[] = {
      {"page overwritten", "dd if=/dev/urandom of=\"$DB\" bs=4096 seek=1 count=1 conv=notrunc status=none"},
      {"garbage header",
       "printf 'this is no database at all, not at all!' | dd of=\"$DB\" conv=notrunc status=none"},
      {"truncated", "truncate -s 5000 \"$DB\""},
      {"zero length", "truncate -s 0 \"$DB\""},
      {"stale journal",
       "printf 'garbage header for sure....' | dd of=\"$DB\" conv=notrunc status=none && "
       "head -c 8192 /dev/urandom > \"$DB-journal\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go before each case. A journal left from the previous one could otherwise be
    // applied to the new database.
    unlink(db.c_str());
    unlink((db + "-journal").c_str());
    // 77 differs from the default 11, so the read after the damage tells a rebuilt table from one
    // that was kept.
    ASSERT_EQ(Boot({"boot", "puti", "A", "ka_i_one", "77"}),
              (std::vector<std::string>{"init 0 first 1", "0"}));
    auto [code, out] = RunHostTool("/bin/sh", {"-c", "DB='" + db + "'; " + c.damage});
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one"}), (std::vector<std::string>{"init 0 first 1", "11"}));
    // The old journal has to disappear with the old file, because SQLite could take it for an
    // unfinished transaction of the new database.
    EXPECT_FALSE(Exists(std::string(kDb) + "-journal"));
    EXPECT_EQ(Sql("pragma quick_check;"), "ok\n");
    EXPECT_EQ(Rows(kTableA), ExpectedA());
  }
}

// A check that cannot run says nothing about the file: it stays.
TEST_F(DbTest, BusyFileIsKept) {
  Boot({"boot", "puti", "A", "ka_i_one", "77"});
  ChildProcess holder;
  ASSERT_TRUE(HoldLock(holder));
  std::string out;
  // With the lock held throughout, init fails, the read gives 0 and not the INI default 11, and
  // the write is refused. The file still does not count as a first boot.
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one", "puti", "A", "ka_i_one", "5"}, &out),
            (std::vector<std::string>{"init -1 first 0", "0", "-1"}));
  EXPECT_NE(out.find("PRAGMA quick_check failed: database is locked"), std::string::npos) << out;
  // The absence of this message matters as much as the error above: being locked must not be
  // mistaken for being damaged.
  EXPECT_EQ(out.find("Re-creating"), std::string::npos) << out;
  root_.WriteFile("/release", "");
  EXPECT_EQ(holder.WaitExit(Scaled(30s)), 0) << holder.Output();
  // The value stored before the lock is still there, which a rebuilt file could not show.
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one"}), (std::vector<std::string>{"init 0 first 0", "77"}));
}

// A reader in another process (a sqlite3 CLI read, say) makes a write wait for it, not fail.
TEST_F(DbTest, WritesWaitForABriefReader) {
  Boot({"boot", "puti", "A", "ka_i_one", "77"});
  ChildProcess holder;
  // Here the helper takes a shared lock for one second and lets go by itself, so no release file
  // is written. The put has to outlast that second and still return 0.
  ASSERT_TRUE(HoldLock(holder, "1"));
  EXPECT_EQ(Boot({"boot", "puti", "A", "ka_i_one", "5", "geti", "A", "ka_i_one"}),
            (std::vector<std::string>{"init 0 first 0", "0", "5"}));
  EXPECT_EQ(holder.WaitExit(30s), 0) << holder.Output();
}

TEST_F(DbTest, MissingDirectoryReadsZeroAndRefusesWrites) {
  // rmdir() works because no boot has put a file there yet.
  rmdir(root_.Map("/data/kavrisound").c_str());
  std::string out;
  EXPECT_EQ(
      Boot({"boot", "geti", "A", "ka_i_one", "puti", "A", "ka_i_one", "5", "getd", "A", "ka_d_three"}, &out),
      (std::vector<std::string>{"init -1 first 1", "0", "-1", "0"}));
  EXPECT_NE(out.find("open db("), std::string::npos) << out;
}

// Eight bytes under an int key cannot be a valid int. The read answers 11 from the INI, twice, and
// the row keeps its eight bytes; only the put brings it back to four.
TEST_F(DbTest, WrongSizeRowAnswersTheDefaultAndStaysUntilWritten) {
  Boot({"boot"});
  Sql("update QV_AUDIO_TEST_A set db_value=X'0102030405060708' where db_key='ka_i_one';");
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one", "geti", "A", "ka_i_one"}),
            (std::vector<std::string>{"init 0 first 0", "11", "11"}));
  EXPECT_EQ(Sql("select hex(db_value) from QV_AUDIO_TEST_A where db_key='ka_i_one';"), "0102030405060708\n");
  EXPECT_EQ(Boot({"boot", "puti", "A", "ka_i_one", "9", "geti", "A", "ka_i_one"}),
            (std::vector<std::string>{"init 0 first 0", "0", "9"}));
  EXPECT_EQ(Sql("select length(db_value) from QV_AUDIO_TEST_A where db_key='ka_i_one';"), "4\n");
}

// Two kinds of missing row are told apart. A listed key gets its INI default back, both as the
// answer and as a row, while an unlisted key reads as 0.
TEST_F(DbTest, MissingRowIsReinsertedAndUnlistedKeyReadsZero) {
  Boot({"boot"});
  Sql("delete from QV_AUDIO_TEST_A where db_key='ka_d_four';");
  EXPECT_EQ(Boot({"boot", "getd", "A", "ka_d_four", "geti", "A", "not_a_key", "puti", "A", "not_a_key", "3"}),
            (std::vector<std::string>{"init 0 first 0", "-0.000125", "0", "0"}));
  // The put of an unlisted key is stored as asked; the read of one never inserts.
  EXPECT_EQ(Rows(kTableA), ExpectedA() + "not_a_key|03000000|4\n");
}

TEST_F(DbTest, DriverBaseStoresNothingButResetStillWrites) {
  // "project=" has eight characters, so the offset lands on the 0 and exactly that digit becomes
  // 1.
  root_.WriteFile(kIni, std::string(kIniText).replace(std::string(kIniText).find("project=0") + 8, 1, "1"));
  // The puts report success although nothing is stored, so a caller cannot tell from the return
  // value; the row comparison below does.
  EXPECT_EQ(Boot({"boot", "puti", "A", "ka_i_one", "5", "putd", "A", "ka_d_three", "7"}),
            (std::vector<std::string>{"init 0 first 1", "0", "0"}));
  EXPECT_EQ(Rows(kTableA), ExpectedA());
  // Plants a value that a put could not store in this mode. The next boot reads it as 5, so reads
  // still come from the database, and the reset then puts 11 back.
  Sql("update QV_AUDIO_TEST_A set db_value=X'05000000' where db_key='ka_i_one';");
  EXPECT_EQ(Boot({"boot", "geti", "A", "ka_i_one", "reset", "A", "geti", "A", "ka_i_one"}),
            (std::vector<std::string>{"init 0 first 0", "5", "reset", "11"}));
  EXPECT_EQ(Rows(kTableA), ExpectedA());
}

// Read from the INI once per process, on first use (before any module).
TEST_F(DbTest, DriverBaseFlagIsReadOnce) {
  // Only the number 1 switches the flag on. 1abc counts as well, because the integer conversion
  // keeps the leading digits, while 2 and a missing key or section give 0.
  const std::pair<const char*, const char*> cases[] = {
      {"[QV_AUDIO_COMMON]\nini_key_qv_audio_common_driver_base_project=1\n", "1"},
      {"[QV_AUDIO_COMMON]\nini_key_qv_audio_common_driver_base_project=2\n", "0"},
      {"[QV_AUDIO_COMMON]\nini_key_qv_audio_common_driver_base_project=1abc\n", "1"},
      {"[QV_AUDIO_COMMON]\nother=1\n", "0"},
      {"[QV_AUDIO_TEST_A]\nka_i_one=1\n", "0"},
  };
  for (const auto& [ini, want] : cases) {
    SCOPED_TRACE(ini);
    root_.WriteFile(kIni, ini);
    std::string out;
    EXPECT_EQ(Boot({"driverbase", "driverbase", "boot", "driverbase"}, &out),
              (std::vector<std::string>{want, want, "init 0 first 1", want}));
    // The flag is asked for three times, but a missing key may be logged only once. A second
    // message would mean that the INI had been read again.
    size_t errors = 0;
    for (size_t at = 0;
         (at = out.find("invalid Key:ini_key_qv_audio_common_driver_base_project", at)) != std::string::npos;
         ++at)
      ++errors;
    EXPECT_EQ(errors, std::string(ini).find("driver_base") == std::string::npos ? 1u : 0u);
    // The next case expects a first boot again.
    unlink(root_.Map(kDb).c_str());
  }
}

TEST_F(DbTest, RefusedWriteKeepsTheOldValue) {
  Boot({"boot", "puti", "A", "ka_i_one", "5"});
  ChildProcess service;
  ASSERT_TRUE(service.Start(DB_CHILD, {"boot", "wait", "/locked", "puti", "A", "ka_i_one", "9", "wait",
                                       "/released", "geti", "A", "ka_i_one"}));
  // Two result lines mean that the boot is finished and the service is waiting. Taking the lock
  // earlier would make init fail instead of the put.
  ASSERT_TRUE(
      torvane::testing::WaitUntil([&] { return ResultLines(service.Output()).size() >= 2; }, Scaled(30s)));
  ChildProcess holder;
  ASSERT_TRUE(HoldLock(holder));
  // Written only after the lock is confirmed, so the put is certain to meet it.
  root_.WriteFile("/locked", "");
  // The fourth line is the second waiting, which follows the answer of the put. Releasing the lock
  // before that could let the put succeed after all.
  ASSERT_TRUE(
      torvane::testing::WaitUntil([&] { return ResultLines(service.Output()).size() >= 4; }, Scaled(30s)));
  root_.WriteFile("/release", "");
  EXPECT_EQ(holder.WaitExit(Scaled(30s)), 0) << holder.Output();
  // A separate file from /release: the service may read only after the helper has exited and its
  // lock is gone, otherwise the read itself could fail.
  root_.WriteFile("/released", "");
  EXPECT_EQ(service.WaitExit(Scaled(30s)), 0) << service.Output();
  EXPECT_EQ(ResultLines(service.Output()),
            (std::vector<std::string>{"init 0 first 0", "waiting", "-1", "waiting", "5"}));
  EXPECT_NE(service.Output().find("set Db fail. module:QV_AUDIO_TEST_A key:ka_i_one"), std::string::npos);
}

TEST_F(DbTest, IniPathFromTheBootProperty) {
  root_.WriteFile("/cdata/project_id/p1/AQ/kavrisound.ini", "[QV_AUDIO_TEST_A]\nka_i_one=1234\n");
  // This file and the next are decoys. The index ../../evil would lead to this one and a single
  // dot to the other if it were joined to the directory unchecked, and their values 666 and 667
  // would then show up in the read.
  root_.WriteFile("/evil/AQ/kavrisound.ini", "[QV_AUDIO_TEST_A]\nka_i_one=666\n");
  root_.WriteFile("/cdata/project_id/AQ/kavrisound.ini", "[QV_AUDIO_TEST_A]\nka_i_one=667\n");
  const std::string vendor = root_.Map(kIni);
  // An index is used only if it is a plain name with a file behind it. p2 has no file, and
  // p1/../p1 is refused although it would resolve to an existing one.
  const std::pair<const char*, std::string> cases[] = {
      {"p1", root_.Map("/cdata/project_id/p1/AQ/kavrisound.ini")},
      {"p2", vendor},
      {"", vendor},
      {"../../evil", vendor},
      {"..", vendor},
      {".", vendor},
      {"p1/../p1", vendor},
  };
  for (const auto& [pid, path] : cases) {
    SCOPED_TRACE(pid);
    // Stored values win over the INI on a later boot, so without a new database the read would not
    // show which INI was chosen.
    unlink(root_.Map(kDb).c_str());
    root_.SeedProperty("ro.boot.vexo_pid_index", pid);
    EXPECT_EQ(Boot({"inipath", "boot", "geti", "A", "ka_i_one"}),
              (std::vector<std::string>{path, "init 0 first 1", path == vendor ? "11" : "1234"}));
  }
}

TEST_F(DbTest, SixteenThreadsOfPutsAndGets) {
  // The child answers ok only if no put failed and the values read back were either the default or
  // a number that one of the threads writes, t * 1000 + i.
  EXPECT_EQ(Boot({"boot", "threads"}), (std::vector<std::string>{"init 0 first 1", "threads ok"}));
  // The threads judge only the values they see; this checks that the file they leave behind is
  // intact.
  EXPECT_EQ(Sql("pragma quick_check;"), "ok\n");
}

}  // namespace
