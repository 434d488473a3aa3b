#pragma once

#include <vector>

// The descriptors of this process that are timerfds: one per running timer.
std::vector<int> OpenTimerDescriptors();
