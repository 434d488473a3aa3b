#pragma once

#include <string>

// Waits, sleeping, until no other run holds this folder's upgrade lock, then
// holds it until this process ends: one run at a time per folder, so that a
// second run can never take the new version for the old one. The lock is the
// system's and goes with the process, however that ends, so nothing is left
// to clean up after a crash. A program this process starts does not hold it.
// Where no lock can be had for the moment, it tries again, paced, and the
// run touches nothing meanwhile.
void LockUpgradeFolder(const std::string &folder);
