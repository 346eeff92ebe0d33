/*
 * Checks that a loopback hands back messages sent to its own number, in sending order, and only
 * once.
 */
#include "transport/transport.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Loopback, HearsOnlyWhatIsSentToItself) {
    Loopback loop(5);
    const std::vector<std::uint8_t> a{1, 2};
    const std::vector<std::uint8_t> b{3};
    loop.send(5, a);
    // Must be dropped, as 6 is not 5; otherwise the poll would return three messages.
    loop.send(6, b);
    loop.send(5, b);
    const auto got = loop.poll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Incoming{a, 5}));
    EXPECT_EQ(got[1], (Incoming{b, 5}));
    EXPECT_TRUE(loop.poll().empty());
}

}  // namespace
