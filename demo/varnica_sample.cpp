// A tiny stand-in for the Varnica application, built in two versions for the
// demonstration. Given "--install NEW_BUILD", it hands over to the upgrade
// utility the way the real application does: it delivers the new build as
// Varnica.new beside itself, written completely under another name first so
// the utility never sees half a file, starts the utility, and exits.
#include <spawn.h>

#include <cstdio>
#include <filesystem>
#include <string_view>

extern char **environ;

namespace fs = std::filesystem;

namespace {

int HandOver(const fs::path &newBuild) {
  const fs::path home = fs::read_symlink("/proc/self/exe").parent_path();
  const fs::path partial = home / "Varnica.new.partial";
  fs::copy_file(newBuild, partial, fs::copy_options::overwrite_existing);
  fs::rename(partial, home / "Varnica.new");

  const std::string utility = home / "Varnica_Upgrade_Utility.exe";
  char *const arguments[] = {const_cast<char *>(utility.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, utility.c_str(), nullptr, nullptr, arguments, environ) != 0) {
    std::perror("cannot start the upgrade utility");
    return 1;
  }
  std::printf("Version %s: new version delivered, handing over to the upgrade utility.\n", SAMPLE_VERSION);
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::printf("Varnica sample application, version %s, running as %s\n", SAMPLE_VERSION, argv[0]);
  if (argc == 3 && std::string_view(argv[1]) == "--install")
    return HandOver(argv[2]);
  return 0;
}
