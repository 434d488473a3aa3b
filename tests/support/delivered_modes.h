#pragma once

// The modes a delivered program may come with, and the mode it is started
// with: execute permission goes to whoever may read a program that nobody
// may execute, and a set-id bit goes then, so that it never turns live; a
// program that someone may already execute keeps its mode.

#include <gtest/gtest.h>

#include <iomanip>
#include <ostream>
#include <sstream>
#include <string>

struct TDeliveredMode {
  unsigned Delivered;
  unsigned Started;
};

inline constexpr TDeliveredMode DeliveredModes[] = {
    {0644, 0755}, {0640, 0750}, {0600, 0700},  {0604, 0705},  {0444, 0555},  {0744, 0744},
    {0700, 0700}, {0610, 0610}, {04644, 0755}, {02640, 0750}, {06604, 0705}, {04755, 04755},
};

inline std::string OctalMode(unsigned mode) {
  std::ostringstream octal;
  octal << std::oct << std::setw(4) << std::setfill('0') << mode;
  return octal.str();
}

inline void PrintTo(const TDeliveredMode &mode, std::ostream *out) {
  *out << OctalMode(mode.Delivered) << " to " << OctalMode(mode.Started);
}

// Names a case of the table after the mode it is delivered with.
inline std::string DeliveredModeName(const testing::TestParamInfo<TDeliveredMode> &info) {
  return "Mode" + OctalMode(info.param.Delivered);
}
