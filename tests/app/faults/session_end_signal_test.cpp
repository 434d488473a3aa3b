// A logoff, a shutdown, a closed terminal or Ctrl-C while the utility works:
// SIGTERM, SIGHUP or SIGINT at each system call around the exchange. From
// just before the removal until the new version's name has reached the
// device they wait, and the run then ends as the signal asks, the new version
// in place and not started. Before the removal, and after that, they end the
// run at once, as for any program.
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "upgrade_folder.h"

namespace {

namespace fs = std::filesystem;

enum class TMoment { BeforeTheExchange, InTheExchange, AfterTheExchange };

struct TSignalPoint {
  const char *Name;
  const char *Call;
  // What the line of that call holds, in a run without the signal: the
  // first call of that name that holds them all is the one signalled.
  std::vector<std::string> Marks;
  TMoment Moment;
  const char *Error = nullptr;      // also injected into that call, which fails
  bool LinkInsteadOfRename = false; // where renameat2 cannot refuse to replace
};

const TSignalPoint SignalPoints[] = {
    {"AtTheDeliverysFlush", "fsync", {"Varnica.new>"}, TMoment::BeforeTheExchange},
    // A removal attempt that failed changed nothing: the exchange ends with it.
    {"AtAFailedRemoval", "unlinkat", {"Varnica.exe\""}, TMoment::BeforeTheExchange, "EBUSY"},
    {"AtTheRemovalsLook", "openat", {"Varnica.exe\"", "O_WRONLY"}, TMoment::InTheExchange},
    {"AtTheRemoval", "unlinkat", {"Varnica.exe\""}, TMoment::InTheExchange},
    {"AtTheRename", "renameat2", {}, TMoment::InTheExchange},
    // The rename is paced as ever, and made at its next attempt.
    {"AtAFailedRename", "renameat2", {}, TMoment::InTheExchange, "EBUSY"},
    {"AtTheLink", "linkat", {}, TMoment::InTheExchange, nullptr, true},
    {"AtTheDeliverysNameDropped", "unlinkat", {"Varnica.new\""}, TMoment::InTheExchange, nullptr, true},
    {"AtTheFoldersOpen", "openat", {"app/.\"", "O_NOFOLLOW"}, TMoment::InTheExchange},
    {"AtTheFoldersFlush", "fsync", {"app>)"}, TMoment::InTheExchange},
    // The start's look whether the new version is there: the start itself
    // holds every signal back until the new process exists.
    {"AtTheStartsLook", "newfstatat", {"AT_FDCWD", "Varnica.exe\""}, TMoment::AfterTheExchange},
};

const std::string SessionEndSignals[] = {"SIGTERM", "SIGHUP", "SIGINT"};

using TSignalled = std::tuple<TSignalPoint, std::string>;

std::string TestName(const testing::TestParamInfo<TSignalled> &info) {
  return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).substr(3);
}

std::vector<std::string> LinkFallback(const TSignalPoint &point) {
  if (!point.LinkInsteadOfRename)
    return {};
  return {"-e", "inject=renameat2:error=EINVAL"};
}

// What the entry `name` holds, in words short enough for a failure's message.
std::string Holds(const TUpgradeFolder &folder, const std::string &name) {
  const std::string held = folder.Held(name);
  if (held == OldVersion())
    return "the old version";
  if (held == NewVersion())
    return "the new version";
  return held == TUpgradeFolder::Nothing ? held : std::to_string(held.size()) + " other bytes";
}

bool HoldsAll(const std::string &line, const std::vector<std::string> &marks) {
  for (const std::string &mark : marks)
    if (line.find(mark) == std::string::npos)
      return false;
  return true;
}

class SignalAroundTheExchange : public testing::TestWithParam<TSignalled> {
protected:
  void SetUp() override { Prepare(FFolder); }

  static void Prepare(const TUpgradeFolder &folder) {
    folder.PlaceOldVersion();
    folder.DeliverNewVersion();
  }

  // Which call of its name the signalled one is, counted in a run without
  // the signal; once for each point.
  static int CallNumber(const TSignalPoint &point) {
    static std::map<std::string, int> numbers;
    if (const auto known = numbers.find(point.Name); known != numbers.end())
      return known->second;
    const TUpgradeFolder rehearsal;
    Prepare(rehearsal);
    const TTracedRun run = rehearsal.RunTraced(LinkFallback(point));
    int number = 0;
    for (const TTracedCall &call : run.Calls)
      if (call.Name == point.Call && (++number, HoldsAll(call.Line, point.Marks)))
        return numbers[point.Name] = number;
    ADD_FAILURE() << "no call " << point.Call << " of that kind:\n" << run.Trace;
    return numbers[point.Name] = 0;
  }

  TUpgradeFolder FFolder;
};

TEST_P(SignalAroundTheExchange, WaitsForTheNewVersionsNameWithinTheExchangeElseEndsTheRunAtOnce) {
  const auto &[point, signal] = GetParam();
  const int number = CallNumber(point);
  ASSERT_GT(number, 0);
  std::vector<std::string> injection = LinkFallback(point);
  injection.insert(injection.end(), {"-e", std::string("inject=") + point.Call +
                                               (point.Error ? std::string(":error=") + point.Error : "") +
                                               ":signal=" + signal + ":when=" + std::to_string(number)});
  const TTracedRun run = FFolder.RunTraced(injection);

  ASSERT_NE(run.Trace.find("--- " + signal), std::string::npos) << "no signal came:\n" << run.Trace;
  EXPECT_FALSE(run.Result.Exited) << "exit status " << run.Result.ExitStatus;
  EXPECT_NE(run.Trace.find("+++ killed by " + signal + " +++"), std::string::npos) << run.Trace;
  EXPECT_FALSE(fs::exists(FFolder.Record())) << "the new version was started";
  if (point.Moment == TMoment::BeforeTheExchange) {
    EXPECT_EQ(Holds(FFolder, "Varnica.exe"), "the old version");
    EXPECT_EQ(Holds(FFolder, "Varnica.new"), "the new version");
  } else {
    EXPECT_EQ(Holds(FFolder, "Varnica.exe"), "the new version");
    EXPECT_EQ(Holds(FFolder, "Varnica.new"), TUpgradeFolder::Nothing);
    EXPECT_FALSE(CallTimes(run, "fsync", "app>)").empty()) << "the new version's name was not flushed";
  }
}

void PrintTo(const TSignalPoint &point, std::ostream *out) { *out << point.Name; }

INSTANTIATE_TEST_SUITE_P(Calls, SignalAroundTheExchange,
                         testing::Combine(testing::ValuesIn(SignalPoints), testing::ValuesIn(SessionEndSignals)),
                         TestName);

// An error that escapes the exchange: the rename's first attempt refused, and
// the wait of the pause after it refused memory. The error box that follows
// waits for a user who may not be there, so the session's end must reach the
// run again before the box's process is made: the signal, sent as that
// process is forked, ends the run. A display is named (one that no server
// answers), so that the box's process is made as on a desktop.
class SignalWhileTheErrorBoxWaits : public testing::TestWithParam<std::string> {};

TEST_P(SignalWhileTheErrorBoxWaits, EndsTheRun) {
  const std::string &signal = GetParam();
  const TUpgradeFolder folder;
  folder.PlaceOldVersion();
  folder.DeliverNewVersion();

  const TTracedRun run =
      folder.RunTraced({"-E", "DISPLAY=:nowhere", "-e", "inject=renameat2:error=EBUSY:when=1", "-e",
                        "inject=poll:error=ENOMEM:when=1", "-e", "inject=clone:signal=" + signal + ":when=1"});

  ASSERT_NE(run.Trace.find("ENOMEM (Cannot allocate memory) (INJECTED)"), std::string::npos)
      << "the pause's wait did not fail:\n"
      << run.Trace;
  EXPECT_FALSE(run.Result.Exited) << "exit status " << run.Result.ExitStatus << "\n" << run.Result.StandardError;
  EXPECT_NE(run.Trace.find("+++ killed by " + signal + " +++"), std::string::npos) << run.Trace;
  EXPECT_EQ(Holds(folder, "Varnica.exe"), TUpgradeFolder::Nothing);
  EXPECT_EQ(Holds(folder, "Varnica.new"), "the new version");
  EXPECT_FALSE(fs::exists(folder.Record())) << "a version was started";
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileTheErrorBoxWaits, testing::ValuesIn(SessionEndSignals),
                         [](const testing::TestParamInfo<std::string> &info) { return info.param.substr(3); });

} // namespace
