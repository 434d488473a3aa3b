#pragma once

#include <cstddef>

// The layer's system timers that run in this process, as the system shows
// them: each target counts what its timers are made of.
std::size_t RunningTimers();
