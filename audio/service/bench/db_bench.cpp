// putToDb and getIntFromDb per second on a real file with "synchronous =
// full", next to the same replace (one transaction per put) and select
// through sqlite3 directly on the same file, in the same run.
//   db_bench [puts] [gets]
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KavriSoundDb.h"
#include "torvane/paths.h"

namespace {

using Clock = std::chrono::steady_clock;

// Measures a settings module's put and get rates against a plain sqlite3 baseline. BenchModule
// supplies the table and goes through KavriSoundDb's own connection; main opens a second
// connection to the same file and times both in turn. The module must exist before init, which
// creates the tables of the modules registered by then, and the direct statements can be prepared
// only after that. Each side writes its own key, so neither replaces the other's row.
class BenchModule : public KavriSoundDbDescriptor {
 public:
  BenchModule() : KavriSoundDbDescriptor("QV_AUDIO_BENCH", {"bench_i_a", "bench_i_b"}) {}
  // Four zero bytes, the int 0, since both keys hold ints.
  std::vector<uint8_t> getDefaultValue(const char*) override { return {0, 0, 0, 0}; }
};

// Converts to fractional seconds first: 300 calls in 1.5 s give 200.
double PerSecond(int n, Clock::duration d) { return n / std::chrono::duration<double>(d).count(); }

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

int main(int argc, char** argv) {
  const int puts = argc > 1 ? atoi(argv[1]) : 300;
  const int gets = argc > 2 ? atoi(argv[2]) : 20000;
  const char* tmp = getenv("TMPDIR");
  std::string root = std::string(tmp && *tmp ? tmp : "/var/tmp") + "/kavrisound-bench.XXXXXX";
  if (!mkdtemp(root.data())) return 1;
  // Set before the first getInstance call, which opens the database.
  setenv(torvane::kRootEnv, root.c_str(), 1);
  mkdir((root + "/data").c_str(), 0755);
  mkdir((root + "/data/kavrisound").c_str(), 0755);

  BenchModule module;
  if (KavriSoundDb::getInstance().init() != 0) return 1;
  const std::string path = KavriSoundDb::getInstance().getDbPath();

  // The same work straight through sqlite3, on a connection of its own.
  sqlite3* db = nullptr;
  sqlite3_stmt* replace = nullptr;
  sqlite3_stmt* select = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
          SQLITE_OK ||
      !Exec(db, "pragma synchronous = full;") ||
      sqlite3_prepare_v2(db, "replace into QV_AUDIO_BENCH(db_key, db_value) values(?, ?);", -1, &replace,
                         nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "select db_value from QV_AUDIO_BENCH where db_key=?;", -1, &select, nullptr) !=
          SQLITE_OK) {
    fprintf(stderr, "direct sqlite: %s\n", sqlite3_errmsg(db));
    return 1;
  }
  auto directPutOnce = [&](int i) {
    Exec(db, "begin transaction;");
    // A stepped statement refuses new bindings until it is reset.
    sqlite3_reset(replace);
    sqlite3_bind_text(replace, 1, "bench_i_b", -1, SQLITE_STATIC);
    sqlite3_bind_blob(replace, 2, &i, sizeof(i), SQLITE_TRANSIENT);
    sqlite3_step(replace);
    sqlite3_reset(replace);
    Exec(db, "commit;");
  };
  long sum = 0;
  auto directGetOnce = [&] {
    sqlite3_reset(select);
    sqlite3_bind_text(select, 1, "bench_i_b", -1, SQLITE_STATIC);
    // The size check guards the 4-byte copy.
    if (sqlite3_step(select) == SQLITE_ROW && sqlite3_column_bytes(select, 0) == 4) {
      int v;
      memcpy(&v, sqlite3_column_blob(select, 0), 4);
      sum += v;
    }
    // An unfinished select would keep its read lock and could block the other connection's writes.
    sqlite3_reset(select);
  };

  // Rounds alternate between the two, so that a change of the disk's pace
  // meets both alike.
  constexpr int kRounds = 10;
  Clock::duration servicePut{}, directPut{}, serviceGet{}, directGet{};
  for (int r = 0; r < kRounds; ++r) {
    auto t0 = Clock::now();
    // By default a round makes 30 puts, leaving 29 stored, then 2000 gets per side; if all
    // succeed, ten rounds sum to 1160000.
    for (int i = 0; i < puts / kRounds; ++i) module.putToDb("bench_i_a", i);
    auto t1 = Clock::now();
    for (int i = 0; i < puts / kRounds; ++i) directPutOnce(i);
    auto t2 = Clock::now();
    for (int i = 0; i < gets / kRounds; ++i) sum += module.getIntFromDb("bench_i_a");
    auto t3 = Clock::now();
    for (int i = 0; i < gets / kRounds; ++i) directGetOnce();
    auto t4 = Clock::now();
    servicePut += t1 - t0;
    directPut += t2 - t1;
    serviceGet += t3 - t2;
    directGet += t4 - t3;
  }
  // sqlite3_close refuses while statements remain.
  sqlite3_finalize(replace);
  sqlite3_finalize(select);
  sqlite3_close(db);

  double sp = PerSecond(puts, servicePut), dp = PerSecond(puts, directPut);
  double sg = PerSecond(gets, serviceGet), dg = PerSecond(gets, directGet);
  // A ratio below 1 means the service is slower.
  printf("put: putToDb %.0f/s, sqlite3 %.0f/s, ratio %.3f\n", sp, dp, sp / dp);
  printf("get: getIntFromDb %.0f/s, sqlite3 %.0f/s, ratio %.3f\n", sg, dg, sg / dg);
  printf("(checksum %ld, file %s)\n", sum, path.c_str());
  unlink(path.c_str());
  return 0;
}
