/*
 * Runs a default board and accepts any outcome, provided one is returned.
 */
#include <gtest/gtest.h>

#include "sim/machine.hpp"

TEST(Smoke, BootRunsToAnOutcome) {
  sim::Machine m(sim::Board{});
  auto r = m.run();
  ASSERT_FALSE(r.empty());
}
