#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each case of a table of cases after its Name member.
struct TCaseName {
  template <class TCase> std::string operator()(const testing::TestParamInfo<TCase> &info) const {
    return info.param.Name;
  }
};
