// The audio service's settings database: one sqlite file, one table per
// settings module (named by the module id, columns db_key text primary key
// and db_value blob), each value the native-order bytes of an int (4) or a
// double (8). Defaults come from the INI section named by the module id.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "inicpp.h"

class KavriSoundDbDescriptor;

// Held exclusively around every operation on the connection.
extern std::shared_mutex gKavriSoundDbLock;

class KavriSoundDb {
 public:
  static constexpr const char* kDbPath = "/data/kavrisound/kavrisound.db";
  static constexpr const char* kVendorIniPath = "/vendor/etc/audio_config/kavrisound.ini";
  static constexpr const char* kProjectIniFormat = "/cdata/project_id/%s/AQ/kavrisound.ini";

  // The process-wide database, opened (checked, re-created if damaged) on first use.
  static KavriSoundDb& getInstance();
  // The INI path, chosen once: the project's copy named by
  // "ro.boot.vexo_pid_index" when it exists, else the vendor file.
  static const char* getIniPath();

  virtual ~KavriSoundDb();
  KavriSoundDb(const KavriSoundDb&) = delete;
  KavriSoundDb& operator=(const KavriSoundDb&) = delete;

  int addDbIdStr(const std::string& moduleId, KavriSoundDbDescriptor* module);
  bool isTableExist(const char* name);
  // Creates or opens every registered module's table: 0, else the OR of the results.
  int init();

  // True when the file held nothing before this process, or was re-created.
  bool isFirstBoot() const { return mFirstBoot; }
  sqlite3* getConnection() const { return mConnection; }
  const inicpp::IniManager& getIni() const { return mIni; }
  const std::string& getDbPath() const { return mDbPath; }
  // Runs one statement without results; logs a failure. 0 / -1.
  int exeSql(const char* sql);

 private:
  KavriSoundDb();
  bool open();
  // 1 damaged, 0 sound, -1 the check itself could not run (busy, I/O).
  int quickCheck();
  bool recreate();

  sqlite3* mConnection = nullptr;
  std::map<std::string, KavriSoundDbDescriptor*> mModules;
  inicpp::IniManager mIni;
  bool mFirstBoot = false;
  std::string mDbPath;
};

class KavriSoundDbDescriptor {
 public:
  // Registers the module; keys is its complete key set.
  KavriSoundDbDescriptor(const std::string& moduleId, const std::vector<const char*>& keys);
  virtual ~KavriSoundDbDescriptor();
  KavriSoundDbDescriptor(const KavriSoundDbDescriptor&) = delete;
  KavriSoundDbDescriptor& operator=(const KavriSoundDbDescriptor&) = delete;

  // The key's default: 4 bytes for an int key, 8 for a double key.
  virtual std::vector<uint8_t> getDefaultValue(const char* key) = 0;

  int sqliteInit();
  int sqliteStmtPrepare(const char* action, sqlite3_stmt** stmt);
  int sqliteInsert(const char* key, const std::vector<uint8_t>& data);
  int sqlitePutBlobtoDb(const char* key, const void* data, size_t size);
  int sqliteGetBlobFromDb(const char* key, std::vector<uint8_t>& out, size_t needSize);
  int sqliteInserDefaultValueToDb(const char* key, std::vector<uint8_t>& out);

  int putToDb(const char* key, int value);
  int putToDb(const char* key, double value);
  int getIntFromDb(const char* key);
  double getDoubleFromDb(const char* key);
  int getIntFromIni(const char* key);
  double getDoubleFromIni(const char* key);
  // Rewrites every key with its default (also on a driver-base project).
  void resetDefaultValue();

  const std::string& moduleId() const { return mModuleId; }
  const std::vector<const char*>& keys() const { return mVecDbStr; }

 protected:
  std::vector<const char*> mVecDbStr;
  std::string mModuleId;
  KavriSoundDb* mDb;
  sqlite3* mConnection;
  sqlite3_stmt* mpStmtDbUpdate = nullptr;
  sqlite3_stmt* mpStmtDbSelect = nullptr;

 private:
  bool hasKey(const char* key) const;
};
