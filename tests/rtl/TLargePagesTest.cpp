#include "TLargePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Mapped room of any size is zeroed, writable to its last byte and, where the system lets the
// mapping be placed, begins on a large page.
TEST(MapLarge, GivesZeroedRoomOnALargePage) {
  for (std::size_t bytes :
       {std::size_t{1}, std::size_t{4096}, LargePageBytes, 3 * LargePageBytes + 5}) {
    SCOPED_TRACE(std::to_string(bytes) + " bytes");
    auto* room = static_cast<unsigned char*>(MapLarge(bytes));
    ASSERT_NE(room, nullptr);
#if !defined(_WIN32)
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(room) % LargePageBytes, 0u);
#endif
    EXPECT_EQ(room[0], 0);
    EXPECT_EQ(room[bytes - 1], 0);
    std::memset(room, 0xAB, bytes);
    EXPECT_EQ(room[bytes - 1], 0xAB);
    UnmapLarge(room, bytes);
  }
  UnmapLarge(nullptr, 10);  // nothing
}

}  // namespace
