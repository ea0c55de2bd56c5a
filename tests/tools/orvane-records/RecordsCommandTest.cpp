#include "orvane-records/RecordsCommand.h"
#include "audio/RecordTrailer.h"
#include "audio/TrailerFile.h"
#include "config/ConfigObject.h"
#include "config/MemoryPreferencesStore.h"
#include "support/CaptureFiles.h"
#include "support/FifoFiles.h"
#include "support/FixedSystemInfo.h"
#include "support/MediaCheck.h"
#include "support/StampChoices.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>

namespace {

using namespace CaptureFiles;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// The tool on private settings whose recordings folder is a temporary one, in UTC.
struct ToolFixture {
  TempDir dir;
  FixedSystemInfo systemInfo;
  std::unique_ptr<ConfigObject> settings;
  std::string folder = dir.path() + "/rec/";

  ToolFixture() {
    setenv("TZ", "UTC", 1);
    tzset();
    systemInfo.documents = dir.path();
    settings = std::make_unique<ConfigObject>(std::make_shared<MemoryPreferencesStore>(), systemInfo);
    fs::create_directories(folder);
    settings->setRecordPath(folder);
  }

  Outcome run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = RecordsCommand::run(args, out, err, *settings);
    return {status, out.str(), err.str()};
  }

  std::string recording(const std::string& name, double start, const std::string& partner) {
    const std::string path = folder + name;
    writeFile(path, wav({1, 2, 3}));
    TrailerFile::addRecordHeader(path, RecordTrailer::build("me", partner, 61, start));
    return path;
  }
};

TEST(RecordsCommand, ListShowsWhatTheLibraryTakesNewestFirst) {
  ToolFixture f;
  const std::string older = f.recording("x.wav", 1394010423.0, "bob");
  const std::string newer = f.recording("y.MP3", 1420070400.0, "carol");
  f.recording("z.aiff", 1500000000.0, "dave");
  writeFile(f.folder + "plain.wav", wav({1, 2}));
  fs::create_directories(f.folder + "old.wav");
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(newer, "call\tback"));
  ASSERT_TRUE(TrailerFile::modifyRecordHeader_flag(newer, 5));

  const Outcome list = f.run({"list"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(list.out, newer + "\t2015-01-01T00:00:00+00:00\t61\tcarol\t5\tcall\\tback\n" + older +
                          "\t2014-03-05T09:07:03+00:00\t61\tbob\t0\t\n");

  const Outcome json = f.run({"list", f.folder, "--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out, "[\n  {\"path\": \"" + newer +
                          "\", \"own\": \"me\", \"partner\": \"carol\", \"duration\": 61, \"start\": "
                          "1420070400, \"flag\": 5, \"remark\": \"call\\u0009back\"},\n  {\"path\": \"" +
                          older +
                          "\", \"own\": \"me\", \"partner\": \"bob\", \"duration\": 61, \"start\": "
                          "1394010423, \"flag\": 0, \"remark\": \"\"}\n]\n");
  EXPECT_EQ(f.run({"list", f.dir.file("nothing"), "--json"}).status, 1);
}

TEST(RecordsCommand, ShowPrintsEveryTrailerField) {
  ToolFixture f;
  const std::string path = f.recording("a.wav", 1394010423.5, "bob \"b\"");
  ASSERT_EQ(f.run({"remark", path, "note"}).status, 0);
  ASSERT_EQ(f.run({"flag", path, "3"}).status, 0);
  EXPECT_EQ(f.run({"show", path}).out, "own: me\npartner: bob \"b\"\nduration: 61\nstart: "
                                       "2014-03-05T09:07:03+00:00\nflag: 3\nremark: note\n");
  EXPECT_EQ(f.run({"show", path, "--json"}).out,
            "{\"path\": \"" + path +
                "\", \"own\": \"me\", \"partner\": \"bob \\\"b\\\"\", \"duration\": 61, \"start\": "
                "1394010423.5, \"flag\": 3, \"remark\": \"note\"}\n");
}

TEST(RecordsCommand, BadInputIsRefusedWithOneLineAndAStatus) {
  ToolFixture f;
  const std::string path = f.recording("a.wav", 1.0, "bob");
  const std::string plain = f.folder + "plain.wav";
  writeFile(plain, wav({1, 2}));
  const Bytes before = readFile(path);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, 2},
      {{"play", path}, 2},
      {{"show", path, "--verbose"}, 2},
      {{"show"}, 2},
      {{"show", f.folder + "missing.wav"}, 1},
      {{"show", plain}, 1},
      {{"flag", path, "6"}, 1},
      {{"flag", path, "-1"}, 1},
      {{"flag", path, "two"}, 1},
      {{"flag", plain, "2"}, 1},
      {{"remark", plain, "x"}, 1},
      {{"save", plain}, 2},
      {{"save", plain, plain, "--layout", "quad"}, 2},
      {{"save", plain, plain, "--format", "ogg"}, 2},
      {{"save", plain, plain, "--format", "OPUS"}, 2},
      {{"save", f.folder + "missing.wav", plain}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args)
      joined += a + " ";
    SCOPED_TRACE(joined);
    const Outcome o = f.run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_TRUE(o.out.empty());
    ASSERT_FALSE(o.err.empty());
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1); // one line
  }
  EXPECT_EQ(readFile(path), before);
  EXPECT_EQ(f.run({"--help"}).status, 0);
}

TEST(RecordsCommand, SaveChoosesStampsByTheRecordersTable) {
  const std::string stamp = "03_05_2014 09_07_03";
  for (const auto& row : stampChoices()) {
    ToolFixture f;
    for (const std::string& name : row.taken)
      writeFile(f.folder + withStamp(name, stamp), {});
    const std::string me = f.dir.file("me.wav");
    const std::string part = f.dir.file("part.wav");
    writeFile(me, wav(speechLike(800, 1)));
    writeFile(part, wav(speechLike(800, 2)));
    const Outcome o =
        f.run({"save", me, part, "--start", "1394010423", "--layout", "mono", "--format", "wav"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, f.folder + withStamp(row.chosen, stamp) + ".wav\n")
        << ::testing::PrintToString(row.taken);
  }
}

TEST(RecordsCommand, SaveNamesOutputsLikeTheRecorderAndKeepsInputs) {
  ToolFixture f;
  const std::string me = f.dir.file("me.wav");
  const std::string part = f.dir.file("part.wav");
  writeFile(me, wav(speechLike(8000, 1)));
  writeFile(part, wav(speechLike(8000, 2)));
  const std::vector<std::string> common = {"save",  me,          part,  "--start",    "1394010423", "--own",
                                           "alice", "--partner", "bob", "--duration", "9"};

  std::vector<std::string> args = common;
  args.insert(args.end(), {"--layout", "stereo", "--format", "wav"});
  Outcome o = f.run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, f.folder + "03_05_2014 09_07_03.wav\n");
  const auto record = TrailerFile::readRecordFile(f.folder + "03_05_2014 09_07_03.wav");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->partnerId(), "bob");
  EXPECT_EQ(record->callduration(), 9);
  EXPECT_TRUE(exists(me));
  EXPECT_TRUE(exists(part));

  // A second save of the same start gets the next free stamp; separate sides, inputs removed.
  args = common;
  args.insert(args.end(), {"--layout", "separate", "--format", "wav", "--remove-captures"});
  o = f.run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            f.folder + "03_05_2014 09_07_03-2_me.wav\n" + f.folder + "03_05_2014 09_07_03-2_part.wav\n");
  EXPECT_FALSE(exists(me));
  EXPECT_FALSE(exists(part));
  // No work folder is left among the recordings.
  std::size_t entries = 0;
  for (const auto& e : fs::directory_iterator(f.folder)) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    ++entries;
  }
  EXPECT_EQ(entries, 3u);
}

// Each format by its name; the files it makes are recordings to list, show, remark and flag, and stay
// playable through the edits.
TEST(RecordsCommand, SaveWritesEveryFormatAndItsFilesTakeRemarksAndFlags) {
  ASSERT_TRUE(MediaCheck::available()) << "ffmpeg/ffprobe missing: run scripts/install-deps.sh";
  const std::pair<const char*, const char*> formats[] = {
      {"wav", ".wav"}, {"mp3", ".mp3"}, {"opus", ".opus"}, {"flac", ".flac"}};
  for (const auto& [format, extension] : formats) {
    SCOPED_TRACE(format);
    ToolFixture f;
    const std::string me = f.dir.file("me.wav");
    const std::string part = f.dir.file("part.wav");
    writeFile(me, wav(speechLike(16000, 1)));
    writeFile(part, wav(speechLike(16000, 2)));
    const Outcome saved = f.run({"save", me, part, "--start", "1394010423", "--partner", "bob", "--duration",
                                 "1", "--layout", "stereo", "--format", format});
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Extensions count in any case.
    const std::string path = f.folder + "03_05_2014 09_07_03" + extension;
    ASSERT_EQ(saved.out, path + "\n");
    std::string upper = extension;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string renamed = f.folder + "03_05_2014 09_07_03" + upper;
    fs::rename(path, renamed);
    const auto before = MediaCheck::decode(renamed);
    ASSERT_EQ(before.status, 0);

    EXPECT_EQ(f.run({"remark", renamed, "budget"}).status, 0);
    EXPECT_EQ(f.run({"flag", renamed, "3"}).status, 0);
    const Outcome listed = f.run({"list"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, renamed + "\t2014-03-05T09:07:03+00:00\t1\tbob\t3\tbudget\n");
    const auto after = MediaCheck::decode(renamed);
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.samples, before.samples);
    // ffmpeg reads an MP3's trailer as a frame without its header and says so; the other formats
    // decode without a word.
    if (std::string(format) != "mp3") {
      EXPECT_EQ(after.errors, "");
    }
  }
}

TEST(RecordsCommand, SeparateLayoutSavesTheSideThatExists) {
  ToolFixture f;
  const std::string me = f.dir.file("me.wav");
  writeFile(me, wav(speechLike(8000, 1)));
  const Outcome o = f.run({"save", me, f.dir.file("none.wav"), "--layout", "separate", "--format", "mp3",
                           "--start", "0", "--out", f.dir.file("out")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, f.dir.file("out") + "/01_01_1970 00_00_00_me.mp3\n");
  EXPECT_TRUE(TrailerFile::readRecordFile(f.dir.file("out") + "/01_01_1970 00_00_00_me.mp3"));
}

// The tool saves a short or empty microphone capture as the recorder does: the far side is in the
// recording in full, and only then are the inputs removed.
TEST(RecordsCommand, SaveOfAShortMicrophoneCaptureKeepsTheFarSide) {
  const std::vector<std::int16_t> far = speechLike(8000, 2);
  const Bytes micCaptures[] = {{}, header(16000, 0), wav(speechLike(100, 1))};
  for (const Bytes& mic : micCaptures) {
    for (const char* layout : {"mono", "stereo"}) {
      SCOPED_TRACE(std::to_string(mic.size()) + " " + layout);
      ToolFixture f;
      const std::string me = f.dir.file("me.wav");
      const std::string part = f.dir.file("part.wav");
      writeFile(me, mic);
      writeFile(part, wav(far));
      const Outcome o = f.run(
          {"save", me, part, "--layout", layout, "--format", "wav", "--start", "0", "--remove-captures"});
      EXPECT_EQ(o.status, 0) << o.err;
      const std::string saved = f.folder + "01_01_1970 00_00_00.wav";
      EXPECT_EQ(o.out, saved + "\n");
      const Bytes out = readFile(saved);
      const std::size_t channels = std::string(layout) == "stereo" ? 2 : 1;
      ASSERT_EQ(out.size(), 46 + 2 * channels * far.size() + 813);
      // The far side's last sample is there (alone: the microphone ended long before).
      const std::size_t last = 46 + 2 * channels * far.size() - 2;
      EXPECT_EQ(static_cast<std::int16_t>(out[last] | (out[last + 1] << 8)), far.back());
      EXPECT_FALSE(exists(me));
      EXPECT_FALSE(exists(part));
    }
  }
}

TEST(RecordsCommand, ControlCharactersInTextsReachNoTerminalRaw) {
  ToolFixture f;
  struct Case {
    const char* partner;
    const char* remark;
    const char* shownPartner; // list and show
    const char* shownRemark;
    const char* jsonPartner;
    const char* jsonRemark;
  };
  const Case cases[] = {
      {"\x1b]0;owned\x07"
       "bob",
       "ring\x07", "\\x1b]0;owned\\x07bob", "ring\\x07", "\\u001b]0;owned\\u0007bob", "ring\\u0007"},
      {"del\x7f",
       "c1 \xc2\x9b"
       "2J",
       "del\\x7f", "c1 \\u009b2J", "del\\u007f", "c1 \\u009b2J"},
      {"a\\x1b", "\x01\x1f", "a\\\\x1b", "\\x01\\x1f", "a\\\\x1b", "\\u0001\\u001f"},
      {"\xe4\xb8\xad bob", "\xc2\xa0kept", "\xe4\xb8\xad bob", "\xc2\xa0kept", "\xe4\xb8\xad bob",
       "\xc2\xa0kept"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shownPartner);
    const std::string path = f.recording("r" + std::to_string(n++) + ".wav", 1420070400.0, c.partner);
    ASSERT_TRUE(TrailerFile::modifyRecordHeader_remark(path, c.remark));

    const Outcome list = f.run({"list"});
    EXPECT_EQ(list.out,
              path + "\t2015-01-01T00:00:00+00:00\t61\t" + c.shownPartner + "\t0\t" + c.shownRemark + "\n");
    const Outcome show = f.run({"show", path});
    EXPECT_EQ(show.out, std::string("own: me\npartner: ") + c.shownPartner +
                            "\nduration: 61\nstart: 2015-01-01T00:00:00+00:00\nflag: 0\nremark: " +
                            c.shownRemark + "\n");
    const std::string json = "{\"path\": \"" + path + "\", \"own\": \"me\", \"partner\": \"" + c.jsonPartner +
                             "\", \"duration\": 61, \"start\": 1420070400, \"flag\": 0, \"remark\": \"" +
                             c.jsonRemark + "\"}";
    EXPECT_EQ(f.run({"show", path, "--json"}).out, json + "\n");
    EXPECT_EQ(f.run({"list", "--json"}).out, "[\n  " + json + "\n]\n");
    fs::remove(path);
  }
}

TEST(RecordsCommand, SaveRefusesStartTimesWithoutAFourDigitYear) {
  ToolFixture f;
  const std::string me = f.dir.file("me.wav");
  const std::string part = f.dir.file("part.wav");
  writeFile(me, wav(speechLike(800, 1)));
  writeFile(part, wav(speechLike(800, 2)));
  for (const char* start : {"1e300", "-1", "-1e300", "253402300800", "1e15"}) {
    SCOPED_TRACE(start);
    const Outcome o = f.run({"save", me, part, "--start", start, "--format", "wav"});
    EXPECT_EQ(o.status, 2);
    EXPECT_TRUE(o.out.empty());
    EXPECT_NE(o.err.find(start), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1);
  }
  EXPECT_TRUE(fs::is_empty(f.folder));

  // The last second of the year 9999 still names a file.
  const Outcome last = f.run({"save", me, part, "--start", "253402300799", "--format", "wav"});
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_EQ(last.out, f.folder + "12_31_9999 23_59_59.wav\n");
}

TEST(RecordsCommand, ListGetsPastAFifoAndALinkToIt) {
  ToolFixture f;
  const std::string real = f.recording("real.wav", 1420070400.0, "bob");
  FifoFiles::make(f.folder + "pipe.wav");
  fs::create_symlink(f.folder + "pipe.wav", f.folder + "link.mp3");

  Outcome plain;
  Outcome json;
  FifoFiles::runWithoutBlocking(
      [&] {
        plain = f.run({"list"});
        json = f.run({"list", "--json"});
      },
      {f.folder + "pipe.wav"});

  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, real + "\t2015-01-01T00:00:00+00:00\t61\tbob\t0\t\n");
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(json.out.find("pipe"), std::string::npos) << json.out;
  EXPECT_NE(json.out.find(real), std::string::npos) << json.out;
}

} // namespace
