#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"

namespace kestrava::platform::testing {

// A positioned read answers the bytes at its offset, fewer at the end and none past it, and leaves the
// position of read() where it was. `file` holds "0123456789" and was just opened.
inline void expectReadAtKeepsThePosition(File& file) {
  char bytes[16] = {};
  std::size_t got = 0;
  ASSERT_TRUE(file.read(bytes, 3, &got));
  ASSERT_EQ(std::string(bytes, got), "012");
  ASSERT_TRUE(file.readAt(6, bytes, 3, &got));
  EXPECT_EQ(std::string(bytes, got), "678");
  ASSERT_TRUE(file.readAt(8, bytes, 10, &got));
  EXPECT_EQ(std::string(bytes, got), "89");
  ASSERT_TRUE(file.readAt(12, bytes, 4, &got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(file.read(bytes, 4, &got));
  EXPECT_EQ(std::string(bytes, got), "3456");
}

}  // namespace kestrava::platform::testing
