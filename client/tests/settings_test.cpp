/*
 * Checks the player's settings from text to window: writing and reading them, loading and saving
 * the file, changing them in the menu, and applying them to a window. Text tests go through
 * `parse_settings` with a fallback set, so a line that is not understood shows up as the fallback
 * value. File tests work in a temporary folder that is removed when the test ends. Two tests
 * change environment variables of the whole process and put the saved ones back. The window tests
 * call the choosing functions directly, then run the system inside a small app to see when it
 * acts.
 */
#include "client/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/app.hpp"
#include "engine/messages.hpp"

namespace {

namespace settings = client::settings;
using settings::GameSettings;
namespace fs = std::filesystem;

// Fixing the name keeps the expected texts independent of whatever name fresh settings carry.
GameSettings ann() {
    GameSettings s;
    s.name = "Ann";
    return s;
}

// The result starts from `ann()`, so a value equal to her defaults can mean that the line was
// ignored.
GameSettings parsed(std::string_view text) {
    return settings::parse_settings(text, ann());
}

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
  public:
    TempDir() {
        // `mkdtemp` replaces the six X characters in place, so it needs a writable buffer. The
        // pointer it returns leads into `pattern`, and the path is built from it before that
        // string goes away.
        std::string pattern = (fs::temp_directory_path() / "zarvo-settings-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        // The error code overloads keep a failed cleanup from throwing out of the destructor.
        // Owner rights are restored first because a folder without them could not be emptied.
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, possibly while the other object still
    // uses it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void write_file(const fs::path& path, std::string_view text) {
    // The unnamed stream is closed at the end of this statement, so the bytes are on file before
    // the next call loads them. Binary mode and the view's length keep line ends and zero bytes as
    // given, and old content is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

// The comparison is on the complete text, so key names, line order and number of decimals are all
// fixed by it. Tuning values are kept as whole numbers and written as fractions: `shake` and
// `fov_wide` in thousandths (30 becomes 0.030), `blur` in hundredths (10 becomes 0.10), and
// `shake_hz` in tenths (190 becomes 19.0).
TEST(Settings, TheDefaultsWithTheNameAnnWriteTheDocumentedFile) {
    EXPECT_EQ(settings::settings_text(ann()),
              "resolution=1440x900\n"
              "fullscreen=0\n"
              "vsync=on\n"
              "color=cyan\n"
              "name=Ann\n"
              "show_names=everyone\n"
              "reflections=medium\n"
              "anti_alias=taa\n"
              "reflection_denoise=off\n"
              "motion_blur=medium\n"
              "screen_shake=medium\n"
              "shake=0.030\n"
              "fov_wide=0.250\n"
              "blur=0.10\n"
              "shake_hz=19.0\n"
              "volume=80\n"
              "muted=0\n");
}

// Each row changes settings away from the defaults; the written file must read back to them.
TEST(Settings, EveryWrittenValueReadsBackToTheSameSetting) {
    // Most rows use the ends of a range or the values of an enumeration. A new enumeration value
    // needs a row here, or a spelling that the writer and the reader disagree on would go
    // unnoticed.
    const std::vector<std::function<void(GameSettings&)>> changes = {
        [](GameSettings& s) { s.resolution = 0; },
        [](GameSettings& s) { s.resolution = 4; },
        [](GameSettings& s) { s.fullscreen = true; },
        [](GameSettings& s) { s.vsync = settings::VsyncMode::off; },
        [](GameSettings& s) { s.vsync = settings::VsyncMode::adaptive; },
        [](GameSettings& s) { s.vsync = settings::VsyncMode::mailbox; },
        [](GameSettings& s) { s.color = "random"; },
        [](GameSettings& s) { s.color = "mint"; },
        [](GameSettings& s) { s.name = "Zed the Third"; },
        [](GameSettings& s) { s.show_names = 3; },
        [](GameSettings& s) { s.volume = 0; },
        [](GameSettings& s) { s.volume = 100; },
        [](GameSettings& s) { s.muted = true; },
        [](GameSettings& s) { s.reflections = settings::Reflections::off; },
        [](GameSettings& s) { s.reflections = settings::Reflections::high; },
        [](GameSettings& s) { s.reflection_denoise = 2; },
        [](GameSettings& s) { s.motion_blur = settings::FeelLevel::off; },
        [](GameSettings& s) { s.screen_shake = settings::FeelLevel::high; },
        [](GameSettings& s) { s.anti_alias = settings::AntiAlias::taa_sharp; },
        [](GameSettings& s) { s.anti_alias = settings::AntiAlias::fxaa; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Every row starts from fresh defaults, and the whole struct is compared, so a line that
        // disturbed another setting would also fail.
        GameSettings s = ann();
        changes[i](s);
        EXPECT_EQ(parsed(settings::settings_text(s)), s) << "row " << i;
    }
    // The tuning values over their whole ranges: each goes through three or fewer decimals.
    for (std::uint16_t v = 0; v <= 200; ++v) {
        GameSettings s = ann();
        s.shake = v;
        EXPECT_EQ(parsed(settings::settings_text(s)).shake, v);
    }
    for (std::uint16_t v = 0; v <= 250; ++v) {
        GameSettings s = ann();
        s.fov_wide = v;
        EXPECT_EQ(parsed(settings::settings_text(s)).fov_wide, v);
    }
    // Reading has to round, not truncate: 0.29 times 100 comes out just under 29 in double
    // arithmetic and would otherwise read back as 28.
    for (std::uint16_t v = 0; v <= 100; ++v) {
        GameSettings s = ann();
        s.blur = v;
        EXPECT_EQ(parsed(settings::settings_text(s)).blur, v);
    }
    // The range starts at 10, which is 1.0 in the file, because smaller values are raised to it
    // when read and could not survive the round trip.
    for (std::uint16_t v = 10; v <= 240; ++v) {
        GameSettings s = ann();
        s.shake_hz = v;
        EXPECT_EQ(parsed(settings::settings_text(s)).shake_hz, v);
    }
}

// Lines are applied in order, and a later one for the same key wins. A value that is not
// understood usually leaves the setting as it was, but the two switches differ: `fullscreen=yes`
// turns an earlier 1 off again, since anything not recognised as on counts as off.
TEST(Settings, TheReaderTakesWhatItUnderstandsLineByLine) {
    struct Case {
        const char* text;
        // Some rows use two lines so that the second one's effect can be told from the default.
        // `vsync=off` followed by `vsync=On` stays off, which shows that vsync words are
        // case-sensitive, while `reflections=low` followed by `TRUE` becomes medium, because
        // reflections ignore case.
        std::function<bool(const GameSettings&)> holds;
    };
    using S = const GameSettings&;
    // Numbers are clamped where they can be read and ignored where they cannot. `shake=0.25` is
    // 250 thousandths and is held at 200, and even 1e30 ends there, but `inf`, `nan` and `+-0.05`
    // keep the default 30. Volume draws the line at what fits in eight bits: 255 becomes 100,
    // while 300 and -10 leave 80. The split is at the first equals sign, so `shake=0.1=2` has the
    // value `0.1=2`, which is no number. `fov_narrow` is accepted as a second key for `fov_wide`.
    const std::vector<Case> cases = {
        {"  resolution =  1920  X 1080  ", [](S s) { return s.resolution == 3; }},
        {"resolution=1280\u00D7720", [](S s) { return s.resolution == 0; }},
        {"resolution=1920x1200", [](S s) { return s.resolution == 1; }},
        {"resolution=1920", [](S s) { return s.resolution == 1; }},
        {"resolution=+1600x+900", [](S s) { return s.resolution == 2; }},
        {"resolution=1600x900x2", [](S s) { return s.resolution == 1; }},
        {"fullscreen=1\nfullscreen=yes", [](S s) { return !s.fullscreen; }},
        {"fullscreen=on", [](S s) { return s.fullscreen; }},
        {"muted=true\r\n", [](S s) { return s.muted; }},
        {"vsync=On", [](S s) { return s.vsync == settings::VsyncMode::on; }},
        {"vsync=off\nvsync=On", [](S s) { return s.vsync == settings::VsyncMode::off; }},
        {"vsync=0", [](S s) { return s.vsync == settings::VsyncMode::off; }},
        {"vsync=mailbox", [](S s) { return s.vsync == settings::VsyncMode::mailbox; }},
        {"reflections=HIGH", [](S s) { return s.reflections == settings::Reflections::high; }},
        {"reflections=ultra", [](S s) { return s.reflections == settings::Reflections::high; }},
        {"reflections=0", [](S s) { return s.reflections == settings::Reflections::off; }},
        {"reflections=low\nreflections=TRUE",
         [](S s) { return s.reflections == settings::Reflections::medium; }},
        {"anti_alias=TAA-SHARP",
         [](S s) { return s.anti_alias == settings::AntiAlias::taa_sharp; }},
        {"anti_alias=msaa", [](S s) { return s.anti_alias == settings::AntiAlias::taa; }},
        {"reflection_denoise=High", [](S s) { return s.reflection_denoise == 3; }},
        {"motion_blur=LOW", [](S s) { return s.motion_blur == settings::FeelLevel::low; }},
        {"screen_shake=", [](S s) { return s.screen_shake == settings::FeelLevel::medium; }},
        {"show_names=enemies", [](S s) { return s.show_names == 2; }},
        {"show_names=Team", [](S s) { return s.show_names == 0; }},
        {"volume=85", [](S s) { return s.volume == 80; }},
        {"volume=300", [](S s) { return s.volume == 80; }},
        {"volume=+100", [](S s) { return s.volume == 100; }},
        {"volume=255", [](S s) { return s.volume == 100; }},
        {"volume=-10", [](S s) { return s.volume == 80; }},
        {"shake=0.25", [](S s) { return s.shake == 200; }},
        {"shake=-1", [](S s) { return s.shake == 0; }},
        {"shake=inf", [](S s) { return s.shake == 30; }},
        {"shake=nan", [](S s) { return s.shake == 30; }},
        {"shake=0.1=2", [](S s) { return s.shake == 30; }},
        {"shake=1e-2", [](S s) { return s.shake == 10; }},
        {"shake=+0.05", [](S s) { return s.shake == 50; }},
        {"shake=+-0.05", [](S s) { return s.shake == 30; }},
        {"shake=0.0005", [](S s) { return s.shake == 1; }},  // halves away from zero
        {"shake=1e30", [](S s) { return s.shake == 200; }},
        {"shake_hz=0.5", [](S s) { return s.shake_hz == 10; }},
        {"shake_hz=30", [](S s) { return s.shake_hz == 240; }},
        {"shake_hz=-3", [](S s) { return s.shake_hz == 10; }},
        {"fov_narrow=0.1", [](S s) { return s.fov_wide == 100; }},
        {"fov_wide=0.5", [](S s) { return s.fov_wide == 250; }},
        {"blur=0.33", [](S s) { return s.blur == 33; }},
        {"blur=2", [](S s) { return s.blur == 100; }},
        {"color=Cyan", [](S s) { return s.color == "cyan"; }},
        {"color=random", [](S s) { return s.color == "random"; }},
        {"color= teal ", [](S s) { return s.color == "teal"; }},
        {"name=", [](S s) { return s.name == "Ann"; }},
        {"name=   ", [](S s) { return s.name == "Ann"; }},
        {"name=  Big  Ben  ", [](S s) { return s.name == "Big  Ben"; }},
        {"name=abcdefghijklmnopqrstuvwxyz", [](S s) { return s.name == "abcdefghijklmnop"; }},
        {"name=\u00e9t\u00e9", [](S s) { return s.name == "t"; }},
        {"\u00a0name\u3000=\u00a0Zoe\u2003", [](S s) { return s.name == "Zoe"; }},
        {"Name=Zoe", [](S s) { return s.name == "Ann"; }},
        {"name Zoe\n=\n==\nzz=1", [](S s) { return s == ann(); }},
        {"", [](S s) { return s == ann(); }},
        {"\n\n  \r\n", [](S s) { return s == ann(); }},
    };
    // The names in the last rows show the trimming rules: blanks around keys and values go,
    // including Unicode ones, inner blanks stay, characters outside ASCII are dropped, and 16
    // characters are kept.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.holds(parsed(c.text))) << "line: " << c.text;
    }
}

TEST(Settings, ASaveWritesAllSeventeenLinesAndDropsTheUnknownOnes) {
    const GameSettings s = parsed("fov_narrow=0.1\nwhatever=3\nvolume=20\n");
    const std::string text = settings::settings_text(s);
    // The value read under `fov_narrow` is written back under `fov_wide`, so loading and saving
    // once moves a file over to that key.
    EXPECT_NE(text.find("fov_wide=0.100\n"), std::string::npos);
    EXPECT_EQ(text.find("fov_narrow"), std::string::npos);
    EXPECT_EQ(text.find("whatever"), std::string::npos);
    // Counting line feeds also checks that the last line ends with one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
}

TEST(Settings, PathFollowsXdgThenHomeThenTheWorkingFolder) {
    // An absolute XDG_CONFIG_HOME wins over HOME. The function takes both values as arguments, so
    // this test does not touch the environment.
    EXPECT_EQ(settings::settings_path_from("/cfg", "/home/ann"), "/cfg/zarvo/settings.txt");
    EXPECT_EQ(settings::settings_path_from(nullptr, "/home/ann"),
              "/home/ann/.config/zarvo/settings.txt");
    // An empty or relative XDG_CONFIG_HOME is not a configuration folder.
    EXPECT_EQ(settings::settings_path_from("", "/home/ann"),
              "/home/ann/.config/zarvo/settings.txt");
    EXPECT_EQ(settings::settings_path_from("cfg", "/home/ann"),
              "/home/ann/.config/zarvo/settings.txt");
    // Without a home the folder sits directly under the working folder, with no `.config` in
    // between.
    EXPECT_EQ(settings::settings_path_from(nullptr, nullptr), "./zarvo/settings.txt");
    EXPECT_EQ(settings::settings_path_from("", nullptr), "./zarvo/settings.txt");
}

TEST(Settings, TheDefaultNameComesFromUserThenUsername) {
    // A null argument removes the variable, while an empty string sets it to nothing. The two are
    // different to the environment, but the name lookup must treat both as no name given.
    const auto with_env = [](const char* user, const char* username) {
        user ? ::setenv("USER", user, 1) : ::unsetenv("USER");
        username ? ::setenv("USERNAME", username, 1) : ::unsetenv("USERNAME");
        return settings::default_name();
    };
    const char* saved_user = std::getenv("USER");
    // The text is copied because `setenv` may invalidate the pointer that `getenv` returned.
    // Afterwards `saved_user` only tells whether the variable existed.
    const std::string user_copy = saved_user ? saved_user : "";
    EXPECT_EQ(with_env("  ann  ", "bob"), "ann");
    EXPECT_EQ(with_env(nullptr, "bob"), "bob");
    EXPECT_EQ(with_env("\xff\xfe", "bob"), "bob");  // not UTF-8: as if unset
    EXPECT_EQ(with_env(nullptr, nullptr), "Player");
    EXPECT_EQ(with_env("", nullptr), "Player");
    saved_user ? ::setenv("USER", user_copy.c_str(), 1) : ::unsetenv("USER");
    ::unsetenv("USERNAME");
}

// Whatever sits at the settings path, loading gives settings and never stops the program.
TEST(Settings, BadFilesGiveTheDefaults) {
    TempDir dir;
    const fs::path file = dir.path() / "settings.txt";
    EXPECT_EQ(settings::load_settings_from(file, ann()), ann());  // missing

    fs::create_directory(file);  // a folder in its place
    EXPECT_EQ(settings::load_settings_from(file, ann()), ann());
    // The folder has to go, or the file written next could not be created under the same name.
    fs::remove(file);

    // The volume line is fine by itself, but one invalid byte rejects the whole file, so volume 20
    // must not come through.
    write_file(file, "volume=20\ncolor=teal\xff\n");  // not UTF-8
    EXPECT_EQ(settings::load_settings_from(file, ann()), ann());

    using namespace std::string_literals;
    // The `s` suffix matters: as a plain C string the text would end at its leading zero byte and
    // the file would be empty. Control characters are valid UTF-8, so here only the junk lines are
    // skipped and the volume is still read.
    write_file(file, "\0\x01\x02=\x7f\nvolume=20\n\x01junk\n"s);  // junk around one line
    EXPECT_EQ(settings::load_settings_from(file, ann()).volume, 20);

    // One huge line does not hide the line after it.
    write_file(file, "name=" + std::string(300'000, 'z') + "\nvolume=30\n");
    const GameSettings huge_line = settings::load_settings_from(file, ann());
    EXPECT_EQ(huge_line.volume, 30);
    // The long name is cut to the usual 16 characters, not rejected.
    EXPECT_EQ(huge_line.name, std::string(16, 'z'));

    // A file far larger than any settings file is not one.
    write_file(file, "volume=40\n" + std::string(2 << 20, '#'));
    // Two megabytes of filler follow a valid first line. The expected volume is the default 80 and
    // not 40, so the file is refused as a whole rather than read up to a limit.
    EXPECT_EQ(settings::load_settings_from(file, ann()), ann());

    if (::geteuid() != 0) {  // root reads any file
        write_file(file, "volume=50\n");
        fs::permissions(file, fs::perms::none);
        EXPECT_EQ(settings::load_settings_from(file, ann()), ann());
    }
}

TEST(Settings, SavingReplacesTheFileWholeAndCreatesItsFolders) {
    TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "zarvo" / "settings.txt";
    GameSettings s = ann();
    s.volume = 30;
    // The save functions return an error text, or nothing on success, so false is the good result
    // here.
    ASSERT_FALSE(settings::save_settings_to(file, s));
    // The fallback is deliberately not `ann()`: the name has to come out of the file for the
    // comparison to hold.
    EXPECT_EQ(settings::load_settings_from(file, GameSettings{}), s);

    // The old file is longer than the new one. Overwriting it in place without truncating would
    // leave a tail of x characters behind.
    write_file(file, "junk=1\nmore junk that is much longer than the settings themselves " +
                         std::string(4000, 'x'));
    s.color = "lime";
    ASSERT_FALSE(settings::save_settings_to(file, s));
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, settings::settings_text(s));
    // Only the settings remain in the folder: the temporary file went with the rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}),
              1);
}

TEST(Settings, AFailedSaveSaysWhyAndKeepsTheOldFile) {
    TempDir dir;
    // A file where the folder should be.
    write_file(dir.path() / "zarvo", "");
    // A regular file has the name of the needed folder, so the folder cannot be created. The
    // message must contain the path so that the player can find the obstacle.
    const auto blocked = settings::save_settings_to(dir.path() / "zarvo" / "settings.txt", ann());
    ASSERT_TRUE(blocked);
    EXPECT_NE(blocked->find("zarvo"), std::string::npos) << *blocked;

    // A folder in place of the file: the rename fails, the temporary file is cleaned up.
    const fs::path folder = dir.path() / "cfg";
    // A file cannot be renamed over a folder, so this save gets as far as the last step before
    // failing. The one entry left is that folder; a second would be a forgotten temporary file.
    fs::create_directories(folder / "settings.txt");
    ASSERT_TRUE(settings::save_settings_to(folder / "settings.txt", ann()));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1);
}

// save_settings reports a failing save on the error stream once, not on every key press.
TEST(Settings, RepeatedFailingSavesAreReportedOnce) {
    // Whether a failure has been reported is remembered between calls, so the order of the saves
    // below matters: three failures, one success, one more failure.
    TempDir dir;
    write_file(dir.path() / "zarvo", "");  // the settings folder cannot be made
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied before the variable is overwritten, for the same reason as in the name test.
    const std::string saved_copy = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    testing::internal::CaptureStderr();
    settings::save_settings(ann());
    settings::save_settings(ann());
    settings::save_settings(ann());
    const std::string failing = testing::internal::GetCapturedStderr();
    // Removing the blocking file lets the next save create the folder. That success is what allows
    // a later failure to be reported again.
    fs::remove(dir.path() / "zarvo");
    testing::internal::CaptureStderr();
    settings::save_settings(ann());  // works again
    // The successful save left a real folder with a file in it, so it must be removed with its
    // contents before a plain file can block the path again.
    fs::remove_all(dir.path() / "zarvo");
    write_file(dir.path() / "zarvo", "");
    settings::save_settings(ann());  // fails anew: said again
    const std::string again = testing::internal::GetCapturedStderr();
    // The variable is restored before the checks, so their outcome cannot affect tests that run
    // later.
    saved ? ::setenv("XDG_CONFIG_HOME", saved_copy.c_str(), 1) : ::unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(std::count(failing.begin(), failing.end(), '\n'), 1) << failing;
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(failing.rfind("settings not saved: ", 0), 0u) << failing;
    EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 1) << again;
}

TEST(Settings, MenuOperations) {
    GameSettings s = ann();
    // The list wraps at both ends. The default is preset 1, so two steps back go through 0 to 4,
    // and one step forward returns to 0.
    s.cycle_resolution(-1);
    EXPECT_EQ(s.resolution, 0u);
    s.cycle_resolution(-1);
    EXPECT_EQ(s.resolution, 4u);
    s.cycle_resolution(1);
    EXPECT_EQ(s.resolution, 0u);
    EXPECT_EQ(s.resolution_label(), "1280 x 720");
    // An index past the five presets is shown as the default size instead of being used as an
    // index.
    s.resolution = 9;
    EXPECT_EQ(s.resolution_label(), "1440 x 900");

    s.cycle_show_names(-1);
    EXPECT_EQ(s.show_names, 3);
    s.cycle_show_names(1);
    EXPECT_EQ(s.show_names, 0);

    // `mint` is the last real colour and `random` comes after it, so the cycle runs mint, random,
    // cyan and round again.
    s.color = "mint";
    s.cycle_color(1);
    EXPECT_EQ(s.color, "random");
    s.cycle_color(1);
    EXPECT_EQ(s.color, "cyan");
    s.cycle_color(-1);
    EXPECT_EQ(s.color, "random");
    s.color = "purple";  // not a name: counts as the first
    // An unknown name is taken as cyan at position 0, and one step on from there is orange.
    s.cycle_color(1);
    EXPECT_EQ(s.color, "orange");

    // Volume moves in steps of 10 and stops at its ends, unlike the other menu entries, which
    // wrap. The second step from 90 would reach 110 and stays at 100, and a direction of 0 changes
    // nothing.
    s.volume = 90;
    s.cycle_volume(1);
    s.cycle_volume(1);
    EXPECT_EQ(s.volume, 100);
    s.cycle_volume(0);
    EXPECT_EQ(s.volume, 100);
    s.volume = 0;
    s.cycle_volume(-1);
    EXPECT_EQ(s.volume, 0);

    s.volume = 70;
    EXPECT_FLOAT_EQ(s.master_gain(), 0.7f);
    // A stored volume above 100 must not amplify the sound, so the gain is held at 1. Muting then
    // overrides any volume with an exact zero.
    s.volume = 250;
    EXPECT_FLOAT_EQ(s.master_gain(), 1.0f);
    s.muted = true;
    EXPECT_EQ(s.master_gain(), 0.0f);

    // An unknown colour name resolves to cyan when it is used, the same choice the menu cycle
    // makes.
    s.color = "bogus";
    EXPECT_EQ(s.player_color().name, "cyan");
    s.color = "random";
    EXPECT_EQ(s.player_color().name, "random");

    // These free functions wrap too. The expected values fix the order of each list: `mailbox` is
    // the last vsync mode, and `taa_sharp` comes last when stepping back from `off`.
    EXPECT_EQ(settings::cycle_vsync(settings::VsyncMode::on, -1), settings::VsyncMode::mailbox);
    EXPECT_EQ(settings::cycle_reflections(settings::Reflections::high, 1),
              settings::Reflections::off);
    EXPECT_EQ(settings::cycle_anti_alias(settings::AntiAlias::off, -1),
              settings::AntiAlias::taa_sharp);
    EXPECT_EQ(settings::cycle_feel_level(settings::FeelLevel::off, -1), settings::FeelLevel::high);
    EXPECT_EQ(settings::cycle_feel_level(settings::FeelLevel::high, 1), settings::FeelLevel::off);
    EXPECT_EQ(settings::parse_feel_level("HiGh"), settings::FeelLevel::high);
    EXPECT_FALSE(settings::parse_feel_level(""));
    // The word parser ignores case but does not trim. Blanks in a settings file are removed before
    // a value is matched.
    EXPECT_FALSE(settings::parse_feel_level(" low"));
}

TEST(Settings, NameEditing) {
    GameSettings s;
    s.name = "";
    s.push_name_char(U' ');  // no leading space
    s.push_name_char(U'A');
    // A trailing space is allowed while typing, since otherwise no second word could follow. The
    // tab and the accented letter are dropped, because only printable ASCII is taken.
    s.push_name_char(U' ');
    s.push_name_char(U'\t');
    s.push_name_char(U'\u00e9');
    s.push_name_char(U'~');
    EXPECT_EQ(s.name, "A ~");
    // At 15 characters there is room for one more: `y` is the sixteenth, and `z` is ignored.
    s.name = std::string(15, 'x');
    s.push_name_char(U'y');
    s.push_name_char(U'z');
    EXPECT_EQ(s.name, std::string(15, 'x') + "y");
    s.pop_name_char();
    EXPECT_EQ(s.name, std::string(15, 'x'));
    s.name = "";
    s.pop_name_char();
    EXPECT_EQ(s.name, "");
    // Committing is where the looser typing rules are tidied up: an empty name becomes `Player`,
    // and blanks at the ends are removed while the inner one stays.
    s.commit_player_name();
    EXPECT_EQ(s.name, "Player");
    s.name = "  Bo b ";
    s.commit_player_name();
    EXPECT_EQ(s.name, "Bo b");
}

// ---- the window ----

const std::vector<engine::VideoMode> wide_monitor_modes = {
    {2560, 1440, 60000, 32}, {1280, 720, 60000, 32},  {1280, 720, 144000, 24},
    {1280, 720, 144000, 32}, {1280, 720, 120000, 32},
};

TEST(SettingsWindow, PicksTheFastestDeepestLastModeOfTheSize) {
    const auto mode = settings::pick_video_mode({1280, 720}, wide_monitor_modes);
    ASSERT_TRUE(mode);
    // Of the four 1280 x 720 modes, those with refresh 144000 beat 120000 and 60000, and of these
    // two the one with depth 32 beats 24.
    EXPECT_EQ(*mode, (engine::VideoMode{1280, 720, 144000, 32}));
    // Among equal modes the last one: told apart here by nothing, so compare by position.
    const std::vector<engine::VideoMode> equal = {{800, 600, 60000, 32}, {800, 600, 60000, 32}};
    EXPECT_EQ(settings::pick_video_mode({800, 600}, equal), equal[1]);
    // Only an exact size counts. There is no nearest match, so the caller has to handle an empty
    // result.
    EXPECT_FALSE(settings::pick_video_mode({1920, 1080}, wide_monitor_modes));
    EXPECT_FALSE(settings::pick_video_mode({1280, 720}, {}));
}

TEST(SettingsWindow, FullScreenModesAndTheirNote) {
    struct Case {
        std::size_t preset;
        bool fullscreen;
        std::optional<settings::Size> current;
        std::vector<engine::VideoMode> modes;
        engine::WindowMode mode;
        std::optional<engine::VideoMode> video_mode;
        std::optional<std::string> note;
    };
    // The monitor's own size needs no mode change, so preset 3 on a 1920 x 1080 monitor is
    // borderless. Another size uses an exclusive mode if the monitor lists one, as with 1280 x 720
    // on the wide monitor. Preset 4 is missing on the small monitor, so it falls back to
    // borderless with a note. Without a monitor there is nothing to compare, so no note appears,
    // and a window needs no note either.
    const std::vector<Case> cases = {
        {3,
         true,
         settings::Size{1920, 1080},
         {{1920, 1080, 60000, 32}},
         engine::WindowMode::borderless_fullscreen,
         std::nullopt,
         std::nullopt},
        {0, true, settings::Size{2560, 1440}, wide_monitor_modes,
         engine::WindowMode::exclusive_fullscreen, engine::VideoMode{1280, 720, 144000, 32},
         std::nullopt},
        {4,
         true,
         settings::Size{1920, 1080},
         {{1920, 1080, 60000, 32}},
         engine::WindowMode::borderless_fullscreen,
         std::nullopt,
         "Monitor has no 2560 x 1440 mode: fullscreen uses 1920 x 1080"},
        {4,
         true,
         std::nullopt,
         {},
         engine::WindowMode::borderless_fullscreen,
         std::nullopt,
         std::nullopt},  // no primary monitor
        {4,
         false,
         settings::Size{1920, 1080},
         {{1920, 1080, 60000, 32}},
         engine::WindowMode::windowed,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        GameSettings s;
        s.resolution = c.preset;
        s.fullscreen = c.fullscreen;
        engine::Window w;
        // Four of the five rows expect no video mode, so they fail if an old value is left on the
        // window.
        w.video_mode = engine::VideoMode{1, 1, 1, 1};  // from an earlier exclusive mode
        settings::apply_window(s, w, c.current, c.modes);
        EXPECT_EQ(w.mode, c.mode) << "preset " << c.preset;
        EXPECT_EQ(w.video_mode, c.video_mode) << "preset " << c.preset;
        EXPECT_EQ(settings::fullscreen_note(s, c.current, c.modes), c.note);
    }
}

TEST(SettingsWindow, SizeFollowsTheScaleAndPresentModeTheVsync) {
    GameSettings s;
    s.resolution = 2;
    s.vsync = settings::VsyncMode::adaptive;
    engine::Window w;
    w.scale_factor = 1.5f;
    settings::apply_window(s, w, std::nullopt, {});
    // The presets are logical sizes and the window gets physical pixels: 1600 x 900 times 1.5 is
    // 2400 x 1350.
    EXPECT_EQ(w.width, 2400u);
    EXPECT_EQ(w.height, 1350u);
    EXPECT_EQ(w.present_mode, engine::PresentMode::fifo_relaxed);
    // An override takes the place of the reported 1.5, so the next size is the preset itself,
    // unscaled.
    w.scale_factor_override = 1.0f;
    s.resolution = 7;  // past the presets: 1440 x 900
    settings::apply_window(s, w, std::nullopt, {});
    EXPECT_EQ(w.width, 1440u);
    EXPECT_EQ(w.height, 900u);

    EXPECT_EQ(settings::present_mode(settings::VsyncMode::on), engine::PresentMode::fifo);
    EXPECT_EQ(settings::present_mode(settings::VsyncMode::off), engine::PresentMode::auto_no_vsync);
    EXPECT_EQ(settings::present_mode(settings::VsyncMode::mailbox), engine::PresentMode::mailbox);
}

TEST(SettingsWindow, MonitorInfoIsThePrimaryMonitors) {
    engine::Monitors monitors;
    EXPECT_FALSE(settings::monitor_info(monitors));
    // The primary monitor is second in the list, so it has to be found by its flag and not by its
    // position.
    monitors.list = {{"side", false, 800, 600, {}}, {"main", true, 1920, 1080, wide_monitor_modes}};
    const auto info = settings::monitor_info(monitors);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->current, (settings::Size{1920, 1080}));
    EXPECT_EQ(info->modes, wide_monitor_modes);
}

// The system puts the settings on the window on its first run, when they change and when a
// primary monitor is connected; otherwise a window resized by hand keeps its size.
TEST(SettingsWindow, TheSystemAppliesOnChangesAndOnANewPrimaryMonitor) {
    engine::App app;
    engine::World& world = app.world();
    // The message type is registered before the system is added and before anything is sent.
    engine::messages::add<engine::MonitorAdded>(app);
    GameSettings s;
    s.resolution = 0;
    world.insert_resource(s);
    world.insert_resource(engine::Window{});
    world.insert_resource(engine::Monitors{});
    app.add_system(engine::Stage::update, settings::apply_settings_window_name,
                   settings::apply_settings_window);
    // The width 333 belongs to no preset, so seeing it after a frame means that the system left
    // the window alone.
    const auto resize_by_hand = [&] { world.resource_mut<engine::Window>().width = 333; };
    const auto width_after_frame = [&] {
        // One update is one frame. It runs before the width is read, so the result includes what
        // the system did in it.
        EXPECT_TRUE(app.update());
        return world.resource<engine::Window>().width;
    };
    EXPECT_EQ(width_after_frame(), 1280u);
    resize_by_hand();
    EXPECT_EQ(width_after_frame(), 333u);
    // A secondary monitor does not affect the window, so the size set by hand survives. The
    // primary one sent next brings the settings back, because full screen choices depend on it.
    engine::messages::send(world, engine::MonitorAdded{1, false});
    EXPECT_EQ(width_after_frame(), 333u);
    engine::messages::send(world, engine::MonitorAdded{0, true});
    EXPECT_EQ(width_after_frame(), 1280u);
    resize_by_hand();
    // Volume has no effect on the window, yet changing it reapplies the settings and undoes the
    // manual size. The system reacts to the settings as a whole, not to single fields.
    world.resource_mut<GameSettings>().volume = 10;  // any setting counts
    EXPECT_EQ(width_after_frame(), 1280u);
}

}  // namespace
