// A real MPEG transport stream from ffmpeg through the PES filter table: the
// elementary-stream bytes delivered add up to the packet sizes ffprobe
// lists, the PES count equals the PES starts a separate Python scan finds,
// and adaptation-only packets inserted by that script change nothing.
#include <gtest/gtest.h>
#include <torvane/testing/child_process.h>
#include <torvane/testing/temp_root.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "pes_filter_table.h"

namespace torvane::dtvjni {
namespace {

using torvane::testing::RunHostTool;
using Bytes = std::vector<uint8_t>;

// A file that cannot be opened gives an empty vector, not an error. The test still fails then: an
// empty stream adds up to 0 bytes where ffprobe's sum is above 0, and an empty padded file is not
// larger than the original.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each delivery is copied into its own vector, so pes.size() counts deliveries and their order is
// kept. Deliver is static to pass as a plain function pointer; the collector itself arrives
// through `user`.
struct Collected {
  std::vector<Bytes> pes;
  static void Deliver(void* user, int, const uint8_t* data, int length) {
    static_cast<Collected*>(user)->pes.emplace_back(data, data + length);
  }
};

// Feeds the file in uneven pieces, as the packet reader's chunks would fall.
std::vector<Bytes> Filter(const Bytes& stream, int pid) {
  // Declared before the table that holds its address, so it is destroyed after it.
  Collected c;
  PesFilterTable table(&Collected::Deliver, &c);
  table.Create(pid);
  // None of the cuts respects packet boundaries for long: the first pieces end at bytes 1, 189 and
  // 689. One round is 5164 bytes, 88 more than 27 packets, so the next round cuts packets at other
  // offsets.
  const size_t pieces[] = {1, 188, 500, 187, 4096, 189, 3};
  size_t pos = 0;
  for (size_t i = 0; pos < stream.size(); ++i) {
    // The last piece is capped at what is left; no piece is 0, so the loop ends.
    size_t n = std::min(pieces[i % std::size(pieces)], stream.size() - pos);
    table.Feed(pid, stream.data() + pos, n);
    pos += n;
  }
  return c.pes;
}

TEST(StreamOracle, FfmpegStreamAgreesWithFfprobeAndThePythonScan) {
  torvane::testing::TempRoot root;
  const std::string ts = root.path() + "/sine.ts";
  const std::string padded = root.path() + "/padded.ts";
  auto [rc, out] = RunHostTool(DTVJNI_FFMPEG, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=2", "-c:a",
                                               "mp2", "-f", "mpegts", ts});
  ASSERT_EQ(rc, 0) << out;

  auto [prc, pid_text] = RunHostTool(DTVJNI_FFPROBE, {"-v", "error", "-select_streams", "a:0",
                                                      "-show_entries", "stream=id", "-of", "csv=p=0", ts});
  ASSERT_EQ(prc, 0) << pid_text;
  // Base 0 lets stol take a 0x prefix as well as decimal: "0x100" gives 256. The newline after the
  // number is ignored.
  const int pid = static_cast<int>(std::stol(pid_text, nullptr, 0));

  auto [src, sizes] = RunHostTool(DTVJNI_FFPROBE, {"-v", "error", "-select_streams", "a:0", "-show_packets",
                                                   "-show_entries", "packet=size", "-of", "csv=p=0", ts});
  ASSERT_EQ(src, 0) << sizes;
  long long probe_bytes = 0;
  std::istringstream lines(sizes);
  for (std::string line; std::getline(lines, line);) {
    // stoll throws on an empty string, so blank lines are passed over.
    if (!line.empty()) probe_bytes += std::stoll(line);
  }
  ASSERT_GT(probe_bytes, 0);

  auto [crc, starts] =
      RunHostTool(DTVJNI_PYTHON, {DTVJNI_TESTS_DIR "/ts_scan.py", "starts", ts, std::to_string(pid)});
  ASSERT_EQ(crc, 0) << starts;
  auto [arc, aout] = RunHostTool(
      DTVJNI_PYTHON, {DTVJNI_TESTS_DIR "/ts_scan.py", "pad", ts, padded, std::to_string(pid), "2"});
  ASSERT_EQ(arc, 0) << aout;

  std::vector<Bytes> pes = Filter(ReadAll(ts), pid);
  long long es_bytes = 0;
  for (const Bytes& p : pes) {
    // Must hold before p[8] is read, and it stops the test at once if it does not.
    ASSERT_GE(p.size(), 9u);
    // Nine fixed bytes, the last of which gives the length of the optional fields after it: with
    // p[8] = 5 the elementary stream starts at byte 14.
    const size_t header = 9 + p[8];
    ASSERT_LE(header, p.size());
    // The big-endian length in bytes 4 and 5 counts what follows the first six bytes.
    EXPECT_EQ(p.size(), 6u + ((p[4] << 8) | p[5])) << "bounded audio PES come out at their length";
    es_bytes += static_cast<long long>(p.size() - header);
  }
  EXPECT_EQ(es_bytes, probe_bytes);
  EXPECT_EQ(static_cast<long long>(pes.size()), std::stoll(starts));

  Bytes padded_stream = ReadAll(padded);
  ASSERT_GT(padded_stream.size(), ReadAll(ts).size());
  // Compares every PES byte for byte and in order, not just the totals.
  EXPECT_EQ(Filter(padded_stream, pid), pes);
}

}  // namespace
}  // namespace torvane::dtvjni
