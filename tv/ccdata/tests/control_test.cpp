// Control commands through process_control_msg and over the intake.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ccdataserver/ds_connection.h"
#include "test_transport.h"
#include "torvane/testing/log_capture.h"

namespace {

using torvane::testing::LogCapture;

// Feeds command text straight to the control handler and compares the answer bytes exactly,
// without a socket. Most tests make a new connection through a small wrapper, whose end tears the
// connection down, so ring, parameters and loaded plugins do not carry over. Where the answer
// alone proves too little, they also read connection fields or captured log lines. The last test
// covers the dump helper by itself.
const char kHelpText[] =
    "help\n"
    "src_para_vbi_type <type>\n"
    "src_para_userdata_vid <vid>\n"
    "rb_en <size>\n"
    "src_set <device>:<client>\n"
    "src_unset\n"
    "stat\n"
    "debug_load <plugin> [size]\n"
    "debug_unload\n";

struct Conn {
  Conn() { conn = ds_connection_create(); }
  ~Conn() {
    ds_connection_cleanup(conn);
    ds_connection_stop(conn);
  }
  // Runs a command; returns the answer bytes.
  std::string Run(const std::string& text, int size = 1024) {
    // The 0xee fill makes a missing terminator visible, since an unwritten byte can't pass for a
    // zero.
    std::string answer(size, '\xee');
    // The length includes the closing NUL, so "stat" goes in as 5 bytes.
    int n = process_control_msg(conn, text.c_str(), static_cast<int>(text.size() + 1), answer.data(), size);
    // Zero and negative results both become an empty string, so an expected "" means "no answer"
    // without telling the two apart.
    return n <= 0 ? std::string() : answer.substr(0, n);
  }
  ds_connection_s* conn;
};

// The explicit length 3 keeps the NUL after the two letters; built from the plain literal, these
// would be two bytes long and match no answer.
const std::string kOk("ok", 3), kKo("ko", 3);

// An unknown command gets no answer, while a recognised one with bad arguments gets "ko".
// "src_setx" falls in the second group.
TEST(Commands, SimpleAnswers) {
  struct Case {
    const char* text;
    std::string answer;
  } cases[] = {
      {"rb_en 0x2000", kOk},
      {"rb_en 010", kOk},
      {"rb_en -5", kKo},
      {"rb_en", kKo},
      {"rb_en 0", kKo},
      {"rb_en x", kKo},
      {"src_set /dev/vbi", kKo},
      {"src_setx /dev/vbi:c", kKo},
      {"src_set /dev/null:c", kKo},
      {"src_set /etc/passwd:c", kKo},
      {"src_unset", kOk},
      {"src_para_vbi_type 3", kOk},
      {"src_para_userdata_vid 5", kOk},
      {"debug_load x 0", kKo},
      {"debug_load x -1", kKo},
      {"debug_load x 100", kOk},
      {"debug_load ../x", kKo},
      {"debug_load", kKo},
      {"debug_unload", kOk},
      {"nothing", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    // A new connection per row keeps the rows independent: the buffer made by "debug_load x 100"
    // is gone before "debug_unload" runs.
    Conn k;
    EXPECT_EQ(k.Run(c.text), c.answer) << c.text;
  }
}

// Sizes follow C number prefixes: 0x2000 is hex for 8192 and 010 is octal for 8.
TEST(Commands, RbEnSizesTheRing) {
  struct Case {
    const char* text;
    int32_t size;
  } cases[] = {{"rb_en 0x2000", 8192}, {"rb_en 010", 8}, {"rb_en 65536", 65536}};
  for (const Case& c : cases) {
    Conn k;
    ASSERT_EQ(k.Run(c.text), kOk);
    EXPECT_EQ(k.conn->rb.size, c.size) << c.text;
    // An empty ring offers one byte less than its size, so a ring of 8 takes 7.
    EXPECT_EQ(ds_rb_free(&k.conn->rb), c.size - 1);
  }
  Conn k;
  ASSERT_EQ(k.Run("rb_en 100"), kOk);
  ASSERT_EQ(k.Run("rb_en -5"), kKo);
  EXPECT_EQ(k.conn->rb.size, 100);  // left as it was
}

TEST(Commands, PrefixMatchingInTableOrder) {
  Conn k;
  std::string help = kOk + kHelpText + std::string(1, '\0');
  EXPECT_EQ(k.Run("help"), help);
  // A command name only has to be a prefix of the text, so trailing letters don't stop a match.
  EXPECT_EQ(k.Run("helpme"), help);
  EXPECT_EQ(k.Run("statistics").substr(0, 10), kOk + "conns:\n");
}

TEST(Commands, SrcParaStoresParameters) {
  Conn k;
  ASSERT_EQ(k.Run("src_para_vbi_type 3"), kOk);
  // The whole command line is stored, name included, not just its argument.
  EXPECT_STREQ(k.conn->params, "src_para_vbi_type 3");
  // 22 characters of command plus 400 digits exceed the field; the text is cut to 255 characters
  // and the command still succeeds.
  ASSERT_EQ(k.Run(std::string("src_para_userdata_vid ") + std::string(400, '9')), kOk);
  EXPECT_EQ(strlen(k.conn->params), 255u);
  ASSERT_EQ(k.Run("src_unset"), kOk);
  EXPECT_STREQ(k.conn->params, "");
}

TEST(Commands, SrcSetWithoutColonIsBadCommand) {
  LogCapture log;
  Conn k;
  EXPECT_EQ(k.Run("src_set /dev/vbi"), kKo);
  // With no colon, the whole argument lands in the device part and the client stays empty.
  EXPECT_TRUE(log.Contains("cmd[src_set]: dev[/dev/vbi] client[]"));
  EXPECT_TRUE(log.Contains("bad command"));
}

TEST(Commands, UnknownTypeIsNeverOpened) {
  LogCapture log;
  Conn k;
  EXPECT_EQ(k.Run("src_set /dev/null:c"), kKo);
  EXPECT_TRUE(log.Contains("device[/dev/null] is not supported yet"));
  // No open error in the log shows that the refusal came from the type check, before any attempt
  // to open.
  EXPECT_FALSE(log.Contains("can not open"));
  // Both names stay in the connection even though the command failed.
  EXPECT_STREQ(k.conn->dev, "/dev/null");
  EXPECT_STREQ(k.conn->client, "c");
}

TEST(Commands, HelpCutsToTheBuffer) {
  Conn k;
  std::string a = k.Run("help", 40);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.substr(0, 3), kOk);
  EXPECT_EQ(a.back(), '\0');
  EXPECT_EQ(a.size(), 40u);
  // Of the 40 bytes, 3 go to the status and 1 to the closing NUL, which leaves 36 for text.
  EXPECT_EQ(a.substr(3, 36), std::string(kHelpText).substr(0, 36));
}

TEST(Commands, StatListsEveryConnection) {
  ds_server_s server;
  ccdata::testing::InitServer(&server);
  ccdata::testing::ScriptedTransport t[3];
  ds_connection_s* conns[3];
  for (int i = 0; i < 3; ++i) {
    conns[i] = ds_connection_create();
    t[i].Attach(conns[i]);
    conns[i]->fd = 10 + i;
    snprintf(conns[i]->dev, sizeof(conns[i]->dev), "/dev/d%d", i);
    snprintf(conns[i]->client, sizeof(conns[i]->client), "c%d", i);
    ASSERT_EQ(ds_connection_start(&server, conns[i], nullptr), 0);
  }
  ds_rb_init(&conns[1]->rb, 0x100);
  uint8_t bytes[5] = {};
  ds_rb_write(&conns[1]->rb, bytes, 5);
  // The flag and ring counts print with 0x in front unless they are zero; the byte counters below
  // print as bare hex, so 0x1f shows as 1f.
  ds_rb_set_flag(&conns[1]->rb, DS_RB_FLAG_DATA);
  conns[1]->bytes_in = 0x1f;
  conns[1]->bytes_out = 0xa;
  char answer[1024];
  int n = process_control_msg(conns[0], "stat", 5, answer, sizeof(answer));
  std::string text =
      "conns:\n"
      "\t[/dev/d0]-[c0] fd[10] active[1] rb(avai/size)[0/0] flag[0] data(in/out)[0/0]\n"
      "\t[/dev/d1]-[c1] fd[11] active[1] rb(avai/size)[0x5/0x100] flag[0x1] data(in/out)[1f/a]\n"
      "\t[/dev/d2]-[c2] fd[12] active[1] rb(avai/size)[0/0] flag[0] data(in/out)[0/0]\n";
  ASSERT_EQ(n, static_cast<int>(3 + text.size() + 1));
  EXPECT_EQ(std::string(answer, n), kOk + text + std::string(1, '\0'));

  LogCapture log;
  // 120 bytes run out inside the second connection's line; the answer must still end in a NUL at
  // the last byte.
  char small[120];
  n = process_control_msg(conns[0], "stat", 5, small, sizeof(small));
  EXPECT_EQ(n, static_cast<int>(sizeof(small)));
  EXPECT_EQ(small[sizeof(small) - 1], '\0');
  EXPECT_TRUE(log.Contains("resp not enough"));
  // These connections were started on the server, so they end through it, while the server and
  // transports they use are still in scope.
  ds_server_cleanup_connections(&server, 1);
}

TEST(Commands, DebugBufferFillsAndIsFreed) {
  LogCapture log;
  Conn k;
  ASSERT_EQ(k.Run("debug_load x 100"), kOk);
  EXPECT_EQ(k.conn->cleanup_hook, debug_unload);
  uint8_t data[60] = {};
  process_data_msg(k.conn, data, 60);
  EXPECT_EQ(k.conn->dbg_fill, 60u);
  EXPECT_TRUE(log.Contains("xxx left:40, size:60"));
  // 60 + 40 fills the 100 bytes exactly, and the full buffer is released at once.
  process_data_msg(k.conn, data, 40);
  EXPECT_EQ(k.conn->dbg_buf, nullptr);
  process_data_msg(k.conn, data, 10);  // ignored
  EXPECT_EQ(k.conn->dbg_buf, nullptr);
  ASSERT_EQ(k.Run("debug_load x 10"), kOk);
  // One byte more than the buffer holds drops the buffer instead of storing a part.
  process_data_msg(k.conn, data, 11);
  EXPECT_TRUE(log.Contains("dbg overflow"));
  EXPECT_EQ(k.conn->dbg_buf, nullptr);
  // A second buffer replaces the first (asan: no leak).
  ASSERT_EQ(k.Run("debug_load x 10"), kOk);
  ASSERT_EQ(k.Run("debug_load x 20"), kOk);
  EXPECT_EQ(k.conn->dbg_size, 20u);
}

TEST(Commands, PluginAddsAndRemovesCommands) {
  ds_server_set_plugin_dir(nullptr);
  {
    Conn k;
    EXPECT_EQ(k.Run("debug_load ccdata_ping_plugin.so"), kKo);  // no plugin folder set
  }
  ds_server_set_plugin_dir(CCDATA_PLUGIN_DIR);
  {
    LogCapture log;
    Conn k;
    EXPECT_EQ(k.Run("debug_load missing.so"), kKo);
    EXPECT_TRUE(log.Contains("dlopen fail, err("));
    EXPECT_EQ(k.Run("debug_load ../plugins/ccdata_ping_plugin.so"), kKo);
    // Before loading, "ping" is unknown and gets no answer.
    EXPECT_EQ(k.Run("ping"), "");
    ASSERT_EQ(k.Run("debug_load ccdata_ping_plugin.so"), kOk);
    // A plugin's answer comes back as its handler wrote it, with no "ok" in front.
    EXPECT_EQ(k.Run("ping"), std::string("pong", 5));
    std::string help = k.Run("help");
    std::string text = std::string(kHelpText) + "ping\npong <anything>\n";
    EXPECT_EQ(help, kOk + text + std::string(1, '\0'));
    EXPECT_EQ(help.size(), 3 + text.size() + 1);
    // Loading again unloads the first copy (its commands go with it).
    ASSERT_EQ(k.Run("debug_load ccdata_ping_plugin.so"), kOk);
    // Identical help text shows that the reload left no duplicate entries.
    EXPECT_EQ(k.Run("help"), help);
    ASSERT_EQ(k.Run("debug_unload"), kOk);
    EXPECT_EQ(k.Run("ping"), "");
    EXPECT_EQ(k.conn->plugin_lib, nullptr);
    // Loaded and left: the connection's end unloads it through the hook.
    ASSERT_EQ(k.Run("debug_load ccdata_ping_plugin.so"), kOk);
    EXPECT_EQ(k.conn->cleanup_hook, debug_unload);
  }
  ds_server_set_plugin_dir(nullptr);
}

// Each hex pair but the last carries a space. With size 8 there is room for 7 characters: "72 "
// and "73 " take 6, "61 " and "64" don't fit, and "r" takes the last place.
TEST(Dump, HexThenPrintable) {
  struct Case {
    std::string bytes;
    int size;
    std::string text;
  } cases[] = {
      {"rsad", 256, "72 73 61 64rsad"},
      {std::string("a\0\x7f", 3), 256, "61 00 7fa.."},
      {"", 256, ""},
      {"rsad", 8, "72 73 r"},  // pieces that do not fit are skipped
  };
  for (const Case& c : cases) {
    char text[256];
    d2s(text, c.size, reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<int>(c.bytes.size()));
    EXPECT_EQ(std::string(text), c.text);
  }
}

}  // namespace
