#pragma once

#include <string>

// Waits, sleeping, until no other run holds this folder's upgrade lock, then
// holds it: one run at a time per folder, so that a second run can never
// take the new version for the old one. The lock is a file in the folder,
// "Varnica_Upgrade_Utility.lock", which only a process that may change the
// folder can create or hold; a process that may not change it has nothing
// to guard, and goes on without it. The lock goes with the process, however
// that ends; a file that a killed run left is taken over by the next one. A
// program this process starts does not hold it.
//
// True where the run waited for another run in the folder, which may have
// finished the upgrade meanwhile. A refusal that waiting cannot end (no
// descriptor, no memory) raises an Exception, and the run touches nothing.
bool LockUpgradeFolder(const std::string &folder);

// Removes the lock's file before the run starts the new version, still
// holding the lock: it goes when that program takes the process's place, or
// at the exit, so that a run waiting meanwhile finds the upgrade done. A
// run that ends otherwise has its file removed at the exit.
void RemoveUpgradeFolderLockFile();
