// Memory that runs out raises the layer's own error, as the VCL's memory
// manager does, so that the top level shows it like any other it knows.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <new>

#include "application.h"

namespace {

// Larger than any object may be on any architecture (past PTRDIFF_MAX), so
// that the allocation is refused at once: half the address space can be had
// on a 32-bit machine.
volatile std::size_t RefusedSize = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) + 1;

void AllocateTooMuch() { ::operator delete(::operator new(RefusedSize)); }

TEST(OutOfMemory, ARefusedAllocationRaisesEOutOfMemoryThatTheStandardsHandlersStillCatch) {
#ifdef UTILITY_SANITIZED
  GTEST_SKIP() << "the sanitizer's operator new ends the process instead";
#endif
  try {
    AllocateTooMuch();
    FAIL() << "the allocation was granted";
  } catch (const Exception &error) {
    EXPECT_NE(dynamic_cast<const EOutOfMemory *>(&error), nullptr);
    EXPECT_EQ(error.Message, "Out of memory");
    EXPECT_EQ(ErrorBoxText(error.Message), "Out of memory.");
  }
  EXPECT_THROW(AllocateTooMuch(), std::bad_alloc);
}

} // namespace
