#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "xvfb.h"

// A suite of tests that share one virtual display with a window manager,
// started before the first of them and ended after the last.
template <class TBase = testing::Test> class TDisplaySuite : public TBase {
protected:
  static void SetUpTestSuite() {
    Server = std::make_unique<TXvfb>();
    Manager = std::make_unique<TWindowManager>(*Server);
  }
  static void TearDownTestSuite() {
    Manager.reset();
    Server.reset();
  }
  void SetUp() override { ASSERT_NE(Server, nullptr) << "no virtual display"; }

  static inline std::unique_ptr<TXvfb> Server;
  static inline std::unique_ptr<TWindowManager> Manager;
};
