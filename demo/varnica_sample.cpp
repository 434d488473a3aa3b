// A tiny stand-in for the Varnica application, built in two versions for the
// demonstration, on Linux and on Windows. Without arguments it says which
// version runs, and completes a hand-over that an earlier run left
// unfinished. Given "--install NEW_BUILD", it hands over to the upgrade
// utility as the real application does, through the hand-over kit: it
// delivers the new build as Varnica.new beside itself, starts the utility,
// and exits at once, so that the utility may replace it.
#include <cstdio>
#include <string_view>

#include "varnica_handover.h"

namespace {

int Report(const char *what, varnica_result result) {
  std::printf("Version %s: %s failed (status %d, system error %lu).\n", SAMPLE_VERSION, what,
              static_cast<int>(result.status), result.system_error);
  return 1;
}

int HandOver() {
  const varnica_result handedOver = varnica_hand_over();
  if (handedOver.status != VARNICA_OK)
    return Report("the hand-over", handedOver);
  std::printf("Version %s: handing over to the upgrade utility.\n", SAMPLE_VERSION);
  return 0;
}

int Install(const char *newBuild) {
  const varnica_result delivered = varnica_deliver_file(newBuild);
  if (delivered.status != VARNICA_OK)
    Report("the delivery", delivered);
  // Not flushed, the folder still holds a whole delivery.
  if (delivered.status != VARNICA_OK && delivered.status != VARNICA_FOLDER_NOT_FLUSHED)
    return 1;
  std::printf("Version %s: new version delivered.\n", SAMPLE_VERSION);
  return HandOver();
}

int CompleteAnUnfinishedUpgrade() {
  varnica_leftover found = VARNICA_NO_LEFTOVER;
  const varnica_result looked = varnica_look_for_leftover(&found);
  if (looked.status != VARNICA_OK)
    return Report("the look for a leftover", looked);
  if (found == VARNICA_LEFTOVER_UNWRITTEN)
    std::printf("Version %s: the device did not take the last delivery; deliver again after a repair.\n",
                SAMPLE_VERSION);
  if (found != VARNICA_LEFTOVER_DELIVERY)
    return 0;
  std::printf("Version %s: an upgrade was left unfinished.\n", SAMPLE_VERSION);
  return HandOver();
}

} // namespace

int main(int argc, char **argv) {
  std::printf("Varnica sample application, version %s, running as %s\n", SAMPLE_VERSION, argv[0]);
  if (argc == 3 && std::string_view(argv[1]) == "--install")
    return Install(argv[2]);
  return CompleteAnUnfinishedUpgrade();
}
