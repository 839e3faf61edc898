#include "aldergrim/stroke.hpp"

#include <gtest/gtest.h>

namespace aldergrim {
namespace {

TEST(DirectionTest, OppositeAndWireValues) {
  EXPECT_EQ(opposite(Direction::Up), Direction::Down);
  EXPECT_EQ(opposite(Direction::Down), Direction::Up);
  EXPECT_EQ(static_cast<int>(Direction::Up), 0);
  EXPECT_EQ(static_cast<int>(Direction::Down), 1);
}

}  // namespace
}  // namespace aldergrim
