// The utility in folders with hostile names and in odd surroundings: links,
// a FIFO, a path at the system's limit, closed standard streams, an inherited
// descriptor. Whatever the names hold, only Varnica.exe and Varnica.new in
// the utility's own folder change, nothing is run or made anywhere else,
// and every notice shows the path byte for byte.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <memory>

#include "surroundings.h"
#include "upgrade_folder.h"

namespace {

namespace fs = std::filesystem;

const char UtilityName[] = "Varnica_Upgrade_Utility.exe";
constexpr std::size_t PathMax = 4096; // with its terminating NUL

enum class TOldVersion { None, Program, DanglingLink };

enum class TDelivery { None, Program, Unstartable, LinkToProgramElsewhere, LinkToUnexecutableElsewhere, Fifo };

enum class TStart { Directly, ThroughLinkElsewhere, WithArguments, StreamsClosed, WithInheritedDescriptor };

enum class TOutcome {
  Started,
  NewVersionMissing,
  OldVersionNotDeleted,
  NewVersionNotRenamed,
  ExecFormatError,
  ErrorBox
};

struct TSurrounding {
  std::string Name;
  std::string AppFolder = "app"; // below the tree
  // When not 0, folders are nested below AppFolder until the utility's own
  // path has this many bytes.
  std::size_t UtilityPathLength = 0;
  TOldVersion Old = TOldVersion::Program;
  TDelivery Delivery = TDelivery::Program;
  TStart Start = TStart::Directly;
  TOutcome Outcome = TOutcome::Started;
};

void PrintTo(const TSurrounding &surrounding, std::ostream *out) { *out << surrounding.Name; }

// A folder name goes through a started program, a notice and a second run.
void AddWithEachDelivery(std::vector<TSurrounding> &table, const std::string &name, const std::string &folder,
                         std::size_t utilityPathLength = 0) {
  table.push_back({name + "_Upgrade", folder, utilityPathLength, TOldVersion::Program, TDelivery::Program,
                   TStart::Directly, TOutcome::Started});
  table.push_back({name + "_NoNewVersion", folder, utilityPathLength, TOldVersion::Program, TDelivery::None,
                   TStart::Directly, TOutcome::NewVersionMissing});
  table.push_back({name + "_Unstartable", folder, utilityPathLength, TOldVersion::Program, TDelivery::Unstartable,
                   TStart::Directly, TOutcome::ExecFormatError});
}

std::vector<TSurrounding> Surroundings() {
  std::vector<TSurrounding> table;
  AddWithEachDelivery(table, "Newline", "two\nlines");
  AddWithEachDelivery(table, "LeadingDash", "-rf --no-preserve-root");
  AddWithEachDelivery(table, "Quotes", "it's \"quoted\" `twice`");
  AddWithEachDelivery(table, "FormatDirectives", "%s%n%x%p%%");
  AddWithEachDelivery(table, "CommandSubstitution", "$(touch pwned);touch pwned");
  AddWithEachDelivery(table, "Backslashes", "back\\slash\\");
  AddWithEachDelivery(table, "NotUtf8", "caf\xe9 \xff\xfe\x80\xc3(");
  AddWithEachDelivery(table, "NestedToJustUnderPathMax", "deep", PathMax - 1);
  // Its own path is longer than the system can report: it refuses the run
  // whole, rather than act on a path cut short.
  table.push_back({"NestedOverPathMax", "deep", PathMax, TOldVersion::Program, TDelivery::Program, TStart::Directly,
                   TOutcome::ErrorBox});
  // A link that leads nowhere is no program to remove, and it keeps its
  // name taken: the rename fails and both entries stay.
  table.push_back({"DanglingLinkAsOldVersion", "app", 0, TOldVersion::DanglingLink, TDelivery::Program,
                   TStart::Directly, TOutcome::NewVersionNotRenamed});
  table.push_back({"NewVersionLinksToProgramElsewhere", "app", 0, TOldVersion::Program,
                   TDelivery::LinkToProgramElsewhere, TStart::Directly, TOutcome::Started});
  // Execute permission is granted to the delivered entry, never to a file
  // in another folder that a link points at; one that may not be executed
  // is no delivery, and the old version stays.
  table.push_back({"NewVersionLinksToUnexecutableElsewhere", "app", 0, TOldVersion::Program,
                   TDelivery::LinkToUnexecutableElsewhere, TStart::Directly, TOutcome::OldVersionNotDeleted});
  // A FIFO is no program: the old version must not give way to it.
  table.push_back({"NewVersionIsAFifo", "app", 0, TOldVersion::Program, TDelivery::Fifo, TStart::Directly,
                   TOutcome::NewVersionMissing});
  table.push_back({"StartedThroughALinkElsewhere", "app", 0, TOldVersion::Program, TDelivery::Program,
                   TStart::ThroughLinkElsewhere, TOutcome::Started});
  table.push_back({"StartedWithArguments", "app", 0, TOldVersion::Program, TDelivery::Program, TStart::WithArguments,
                   TOutcome::Started});
  table.push_back({"StandardStreamsClosed", "app", 0, TOldVersion::Program, TDelivery::Program, TStart::StreamsClosed,
                   TOutcome::Started});
  // The notice has nowhere to go; the run ends as usual.
  table.push_back({"StandardStreamsClosedNoNewVersion", "app", 0, TOldVersion::Program, TDelivery::None,
                   TStart::StreamsClosed, TOutcome::NewVersionMissing});
  table.push_back({"InheritedDescriptor", "app", 0, TOldVersion::Program, TDelivery::Program,
                   TStart::WithInheritedDescriptor, TOutcome::Started});
  return table;
}

// `folder`, with folders nested below it until `base`/`folder`/UtilityName
// has `length` bytes.
std::string NestedTo(const std::string &base, std::string folder, std::size_t length) {
  const std::size_t tail = 1 + std::string(UtilityName).size();
  while (base.size() + 1 + folder.size() + tail < length) {
    const std::size_t remaining = length - tail - base.size() - 1 - folder.size();
    std::size_t component = std::min<std::size_t>(200, remaining - 1);
    if (remaining - 1 - component == 1)
      --component; // a slash alone cannot end the path
    folder += "/" + std::string(component, 'd');
  }
  return folder;
}

const std::string &UtilityImage() {
  static const std::string image = ReadFile(UtilityPath);
  return image;
}

class HostileSurroundings : public ::testing::TestWithParam<TSurrounding> {
protected:
  void SetUp() override {
    const TSurrounding &surrounding = GetParam();
    FAppRelative = surrounding.UtilityPathLength == 0
                       ? surrounding.AppFolder
                       : NestedTo(FRoot + "/tree", surrounding.AppFolder, surrounding.UtilityPathLength);
    FApp = std::make_unique<TFolder>(FTree, FAppRelative);
    FAppPath = FRoot + "/tree/" + FAppRelative;
    if (surrounding.UtilityPathLength != 0) {
      ASSERT_EQ((FAppPath + "/" + UtilityName).size(), surrounding.UtilityPathLength);
    }
    FApp->Write(UtilityName, UtilityImage(), 0755);
    FElsewhere.Write("program", VersionImage("\nthe program elsewhere\n"), 0755);
    FElsewhere.Write("unexecutable", VersionImage("\nthe program elsewhere\n"), 0644);
    // What the utility would find if it took the folder of a link to it for its own.
    FOther.Write("Varnica.exe", VersionImage("\nanother old version\n"), 0755);
    FOther.Write("Varnica.new", VersionImage("\nanother new version\n"), 0755);
    if (surrounding.Start == TStart::ThroughLinkElsewhere)
      FOther.Link("upgrade", FAppPath + "/" + UtilityName);
    PlaceOldVersion(surrounding.Old);
    Deliver(surrounding.Delivery);
  }

  void TearDown() override { FScratchFolder.RemoveTree("tree"); }

  void PlaceOldVersion(TOldVersion old) const {
    if (old == TOldVersion::Program)
      FApp->Write("Varnica.exe", OldVersion(), 0755);
    else if (old == TOldVersion::DanglingLink)
      FApp->Link("Varnica.exe", FRoot + "/tree/elsewhere/gone");
  }

  void Deliver(TDelivery delivery) const {
    switch (delivery) {
    case TDelivery::None:
      break;
    case TDelivery::Program:
      FApp->Write("Varnica.new", NewVersion(), 0755);
      break;
    case TDelivery::Unstartable:
      // Its interpreter is there, but cannot start for want of its loader.
      FApp->Write("Varnica.new", "#!" MISSING_LOADER_PATH "\n", 0755);
      break;
    case TDelivery::LinkToProgramElsewhere:
      FApp->Link("Varnica.new", FRoot + "/tree/elsewhere/program");
      break;
    case TDelivery::LinkToUnexecutableElsewhere:
      FApp->Link("Varnica.new", FRoot + "/tree/elsewhere/unexecutable");
      break;
    case TDelivery::Fifo:
      FApp->Fifo("Varnica.new");
      break;
    }
  }

  // The tree as the run should leave it: at most the delivered entry has
  // taken the place of the old one.
  TTreeSnapshot Expected(TTreeSnapshot before) const {
    const TOutcome outcome = GetParam().Outcome;
    if (outcome != TOutcome::Started && outcome != TOutcome::ExecFormatError)
      return before;
    const std::string program = FAppRelative + "/Varnica.exe";
    const std::string newVersion = FAppRelative + "/Varnica.new";
    before[program] = before.at(newVersion);
    before.erase(newVersion);
    return before;
  }

  TLaunchResult LaunchUtility() const {
    const TStart start = GetParam().Start;
    TLaunch launch;
    launch.ProgramFolder = start == TStart::ThroughLinkElsewhere ? &FOther : FApp.get();
    launch.ProgramName = start == TStart::ThroughLinkElsewhere ? "upgrade" : UtilityName;
    launch.Arguments = {launch.ProgramName};
    if (start == TStart::WithArguments)
      launch.Arguments.insert(launch.Arguments.end(), {"--force", "-rf", "/", "%s%n", "Varnica.exe", "$(touch pwned)"});
    launch.Environment = EnvironmentRecordingTo(FRoot + "/out/record");
    launch.WorkingFolder = &FCwd;
    launch.OutputDescriptor = start == TStart::StreamsClosed ? -1 : FOut.Create("output");
    launch.InheritedDescriptor = start == TStart::WithInheritedDescriptor ? FOut.Create("inherited") : -1;
    const TLaunchResult result = Launch(launch);
    for (const int descriptor : {launch.OutputDescriptor, launch.InheritedDescriptor})
      if (descriptor >= 0)
        close(descriptor);
    return result;
  }

  std::vector<int> ExpectedDescriptors() const {
    switch (GetParam().Start) {
    case TStart::StreamsClosed:
      return {};
    case TStart::WithInheritedDescriptor:
      return {0, 1, 2, 9};
    default:
      return {0, 1, 2};
    }
  }

  void ExpectStarted(const std::string &output) const {
    EXPECT_EQ(output, "");
    const TStartRecord record = ReadStartRecord(FRoot + "/out/record");
    EXPECT_EQ(record.Arguments, std::vector<std::string>{FAppPath + "/Varnica.exe"});
    EXPECT_EQ(record.WorkingDirectory, FRoot + "/tree/cwd");
    EXPECT_EQ(record.Descriptors, ExpectedDescriptors());
  }

  void ExpectOutcome(const std::string &output) const {
    switch (GetParam().Outcome) {
    case TOutcome::Started:
      ExpectStarted(output);
      break;
    case TOutcome::NewVersionMissing:
      if (GetParam().Start != TStart::StreamsClosed) {
        EXPECT_EQ(output, NoticeLine(TNotice::NewVersionMissing, FAppPath + "/Varnica.new"));
      }
      break;
    case TOutcome::OldVersionNotDeleted:
      EXPECT_EQ(output, NoticeLine(TNotice::OldVersionNotDeleted, FAppPath + "/Varnica.exe"));
      break;
    case TOutcome::NewVersionNotRenamed:
      EXPECT_EQ(output, NoticeLine(TNotice::NewVersionNotRenamed, FAppPath + "/Varnica.new"));
      break;
    case TOutcome::ExecFormatError:
      EXPECT_EQ(output, NoticeLine(TNotice::ExecFormatError, FAppPath + "/Varnica.exe"));
      break;
    case TOutcome::ErrorBox:
      // A sanitized build adds a warning of its own before it.
      EXPECT_NE(output.find("Varnica Upgrade Utility: "), std::string::npos) << output;
      break;
    }
  }

  TScratchDir FScratch;
  const std::string FRoot = fs::canonical(FScratch.Path()).string();
  const TFolder FScratchFolder{FRoot};
  const TFolder FTree{FScratchFolder, "tree"};
  const TFolder FOut{FScratchFolder, "out"};
  const TFolder FCwd{FTree, "cwd"};
  const TFolder FElsewhere{FTree, "elsewhere"};
  const TFolder FOther{FTree, "other"};
  std::string FAppRelative;
  std::string FAppPath;
  std::unique_ptr<TFolder> FApp;
};

TEST_P(HostileSurroundings, TouchesOnlyItsTwoEntriesAndNamesThePathLiterally) {
  const TTreeSnapshot before = Snapshot(FTree);
  const TLaunchResult run = LaunchUtility();
  ASSERT_TRUE(run.Exited);
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(Snapshot(FTree), Expected(before));
  EXPECT_FALSE(fs::exists("pwned")) << "a folder name was run as a command";
  ExpectOutcome(ReadFile(FRoot + "/out/output"));
}

INSTANTIATE_TEST_SUITE_P(Table, HostileSurroundings, ::testing::ValuesIn(Surroundings()),
                         [](const auto &info) { return info.param.Name; });

} // namespace
