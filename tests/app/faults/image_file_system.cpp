#include "image_file_system.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "run.h"

namespace fs = std::filesystem;

namespace {

// Runs a tool found on the search path.
TRunResult RunCommand(const std::vector<std::string> &command) {
  std::vector<std::string> arguments = {"/usr/bin/env"};
  arguments.insert(arguments.end(), command.begin(), command.end());
  TRunOptions options;
  options.Timeout = std::chrono::minutes(2);
  return Run(arguments, options);
}

bool Succeeded(const TRunResult &run) { return run.Exited && run.ExitStatus == 0; }

// Closes a descriptor when it goes out of scope.
class TDescriptor {
public:
  explicit TDescriptor(int descriptor) : FDescriptor(descriptor) {}
  ~TDescriptor() {
    if (FDescriptor != -1)
      close(FDescriptor);
  }
  TDescriptor(const TDescriptor &) = delete;
  TDescriptor &operator=(const TDescriptor &) = delete;

  int Get() const { return FDescriptor; }

private:
  int FDescriptor;
};

std::runtime_error SystemError(const std::string &what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// A loop device that holds `image` for as long as the descriptor is open, and
// after that for as long as a mount holds it: it detaches itself when nothing
// does. Asking for a free device and attaching it are two calls, so another
// user of the machine may take the device between them; the attach then
// fails with EBUSY and the next free device is asked for.
struct TAttachedLoopDevice {
  std::string Path;
  TDescriptor Device;
};

TAttachedLoopDevice AttachLoopDevice(const fs::path &image) {
  const TDescriptor control(open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  const TDescriptor backing(open(image.c_str(), O_RDWR | O_CLOEXEC));
  if (control.Get() == -1 || backing.Get() == -1)
    throw SystemError("cannot open /dev/loop-control or " + image.string());
  loop_config config{};
  config.fd = static_cast<unsigned>(backing.Get());
  config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
  image.string().copy(reinterpret_cast<char *>(config.info.lo_file_name), LO_NAME_SIZE - 1);
  for (;;) {
    const int number = ioctl(control.Get(), LOOP_CTL_GET_FREE);
    if (number == -1)
      throw SystemError("no free loop device");
    std::string path = "/dev/loop" + std::to_string(number);
    const int device = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (device == -1)
      throw SystemError("cannot open " + path);
    if (ioctl(device, LOOP_CONFIGURE, &config) == 0)
      return {std::move(path), TDescriptor(device)};
    const int error = errno;
    close(device);
    if (error != EBUSY) {
      errno = error;
      throw SystemError("cannot attach " + image.string() + " to " + path);
    }
  }
}

// The test's mounts are made in a mount namespace of its own. A namespace
// that another program makes meanwhile (unshare --mount, as tests of this
// machine do) would otherwise copy them, and keep the file system alive
// after it has been unmounted here: its last writes never reach the image,
// and a copy of the image then meets a file system of its identity.
void KeepMountsToThisTest() {
  static const bool apart =
      unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  if (!apart)
    throw SystemError("no mount namespace of the test's own");
}

std::vector<std::string> With(std::vector<std::string> command, const std::string &last) {
  command.push_back(last);
  return command;
}

} // namespace

void Must(const std::vector<std::string> &command) {
  const TRunResult run = RunCommand(command);
  if (!Succeeded(run))
    throw std::runtime_error(command.front() + " failed: " + run.StandardOutput + run.StandardError);
}

void PrintTo(const TFileSystemKind &kind, std::ostream *out) { *out << kind.Name; }

std::string WhyNoLoopDevice() {
  const TRunResult free = RunCommand({"losetup", "--find"});
  return Succeeded(free) ? "" : "no loop device can be had here: " + free.StandardError;
}

void MakeFileSystem(const TFileSystemKind &kind, const fs::path &image) {
  Must({"truncate", "--size", kind.ImageSize, image.string()});
  Must(With(kind.Make, image.string()));
}

TMountedImage::TMountedImage(const fs::path &image, fs::path dir, const std::string &options) : FDir(std::move(dir)) {
  KeepMountsToThisTest();
  fs::create_directories(FDir);
  const TAttachedLoopDevice loop = AttachLoopDevice(image);
  std::vector<std::string> mount = {"mount"};
  if (!options.empty())
    mount.insert(mount.end(), {"-o", options});
  Must(With(With(mount, loop.Path), FDir.string()));
}

TMountedImage::~TMountedImage() { Unmount(FDir); }

// A program started from the file system may still be ending.
void Unmount(const fs::path &dir) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (Succeeded(RunCommand({"umount", dir.string()})))
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  RunCommand({"umount", "--lazy", dir.string()});
}

TSmallTmpfs::TSmallTmpfs(fs::path dir, const std::string &size) : FDir(std::move(dir)) {
  KeepMountsToThisTest();
  fs::create_directories(FDir);
  Must({"mount", "-t", "tmpfs", "-o", "size=" + size, "tmpfs", FDir.string()});
}

TSmallTmpfs::~TSmallTmpfs() { RunCommand({"umount", "--lazy", FDir.string()}); }

void TSmallTmpfs::Fill() const {
  const int filler = open((FDir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (filler == -1)
    throw std::runtime_error("cannot fill " + FDir.string());
  const std::string block(1 << 16, 'f');
  while (write(filler, block.data(), block.size()) > 0) {
  }
  close(filler);
}

void TSmallTmpfs::Free() const { fs::remove(FDir / "filler"); }

// A copy of the cut before may still be attached, if a program started from
// it held its unmount off: the new copy gets a file of its own, so that
// nothing written to the old one can reach it.
void CopyImage(const fs::path &image, const fs::path &copy) {
  Must({"cp", "--sparse=always", "--remove-destination", image.string(), copy.string()});
}

void CopyWithAnIdentityOfItsOwn(const TFileSystemKind &kind, const fs::path &image, const fs::path &copy) {
  CopyImage(image, copy);
  Must(With(kind.NewIdentity, copy.string()));
}

std::string ReplayAndCheck(const TFileSystemKind &kind, const fs::path &image, const fs::path &dir) {
  { const TMountedImage replayed(image, dir, kind.CopyMountOptions); }
  const TRunResult check = RunCommand(With(kind.Check, image.string()));
  return Succeeded(check) ? "" : kind.Check.front() + " found: " + check.StandardOutput + check.StandardError;
}

void FlushAnUnrelatedFile(const fs::path &dir) {
  const int file = open((dir / "unrelated").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool flushed = file != -1 && write(file, "unrelated\n", 10) == 10 && fsync(file) == 0;
  if (file != -1)
    close(file);
  if (!flushed)
    throw std::runtime_error("cannot flush a file of its own in " + dir.string());
}
