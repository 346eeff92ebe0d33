// The credits screen: its texts, the recolouring and effect start of the credits bike, the
// orbit and visibility kept in step with the menu, opening a page, and the screen as a player
// sees it in the real program.

#include "client/credits.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "client/camera.hpp"
#include "client/menu.hpp"
#include "client/spawn_fx.hpp"
#include "client/tests/offscreen.hpp"
#include "engine/assets.hpp"
#include "engine/hierarchy.hpp"
#include "engine/material.hpp"
#include "engine/mesh.hpp"
#include "engine/render_app.hpp"
#include "engine/screenshot.hpp"
#include "engine/time.hpp"
#include "engine/ui_app.hpp"

namespace client::credits {

namespace {

namespace fs = std::filesystem;

TEST(CreditsText, RowsMarkTheSelectedRowAndEndWithTheHint) {
    const std::string open = "Open model page (" + std::string(model_site()) + ")";
    EXPECT_EQ(row_texts(), (std::vector<std::string>{open, "Back"}));
    const struct {
        std::size_t selected;
        std::vector<std::string> lines;
        std::string text;
    } cases[] = {
        {0, {"> " + open, "  Back"}, "> " + open + "      Back\nEnter select    Esc back"},
        {1, {"  " + open, "> Back"}, "  " + open + "    > Back\nEnter select    Esc back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selected);
        EXPECT_EQ(credits_rows(row_texts(), c.selected), c.lines);
        EXPECT_EQ(rows_text(c.selected), c.text);
    }
}

TEST(CreditsText, AudioLinesNameEveryCreditButTheModelInTableOrder) {
    const Credit table[] = {
        {"Light cycle", "Someone", "https://example.invalid/bike", "CC0", 0},
        {"Hum", "Ann", "https://example.invalid/hum", "CC-BY 4.0", 2},
        {"Theme", "Bo", "https://example.invalid/theme", "CC0", 1},
        {"Zap", "Cy", "https://example.invalid/zap", "public domain", 7},
    };
    EXPECT_EQ(audio_lines(table),
              (std::vector<std::string>{"Sound: Hum by Ann (CC-BY 4.0)", "Music: Theme by Bo (CC0)",
                                        "Sound: Zap by Cy (public domain)"}));
    // The real table credits the model alone: no audio lines, and the link is its page.
    ASSERT_EQ(credits_table().size(), 1u);
    EXPECT_EQ(credits_table()[0].kind, 0);
    EXPECT_TRUE(audio_lines(credits_table()).empty());
    EXPECT_EQ(model_url(), credits_table()[0].page);
    EXPECT_TRUE(model_url().starts_with("file:///")) << model_url();
    EXPECT_TRUE(model_url().ends_with("/tools/make_bike_model.cpp")) << model_url();
    EXPECT_EQ(file_url("/a b/c%d;e.cpp"), "file:///a%20b/c%25d%3Be.cpp");
}

// A world holding what the credits systems read, each system run with its own state so that
// its private values last from frame to frame as in the app.
class CreditsWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        world_.insert_resource(menu::MenuUi{});
        world_.insert_resource(engine::Time{});
        world_.insert_resource(engine::Assets<engine::StandardMaterial>{});
        world_.insert_resource(engine::Assets<engine::Mesh>{});
    }

    void frame(menu::MenuScreen screen, float dt = 0.0f) {
        world_.resource_mut<menu::MenuUi>().screen = screen;
        world_.resource_mut<engine::Time>().delta = dt;
        world_.run_system(tint_, tint_credits_bike);
        world_.run_system(start_, spawn_credits_bike);
        world_.run_system(sync_, sync_credits);
    }

    // A bike root whose scene has not been spawned yet.
    engine::Entity bike() {
        return world_.spawn_with(CreditsScene{}, CreditsBike{false}, engine::Transform{},
                                 engine::GlobalTransform{}, engine::Visibility::hidden);
    }
    // A part of the bike's scene as the scene spawner makes it.
    engine::Entity part(engine::Entity root, const char* name) {
        auto& materials = world_.resource_mut<engine::Assets<engine::StandardMaterial>>();
        const auto material = materials.add(engine::StandardMaterial{});
        const auto mesh = world_.resource_mut<engine::Assets<engine::Mesh>>().add(
            engine::mesh::box_asset({1, 1, 1}));
        const engine::Entity e = world_.spawn_with(engine::Name{name}, engine::MeshRef{mesh},
                                                   engine::MaterialRef{material});
        engine::hierarchy::set_parent(world_, e, root);
        return e;
    }
    const engine::StandardMaterial& material_of(engine::Entity e) {
        return *world_.resource<engine::Assets<engine::StandardMaterial>>().get(
            world_.get<engine::MaterialRef>(e)->handle);
    }

    engine::World world_;
    engine::SystemState tint_, start_, sync_;
};

TEST_F(CreditsWorld, TheEffectStartsOnceTheBikeIsRecolouredAndARunningOneIsNotRestarted) {
    const engine::Entity root = bike();
    // Entered before the model is there: nothing to recolour, so no effect yet.
    frame(menu::MenuScreen::Credits);
    EXPECT_FALSE(world_.get<CreditsBike>(root)->tinted);
    EXPECT_FALSE(world_.has<spawn_fx::SpawnFx>(root));

    const engine::Entity node = world_.spawn_with(engine::Name{"bike"});  // a plain node
    engine::hierarchy::set_parent(world_, node, root);
    const engine::Entity glow = part(node, "glow.0");
    const engine::Entity body = part(root, "body");
    const engine::Entity glass = part(root, "glass");
    const engine::Entity hub = part(root, "hub");
    const auto hub_material = world_.get<engine::MaterialRef>(hub)->handle;
    frame(menu::MenuScreen::Credits);
    EXPECT_TRUE(world_.get<CreditsBike>(root)->tinted);
    // The parts, nested or not, got recoloured copies; the hub keeps the model's own.
    EXPECT_TRUE(material_of(glow).unlit);
    EXPECT_EQ(material_of(glow).emissive, glm::vec4(0.45f, 2.55f, 3.0f, 1.0f));
    EXPECT_EQ(material_of(body).metallic, 1.0f);
    EXPECT_EQ(material_of(body).perceptual_roughness, 0.16f);
    EXPECT_EQ(material_of(glass).base_color, engine::material::srgb(0.09f, 0.51f, 0.6f, 1.0f));
    EXPECT_EQ(world_.get<engine::MaterialRef>(hub)->handle, hub_material);
    // ...and the effect starts the same frame, from 0, in cyan.
    const auto* fx = world_.get<spawn_fx::SpawnFx>(root);
    ASSERT_NE(fx, nullptr);
    EXPECT_EQ(fx->t, 0.0f);
    EXPECT_FALSE(fx->reverse);
    EXPECT_FALSE(fx->started);
    ASSERT_TRUE(fx->color.has_value());
    EXPECT_EQ(*fx->color, (color::Rgb{0.15f, 0.85f, 1.0f}));

    // Recoloured once: a later frame leaves the copies alone.
    const auto glow_copy = world_.get<engine::MaterialRef>(glow)->handle;
    world_.get<spawn_fx::SpawnFx>(root)->t = 2.0f;  // the effect runs
    frame(menu::MenuScreen::Main);
    frame(menu::MenuScreen::Credits);
    EXPECT_EQ(world_.get<engine::MaterialRef>(glow)->handle, glow_copy);
    EXPECT_EQ(world_.get<spawn_fx::SpawnFx>(root)->t, 2.0f);  // not restarted

    // Finished while the screen stays open: no new effect until the screen is entered again.
    world_.remove<spawn_fx::SpawnFx>(root);
    frame(menu::MenuScreen::Credits);
    EXPECT_FALSE(world_.has<spawn_fx::SpawnFx>(root));
    frame(menu::MenuScreen::Main);
    frame(menu::MenuScreen::Credits);
    ASSERT_TRUE(world_.has<spawn_fx::SpawnFx>(root));
    EXPECT_EQ(world_.get<spawn_fx::SpawnFx>(root)->t, 0.0f);
}

TEST_F(CreditsWorld, TheScreenShowsItsSceneAndCirclesTheCameraOnlyWhileOpen) {
    // The real start-up spawn, here with a model that never loads.
    ::testing::internal::CaptureStderr();
    spawn_credits(world_);
    static_cast<void>(::testing::internal::GetCapturedStderr());
    const engine::Entity camera =
        world_.spawn_with(camera::ChaseCam{}, engine::Transform::from_translation({1, 2, 3}));
    const auto visibilities = [&] {
        std::vector<engine::Visibility> all;
        for (auto [e, scene, v] : world_.query<const CreditsScene, const engine::Visibility>()) {
            all.push_back(v);
        }
        for (auto [e, root, v] : world_.query<const CreditsUi, const engine::Visibility>()) {
            all.push_back(v);
        }
        return all;
    };
    const auto rows = [&] {
        return std::get<2>(*world_.query<const CreditsRows, const engine::TextContent>().single())
            .joined();
    };
    ASSERT_EQ(visibilities().size(), 3u);  // floor, bike, text
    EXPECT_EQ(rows(), "");

    // 10 s of a 40 s turn: a quarter, to the bike's +x side, looking back over it.
    frame(menu::MenuScreen::Credits, 10.0f);
    EXPECT_EQ(visibilities(), std::vector<engine::Visibility>(3, engine::Visibility::visible));
    EXPECT_EQ(rows(), rows_text(0));
    const engine::Transform& at = *world_.get<engine::Transform>(camera);
    EXPECT_NEAR(at.translation.x, 6.5f, 1e-4f);
    EXPECT_NEAR(at.translation.y, -397.8f, 1e-4f);
    EXPECT_NEAR(at.translation.z, 0.0f, 1e-4f);
    const glm::vec3 looks = at.rotation * glm::vec3(0.0f, 0.0f, -1.0f);
    const glm::vec3 want = glm::normalize(glm::vec3(-6.5f, -1.5f, 0.0f));
    EXPECT_LT(glm::length(looks - want), 1e-4f);
    EXPECT_NEAR((at.rotation * glm::vec3(1.0f, 0.0f, 0.0f)).y, 0.0f, 1e-5f);  // level
    EXPECT_EQ(at.scale, glm::vec3(1.0f));
    // The model never loaded: the bike stays untinted, with no effect.
    EXPECT_EQ(world_.query<const CreditsBike>().single().has_value(), true);
    for (auto [e, b] : world_.query<const CreditsBike>()) {
        EXPECT_FALSE(b.tinted);
        EXPECT_FALSE(world_.has<spawn_fx::SpawnFx>(e));
    }

    // Left: hidden the same frame, the camera its own again and the orbit paused.
    world_.get<engine::Transform>(camera)->translation = {1, 2, 3};
    frame(menu::MenuScreen::Main, 10.0f);
    EXPECT_EQ(visibilities(), std::vector<engine::Visibility>(3, engine::Visibility::hidden));
    EXPECT_EQ(world_.get<engine::Transform>(camera)->translation, glm::vec3(1, 2, 3));
    world_.resource_mut<menu::MenuUi>().selected = 1;
    frame(menu::MenuScreen::Credits, 10.0f);
    EXPECT_EQ(rows(), rows_text(1));
    EXPECT_NEAR(world_.get<engine::Transform>(camera)->translation.x, 0.0f, 1e-4f);
    EXPECT_NEAR(world_.get<engine::Transform>(camera)->translation.z, -6.5f, 1e-4f);
}

// ---- opening a page ----

TEST(OpenLink, AProgramThatCannotStartSaysSoOnTheErrorStream) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(open_with("zarvo-no-such-opener", "https://example.invalid/a b"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "could not open https://example.invalid/a b: No such file or directory\n");
}

// Children of this process named `comm`, running or ended and not reaped.
int children_named(const std::string& comm) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) {
            continue;  // not a process
        }
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('(');
        const auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
            ppid == ::getpid() && stat.substr(open + 1, close - open - 1) == comm) {
            ++n;
        }
    }
    return n;
}

TEST(OpenLink, TheAddressIsOneArgumentWithoutAShellAndTheChildIsReaped) {
    std::string pattern = (fs::temp_directory_path() / "zarvo-open-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    // A shell would split this at the space and run what follows the semicolon.
    const fs::path target = dir / "a b;touch c";
    ASSERT_TRUE(open_with("touch", target.string()));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((!fs::exists(target) || children_named("touch") > 0) &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(dir / "c"));
    EXPECT_EQ(children_named("touch"), 0);  // ended and reaped
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

// ---- the screen in the real program ----

int count_pixels(const engine::RgbaImage& image, std::uint32_t x0, std::uint32_t y0,
                 std::uint32_t x1, std::uint32_t y1, bool (*test)(const std::uint8_t*)) {
    int n = 0;
    for (std::uint32_t y = y0; y < y1 && y < image.height; ++y) {
        for (std::uint32_t x = x0; x < x1 && x < image.width; ++x) {
            n += test(image.at(x, y)) ? 1 : 0;
        }
    }
    return n;
}

TEST(CreditsScreen, ShowsTheTextOverTheGlowingFloorAndTheMaterialisedBike) {
    const client::testing::OffscreenSession session;
    start::StartUp start = client::testing::picture_start();
    start.launch.credits = true;
    engine::App app;
    start::install(app, start);
    ASSERT_FALSE(app.failure()) << *app.failure();
    engine::World& world = app.world();
    ASSERT_EQ(world.resource<menu::MenuUi>().screen, menu::MenuScreen::Credits);

    // Until the bike has been recoloured, its effect has run and ended.
    const auto state = [&world] {
        struct {
            bool tinted = false;
            bool effect = false;
        } s;
        for (auto [e, bike] : world.query<const CreditsBike>()) {
            s.tinted = bike.tinted;
            s.effect = world.has<spawn_fx::SpawnFx>(e);
        }
        return s;
    };
    bool seen_effect = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(seen_effect && !state().effect) && std::chrono::steady_clock::now() < end) {
        ASSERT_TRUE(app.update());
        seen_effect = seen_effect || state().effect;
    }
    ASSERT_TRUE(state().tinted);
    ASSERT_TRUE(seen_effect);
    ASSERT_FALSE(state().effect);
    ASSERT_TRUE(app.update());

    const engine::Window& window = world.resource<engine::Window>();
    engine::render_app::draw_frame(world);
    engine::ui_app::draw_ui(world, static_cast<int>(window.drawable_width),
                            static_cast<int>(window.drawable_height));
    const engine::RgbaImage picture =
        engine::screenshot::read_frame(window.drawable_width, window.drawable_height);
    EXPECT_FALSE(engine::screenshot::write_png(
        (fs::path(ZARVO_TEST_OUTPUT) / "zarvo_credits.png").string(), picture));
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    const auto text = [](const std::uint8_t* p) { return p[2] > 200 && p[1] > 180 && p[0] > 140; };
    const auto glow = [](const std::uint8_t* p) { return p[2] > 90 && p[2] > p[0] + 40; };
    // The title at the top centre, the model lines and rows at the bottom centre.
    EXPECT_GT(count_pixels(picture, w / 3, 0, 2 * w / 3, h / 8, text), 200);
    EXPECT_GT(count_pixels(picture, w / 4, 7 * h / 8, 3 * w / 4, h, text), 200);
    // The glowing grid on the floor in the lower part of the picture, either side of the bike.
    EXPECT_GT(count_pixels(picture, 0, 5 * h / 8, w / 4, 7 * h / 8, glow), 100);
    EXPECT_GT(count_pixels(picture, 3 * w / 4, 5 * h / 8, w, 7 * h / 8, glow), 100);
    // The bike in the middle: its cyan glow strips.
    const auto strip = [](const std::uint8_t* p) { return p[1] > 200 && p[2] > 200 && p[0] < 200; };
    EXPECT_GT(count_pixels(picture, w / 3, h / 3, 2 * w / 3, 3 * h / 4, strip), 100);
}

}  // namespace

}  // namespace client::credits
