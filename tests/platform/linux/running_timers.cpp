#include "running_timers.h"

#include "timer_descriptors.h"

std::size_t RunningTimers() { return OpenTimerDescriptors().size(); }
