#include "internal/base/argspace.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace verdaline::base {
namespace {

// The bound follows the stack limit as the kernel's does: a quarter of it,
// between 128 KiB and 6 MiB, and 6 MiB for an unlimited stack.
TEST(ArgumentSpaceTest, FollowsTheStackLimitAsTheKernelDoes) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &saved), 0);
  constexpr rlim_t kMiB = rlim_t{1} << 20;
  struct Case {
    rlim_t stack;
    size_t space;
  } cases[] = {
      {8 * kMiB, size_t{2} << 20},
      {kMiB / 4, size_t{128} << 10},
      {64 * kMiB, size_t{6} << 20},
      {RLIM_INFINITY, size_t{6} << 20},
  };
  for (const Case& c : cases) {
    if (saved.rlim_max != RLIM_INFINITY && (c.stack == RLIM_INFINITY || c.stack > saved.rlim_max)) continue;
    rlimit set = saved;
    set.rlim_cur = c.stack;
    ASSERT_EQ(::setrlimit(RLIMIT_STACK, &set), 0);
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_STACK, &now), 0);
    if (now.rlim_cur != c.stack) {
      ASSERT_EQ(::setrlimit(RLIMIT_STACK, &saved), 0);
      GTEST_SKIP() << "the stack limit does not change here (QEMU's user-mode emulation keeps its own)";
    }
    EXPECT_EQ(ArgumentSpace(), c.space) << c.stack;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_STACK, &saved), 0);
}

TEST(ArgumentSpaceTest, StringsCountTheirNulAndPointer) {
  char a[] = "A=1", b[] = "";
  char* list[] = {a, b, nullptr};
  EXPECT_EQ(StringsBytes(list), 4 + 1 + 2 * sizeof(char*));
  EXPECT_EQ(StringsBytes(std::vector<std::string>{"A=1", ""}), 4 + 1 + 2 * sizeof(char*));
  EXPECT_EQ(StringsBytes(static_cast<char* const*>(nullptr)), 0u);
}

}  // namespace
}  // namespace verdaline::base
