// The guard of destructive operations: names in, verdict out, as tables;
// then what only the file system can tell (links, letter case, short names).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/text.h"
#include "runtimelog/runtimelog.h"
#include "tests/testing.h"

namespace runtimelog {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// Names resolve as on Windows (trailing dots and blanks dropped, letter case
// folded) in the Windows build, as written in the native one.
bool WindowsNames() { return platform::ComparableFileName(u"a. ") == u"A"; }

const std::u16string kOut = u"D:\\V\\log";

InstallationFiles Files(std::vector<std::u16string> logs, std::u16string description = u"YYYYMMDD",
                        int32_t position = 1, std::u16string rotateDir = kOut) {
  InstallationFiles files;
  files.outputDir = kOut;
  files.rotateDir = rotateDir;
  files.nameDescription = description;
  files.namePosition = position;
  for (const std::u16string& log : logs) AddRunLog(files, JoinPath(kOut, log));
  files.rotatingLogs = files.logs.size();
  return files;
}

// The verdict's name, so that a failure reads as words.
std::string Name(Verdict verdict) {
  static const char* const kNames[] = {"Allowed",    "LiveLog",         "LockFile",       "FallbackFile",
                                       "PerJobFile", "NotThisLogsName", "AnotherLogsName"};
  return kNames[static_cast<size_t>(verdict)];
}

struct RotatedCase {
  const char* what;
  InstallationFiles files;
  std::u16string own;   // the rotating log's name in the output folder
  std::u16string name;  // a file of the rotate folder
  Verdict verdict;
};

// Pruning and the namesake's move take only this log's rotated files: never
// a live log, the lock, a fallback or per-job file, nor a name another
// module's rotation may have given.
TEST(GuardTest, RotatedFilesAreTakenOnlyWhenNoOtherFileMayOwnThem) {
  // Dovra writes d.log, Tarsi d_x.log: each one's names match the other's.
  const InstallationFiles prefixed = Files({u"d.log", u"d_x.log"});
  const InstallationFiles firstPosition = Files({u"d.log", u"x_d.log"}, u"YYYYMMDD", 0);
  // Tarsi's log is named as Dovra's rotation names its logs.
  const InstallationFiles namedLikeRotated = Files({u"dovra.log", u"dovra_x.log"}, u"x");
  const InstallationFiles separateRotateFolder = Files({u"d.log", u"d_x.log"}, u"YYYYMMDD", 1, u"D:\\V\\rot");
  const InstallationFiles noExtension = Files({u"dovra", u"tarsi"}, u"YYYY.MM.DD");
  // a.log's first namesake and a_1.log's rotated name are one name.
  const InstallationFiles sameName = Files({u"a.log", u"a_1.log"}, u"x", 0);
  // Two logs natively, one file on Windows.
  const InstallationFiles caseTwins = Files({u"kelvo.log", u"kelvo.LOG"});
  const bool windows = WindowsNames();
  const std::vector<RotatedCase> cases = {
      {"own rotated name", prefixed, u"d.log", u"d_20261214.log", Verdict::Allowed},
      {"own older namesake", prefixed, u"d.log", u"d_20261214_1.log", Verdict::Allowed},
      {"own, ASCII letter case ignored", prefixed, u"d.log", u"D_20261214.LOG", Verdict::Allowed},
      {"own, an earlier description", prefixed, u"d.log", u"d_old.log", Verdict::Allowed},
      {"another module's live log", prefixed, u"d.log", u"d_x.log", Verdict::LiveLog},
      {"another module's rotated name", prefixed, u"d.log", u"d_x_20261214.log", Verdict::AnotherLogsName},
      {"another module's namesake", prefixed, u"d.log", u"d_x_20261214_2.log", Verdict::AnotherLogsName},
      {"that module's own", prefixed, u"d_x.log", u"d_x_20261214.log", Verdict::Allowed},
      {"that module's namesake", prefixed, u"d_x.log", u"d_x_20261214_2.log", Verdict::Allowed},
      {"an earlier name either may own", prefixed, u"d.log", u"d_x_old.log", Verdict::AnotherLogsName},
      {"an earlier name of the other", prefixed, u"d_x.log", u"d_x_old.log", Verdict::AnotherLogsName},
      {"the other's name, first position", firstPosition, u"d.log", u"20261214_x_d.log", Verdict::AnotherLogsName},
      {"own, first position", firstPosition, u"x_d.log", u"20261214_x_d.log", Verdict::Allowed},
      {"own plain name is another's live log", namedLikeRotated, u"dovra.log", u"dovra_x.log", Verdict::LiveLog},
      {"own namesake beside it", namedLikeRotated, u"dovra.log", u"dovra_x_1.log", Verdict::Allowed},
      {"the live log's name in another folder", separateRotateFolder, u"d.log", u"d_x.log", Verdict::Allowed},
      {"the other's rotated name in another folder", separateRotateFolder, u"d.log", u"d_x_20261214.log",
       Verdict::AnotherLogsName},
      {"a name both rotations give", sameName, u"a.log", u"x_a_1.log", Verdict::AnotherLogsName},
      {"a name both rotations give, the other way", sameName, u"a_1.log", u"x_a_1.log", Verdict::AnotherLogsName},
      {"a name only one of them gives", sameName, u"a.log", u"x_a_2.log", Verdict::Allowed},
      {"own name beside a log of another letter case", caseTwins, u"kelvo.log", u"kelvo_20261214.log", Verdict::Allowed},
      {"that log's own", caseTwins, u"kelvo.LOG", u"kelvo_20261214_1.LOG", Verdict::Allowed},
      {"that log's name", caseTwins, u"kelvo.log", u"kelvo_20261214.LOG",
       windows ? Verdict::Allowed : Verdict::AnotherLogsName},
      {"no extension, dotted description", noExtension, u"dovra", u"dovra_2026.12.14", Verdict::Allowed},
      {"its namesake", noExtension, u"dovra", u"dovra_2026.12.14_3", Verdict::Allowed},
      {"the lock", prefixed, u"d.log", u"rotation.lock", Verdict::LockFile},
      {"a fallback file", prefixed, u"d.log", u"LogWriteError_A17.log", Verdict::FallbackFile},
      {"a fallback file in another case", prefixed, u"d.log", u"logwriteerror_d_1.log", Verdict::FallbackFile},
      {"a substitute file", prefixed, u"d.log", u"LogNameError_d_1.log", Verdict::FallbackFile},
      {"a per-job file", prefixed, u"d.log", u"A17", Verdict::PerJobFile},
      {"another module's log of another name", prefixed, u"d.log", u"dovra.log", Verdict::NotThisLogsName},
      {"the log itself", prefixed, u"d.log", u"d.log", Verdict::LiveLog},
  };
  for (const RotatedCase& c : cases) {
    EXPECT_EQ(Name(JudgeRotatedNameByName(c.files, JoinPath(kOut, c.own), c.name)), Name(c.verdict))
        << c.what << ": " << platform::Utf16ToUtf8(c.name);
  }
}

// Names the platform resolves: on Windows "dovra.log." and "dovra.log " are
// dovra.log, so their rotated files are dovra.log's; "ROTATION.LOCK" and
// "rotation.lock::$DATA" are the lock. Natively every name is itself.
TEST(GuardTest, NamesAreComparedAsThePlatformResolvesThem) {
  const InstallationFiles files = Files({u"dovra.log.", u"tarsi.log "});
  const bool windows = WindowsNames();
  const std::vector<RotatedCase> cases = {
      {"trailing dot", files, u"dovra.log.", u"dovra_20261214.log", windows ? Verdict::Allowed : Verdict::NotThisLogsName},
      {"trailing dot, native name", files, u"dovra.log.", u"dovra.log_20261214.",
       windows ? Verdict::NotThisLogsName : Verdict::Allowed},
      {"trailing blank", files, u"tarsi.log ", u"tarsi_20261214.log", windows ? Verdict::Allowed : Verdict::NotThisLogsName},
      {"the live log, trailing dot", files, u"tarsi.log ", u"dovra.log", windows ? Verdict::LiveLog : Verdict::NotThisLogsName},
      {"the lock in upper case", files, u"dovra.log.", u"ROTATION.LOCK", windows ? Verdict::LockFile : Verdict::NotThisLogsName},
      {"the lock's own stream", files, u"dovra.log.", u"rotation.lock::$DATA",
       windows ? Verdict::LockFile : Verdict::NotThisLogsName},
  };
  for (const RotatedCase& c : cases) {
    EXPECT_EQ(Name(JudgeRotatedNameByName(c.files, JoinPath(kOut, c.own), c.name)), Name(c.verdict))
        << c.what << ": " << platform::Utf16ToUtf8(c.name);
  }
}

// A JobId that names a log (any module's, or the run's own "-Lfn" log) is
// no per-job file: the run neither parks its start record there nor deletes it.
TEST(GuardTest, PerJobFileThatIsALogIsLeftAlone) {
  InstallationFiles files = Files({u"dovra.log", u"tarsi", u"kelvo.log"});
  AddRunLog(files, u"E:\\runs\\NIGHTLY");
  const bool windows = WindowsNames();
  struct Case {
    std::u16string path;
    Verdict verdict;
  };
  const Case cases[] = {
      {kOut + u"\\A17", Verdict::Allowed},
      {kOut + u"\\tarsi", Verdict::LiveLog},
      {kOut + u"\\TARSI", windows ? Verdict::LiveLog : Verdict::Allowed},
      {kOut + u"/tarsi", Verdict::LiveLog},
      {u"E:\\runs\\NIGHTLY", Verdict::LiveLog},
      {u"E:\\other\\NIGHTLY", Verdict::Allowed},
      {kOut + u"\\kelvo", Verdict::Allowed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Name(JudgePerJobFileByName(files, c.path)), Name(c.verdict)) << platform::Utf16ToUtf8(c.path);
  }
}

// The per-job file is deleted only when it shows itself to be one: empty,
// or a parked record of this JobId after the byte-order mark; never a file
// the run did not make (a README, another installation's log).
TEST(GuardTest, PerJobFileIsDeletedOnlyWhenItIsOne) {
  const std::string parked = testing_support::Utf16LeWithBom(
      u"2026/12/14,10:00:00.123,NIGHTLY,Information:DV-00-01-0101,,,,,,-LidNIGHTLY x\r\n");
  struct Case {
    const char* what;
    std::string content;
    std::u16string jobId;
    bool deleted;
  };
  const Case cases[] = {
      {"empty", "", u"NIGHTLY", true},
      {"its parked start record", parked, u"NIGHTLY", true},
      {"its parked record, JobId in other letter case", parked, u"nightly", true},
      {"two parked records of its JobId", parked + parked.substr(2), u"NIGHTLY", true},
      {"another installation's log: a start and an end record of the JobId",
       parked + testing_support::Utf16LeWithBom(
                    u"2026/12/14,10:00:01.000,NIGHTLY,Information:DV-00-01-0102,,,,,,-LidNIGHTLY x\r\n")
                    .substr(2),
       u"NIGHTLY", false},
      {"a parked record torn at its end", parked.substr(0, parked.size() - 2), u"NIGHTLY", false},
      {"another JobId's parked record", parked, u"NIGHT", false},
      {"a JobId that extends the record's", parked, u"NIGHTLYX", false},
      {"a README", "not a log: read me\n", u"README", false},
      {"another installation's log (another JobId)",
       testing_support::Utf16LeWithBom(u"2026/12/14,10:00:00.123,OTHER,Information:DV-00-01-0101,,,,,,x\r\n"),
       u"NIGHTLY", false},
      {"a record without its byte-order mark", parked.substr(2), u"NIGHTLY", false},
      {"a torn timestamp", testing_support::Utf16LeWithBom(u"2026/12/14,10:0x:00.123,NIGHTLY,Information"),
       u"NIGHTLY", false},
      {"the byte-order mark alone", "\xFF\xFE", u"NIGHTLY", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(IsPerJobContent(c.content, c.jobId), c.deleted) << c.what;
    testing_support::WriteBytes(dir.path() / "job", c.content);
    EXPECT_EQ(DeletePerJobFile(dir.CorePath() + u"\\job", c.jobId), c.deleted) << c.what;
    EXPECT_EQ(fs::exists(dir.path() / "job"), !c.deleted) << c.what;
  }
}

TEST(GuardTest, InstallationFilesAreEveryModulesLogOnce) {
  RuntimeLogSettings settings;
  settings.outputDir = kOut;
  settings.rotateDir = u"D:\\V\\rot";
  settings.logPath = kOut + u"\\dovra.log";
  settings.modules[kDovra].outFile = u"dovra.log";
  settings.modules[kTarsi].outFile = u"dovra.log";  // two modules share one log
  settings.modules[kKelvo].outFile = u"kelvo.log";
  InstallationFiles files = FilesOfInstallation(settings);
  EXPECT_EQ(files.logs, (std::vector<std::u16string>{kOut + u"\\dovra.log", kOut + u"\\kelvo.log"}));
  EXPECT_EQ(files.rotatingLogs, 2u);
  AddRunLog(files, u"E:\\runs\\run.log");
  AddRunLog(files, kOut + u"\\kelvo.log");
  EXPECT_EQ(files.logs.size(), 3u);
  EXPECT_EQ(files.rotatingLogs, 2u) << "the run's own log does not rotate";
}

// ------------------------------------------------------------ as the file system resolves files

// A candidate that is a live log under another name (a hard link, another
// spelling of its folder) is a live log; a per-job file that is one too.
TEST(GuardTest, FilesThatAreALiveLogUnderAnotherNameAreLeftAlone) {
  TempDir dir;
  fs::create_directory(dir.path() / "log");
  testing_support::WriteBytes(dir.path() / "log" / "tarsi.log", "records");
  std::error_code linked;
  fs::create_hard_link(dir.path() / "log" / "tarsi.log", dir.path() / "log" / "dovra_20261214.log", linked);
  ASSERT_FALSE(linked) << linked.message();
  InstallationFiles files;
  files.outputDir = dir.CorePath("log");
  files.rotateDir = dir.CorePath("log") + u"\\.";
  files.nameDescription = u"YYYYMMDD";
  AddRunLog(files, dir.CorePath("log") + u"\\dovra.log");
  AddRunLog(files, dir.CorePath("log") + u"\\tarsi.log");
  files.rotatingLogs = 2;
  const std::u16string own = dir.CorePath("log") + u"\\dovra.log";
  EXPECT_EQ(Name(JudgeRotatedNameByName(files, own, u"dovra_20261214.log")), "Allowed");
  EXPECT_EQ(Name(JudgeRotatedFile(files, own, u"dovra_20261214.log")), "LiveLog");
  testing_support::WriteBytes(dir.path() / "log" / "dovra_20261213.log", "rotated");
  EXPECT_EQ(Name(JudgeRotatedFile(files, own, u"dovra_20261213.log")), "Allowed");
  EXPECT_EQ(Name(JudgePerJobFile(files, dir.CorePath("log") + u"\\.\\tarsi.log")), "LiveLog");
  EXPECT_EQ(Name(JudgePerJobFile(files, dir.CorePath("log") + u"\\A17")), "Allowed");
}

// The idle lock goes only when nobody holds it and it is empty: a lock file
// that holds bytes holds records (an older launcher's log of that name).
TEST(GuardTest, IdleLockIsRemovedOnlyWhenEmpty) {
  TempDir dir;
  const fs::path lock = dir.path() / "rotation.lock";
  testing_support::WriteBytes(lock, "");
  EXPECT_TRUE(RemoveIdleLock(dir.CorePath()));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(RemoveIdleLock(dir.CorePath())) << "nothing to remove";
  testing_support::WriteBytes(lock, "\xFF\xFE");
  EXPECT_FALSE(RemoveIdleLock(dir.CorePath()));
  EXPECT_EQ(testing_support::ReadBytes(lock), "\xFF\xFE");
}

}  // namespace
}  // namespace runtimelog
