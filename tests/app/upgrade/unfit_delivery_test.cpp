// Deliveries that are no whole program this machine starts: cut short while
// they were written, built for another machine, missing what starts them, no
// program at all. Each counts as missing: notice 1, nothing touched, nothing
// started; and once the whole new version is delivered, the next run
// completes.
#include <gtest/gtest.h>

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "upgrade_folder.h"

namespace fs = std::filesystem;

namespace {

// Where the new version's last loaded segment ends in its file.
std::size_t EndOfLastSegment(const std::string &image) {
  ElfW(Ehdr) header{};
  std::memcpy(&header, image.data(), sizeof header);
  std::size_t end = 0;
  for (std::size_t index = 0; index < header.e_phnum; ++index) {
    ElfW(Phdr) segment{};
    std::memcpy(&segment, image.data() + header.e_phoff + index * sizeof segment, sizeof segment);
    if (segment.p_type == PT_LOAD)
      end = std::max<std::size_t>(end, segment.p_offset + segment.p_filesz);
  }
  return end;
}

std::string NewVersionCutAt(std::size_t size) {
  EXPECT_LT(size, NewVersion().size());
  return NewVersion().substr(0, size);
}

struct TUnfitDelivery {
  const char *Name;
  std::string (*Content)();
};

void PrintTo(const TUnfitDelivery &delivery, std::ostream *out) { *out << delivery.Name; }

class UnfitDelivery : public ::testing::TestWithParam<TUnfitDelivery> {
protected:
  UnfitDelivery() {
    folder.PlaceOldVersion();
    folder.DeliverFile(GetParam().Content(), 0755);
  }

  const TUpgradeFolder folder;
};

TEST_P(UnfitDelivery, CountsAsMissingWithNothingTouchedAndTheNextRunCompletesOnceItIsWhole) {
  const auto before = Snapshot(folder.Dir());

  const TRunResult run = folder.RunRecording();

  EXPECT_EQ(run.StandardError, NoticeLine(TNotice::NewVersionMissing, folder.NewVersionPath()));
  EXPECT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(folder.Dir()), before);
  EXPECT_FALSE(fs::exists(folder.Record())) << "something was started";

  folder.DeliverNewVersion();
  folder.RunExpectingStart();
  EXPECT_EQ(folder.Held("Varnica.exe"), NewVersion());
}

INSTANTIATE_TEST_SUITE_P(
    Deliveries, UnfitDelivery,
    ::testing::Values(
        // Written in part: the writer killed, the disk full, the copy not done.
        TUnfitDelivery{"CutAt4KiB", [] { return NewVersionCutAt(4096); }},
        TUnfitDelivery{"CutAt8000Bytes", [] { return NewVersionCutAt(8000); }},
        TUnfitDelivery{"JustTheHeader", [] { return NewVersionCutAt(sizeof(ElfW(Ehdr))); }},
        TUnfitDelivery{"JustShortOfTheEndOfItsLastSegment",
                       [] { return NewVersionCutAt(EndOfLastSegment(NewVersion()) - 1); }},
        // Whole, but for a machine that is not the utility's.
        TUnfitDelivery{"ProgramForAarch64", [] { return ReadFile(AARCH64_PROGRAM_PATH); }},
        TUnfitDelivery{"ProgramForArmhf", [] { return ReadFile(ARMHF_PROGRAM_PATH); }},
        TUnfitDelivery{"ProgramForI386", [] { return ReadFile(I386_PROGRAM_PATH); }},
        TUnfitDelivery{"RelocatableObject", [] { return ReadFile(RELOCATABLE_OBJECT_PATH); }},
        // What would start it is missing.
        TUnfitDelivery{"ProgramWhoseLoaderIsMissing", [] { return ReadFile(MISSING_LOADER_PATH); }},
        TUnfitDelivery{"ScriptWhoseInterpreterIsMissing",
                       [] { return std::string("#!/nonexistent/interpreter\nexit 0\n"); }},
        TUnfitDelivery{"ScriptWhoseInterpreterIsAFolder", [] { return std::string("#!/tmp\nexit 0\n"); }},
        // Written on Windows: the kernel takes the carriage return as part of
        // the interpreter's name, or of its argument.
        TUnfitDelivery{"ScriptWithCarriageReturnAfterItsInterpreter",
                       [] { return std::string("#!/bin/sh\r\nexit 0\r\n"); }},
        TUnfitDelivery{"ScriptWithCarriageReturnAfterItsArgument",
                       [] { return std::string("#!/bin/sh -e\r\nexit 0\r\n"); }}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
