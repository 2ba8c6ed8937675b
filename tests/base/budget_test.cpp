// The memory budget.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "base/budget.h"

namespace {

TEST(AllocationCheck, HugeRequestIsRefusedSmallOneIsNot)
{
    EXPECT_GT(allocatable_bytes(), 0u);
    EXPECT_THROW(ensure_allocatable(std::uint64_t{1} << 60), std::bad_alloc);
    EXPECT_NO_THROW(ensure_allocatable(4096));
    EXPECT_NO_THROW(ensure_allocatable(std::uint64_t{2} << 20));
}

}  // namespace
