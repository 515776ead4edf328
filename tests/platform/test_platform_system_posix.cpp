// The processors a program may use follow its affinity, not the machine's count: a program
// held to one core by taskset or a container's CPU set must not size its threads for all.
#include <gtest/gtest.h>
#include <sched.h>

#include "platform_system.h"

namespace {

TEST(PlatformSystem, UsableCoresFollowTheAffinity) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(PlatformUsableCores(), static_cast<unsigned>(CPU_COUNT(&all)));

    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(PlatformUsableCores(), 1u);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace
