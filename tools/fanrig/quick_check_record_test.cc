#include "quick_check_record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/file_util.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;

timespec Now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// An identity whose times lie `age_ns` before `moment`.
FileIdentity Aged(timespec moment, std::int64_t age_ns, ino_t inode) {
  const std::int64_t at = moment.tv_sec * 1'000'000'000LL + moment.tv_nsec - age_ns;
  FileIdentity identity;
  identity.device = 7;
  identity.inode = inode;
  identity.size = 100;
  identity.modified = identity.changed = {at / 1'000'000'000, at % 1'000'000'000};
  return identity;
}

TEST(IsSettledTest, TimesMustLieBeforeTheMomentByTheFileSystemsGranularity) {
  const timespec moment{1'000'000, 500'000'000};
  const struct {
    timespec time;
    bool settled;
  } cases[] = {
      {{1'000'000, 600'000'000}, false},  // after the moment
      {{1'000'000, 450'000'000}, false},  // within the clock's tick
      {{1'000'000, 300'000'000}, true},
      {{999'999, 0}, false},  // whole seconds: may have been rounded down by two
      {{999'997, 0}, true},
  };
  for (const auto& c : cases) {
    FileIdentity identity;
    identity.modified = identity.changed = c.time;
    EXPECT_EQ(IsSettled(identity, moment), c.settled) << c.time.tv_sec << "." << c.time.tv_nsec;
    // Either time alone unsettles the identity.
    FileIdentity mixed;
    mixed.modified = {1, 1};
    mixed.changed = c.time;
    EXPECT_EQ(IsSettled(mixed, moment), c.settled);
  }
}

class RecordFileTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir_;
  testsupport::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").native()};
  const fs::path project_ = dir_ / "gateway";

  // A record for `project_` remembering one header and one library, stored.
  void Store() {
    ASSERT_TRUE(RecordsWritable());
    QuickCheckRecord record = LoadRecord(project_);
    record.Start();
    const timespec now = Now();
    record.Remember("h:net/a.h", {Aged(now, 0, 1), Aged(now, 0, 2), ""});
    record.Remember("l:libkavo.so", {Aged(now, 0, 3), Aged(now, 0, 4), std::string(64, 'e')});
    SaveRecord(record);
  }
};

TEST_F(RecordFileTest, ARecordComesBackForItsOwnPathOnly) {
  Store();
  const QuickCheckRecord loaded = LoadRecord(project_ / "." / "");
  EXPECT_EQ(loaded.stored_count(), 2u);
  ASSERT_NE(loaded.Stored("l:libkavo.so"), nullptr);
  const RememberedPair& library = *loaded.Stored("l:libkavo.so");
  EXPECT_EQ(library.copy.inode, 4u);
  EXPECT_EQ(library.digest, std::string(64, 'e'));
  // Remembered just now: not settled yet, so nothing is vouched for.
  EXPECT_EQ(loaded.Unchanged("l:libkavo.so", library.source, library.copy), nullptr);

  // The file of another dependent holding this one's record is not taken.
  const fs::path other = dir_ / "tokentool";
  fs::copy_file(RecordFile(RecordDirectory(), project_), RecordFile(RecordDirectory(), other));
  EXPECT_TRUE(LoadRecord(other).stored_count() == 0);
}

TEST_F(RecordFileTest, ADamagedRecordMeansCompareEverything) {
  Store();
  const fs::path file = RecordFile(RecordDirectory(), project_);
  const std::string whole = testsupport::ReadFile(file);
  // Cut at every length: never a partial record, never an error.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    testsupport::WriteFile(file, whole.substr(0, size));
    ASSERT_TRUE(LoadRecord(project_).stored_count() == 0) << size;
  }
  std::string other_version = whole;
  other_version[other_version.find('1')] = '9';
  std::string trailing = whole + "x";
  // A byte changed inside a remembered digest still parses: the seal catches it.
  std::string digest_changed = whole;
  digest_changed[digest_changed.find(std::string(64, 'e'))] = 'f';
  for (const std::string& damaged :
       {other_version, trailing, digest_changed, std::string(4096, '\xff')}) {
    testsupport::WriteFile(file, damaged);
    EXPECT_TRUE(LoadRecord(project_).stored_count() == 0);
  }
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_TRUE(LoadRecord(project_).stored_count() == 0);
}

TEST_F(RecordFileTest, APairIsVouchedForOnlyWhileBothFilesAreTheSameAndSettled) {
  const timespec now = Now();
  QuickCheckRecord record(project_);
  const FileIdentity source = Aged(now, 10'000'000'000, 1);
  const FileIdentity copy = Aged(now, 10'000'000'000, 2);
  record.SetStored(now, {{"l:a.so", {source, copy, "d"}}});
  EXPECT_NE(record.Unchanged("l:a.so", source, copy), nullptr);
  EXPECT_EQ(record.Unchanged("l:b.so", source, copy), nullptr);
  FileIdentity touched = copy;
  touched.changed.tv_nsec += 1;
  EXPECT_EQ(record.Unchanged("l:a.so", source, touched), nullptr);
  EXPECT_NE(record.SourceUnchanged("l:a.so", source), nullptr);
  EXPECT_EQ(record.CopyUnchanged("l:a.so", touched), nullptr);
  // Written within the record's last moment: compared, whatever it says.
  const FileIdentity fresh = Aged(now, 50'000'000, 2);
  record.SetStored(now, {{"l:a.so", {source, fresh, "d"}}});
  EXPECT_EQ(record.CopyUnchanged("l:a.so", fresh), nullptr);

  // Remembering the same settled pair again changes nothing to store; a
  // pair that was compared again does.
  record.SetStored(now, {{"l:a.so", {source, copy, "d"}}});
  record.Start();
  record.Remember("l:a.so", {source, copy, "d"});
  EXPECT_FALSE(record.Changed());
  record.Remember("l:c.so", {source, fresh, "d"});
  EXPECT_TRUE(record.Changed());
}

// A run that finds most pairs as they were stores exactly what it found: the
// pairs kept, the pairs changed, and none of those it did not meet again.
TEST_F(RecordFileTest, ASaveHoldsWhatTheRunFoundAndNothingElse) {
  const timespec now = Now();
  const auto aged = [&now](ino_t inode) { return Aged(now, 10'000'000'000, inode); };
  const std::vector<std::pair<std::string, RememberedPair>> stored = {
      {"h:a.h", {aged(1), aged(2), ""}},
      {"h:b.h", {aged(3), aged(4), ""}},
      {"l:c.so", {aged(5), aged(6), "d"}}};
  QuickCheckRecord all(project_);
  all.SetStored(now, std::vector(stored));
  all.Start();
  for (const auto& [key, pair] : stored) all.Remember(key, pair);
  EXPECT_FALSE(all.Changed());

  QuickCheckRecord record(project_);
  record.SetStored(now, std::vector(stored));
  record.Start();
  record.Remember("h:a.h", stored[0].second);
  record.Remember("l:c.so", stored[2].second);
  EXPECT_TRUE(record.Changed());  // b.h is forgotten
  const RememberedPair changed{aged(5), aged(7), "e"};
  record.Remember("l:c.so", changed);
  ASSERT_TRUE(RecordsWritable());
  SaveRecord(record);

  const QuickCheckRecord loaded = LoadRecord(project_);
  EXPECT_EQ(loaded.stored_count(), 2u);
  ASSERT_NE(loaded.Stored("h:a.h"), nullptr);
  EXPECT_EQ(*loaded.Stored("h:a.h"), stored[0].second);
  ASSERT_NE(loaded.Stored("l:c.so"), nullptr);
  EXPECT_EQ(*loaded.Stored("l:c.so"), changed);
  EXPECT_EQ(loaded.Stored("h:b.h"), nullptr);
}

// "--checksum" trusts no pair, yet keeps knowing which versioned libraries a
// run put in the dependent.
TEST_F(RecordFileTest, CompareEverythingKeepsOnlyWhatARunPutInTheDependent) {
  ASSERT_TRUE(RecordsWritable());
  QuickCheckRecord record = LoadRecord(project_);
  record.Start();
  const timespec now = Now();
  record.Remember("l:libkavo.so", {Aged(now, 0, 3), Aged(now, 0, 4), std::string(64, 'e')});
  const RememberedPair mark{FileIdentity(), Aged(now, 0, 5), ""};
  record.Remember(std::string(kOwnedEntryPrefix) + "libver.so.1", mark);
  SaveRecord(record);
  SetCompareEverything(true);
  const QuickCheckRecord loaded = LoadRecord(project_);
  SetCompareEverything(false);
  EXPECT_EQ(loaded.stored_count(), 1U);
  ASSERT_NE(loaded.Stored("v:libver.so.1"), nullptr);
  EXPECT_EQ(*loaded.Stored("v:libver.so.1"), mark);
  EXPECT_EQ(LoadRecord(project_).stored_count(), 2U);
}

TEST(RecordDirectoryTest, FollowsTheCacheConventions) {
  testsupport::ScopedEnv home("HOME", "/home/dev");
  {
    testsupport::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/dev");
    EXPECT_EQ(RecordDirectory(), fs::path("/var/cache/dev/fanrig"));
  }
  // A relative XDG_CACHE_HOME is not valid and is ignored.
  testsupport::ScopedEnv cache("XDG_CACHE_HOME", "cache");
  EXPECT_EQ(RecordDirectory(), fs::path("/home/dev/.cache/fanrig"));
  EXPECT_NE(RecordFile("/c", "/srv/a"), RecordFile("/c", "/srv/b"));
  EXPECT_EQ(RecordFile("/c", "/srv/a"), RecordFile("/c", "/srv/./a/"));
}

}  // namespace
