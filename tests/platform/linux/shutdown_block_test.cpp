#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include <windows.h>

namespace {

// What the process had made of the signal before the block.
enum class TBefore { Default, Ignored, Blocked };

// What became of the signal that came during the block, once it was lifted.
enum class TAfter { EndedTheProcess, WasDropped, StillWaits };

struct TSessionEndSignal {
  const char *Case;
  int Signal;
  TBefore Before;
  TAfter After;
};

const TSessionEndSignal SessionEndSignals[] = {
    {"TermEndsTheProcessOnceLifted", SIGTERM, TBefore::Default, TAfter::EndedTheProcess},
    {"HupEndsTheProcessOnceLifted", SIGHUP, TBefore::Default, TAfter::EndedTheProcess},
    {"IntEndsTheProcessOnceLifted", SIGINT, TBefore::Default, TAfter::EndedTheProcess},
    {"AnIgnoredTermStaysIgnored", SIGTERM, TBefore::Ignored, TAfter::WasDropped},
    {"ATermBlockedBeforeStaysBlocked", SIGTERM, TBefore::Blocked, TAfter::StillWaits},
};

void PrintTo(const TSessionEndSignal &signal, std::ostream *out) { *out << signal.Case; }

void Prepare(int signal, TBefore before) {
  if (before == TBefore::Ignored)
    ::signal(signal, SIG_IGN);
  if (before == TBefore::Blocked) {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
  }
}

// In a child: the signal comes during the block, the child tells that it
// still lives, lifts the block, and ends telling whether the signal still
// waits.
[[noreturn]] void ReceiveDuringBlock(const TSessionEndSignal &tried, int told) {
  Prepare(tried.Signal, tried.Before);
  if (ShutdownBlockReasonCreate(nullptr, L"Completing the Varnica upgrade") == FALSE)
    _exit(3);
  // Twice: a second creation changes nothing.
  ShutdownBlockReasonCreate(nullptr, L"Completing the Varnica upgrade");
  raise(tried.Signal);
  if (write(told, "+", 1) != 1)
    _exit(4);
  ShutdownBlockReasonDestroy(nullptr);
  sigset_t pending;
  sigpending(&pending);
  _exit(sigismember(&pending, tried.Signal) == 1 ? 2 : 1);
}

class ShutdownBlock : public testing::TestWithParam<TSessionEndSignal> {};

TEST_P(ShutdownBlock, HoldsTheSignalOfTheSessionsEndUntilLiftedThenLeavesItAsItWas) {
  const TSessionEndSignal &tried = GetParam();
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ends[0]);
    ReceiveDuringBlock(tried, ends[1]);
  }
  close(ends[1]);
  char told = 0;
  const bool livedOn = read(ends[0], &told, 1) == 1;
  close(ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_TRUE(livedOn) << "the signal did not wait for the block to be lifted";
  switch (tried.After) {
  case TAfter::EndedTheProcess:
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), tried.Signal);
    break;
  case TAfter::WasDropped:
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "status " << status;
    break;
  case TAfter::StillWaits:
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << "status " << status;
    break;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ShutdownBlock, testing::ValuesIn(SessionEndSignals),
                         [](const testing::TestParamInfo<TSessionEndSignal> &info) { return info.param.Case; });

} // namespace
