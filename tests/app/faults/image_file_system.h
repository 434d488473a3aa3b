#pragma once

// A small file system in an image file on a loop device, to play a disk
// that loses its power: what the device holds at one moment is copied, and
// the copy is checked and mounted as the machine would find it on restart.

#include <filesystem>
#include <string>
#include <vector>

struct TFileSystemKind {
  const char *Name;
  const char *ImageSize; // about the smallest that its mkfs accepts
  std::vector<std::string> Make;
  // Gives a cleanly unmounted image a new identity (UUID): the kernel
  // refuses or confuses two file systems of one identity, as a copy of an
  // image and the image's own lingering mount would be.
  std::vector<std::string> NewIdentity;
  // A long commit interval, so that nothing but an fsync puts the journal
  // on the device while a test runs.
  std::string MountOptions;
  // A check that changes nothing, given the image after it.
  std::vector<std::string> Check;
  // A copy carries the identity of the file system it was copied from.
  std::string CopyMountOptions;
  // false: where it cannot be made or mounted here, it is left out.
  bool Required;
  // Another program's fsync puts every change made before it on the device.
  bool UnrelatedFlushCommitsTheJournal;
};

void PrintTo(const TFileSystemKind &kind, std::ostream *out);

// Runs a tool found on the search path; throws when it fails.
void Must(const std::vector<std::string> &command);

// Why this machine offers no loop device; empty when it does.
std::string WhyNoLoopDevice();

// Makes an empty file system of `kind` in a new image file.
void MakeFileSystem(const TFileSystemKind &kind, const std::filesystem::path &image);

// `image` mounted at `dir` through a loop device of its own, which goes when
// it is unmounted. The device is found and attached to the image in one step,
// and another is taken when another user of the machine took it first.
class TMountedImage {
public:
  TMountedImage(const std::filesystem::path &image, std::filesystem::path dir, const std::string &options);
  ~TMountedImage();
  TMountedImage(const TMountedImage &) = delete;
  TMountedImage &operator=(const TMountedImage &) = delete;

  const std::filesystem::path &Dir() const { return FDir; }

private:
  std::filesystem::path FDir;
};

// Unmounts `dir`, waiting a while for a program started from it to end.
void Unmount(const std::filesystem::path &dir);

// A tmpfs of `size` mounted at `dir`, to hold an image whose device fails
// when the tmpfs is full: a loop device writes into the image file, and a
// write to a hole in it needs room in the tmpfs.
class TSmallTmpfs {
public:
  TSmallTmpfs(std::filesystem::path dir, const std::string &size);
  ~TSmallTmpfs();
  TSmallTmpfs(const TSmallTmpfs &) = delete;
  TSmallTmpfs &operator=(const TSmallTmpfs &) = delete;

  const std::filesystem::path &Dir() const { return FDir; }
  // Takes all the room left, so that the device fails; and gives it back.
  void Fill() const;
  void Free() const;

private:
  std::filesystem::path FDir;
};

// Copies what the device of `image` holds now: the loop device writes
// through to the image file, so what the file system keeps in memory and
// has not written is not in the copy.
void CopyImage(const std::filesystem::path &image, const std::filesystem::path &copy);

// A copy of a cleanly unmounted `image` that bears an identity of its own.
void CopyWithAnIdentityOfItsOwn(const TFileSystemKind &kind, const std::filesystem::path &image,
                                const std::filesystem::path &copy);

// Mounts and unmounts the image once, so that the file system replays its
// journal as after a restart, then checks it; what the check found, or
// empty when it found nothing wrong.
std::string ReplayAndCheck(const TFileSystemKind &kind, const std::filesystem::path &image,
                           const std::filesystem::path &dir);

// Writes a small file of its own in `dir` and flushes it, as any other
// program on the machine may: on most file systems that commits the journal.
void FlushAnUnrelatedFile(const std::filesystem::path &dir);
