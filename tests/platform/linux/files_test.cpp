#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "case_name.h"
#include "delivered_modes.h"
#include <windows.h>

#include "files.h"
#include "pace.h"
#include "scratch.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Makes one kind of entry at a path.
using TMakeEntry = std::function<void(const fs::path &)>;

void MakeFile(const fs::path &path) { WriteFile(path, "file at " + path.filename().string()); }
void MakeDirectory(const fs::path &path) { WriteFile(path / "inside", "kept inside"); }
void MakeDanglingSymlink(const fs::path &path) { fs::create_symlink("nowhere", path); }
void MakeLinkToFile(const fs::path &path) {
  MakeFile(path.string() + ".target");
  fs::create_symlink(path.filename().string() + ".target", path);
}
void MakeFifo(const fs::path &path) { mkfifo(path.c_str(), 0644); }
void MakeNothing(const fs::path &) {}

struct TEntryCase {
  const char *Name;
  TMakeEntry Make;
  bool Expected;
};

void PrintTo(const TEntryCase &c, std::ostream *os) { *os << c.Name; }

class FileExistsTest : public testing::TestWithParam<TEntryCase> {
protected:
  TScratchDir Scratch;
};

TEST_P(FileExistsTest, FindsOnlyARegularFile) {
  GetParam().Make(Scratch / "entry");
  EXPECT_EQ(FileExists((Scratch / "entry").string()), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, FileExistsTest,
    testing::Values(TEntryCase{"File", MakeFile, true}, TEntryCase{"LinkToFile", MakeLinkToFile, true},
                    TEntryCase{"Directory", MakeDirectory, false}, TEntryCase{"Missing", MakeNothing, false},
                    TEntryCase{"DanglingSymlink", MakeDanglingSymlink, false}, TEntryCase{"Fifo", MakeFifo, false}),
    TCaseName());

class DeleteFileTest : public testing::TestWithParam<TEntryCase> {
protected:
  TScratchDir Scratch;
};

TEST_P(DeleteFileTest, RemovesOnlyWhatIsNoDirectory) {
  const fs::path entry = Scratch / "entry";
  GetParam().Make(entry);
  const bool existed = Scratch.Exists("entry");
  EXPECT_EQ(DeleteFileA(entry.c_str()) != FALSE, GetParam().Expected);
  EXPECT_EQ(Scratch.Exists("entry"), existed && !GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Entries, DeleteFileTest,
                         testing::Values(TEntryCase{"File", MakeFile, true},
                                         TEntryCase{"Directory", MakeDirectory, false},
                                         TEntryCase{"Missing", MakeNothing, false},
                                         TEntryCase{"DanglingSymlink", MakeDanglingSymlink, true}),
                         TCaseName());

// What an entry is and holds, to tell whether anything about it changed.
std::string Snapshot(const fs::path &path) {
  const fs::file_status status = fs::symlink_status(path);
  if (fs::is_symlink(status))
    return "symlink to " + fs::read_symlink(path).string();
  if (fs::is_directory(status)) {
    std::string listing = "directory:";
    for (const auto &entry : fs::directory_iterator(path))
      listing += " " + entry.path().filename().string() + "=" + ReadFile(entry.path());
    return listing;
  }
  if (fs::exists(status))
    return "file: " + ReadFile(path);
  return "nothing";
}

class MoveFileOntoTakenNameTest : public testing::TestWithParam<TEntryCase> {
protected:
  TScratchDir Scratch;
};

TEST_P(MoveFileOntoTakenNameTest, FailsAndLeavesBothAsTheyWere) {
  const fs::path from = Scratch / "Varnica.new";
  const fs::path to = Scratch / "Varnica.exe";
  MakeFile(from);
  GetParam().Make(to);
  const std::string fromBefore = Snapshot(from);
  const std::string toBefore = Snapshot(to);
  EXPECT_EQ(MoveFileA(from.c_str(), to.c_str()), FALSE);
  EXPECT_EQ(Snapshot(from), fromBefore);
  EXPECT_EQ(Snapshot(to), toBefore);
}

INSTANTIATE_TEST_SUITE_P(Entries, MoveFileOntoTakenNameTest,
                         testing::Values(TEntryCase{"File", MakeFile, false},
                                         TEntryCase{"Directory", MakeDirectory, false},
                                         TEntryCase{"DanglingSymlink", MakeDanglingSymlink, false}),
                         TCaseName());

class MoveFileTest : public testing::Test {
protected:
  TScratchDir Scratch;
  fs::path From = Scratch / "Varnica.new";
  fs::path To = Scratch / "Varnica.exe";
};

TEST_F(MoveFileTest, MovesOntoAFreeName) {
  MakeFile(From);
  const std::string moved = Scratch.Read("Varnica.new");
  EXPECT_NE(MoveFileA(From.c_str(), To.c_str()), FALSE);
  EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"Varnica.exe"});
  EXPECT_EQ(Scratch.Read("Varnica.exe"), moved);
}

TEST_F(MoveFileTest, FailsForAMissingSource) {
  EXPECT_EQ(MoveFileA(From.c_str(), To.c_str()), FALSE);
  EXPECT_TRUE(Scratch.Entries().empty());
}

TEST_F(MoveFileTest, RuntimeRenameReportsZeroOrMinusOne) {
  MakeFile(From);
  EXPECT_EQ(Rtl::rename(From.c_str(), To.c_str()), 0);
  MakeFile(From);
  EXPECT_EQ(Rtl::rename(From.c_str(), To.c_str()), -1);
}

// What CreateFileA opens: a regular file, directly or through a link, or
// with FILE_FLAG_BACKUP_SEMANTICS a folder; nothing else.
struct TOpenCase {
  const char *Name;
  TMakeEntry Make;
  DWORD Flags;
  bool Opened;
};

void PrintTo(const TOpenCase &c, std::ostream *os) { *os << c.Name; }

class CreateFileTest : public testing::TestWithParam<TOpenCase> {
protected:
  TScratchDir Scratch;
};

TEST_P(CreateFileTest, OpensOnlyWhatItIsAskedFor) {
  const fs::path entry = Scratch / "entry";
  GetParam().Make(entry);
  const HANDLE file =
      CreateFileA(entry.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, GetParam().Flags, nullptr);
  EXPECT_EQ(file != INVALID_HANDLE_VALUE, GetParam().Opened);
  if (file != INVALID_HANDLE_VALUE) {
    EXPECT_NE(FlushFileBuffers(file), FALSE);
    EXPECT_NE(CloseHandle(file), FALSE);
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, CreateFileTest,
                         testing::Values(TOpenCase{"File", MakeFile, 0, true},
                                         TOpenCase{"LinkToFile", MakeLinkToFile, 0, true},
                                         TOpenCase{"Directory", MakeDirectory, 0, false},
                                         TOpenCase{"Fifo", MakeFifo, 0, false},
                                         TOpenCase{"Missing", MakeNothing, 0, false},
                                         TOpenCase{"DanglingSymlink", MakeDanglingSymlink, 0, false},
                                         TOpenCase{"Folder", MakeDirectory, FILE_FLAG_BACKUP_SEMANTICS, true},
                                         TOpenCase{"FileAsFolder", MakeFile, FILE_FLAG_BACKUP_SEMANTICS, false}),
                         TCaseName());

unsigned ModeOf(const fs::path &path) {
  struct stat file {};
  stat(path.c_str(), &file);
  return file.st_mode & 07777;
}

class CreateFileForExecuteTest : public testing::TestWithParam<TDeliveredMode> {
protected:
  TScratchDir Scratch;
};

TEST_P(CreateFileForExecuteTest, GrantsExecuteWhereverRead) {
  const fs::path program = Scratch / "Varnica.new";
  MakeFile(program);
  chmod(program.c_str(), GetParam().Delivered);
  const HANDLE file =
      CreateFileA(program.c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
  EXPECT_EQ(ModeOf(program), GetParam().Started);
}

INSTANTIATE_TEST_SUITE_P(Modes, CreateFileForExecuteTest, testing::ValuesIn(DeliveredModes), DeliveredModeName);

// Opened for execute, a file that cannot be executed is not opened at all.
TEST(CreateFileThroughALinkTest, LeavesTheFileThatTheLinkLeadsToAsItWasAndOpensItOnlyIfExecutable) {
  const TScratchDir scratch;
  MakeLinkToFile(scratch / "Varnica.new");
  const auto openForExecute = [&] {
    const HANDLE file = CreateFileA((scratch / "Varnica.new").c_str(), GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    const bool opened = file != INVALID_HANDLE_VALUE;
    if (opened)
      CloseHandle(file);
    return opened;
  };
  EXPECT_FALSE(openForExecute());
  EXPECT_EQ(ModeOf(scratch / "Varnica.new.target"), 0644U);
  chmod((scratch / "Varnica.new.target").c_str(), 0744);
  EXPECT_TRUE(openForExecute());
}

// A copy of the fake application, running until it is ended.
class TRunningCopy {
public:
  explicit TRunningCopy(const fs::path &image) {
    fs::copy_file(FakeVarnicaPath, image);
    char sleepMilliseconds[] = "60000";
    std::string program = image.string();
    char *arguments[] = {program.data(), sleepMilliseconds, nullptr};
    // posix_spawn returns once the image has been executed, so the process
    // runs it from here on.
    if (posix_spawn(&FProcess, program.c_str(), nullptr, nullptr, arguments, environ) != 0)
      throw std::runtime_error("cannot start " + program);
  }
  ~TRunningCopy() { End(); }
  TRunningCopy(const TRunningCopy &) = delete;
  TRunningCopy &operator=(const TRunningCopy &) = delete;

  void End() {
    if (FProcess <= 0)
      return;
    kill(FProcess, SIGKILL);
    waitpid(FProcess, nullptr, 0);
    FProcess = 0;
  }

private:
  pid_t FProcess = 0;
};

class RunningImageTest : public testing::Test {
protected:
  TScratchDir Scratch;
  fs::path Image = Scratch / "Varnica.exe";
};

TEST_F(RunningImageTest, IsRefusedWhileItRunsAndRemovedOnceItEnded) {
  TRunningCopy running(Image);
  EXPECT_EQ(DeleteFileA(Image.c_str()), FALSE);
  EXPECT_TRUE(Scratch.Exists("Varnica.exe"));
  running.End();
  EXPECT_NE(DeleteFileA(Image.c_str()), FALSE);
  EXPECT_FALSE(Scratch.Exists("Varnica.exe"));
}

TEST_F(RunningImageTest, HardLinkToItIsRefused) {
  TRunningCopy running(Image);
  fs::create_hard_link(Image, Scratch / "hard link");
  EXPECT_EQ(DeleteFileA((Scratch / "hard link").c_str()), FALSE);
  EXPECT_TRUE(Scratch.Exists("hard link"));
}

TEST_F(RunningImageTest, EveryAttemptsRefusalLeavesContentModeAndTimesAsTheyWere) {
  TRunningCopy running(Image);
  const TFileState before = StateOf(Image);

  for (int attempt = 0; attempt < AttemptsPerOperation; ++attempt)
    EXPECT_EQ(DeleteFileA(Image.c_str()), FALSE);

  EXPECT_EQ(StateOf(Image), before);
}

// A lease on the file makes the removal's write open fail at once rather
// than wait for the lease to be given up (45 s by default); the holder here
// never gives it up. The file does not run, so it is removed.
TEST(LeasedFileTest, IsRemovedWithoutWaitingForTheLease) {
  const TScratchDir scratch;
  const fs::path file = scratch / "Varnica.exe";
  WriteFile(file, "leased", 0755);
  const int held = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // The break of the lease is announced to its holder with SIGIO.
  const sighandler_t previous = signal(SIGIO, SIG_IGN);
  ASSERT_EQ(fcntl(held, F_SETLEASE, F_RDLCK), 0);
  const auto started = std::chrono::steady_clock::now();

  EXPECT_NE(DeleteFileA(file.c_str()), FALSE);

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_FALSE(scratch.Exists("Varnica.exe"));
  close(held);
  signal(SIGIO, previous);
}

TEST_F(RunningImageTest, SymlinkToItCanBeRemoved) {
  TRunningCopy running(Image);
  fs::create_symlink(Image, Scratch / "symlink");
  EXPECT_NE(DeleteFileA((Scratch / "symlink").c_str()), FALSE);
  EXPECT_EQ(Scratch.Entries(), std::vector<std::string>{"Varnica.exe"});
}

} // namespace
