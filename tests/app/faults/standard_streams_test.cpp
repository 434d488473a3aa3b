// The standard streams as the utility may find them: standard error a pipe
// whose reader has gone, a file that may grow no further, a terminal, or all
// three streams closed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "scratch.h"
#include "start_record.h"
#include "surroundings.h"
#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

const char UtilityName[] = "Varnica_Upgrade_Utility.exe";

// Launches the utility in `dir` with standard output and error on `output`
// (-1: all three standard streams closed).
TLaunchResult LaunchUtility(const fs::path &dir, int output) {
  const TFolder folder(dir.string());
  TLaunch launch;
  launch.ProgramFolder = &folder;
  launch.ProgramName = UtilityName;
  launch.Arguments = {UtilityName};
  launch.Environment = EnvironmentWithoutDisplay();
  launch.WorkingFolder = &folder;
  launch.OutputDescriptor = output;
  return Launch(launch);
}

// The application that started the utility has exited, and with it the
// reader of the utility's standard error: the notice is lost, the exit
// status is not.
TEST(StandardError, APipeWithoutReaderLeavesTheExitStatusAtZero) {
  // As most programs that start it leave it, and the utility inherits.
  signal(SIGPIPE, SIG_DFL);
  const TScratchDir scratch;
  const fs::path utility = scratch.InstallUtility("app");
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);

  const TLaunchResult run = LaunchUtility(utility.parent_path(), ends[1]);
  close(ends[1]);

  EXPECT_TRUE(run.Exited) << "killed, by SIGPIPE";
  EXPECT_EQ(run.ExitStatus, 0);
}

// Standard error a file that may grow no further (the file-size limit is
// reached): the notice is lost, the exit status is not.
TEST(StandardError, AFileThatMayNotGrowLeavesTheExitStatusAtZero) {
  const TScratchDir scratch;
  const fs::path utility = scratch.InstallUtility("app");
  const fs::path errors = scratch.Path() / "errors";
  // The shell opens the file before the limit is set, as the application
  // that started the utility did.
  const TRunResult run =
      ::Run({"/bin/sh", "-c", "exec /usr/bin/prlimit --fsize=0 -- \"$0\" 2>\"$1\"", utility.string(), errors.string()});

  EXPECT_TRUE(run.Exited) << "killed, by SIGXFSZ";
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFile(errors), "");
}

// A pseudo-terminal in raw mode, so that its line discipline changes no byte.
class TTerminal {
public:
  TTerminal() {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&FMaster, &FSlave, nullptr, &raw, nullptr) != 0)
      throw std::runtime_error("openpty");
    fcntl(FMaster, F_SETFD, FD_CLOEXEC);
    fcntl(FSlave, F_SETFD, FD_CLOEXEC);
  }
  ~TTerminal() {
    CloseSlave();
    close(FMaster);
  }
  TTerminal(const TTerminal &) = delete;
  TTerminal &operator=(const TTerminal &) = delete;

  int Slave() const { return FSlave; }
  void CloseSlave() {
    if (FSlave >= 0)
      close(FSlave);
    FSlave = -1;
  }
  // What was written to the terminal, once every writer has closed it.
  std::string Written() {
    CloseSlave();
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(FMaster, buffer, sizeof buffer)) > 0)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

private:
  int FMaster = -1;
  int FSlave = -1;
};

// A folder name with bytes that a terminal would obey (move the cursor,
// clear the screen, overwrite the line, begin a command that swallows what
// follows) or could not read, and the name as the terminal must get it.
struct THostileName {
  const char *Name;
  std::string Folder;
  std::string OnTerminal;
};

void PrintTo(const THostileName &name, std::ostream *out) { *out << name.Name; }

class HostileFolderName : public testing::TestWithParam<THostileName> {
protected:
  const TScratchDir Scratch;
  const fs::path Utility = Scratch.InstallUtility(GetParam().Folder);
};

TEST_P(HostileFolderName, OnATerminalIsSpelledOut) {
  TTerminal terminal;

  const TLaunchResult run = LaunchUtility(Utility.parent_path(), terminal.Slave());

  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  const std::string spelled = (Scratch.Path() / GetParam().OnTerminal / "Varnica.new").string();
  EXPECT_EQ(terminal.Written(), NoticeLine(TNotice::NewVersionMissing, spelled));
}

TEST_P(HostileFolderName, ElsewhereStaysByteForByte) {
  const fs::path output = Scratch / "output";
  const int file = open(output.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);

  const TLaunchResult run = LaunchUtility(Utility.parent_path(), file);
  close(file);

  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(ReadFile(output), NoticeLine(TNotice::NewVersionMissing, (Utility.parent_path() / "Varnica.new").string()));
}

// Each escape stands for one byte of the name, as in the shell's $'...'.
INSTANTIATE_TEST_SUITE_P(
    StandardError, HostileFolderName,
    testing::Values(THostileName{"ControlBytes", "app\x1b[2J\rspoof\x7f\t", "app\\e[2J\\rspoof\\x7f\\t"},
                    // CSI, OSC and ST as UTF-8 writes them.
                    THostileName{"C1Controls",
                                 "app\xc2\x9b"
                                 "2J\xc2\x9d"
                                 "0;spoof\xc2\x9c",
                                 "app\\xc2\\x9b2J\\xc2\\x9d0;spoof\\xc2\\x9c"},
                    // CSI as a byte of its own, ESC in an overlong form, a
                    // surrogate, a character cut short, a byte UTF-8 never uses.
                    THostileName{"BytesThatBeginNoCharacter",
                                 "app\x9b"
                                 "2J\xc0\x9b"
                                 "x\xed\xa0\x80\xe2\x82\xff",
                                 "app\\x9b2J\\xc0\\x9bx\\xed\\xa0\\x80\\xe2\\x82\\xff"},
                    // So that a backslash of the name never reads as an escape.
                    THostileName{"Backslash", "app\\e", "app\\\\e"},
                    // ä, €, an emoji, and the no-break space just after the C1 controls.
                    THostileName{"CharactersShownAsTheyAre", "app-\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0",
                                 "app-\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0"}),
    [](const testing::TestParamInfo<THostileName> &info) { return std::string(info.param.Name); });

// Descriptors 0 to 2 closed at start would be the first ones handed out, and
// whatever took them (the timer, the display's socket) would receive what is
// meant for the standard streams. They are held, but the new version still
// receives them closed.
TEST(StandardStreams, ClosedAtStartAreNotTakenAndStayClosedForTheNewVersion) {
  const TScratchDir scratch;
  const fs::path utility = scratch.InstallUtility("app");
  WriteFile(scratch / "app/Varnica.new", ReadFile(FakeVarnicaPath), 0755);
  const fs::path record = scratch / "record";
  TRunOptions options;
  options.Environment = EnvironmentRecordingTo(record);

  // strace keeps its own standard error for the trace; the shell closes the
  // three streams of the utility only.
  const TRunResult run = RunUnderStrace(
      {"-f", "-qq", "-e", "trace=timerfd_create", "/bin/sh", "-c", "exec \"$0\" <&- >&- 2>&-"}, utility, options);

  ASSERT_EQ(run.ExitStatus, 0) << run.StandardError;
  const std::size_t call = run.StandardError.find("timerfd_create(");
  const std::size_t result = run.StandardError.find(") = ", call);
  ASSERT_NE(result, std::string::npos) << run.StandardError;
  EXPECT_GT(std::stoi(run.StandardError.substr(result + 4)), 2) << "the timer took a standard stream's number";
  // Whatever else the test's own surroundings hand on is no concern here.
  const std::vector<int> received = ReadStartRecord(record).Descriptors;
  ASSERT_FALSE(ReadStartRecord(record).Arguments.empty()) << "the new version was not started";
  for (const int stream : {0, 1, 2})
    EXPECT_EQ(std::count(received.begin(), received.end(), stream), 0) << "descriptor " << stream << " was open";
}

} // namespace
