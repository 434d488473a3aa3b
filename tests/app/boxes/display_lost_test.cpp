// The display goes while a box is open: the X server ends, or the box's
// connection to it is cut. The toolkit ends whatever process shows the box;
// the utility itself still ends with status 0 and leaves the notice on
// standard error, as when no box can be shown at all.
#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "run.h"
#include "scratch.h"
#include "utility_runs.h"
#include "xvfb.h"

namespace fs = std::filesystem;

namespace {

struct TDisplayLoss {
  const char *Name;
  // Takes the display away from the box; false when it could not.
  bool (*TakeAway)(std::unique_ptr<TXvfb> &server, const std::string &window);
};

void PrintTo(const TDisplayLoss &loss, std::ostream *out) { *out << loss.Name; }

class BoxDisplayLost : public testing::TestWithParam<TDisplayLoss> {
protected:
  TScratchDir Scratch;
  std::unique_ptr<TXvfb> Server = std::make_unique<TXvfb>();
};

TEST_P(BoxDisplayLost, EndsWithStatusZeroAndTheNoticeOnStandardError) {
  const fs::path utility = Scratch.InstallUtility("app");
  TRunOptions options;
  options.Environment = WithGtkLeaksSuppressed(Server->Environment());
  options.Timeout = std::chrono::seconds(30);
  auto run = std::async(std::launch::async, [&] { return ::Run(UtilityCommand(utility), options); });

  const std::string window = Server->FindWindow("Software Update");
  ASSERT_FALSE(window.empty()) << "no box appeared";
  ASSERT_TRUE(GetParam().TakeAway(Server, window));
  const TRunResult result = run.get();

  EXPECT_TRUE(result.Exited) << (result.TimedOut ? "still running" : "killed");
  EXPECT_EQ(result.ExitStatus, 0);
  // The toolkit may say first why it ended.
  const std::string notice = "Software Update: The Varnica upgrade program '" +
                             (utility.parent_path() / "Varnica.new").string() + "' does not exist !!!\n";
  EXPECT_TRUE(result.StandardError.ends_with(notice)) << result.StandardError;
}

INSTANTIATE_TEST_SUITE_P(Boxes, BoxDisplayLost,
                         testing::Values(TDisplayLoss{"ServerEnds",
                                                      [](std::unique_ptr<TXvfb> &server, const std::string &) {
                                                        server.reset();
                                                        return true;
                                                      }},
                                         TDisplayLoss{"BoxConnectionCut",
                                                      [](std::unique_ptr<TXvfb> &server, const std::string &window) {
                                                        return server->KillClient(window);
                                                      }}),
                         [](const testing::TestParamInfo<TDisplayLoss> &info) { return std::string(info.param.Name); });

} // namespace
