// A logoff while the utility works: from the old version's removal until
// the rename, the folder holds no Varnica.exe, and the utility refuses the
// end of the session; where the session ends all the same, the new version
// is already in place. Before the removal and once a notice is open, the
// end of the session is the user's, as for any program.

#include <gtest/gtest.h>

#include <ostream>

#include "wine_folder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path SessionEnderPath = WINDOWS_FIXTURES_DIR "/session_ender.exe";

struct TSessionEnd {
  const char *Case;
  // When the session ender asks, and what it holds meanwhile: see
  // session_ender.c.
  const char *Moment;
  bool Forced; // the user ends the session although a program refused
  const char *Answer;
  bool NewVersionStarted;
  const char *AtProgram;
  const char *AtNewVersion;
};

const TSessionEnd SessionEnds[] = {
    {"DuringTheExchangeIsRefusedAndTheUpgradeEnds", "exchange", false, "0", true, NewVersionHeld, TWineFolder::Nothing},
    {"DuringTheExchangeEndedAllTheSameFindsTheNewVersionInPlace", "exchange", true, "0", false, NewVersionHeld,
     TWineFolder::Nothing},
    {"DuringTheExchangeAfterTheWindowWasAskedToCloseIsRefusedAndTheUpgradeEnds", "close", false, "0", true,
     NewVersionHeld, TWineFolder::Nothing},
    {"BeforeTheRemovalIsAllowed", "removal", false, "1", true, NewVersionHeld, TWineFolder::Nothing},
    {"WhileTheNoticeOfAFailedRenameIsOpenIsAllowed", "box", false, "1", false, TWineFolder::Nothing, NewVersionHeld},
};

void PrintTo(const TSessionEnd &end, std::ostream *out) { *out << end.Case; }

class SessionEndUnderWine : public testing::TestWithParam<TSessionEnd> {};

TEST_P(SessionEndUnderWine, IsAnsweredAsTheFolderRequiresAndTheUpgradeEndsAsItMay) {
  const TSessionEnd &end = GetParam();
  TWineFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();
  const fs::path record = folder.Scratch() / "session end";
  std::vector<std::string> arguments = {WindowsPath(folder.Utility()), WindowsPath(folder.Dir()), end.Moment,
                                        WindowsPath(record)};
  if (end.Forced)
    arguments.emplace_back("forced");
  TWineProcess ender(WineCommand(SessionEnderPath, arguments), WineEnvironment(), folder.Scratch().Path());
  ASSERT_FALSE(ReadRecord(record.string() + ".held", 60s).empty()) << "the session ender holds nothing";

  // Under Wine the old version is removed under the name it is set aside
  // under; held a while by strace as it closes that file, the utility leaves
  // the session ender the time to take the name Varnica.exe.
  const std::vector<std::string> strace = {"/usr/bin/strace",
                                           "-f",
                                           "-o",
                                           "/dev/null",
                                           "-P",
                                           (folder.Dir() / "Varnica.exe.removed").string(),
                                           "-e",
                                           "inject=close:delay_enter=2000000:when=1"};
  const std::unique_ptr<TWineProcess> utility =
      folder.StartUtility({}, std::string(end.Moment) == "removal" ? std::vector<std::string>{} : strace);
  ASSERT_EQ(ender.Wait(120s), 0) << "the session ender did not find the moment, or the utility did not answer";
  TRecord told = ReadRecord(record);
  EXPECT_EQ(told["answer"], end.Answer) << "1: the session may end; 0: it may not";
  if (end.Forced) {
    EXPECT_EQ(told["new_version"], "gone") << "the rename was not made while the end was told";
  }

  EXPECT_EQ(utility->Wait(), 0);
  // A version started as the utility ends records its start a moment later.
  EXPECT_EQ(!ReadRecord(folder.Record(), end.NewVersionStarted ? 10s : 3s).empty(), end.NewVersionStarted)
      << "1: the new version was started";
  EXPECT_EQ(folder.Holds("Varnica.exe"), end.AtProgram);
  EXPECT_EQ(folder.Holds("Varnica.new"), end.AtNewVersion);
}

INSTANTIATE_TEST_SUITE_P(Moments, SessionEndUnderWine, testing::ValuesIn(SessionEnds),
                         [](const testing::TestParamInfo<TSessionEnd> &info) { return info.param.Case; });

} // namespace
