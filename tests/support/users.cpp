#include "users.h"

#include <unistd.h>

#include <stdexcept>

namespace fs = std::filesystem;

std::vector<std::string> As(uid_t user, const std::vector<gid_t> &groups) {
  if (user == Root)
    return {};
  const std::string id = std::to_string(user);
  std::string groupList;
  for (const gid_t group : groups)
    groupList += (groupList.empty() ? "" : ",") + std::to_string(group);
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id,
          groups.empty() ? "--clear-groups" : "--groups=" + groupList, "--"};
}

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string> &tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

void GiveEntryTo(uid_t user, const fs::path &entry, gid_t group) {
  if (lchown(entry.c_str(), user, group) != 0)
    throw std::runtime_error("cannot give " + entry.string() + " to user " + std::to_string(user));
}

void GiveTo(uid_t user, const fs::path &dir) {
  GiveEntryTo(user, dir);
  for (const fs::directory_entry &entry : fs::recursive_directory_iterator(dir))
    GiveEntryTo(user, entry.path());
}
