/*
 * Sends lines through the logger at two thresholds and compares what a test sink received, level
 * and text, in order.
 */
#include "engine/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace engine;

namespace {

TEST(Log, LinesBelowTheThresholdAreDroppedAndTheSinkTakesTheRest) {
    std::vector<std::pair<log::Level, std::string>> lines;
    // The sink writes to a local vector by reference, so it must be taken out before the test
    // returns.
    log::set_sink([&](log::Level level, std::string_view text) {
        lines.emplace_back(level, std::string(text));
    });
    const log::Level before = log::level();
    log::set_level(log::Level::warn);
    log::debug("d");
    log::info("i");
    log::warn("w");
    log::error("e");
    log::set_level(log::Level::debug);
    log::debug("d2");
    // The level is shared by the whole process; putting it back keeps later tests unaffected.
    log::set_level(before);
    log::set_sink({});
    const std::vector<std::pair<log::Level, std::string>> expected{
        {log::Level::warn, "w"}, {log::Level::error, "e"}, {log::Level::debug, "d2"}};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(log::level_name(log::Level::warn), "warn");
}

}  // namespace
