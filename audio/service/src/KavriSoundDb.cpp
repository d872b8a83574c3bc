// Keeps settings in one SQLite file, with a table per module and a row per key whose value is raw
// bytes. Building the database picks the INI, opens the file and replaces it when its check finds
// damage. Each module registers from its constructor; init() then creates and seeds missing tables
// and prepares the select and replace statements that later reads and writes share. Reads and
// writes before init() fail for want of those statements. A single process-wide lock covers the
// shared connection, since its transactions cannot nest.
#define LOG_TAG "KavriSoundDb"

#include "KavriSoundDb.h"

#include <cutils/properties.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "KavriSoundCommon.h"
#include "kavrisound_log.h"
#include "torvane/paths.h"

// Taken exclusively even for reads, because a read rebinds the shared select statement and may go
// on to insert a default. It is not recursive: sqliteInsert, sqliteStmtPrepare and
// sqliteInserDefaultValueToDb run with it already held, and getDefaultValue is called under it
// too, so none of them may call putToDb or getIntFromDb.
std::shared_mutex gKavriSoundDbLock;

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;  // 0x10006
// How long a statement waits for another process's lock (a sqlite3 CLI read, say) before it fails:
// without a wait, a commit meeting a reader failed and its write was rolled back.
constexpr int kBusyTimeoutMs = 2000;
constexpr const char* kKeyColumn = "db_key";
constexpr const char* kValueColumn = "db_value";

const char* errOf(sqlite3* db) {
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  return msg ? msg : "Unknown";
}

// A select that matches nothing ends in SQLITE_DONE, so "no row" counts as success here and
// callers must tell the two codes apart themselves.
bool stepOk(int rc) { return rc == SQLITE_ROW || rc == SQLITE_DONE; }

// Table names are formatted into SQL, so a module id must be a plain identifier.
bool isIdentifier(const std::string& id) {
  // The cast matters: isalpha and isalnum are undefined for negative char values. "_a2" passes,
  // while "2a", "a-b" and the empty string do not.
  if (id.empty() || !(isalpha(static_cast<unsigned char>(id[0])) || id[0] == '_')) return false;
  for (char c : id)
    if (!(isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// A boot property used as one path component: no "/", not "." or "..".
bool isPlainName(const char* name) {
  return strchr(name, '/') == nullptr && strcmp(name, ".") != 0 && strcmp(name, "..") != 0;
}

// The project INI wins only when the boot property is set, is a plain name and its file exists;
// each other case falls through to the vendor INI.
std::string chooseIniPath() {
  char pid[PROPERTY_VALUE_MAX] = {};
  property_get("ro.boot.vexo_pid_index", pid, "");
  KS_LOGI("getIniPath: pid_index = '%s'", pid);
  if (pid[0] != '\0') {
    if (!isPlainName(pid)) {
      KS_LOGE("getIniPath: pid_index '%s' is not a plain name, using the vendor ini", pid);
    } else {
      char path[256];
      snprintf(path, sizeof(path), KavriSoundDb::kProjectIniFormat, pid);
      std::string mapped = torvane::MapPath(path);
      // The existence test uses the mapped path because that is the one returned and later opened.
      if (access(mapped.c_str(), F_OK) == 0) return mapped;
      KS_LOGI("getIniPath: project ini file not exist: '%s'", path);
    }
  } else {
    KS_LOGI("getIniPath: pid_index property not found or empty.");
  }
  return torvane::MapPath(KavriSoundDb::kVendorIniPath);
}

}  // namespace

const char* KavriSoundDb::getIniPath() {
  // The choice is made once per process, so a later property change has no effect. The static
  // string also keeps the returned pointer valid.
  static const std::string path = chooseIniPath();
  return path.c_str();
}

KavriSoundDb& KavriSoundDb::getInstance() {
  static KavriSoundDb instance;
  return instance;
}

KavriSoundDb::KavriSoundDb() : mIni(getIniPath()), mDbPath(torvane::MapPath(kDbPath)) {
  mIni.parse();
  KS_LOGI("ini:%s", mIni.path().c_str());
  // Nothing stored yet: no file, or one that never received a byte.
  struct stat st {};
  // Must be worked out before open(), whose create flag makes the file and would hide that it was
  // missing.
  mFirstBoot = access(mDbPath.c_str(), R_OK) != 0 || (stat(mDbPath.c_str(), &st) == 0 && st.st_size == 0);
  if (!open()) return;
  int check = quickCheck();
  // Only 1, proven damage, leads to deletion. With -1 the check could not run, and the existing
  // file stays in use rather than losing its settings to a passing lock or I/O error.
  if (check == 1 && !recreate()) return;
  exeSql("pragma synchronous = full;");
  if (mFirstBoot) {
    KS_LOGI("First boot or re-created, %s created successfully", mDbPath.c_str());
  } else {
    KS_LOGI("Normal boot %s", mDbPath.c_str());
  }
}

KavriSoundDb::~KavriSoundDb() {
  // The modules' statements may outlive this object at exit: close once they are gone.
  if (mConnection) sqlite3_close_v2(mConnection);
}

bool KavriSoundDb::open() {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(mDbPath.c_str(), &db, kOpenFlags, nullptr) != SQLITE_OK) {
    KS_LOGE("open db(%s) error", mDbPath.c_str());
    // SQLite usually hands back a handle even when opening fails, and it has to be closed; closing
    // null does nothing.
    sqlite3_close(db);
    mConnection = nullptr;
    return false;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  mConnection = db;
  return true;
}

// Returns 0 when the file passes, 1 when it is damaged and -1 when the check itself failed for
// another reason.
int KavriSoundDb::quickCheck() {
  char** table = nullptr;
  int rows = 0;
  int cols = 0;
  char* err = nullptr;
  int rc = sqlite3_get_table(mConnection, "PRAGMA quick_check;", &table, &rows, &cols, &err);
  int result = 0;
  if (rc != SQLITE_OK) {
    KS_LOGE("PRAGMA quick_check failed: %s", err ? err : "Unknown");
    // A file that is no database or is damaged cannot even be checked; busy
    // or I/O failures say nothing about the file, which stays.
    result = (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) ? 1 : -1;
  } else if (rows >= 1 && cols >= 1) {
    // The result is a flat array with the column names first: with one column, table[0] is the
    // header and table[1] the answer.
    const char* answer = table[cols];  // first row after the header row
    if (!answer || strcmp(answer, "ok") != 0) {
      KS_LOGW("DB corruption detected: %s. Re-creating...", answer ? answer : "(null)");
      result = 1;
    }
  }
  sqlite3_free(err);
  sqlite3_free_table(table);
  return result;
}

bool KavriSoundDb::recreate() {
  // The connection is closed before the unlink, so no open handle keeps working on the deleted
  // file.
  sqlite3_close(mConnection);
  mConnection = nullptr;
  mFirstBoot = true;
  // The old rollback journal goes too: it must never be played into the new file.
  for (const std::string& path : {mDbPath, mDbPath + "-journal"}) {
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
      KS_LOGE("cannot remove %s: %s", path.c_str(), strerror(errno));
      return false;
    }
  }
  if (!open()) return false;
  // Here -1 counts as failure too. The connection is then left null, which sqliteInit and exeSql
  // report as an error instead of using it.
  if (quickCheck() != 0) {
    KS_LOGE("re-created %s still fails its check", mDbPath.c_str());
    sqlite3_close(mConnection);
    mConnection = nullptr;
    return false;
  }
  return true;
}

int KavriSoundDb::exeSql(const char* sql) {
  if (!mConnection) {
    KS_LOGE("exeSql:%s error:[%s]", sql, "no connection");
    return -1;
  }
  char* err = nullptr;
  int rc = sqlite3_exec(mConnection, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    KS_LOGE("exeSql:%s error:[%s]", sql, err ? err : "Unknown");
    sqlite3_free(err);
    return -1;
  }
  return 0;
}

// Stores the bare pointer without taking ownership. Registration has to precede init(), which
// visits the modules in the map at that moment. A rejected call leaves the map as it was, so the
// first module under an id keeps it.
int KavriSoundDb::addDbIdStr(const std::string& moduleId, KavriSoundDbDescriptor* module) {
  if (!module) {
    KS_LOGE("%s is null pointer ", "pModule");
    return -1;
  }
  if (mModules.count(moduleId)) {
    KS_LOGE("moduleId:%s already exists. add fail.", moduleId.c_str());
    return -1;
  }
  if (module->keys().empty()) {
    KS_LOGE("moduleId:%s mVecDbStr is null.", moduleId.c_str());
    return -1;
  }
  if (!isIdentifier(moduleId)) {
    KS_LOGE("moduleId:%s is not a plain table name. add fail.", moduleId.c_str());
    return -1;
  }
  mModules.emplace(moduleId, module);
  return 0;
}

bool KavriSoundDb::isTableExist(const char* name) {
  // The name is bound, never formatted into the statement.
  sqlite3_stmt* stmt = nullptr;
  const char* sql = "SELECT name FROM sqlite_master WHERE type='table' AND name=?;";
  if (!mConnection || sqlite3_prepare_v2(mConnection, sql, -1, &stmt, nullptr) != SQLITE_OK || !stmt) {
    KS_LOGE("check table %s exist error: %s", name, errOf(mConnection));
    sqlite3_finalize(stmt);
    return false;
  }
  sqlite3_bind_text(stmt, 1, name, -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(stmt);
  if (!stepOk(rc)) KS_LOGE("check table %s exist error: %s", name, errOf(mConnection));
  sqlite3_finalize(stmt);
  // Only a row means the table exists; a failed query answers false just like a missing table.
  return rc == SQLITE_ROW;
}

int KavriSoundDb::init() {
  KS_LOGI("init start");
  int result = 0;
  // The results are or-ed rather than tested one by one, so a failing module does not stop the
  // others from getting their tables: 0 | -1 | 0 ends as -1.
  for (auto& [id, module] : mModules) result |= module->sqliteInit();
  if (result != 0) return result;
  KS_LOGI("init db:%s success", mDbPath.c_str());
  return 0;
}

// ---------------------------------------------------------------------------

KavriSoundDbDescriptor::KavriSoundDbDescriptor(const std::string& moduleId,
                                               const std::vector<const char*>& keys)
    : mVecDbStr(keys),
      mModuleId(moduleId),
      mDb(&KavriSoundDb::getInstance()),
      mConnection(mDb->getConnection()) {
  // By now getInstance() has finished any re-creation of the file, so the copied connection is the
  // final one. Registering reads the key list and stores the pointer; tables and defaults wait for
  // init().
  mDb->addDbIdStr(mModuleId, this);
}

KavriSoundDbDescriptor::~KavriSoundDbDescriptor() {
  // Finalizing under the lock keeps a statement from vanishing while another thread steps it. Null
  // statements are accepted.
  std::unique_lock lock(gKavriSoundDbLock);
  sqlite3_finalize(mpStmtDbUpdate);
  sqlite3_finalize(mpStmtDbSelect);
}

bool KavriSoundDbDescriptor::hasKey(const char* key) const {
  for (const char* k : mVecDbStr)
    if (!strcmp(k, key)) return true;
  return false;
}

int KavriSoundDbDescriptor::sqliteInit() {
  std::unique_lock lock(gKavriSoundDbLock);
  if (!mConnection) {
    KS_LOGE("module:%s has no database connection", mModuleId.c_str());
    return -1;
  }
  // An existing table is left untouched, so stored settings survive a restart. A key missing from
  // it is dealt with when it is first read.
  if (!mDb->isTableExist(mModuleId.c_str())) {
    KS_LOGI("Table %s not exist, initializing...", mModuleId.c_str());
    // Creation and seeding share one transaction: if power fails halfway, the table is absent at
    // the next start and seeding begins again, instead of a partly filled table passing as
    // complete.
    if (mDb->exeSql("begin transaction;") != 0) {
      KS_LOGE("sqliteInit begin transaction fail");
      return -1;
    }
    char sql[256];
    snprintf(sql, sizeof(sql), "create table %s(%s text primary key, %s blob);", mModuleId.c_str(),
             kKeyColumn, kValueColumn);
    char* err = nullptr;
    if (sqlite3_exec(mConnection, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      KS_LOGE("DB create %s table error:[%s]", mModuleId.c_str(), err ? err : "Unknown");
      sqlite3_free(err);
      mDb->exeSql("rollback;");
      return -1;
    }
    for (const char* key : mVecDbStr) {
      KS_LOGV("moduleId:%s, key: %s", mModuleId.c_str(), key);
      sqliteInsert(key, getDefaultValue(key));
    }
    if (mDb->exeSql("commit;") != 0) {
      KS_LOGE("sqliteInit commit fail");
      mDb->exeSql("rollback;");
      return -1;
    }
  }
  // Preparing needs the table to exist, so this follows its creation. The null tests keep
  // statements from an earlier call, which would otherwise leak.
  if (!mpStmtDbSelect) sqliteStmtPrepare("select", &mpStmtDbSelect);
  if (!mpStmtDbUpdate) sqliteStmtPrepare("replace", &mpStmtDbUpdate);
  KS_LOGI("module mpStmtDbUpdate:%p module:%s", static_cast<void*>(mpStmtDbUpdate), mModuleId.c_str());
  return 0;
}

// Builds the SQL for one of three actions; the caller owns the statement and must finalize it.
// "insert" fails on a key already present, while "replace" overwrites it. On a preparation failure
// *stmt is null, which the callers' null checks rely on.
int KavriSoundDbDescriptor::sqliteStmtPrepare(const char* action, sqlite3_stmt** stmt) {
  if (!stmt) {
    KS_LOGE("%s is null pointer action:%s", "pStmt", action);
    return -1;
  }
  const char* table = mModuleId.c_str();
  char sql[256];
  if (!strcmp(action, "select")) {
    snprintf(sql, sizeof(sql), "select %s from %s where %s=?;", kValueColumn, table, kKeyColumn);
  } else if (!strcmp(action, "insert")) {
    snprintf(sql, sizeof(sql), "insert into %s (%s, %s) values (?, ?);", table, kKeyColumn, kValueColumn);
  } else if (!strcmp(action, "replace")) {
    snprintf(sql, sizeof(sql), "replace into %s(%s, %s) values(?, ?);", table, kKeyColumn, kValueColumn);
  } else {
    KS_LOGE("not supported action:%s", action);
    return -1;
  }
  *stmt = nullptr;
  int rc = mConnection ? sqlite3_prepare_v2(mConnection, sql, -1, stmt, nullptr) : SQLITE_MISUSE;
  if (rc != SQLITE_OK || !*stmt) {
    KS_LOGE("ret:%d sql:%s error:[%s]", rc, sql, errOf(mConnection));
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return -1;
  }
  KS_LOGV("success: %s", sql);
  return 0;
}

int KavriSoundDbDescriptor::sqliteInsert(const char* key, const std::vector<uint8_t>& data) {
  if (data.empty()) {
    KS_LOGE("module:%s, id:%s data size is 0.", mModuleId.c_str(), key);
    return -1;
  }
  KS_LOGV("sqliteInsert moduleId:%s key:%s", mModuleId.c_str(), key);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqliteStmtPrepare("insert", &stmt);
  if (rc != 0) {
    KS_LOGE("ret:%d ", rc);
    return -1;
  }
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on how long the
  // caller's buffer lives.
  sqlite3_bind_text(stmt, 1, key, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
  if (sqlite3_step(stmt) != SQLITE_DONE) {
    KS_LOGE("sqlite3_step error:[%s], for id:%s", errOf(mConnection), key);
  }
  sqlite3_finalize(stmt);
  return 0;
}

int KavriSoundDbDescriptor::sqlitePutBlobtoDb(const char* key, const void* data, size_t size) {
  // Tested ahead of the lock as it needs just the INI. The caller gets 0, as for a successful
  // write, though the stored value stays unchanged.
  if (isDriverBaseProject()) {
    KS_LOGV("module:%s, id:%s, the driver base project, doesn't need to be saved to db", mModuleId.c_str(),
            key);
    return 0;
  }
  std::unique_lock lock(gKavriSoundDbLock);
  if (size == 0) {
    KS_LOGE("module:%s, id:%s size is 0.", mModuleId.c_str(), key);
    return -1;
  }
  if (!mpStmtDbUpdate) {
    KS_LOGE("%s is null pointer module:%s, id:%s", "mpStmtDbUpdate", mModuleId.c_str(), key);
    return -1;
  }
  if (mDb->exeSql("begin transaction;") != 0) {
    KS_LOGE("Failed to begin transaction");
    return -1;
  }
  // A statement that has been stepped refuses new bindings until it is reset.
  sqlite3_reset(mpStmtDbUpdate);
  sqlite3_bind_text(mpStmtDbUpdate, 1, key, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(mpStmtDbUpdate, 2, data, static_cast<int>(size), SQLITE_TRANSIENT);
  int rc = sqlite3_step(mpStmtDbUpdate);
  // Reset again before the commit, so the write is no longer in progress when the transaction
  // ends. The step's result is already held in rc.
  sqlite3_reset(mpStmtDbUpdate);
  if (stepOk(rc)) {
    if (mDb->exeSql("commit;") != 0) {
      // A commit that did not happen leaves the old value: say so.
      mDb->exeSql("rollback;");
      return -1;
    }
    KS_LOGV("module:%s key:%s end", mModuleId.c_str(), key);
    return 0;
  }
  // The message is read before the rollback, since that statement would replace the connection's
  // last error.
  KS_LOGW("set Db fail. module:%s key:%s error:[%s]", mModuleId.c_str(), key, errOf(mConnection));
  mDb->exeSql("rollback;");
  return -1;
}

// Fills `out` with the stored bytes when their count equals needSize, otherwise with the module's
// default. Returns -1 when the statement is missing, the query fails or the key is unknown.
int KavriSoundDbDescriptor::sqliteGetBlobFromDb(const char* key, std::vector<uint8_t>& out, size_t needSize) {
  std::unique_lock lock(gKavriSoundDbLock);
  if (!mpStmtDbSelect) {
    KS_LOGE("%s is null pointer module:%s, key:%s", "mpStmtDbSelect", mModuleId.c_str(), key);
    return -1;
  }
  sqlite3_reset(mpStmtDbSelect);
  sqlite3_bind_text(mpStmtDbSelect, 1, key, -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(mpStmtDbSelect);
  if (!stepOk(rc)) {
    KS_LOGW("get Db fail. module:%s key:%s error:[%s]", mModuleId.c_str(), key, errOf(mConnection));
    sqlite3_reset(mpStmtDbSelect);
    return -1;
  }
  // Without a row there is no column to ask, so the size is taken as 0. A 4-byte int read as a
  // double (needSize 8) also takes the default path, as 4 != 8.
  int n = rc == SQLITE_ROW ? sqlite3_column_bytes(mpStmtDbSelect, 0) : 0;
  if (n == 0 || static_cast<size_t>(n) != needSize) {
    // Ends the read before writing.
    sqlite3_reset(mpStmtDbSelect);
    if (n == 0) {
      KS_LOGW("get Db fail. db size is 0, need size:%d. module:%s, key:%s.", static_cast<int>(needSize),
              mModuleId.c_str(), key);
    } else {
      KS_LOGW("get Db fail. module:%s, key:%s. db size:%d != need size:%d", mModuleId.c_str(), key, n,
              static_cast<int>(needSize));
    }
    return sqliteInserDefaultValueToDb(key, out);
  }
  const void* value = sqlite3_column_blob(mpStmtDbSelect, 0);
  if (!value) {
    KS_LOGE("%s is null pointer sqlite3_column_blob fail", "pValue");
    sqlite3_reset(mpStmtDbSelect);
    return -1;
  }
  const uint8_t* bytes = static_cast<const uint8_t*>(value);
  // Copied before the reset, which invalidates the pointer SQLite returned.
  out.assign(bytes, bytes + needSize);
  // Ends the read, so no read transaction stays open between calls.
  sqlite3_reset(mpStmtDbSelect);
  KS_LOGV("module:%s, key:%s", mModuleId.c_str(), key);
  return 0;
}

// Expects the lock held and the select already reset. An unknown key leaves `out` untouched, so a
// mistyped name never creates a row.
int KavriSoundDbDescriptor::sqliteInserDefaultValueToDb(const char* key, std::vector<uint8_t>& out) {
  if (!hasKey(key)) {
    KS_LOGE("module:%s There is no key:%s in the db code, return 0.", mModuleId.c_str(), key);
    return -1;
  }
  if (mDb->exeSql("begin transaction;") != 0) {
    KS_LOGE(" module:%s key:%s, insert default fail.", mModuleId.c_str(), key);
    return -1;
  }
  std::vector<uint8_t> value = getDefaultValue(key);
  sqliteInsert(key, value);
  mDb->exeSql("commit;");
  KS_LOGI("module:%s key:%s, return default and insert to Db.", mModuleId.c_str(), key);
  // Moved only after the insert has used the bytes. Their count is not compared with the size the
  // reader wanted; getFromDb does that.
  out = std::move(value);
  return 0;
}

// Stores the int's own 4 bytes in machine order, so 0 is a real 4-byte value and not an empty one.
// The overload picks the width: 1 stores 4 bytes and 1.0 stores 8, and the reader must ask for the
// same type.
int KavriSoundDbDescriptor::putToDb(const char* key, int value) {
  KS_LOGV("module:%s, key:%s = %d", mModuleId.c_str(), key, value);
  return sqlitePutBlobtoDb(key, &value, sizeof(value));
}

int KavriSoundDbDescriptor::putToDb(const char* key, double value) {
  KS_LOGV("module:%s, key:%s = %f", mModuleId.c_str(), key, value);
  return sqlitePutBlobtoDb(key, &value, sizeof(value));
}

namespace {

// Turns the bytes back into a number. Each failure gives zero, so callers cannot tell it from a
// stored 0 except by the log.
template <typename T>
T getFromDb(KavriSoundDbDescriptor& module, const char* key) {
  std::vector<uint8_t> bytes;
  if (module.sqliteGetBlobFromDb(key, bytes, sizeof(T)) != 0) {
    KS_LOGE("get BLOB fail. module:%s, key:%s", module.moduleId().c_str(), key);
    return T{};
  }
  if (bytes.size() != sizeof(T)) {
    KS_LOGE("get BLOB fail. db size:%zu != need size:%zu module:%s, key:%s", bytes.size(), sizeof(T),
            module.moduleId().c_str(), key);
    return T{};
  }
  T value;
  // Copied rather than cast, because the vector's bytes are not an object of type T.
  memcpy(&value, bytes.data(), sizeof(T));
  return value;
}

}  // namespace

int KavriSoundDbDescriptor::getIntFromDb(const char* key) { return getFromDb<int>(*this, key); }

double KavriSoundDbDescriptor::getDoubleFromDb(const char* key) { return getFromDb<double>(*this, key); }

// Reads the section named after the module and takes no database lock, so a module can use it
// while building a default under that lock. A missing or non-integer value gives 0.
int KavriSoundDbDescriptor::getIntFromIni(const char* key) {
  return mDb->getIni().getSection(mModuleId).toInt(key);
}

double KavriSoundDbDescriptor::getDoubleFromIni(const char* key) {
  return mDb->getIni().getSection(mModuleId).toDouble(key);
}

void KavriSoundDbDescriptor::resetDefaultValue() {
  std::unique_lock lock(gKavriSoundDbLock);
  if (!mpStmtDbUpdate) {
    KS_LOGE("%s is null pointer module:%s", "mpStmtDbUpdate", mModuleId.c_str());
    return;
  }
  if (mDb->exeSql("begin transaction;") != 0) {
    KS_LOGE("Failed to begin transaction");
    return;
  }
  // All keys are rewritten inside one transaction. A key with an empty default keeps its old row,
  // and a failed one is logged while the rest go on.
  for (const char* key : mVecDbStr) {
    std::vector<uint8_t> value = getDefaultValue(key);
    if (value.empty()) {
      KS_LOGE("module:%s, id:%s size is 0.", mModuleId.c_str(), key);
      continue;
    }
    sqlite3_reset(mpStmtDbUpdate);
    sqlite3_bind_text(mpStmtDbUpdate, 1, key, -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(mpStmtDbUpdate, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(mpStmtDbUpdate);
    sqlite3_reset(mpStmtDbUpdate);
    if (!stepOk(rc)) KS_LOGE("sqlite3_step module:%s key:%s ret:%d", mModuleId.c_str(), key, rc);
  }
  mDb->exeSql("commit;");
}
