#pragma once

// Runs of a program as another user, and files given to one, for tests that
// root runs: numeric ids that need no account.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

constexpr uid_t Root = 0;
constexpr uid_t Owner = 61001; // owns the folder
constexpr uid_t OtherUser = 61002;
// A group that both Owner and OtherUser belong to, where a test says so.
constexpr gid_t SharedGroup = 61000;

// What runs a command as `user`, with no supplementary group but those given.
std::vector<std::string> As(uid_t user, const std::vector<gid_t> &groups = {});

std::vector<std::string> Joined(std::vector<std::string> head, const std::vector<std::string> &tail);

void GiveEntryTo(uid_t user, const std::filesystem::path &entry, gid_t group);
inline void GiveEntryTo(uid_t user, const std::filesystem::path &entry) { GiveEntryTo(user, entry, user); }
// The folder and everything below it.
void GiveTo(uid_t user, const std::filesystem::path &dir);
