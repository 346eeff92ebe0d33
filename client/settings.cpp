/*
 * Keeps the player's settings as editable text and carries them between memory, disk and the
 * window. Loading runs from the path through size and UTF-8 checks to `parse_settings`, which
 * hands each key and value to `apply_line`; a value that cannot be used mostly leaves the setting
 * as it was. Saving goes the other way: `settings_text` builds the whole file and
 * `save_settings_to` swaps it in by a rename. The word tables serve both directions, so their
 * order has to match the enums. The cycle methods change a setting by one step, and
 * `apply_settings_window` derives size, window mode and present mode from the result.
 */
#include "client/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <system_error>

#include "engine/messages.hpp"
#include "engine/world.hpp"
#include "sim/snapshot.hpp"

namespace client::settings {

namespace {

// The file is one short line per setting; anything this big is not one, and reading it whole
// would only cost memory.
constexpr std::uintmax_t max_file_bytes = 1u << 20;

// A word's position is the value of the `VsyncMode` it stands for. `settings_text` writes through
// this table while `apply_line` compares the words itself, so a renamed word has to change in
// both.
constexpr std::array<std::string_view, 4> vsync_words{"on", "off", "adaptive", "mailbox"};
// Shared by `Reflections`, `FeelLevel` and the denoise level, which all count off, low, medium,
// high from 0. Reordering or inserting a word here shifts the meaning of all of them.
constexpr std::array<std::string_view, 4> level_words{"off", "low", "medium", "high"};
// Indexed by `GameSettings::show_names`, so the order is that of the numbers documented on the
// field.
constexpr std::array<std::string_view, 4> show_names_words{"everyone", "team", "enemies", "off"};
// In the order of `AntiAlias`; the position is cast straight to the enum when read and back to the
// word when written.
constexpr std::array<std::string_view, 5> anti_alias_words{"off", "fxaa", "smaa", "taa",
                                                           "taa-sharp"};

// The remainder of a negative number is negative in C++, so the count is added and the remainder
// taken again. With value 0, step -1 and count 5 this gives -1, then 4, then 4, the last entry;
// `count` must be above zero.
int wrap(int value, int step, int count) {
    return ((value + step) % count + count) % count;
}

// Unicode White_Space, so that a hand-edited file with a no-break space around a value still
// reads.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point that starts at `at` and its length in bytes; a byte that does not start a
// well-formed sequence stands for itself (and is never white space).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
    // The lead byte alone gives the length: below 0x80 one byte, below 0xE0 two, below 0xF0 three,
    // otherwise four.
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A continuation byte (0x80 to 0xBF) gets length 2 from the line above, so it is caught here
    // by `lead < 0xC0`. A sequence that would run past the end of the text is caught too, before
    // its missing bytes are read. Both come back as U+FFFD with length 1, so a caller still moves
    // forward.
    if (length == 1 || lead < 0xC0 || at + length > text.size()) {
        return {lead < 0x80 ? lead : 0xFFFD, 1};
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three,
    // 0x07 for four. A no-break space, C2 A0, gives 0x02 here, and the loop makes it (0x02 << 6) |
    // 0x20 = 0xA0.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
    }
    return {c, length};
}

// Strips white space at both ends by whole code points and returns a view into the caller's text,
// so the result lives no longer than that text. Text of nothing but white space gives an empty
// view.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decode_at(text, 0);
        if (!is_white(c)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // UTF-8 is decoded forwards, so the last code point has to be found first: step back over
        // at most three continuation bytes to a possible lead byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [c, length] = decode_at(text, start);
        // The decoded sequence must end exactly at the end of the text. If it does not, the tail
        // is not one whole code point and stays.
        if (start + length != text.size() || !is_white(c)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

// Changes the bytes A to Z and no others, so the bytes of multi-byte UTF-8 characters pass through
// untouched and the locale plays no part.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// An optional '+' then one or more digits, no overflow of T.
template <typename T>
std::optional<T> parse_unsigned(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // The digits are known to be good by now, so an error here means the number does not fit T:
    // "256" fails for an 8-bit value instead of wrapping to 0.
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// A finite decimal number: an optional sign, digits with an optional point, an optional
// exponent; "inf" and "nan" parse but are not finite.
std::optional<float> parse_finite(std::string_view text) {
    // `from_chars` does not accept a leading plus, so it is removed here. A second sign is
    // refused, because "+-1" would otherwise be read as -1.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
            return std::nullopt;
        }
    }
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer has to reach the end of the text, so "0.5m" is refused as a whole and not
    // read as 0.5.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// round(q × factor), halves away from zero, saturated into u16 (negatives give none, so that
// each key chooses its own floor).
std::optional<std::uint16_t> scaled_u16(float q, float factor) {
    // Rounding comes before the sign test, so a tiny negative such as -0.0004 × 1000 = -0.4
    // becomes zero and is accepted as 0.
    const float r = std::round(q * factor);
    if (r < 0.0f) {
        return std::nullopt;
    }
    // The upper limit is tested before the cast, since converting a float that does not fit the
    // integer type is undefined. A product that overflowed to infinity also ends at 65535.
    return r >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(r);
}

// An exact, case-sensitive search; callers that accept any case pass the text through
// `lower_ascii` first. The index found is what they cast to an enum or store as a number.
template <std::size_t N>
std::optional<std::size_t> word_index(const std::array<std::string_view, N>& words,
                                      std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (words[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

// Anything but these three spellings counts as false, so an unknown word switches the flag off,
// whereas most other keys ignore a value they do not know. The match is case-sensitive: "True" is
// false.
bool parse_flag(std::string_view value) {
    return value == "true" || value == "on" || value == "1";
}

// Applies one trimmed key and value to `s`. Unknown keys fall through without effect. `defaults`
// is needed beside `s` because an empty name goes back to the default name, even after an earlier
// line has set another.
void apply_line(std::string_view key, std::string_view value, const GameSettings& defaults,
                GameSettings& s) {
    if (key == "resolution") {
        const std::size_t x = value.find_first_of("xX");
        const std::size_t times = value.find("\u00D7");
        // `npos` is the largest `size_t`, so the minimum picks whichever separator was found, the
        // earlier one if both were, and stays `npos` if neither was.
        const std::size_t at = std::min(x, times);
        if (at == std::string_view::npos) {
            return;
        }
        // The multiplication sign takes more than one byte in UTF-8, and all of them must be
        // skipped or the height would not parse. The parts are trimmed, so "1920 x 1080" reads
        // like "1920x1080".
        const std::size_t separator_bytes = at == times ? std::strlen("\u00D7") : 1;
        const auto w = parse_unsigned<std::uint32_t>(trim(value.substr(0, at)));
        const auto h = parse_unsigned<std::uint32_t>(trim(value.substr(at + separator_bytes)));
        if (!w || !h) {
            return;
        }
        // Only sizes from the preset list can be chosen: 1920x1080 gives index 3, while 1000x700
        // matches nothing and leaves the setting alone.
        for (std::size_t i = 0; i < resolution_presets.size(); ++i) {
            if (resolution_presets[i] == Size{*w, *h}) {
                s.resolution = i;
            }
        }
    } else if (key == "fullscreen") {
        s.fullscreen = parse_flag(value);
    } else if (key == "muted") {
        s.muted = parse_flag(value);
    } else if (key == "vsync") {
        if (value == "1" || value == "on" || value == "true") {
            s.vsync = VsyncMode::on;
        } else if (value == "0" || value == "off" || value == "false") {
            s.vsync = VsyncMode::off;
        } else if (value == "adaptive") {
            s.vsync = VsyncMode::adaptive;
        } else if (value == "mailbox") {
            s.vsync = VsyncMode::mailbox;
        }
    } else if (key == "color") {
        // The name is checked before it is stored, so a misspelt colour keeps the one already set.
        if (color::PlayerColor::from_name(value)) {
            s.color = std::string(value);
        }
    } else if (key == "name") {
        s.name = value.empty() ? defaults.name : sim::snapshot::sanitize_name(value);
    } else if (key == "show_names") {
        if (const auto i = word_index(show_names_words, value)) {
            s.show_names = static_cast<std::uint8_t>(*i);
        }
    } else if (key == "volume") {
        if (const auto v = parse_unsigned<std::uint8_t>(value)) {
            // Capped at 100, then rounded down to a multiple of ten by integer division: 87
            // becomes 80 and 255 becomes 100. A value of 256 or more does not fit the 8-bit parse,
            // and the line is ignored.
            s.volume = static_cast<std::uint8_t>(std::min<int>(*v, 100) / 10 * 10);
        }
    } else if (key == "reflections") {
        // Takes on/off style flags as well as level words: a plain "on" means medium, and "ultra"
        // is read as high.
        const std::string v = lower_ascii(value);
        if (v == "0" || v == "off" || v == "false") {
            s.reflections = Reflections::off;
        } else if (v == "low") {
            s.reflections = Reflections::low;
        } else if (v == "1" || v == "on" || v == "true" || v == "medium") {
            s.reflections = Reflections::medium;
        } else if (v == "high" || v == "ultra") {
            s.reflections = Reflections::high;
        }
    } else if (key == "reflection_denoise") {
        if (const auto i = word_index(level_words, lower_ascii(value))) {
            s.reflection_denoise = static_cast<std::uint8_t>(*i);
        }
    } else if (key == "motion_blur" || key == "screen_shake") {
        if (const auto level = parse_feel_level(value)) {
            (key == "motion_blur" ? s.motion_blur : s.screen_shake) = *level;
        }
    } else if (key == "anti_alias") {
        if (const auto i = word_index(anti_alias_words, lower_ascii(value))) {
            s.anti_alias = static_cast<AntiAlias>(*i);
        }
    } else if (key == "shake" || key == "fov_wide" || key == "fov_narrow" || key == "blur" ||
               key == "shake_hz") {
        // These values are written as decimals in natural units but held as whole numbers of a
        // small unit, so each is multiplied by its own factor and then limited to its range.
        const auto q = parse_finite(value);
        if (!q) {
            return;
        }
        if (key == "shake") {
            // "0.03" becomes 30 thousandths. A negative number gives none from `scaled_u16` and so
            // reads as 0; anything above 0.2 stops at 200.
            s.shake = std::min<std::uint16_t>(scaled_u16(*q, 1000.0f).value_or(0), 200);
        } else if (key == "blur") {
            s.blur = std::min<std::uint16_t>(scaled_u16(*q, 100.0f).value_or(0), 100);
        } else if (key == "shake_hz") {
            // The floor is 10 rather than 0, for negative input too. "19.0" gives 190, and "30"
            // gives 300, which is cut to 240.
            s.shake_hz = std::clamp<std::uint16_t>(scaled_u16(*q, 10.0f).value_or(10), 10, 240);
        } else {
            s.fov_wide = std::min<std::uint16_t>(scaled_u16(*q, 1000.0f).value_or(0), 250);
        }
    }
}

// The largest float has 39 digits before the point, so the buffer has room for it with the one to
// three decimals used here.
std::string fixed(float value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, static_cast<double>(value));
    return buffer;
}

// Returns none both for an unset variable and for one that is not valid UTF-8. A variable that is
// set but empty gives an empty string, not none.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(value);
    if (!sim::snapshot::is_valid_utf8(
            sim::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        return std::nullopt;
    }
    return std::string(text);
}

std::string errno_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

}  // namespace

Size preset_size(std::size_t index) {
    return index < resolution_presets.size() ? resolution_presets[index] : resolution_presets[1];
}

// The remainder first brings an index past the list back into it. The 5 has to equal the number of
// presets: stepping +1 from index 4 gives 0.
void GameSettings::cycle_resolution(int step) {
    resolution = static_cast<std::size_t>(
        wrap(static_cast<int>(resolution % resolution_presets.size()), step, 5));
}

void GameSettings::cycle_show_names(int step) {
    show_names = static_cast<std::uint8_t>(wrap(show_names % 4, step, 4));
}

void GameSettings::cycle_color(int step) {
    const auto& names = color::color_names();
    const auto found = std::find(names.begin(), names.end(), color);
    // An unknown colour starts from index 0, so a step of +1 leads to the second name and -1 to
    // the last, index 16. The 17 below has to match the length of the name list.
    const int at = found == names.end() ? 0 : static_cast<int>(found - names.begin());
    color = std::string(names[static_cast<std::size_t>(wrap(at, step, 17))]);
}

void GameSettings::cycle_volume(int step) {
    // Only the direction of the step counts. The sum is computed as an int, so 0 minus 10 is -10
    // and is clamped to 0 instead of wrapping as an 8-bit value would; the volume stops at both
    // ends.
    const int sign = (step > 0) - (step < 0);
    volume = static_cast<std::uint8_t>(std::clamp(volume + 10 * sign, 0, 100));
}

float GameSettings::master_gain() const {
    // The cap matters when `volume` was set above 100 directly, as the field itself does not
    // enforce its range.
    return muted ? 0.0f : static_cast<float>(std::min<int>(volume, 100)) / 100.0f;
}

color::PlayerColor GameSettings::player_color() const {
    return color::PlayerColor::from_name(color).value_or(color::PlayerColor::cyan());
}

// The length limit counts bytes, not characters. Refusing a space while the name is empty keeps it
// from starting with one.
void GameSettings::push_name_char(char32_t c) {
    if (name.size() >= 16) {
        return;
    }
    if ((c >= 0x21 && c <= 0x7E) || (c == U' ' && !name.empty())) {
        name.push_back(static_cast<char>(c));
    }
}

void GameSettings::pop_name_char() {
    if (!name.empty()) {
        name.pop_back();
    }
}

void GameSettings::commit_player_name() {
    // `kept` points into `name` itself, so a separate string is built from it before `name` is
    // assigned.
    const std::string_view kept = trim(name);
    name = kept.empty() ? std::string("Player") : std::string(kept);
}

std::string GameSettings::resolution_label() const {
    const Size size = preset_size(resolution);
    return std::to_string(size.width) + " x " + std::to_string(size.height);
}

// The cast back is valid because the enumerators count up from 0 without gaps. The count passed to
// `wrap` must follow the enum: 4 here, but 5 for `AntiAlias`.
VsyncMode cycle_vsync(VsyncMode mode, int step) {
    return static_cast<VsyncMode>(wrap(static_cast<int>(mode), step, 4));
}

Reflections cycle_reflections(Reflections level, int step) {
    return static_cast<Reflections>(wrap(static_cast<int>(level), step, 4));
}

AntiAlias cycle_anti_alias(AntiAlias method, int step) {
    return static_cast<AntiAlias>(wrap(static_cast<int>(method), step, 5));
}

FeelLevel cycle_feel_level(FeelLevel level, int step) {
    return static_cast<FeelLevel>(wrap(static_cast<int>(level), step, 4));
}

std::optional<FeelLevel> parse_feel_level(std::string_view text) {
    const auto i = word_index(level_words, lower_ascii(text));
    return i ? std::optional(static_cast<FeelLevel>(*i)) : std::nullopt;
}

// `USERNAME` is asked only when `USER` is unset or not valid UTF-8; an empty `USER` is taken as it
// is. Whatever is found, even nothing, goes through `sanitize_name`.
std::string default_name() {
    std::optional<std::string> user = env_text("USER");
    if (!user) {
        user = env_text("USERNAME");
    }
    return sim::snapshot::sanitize_name(user.value_or(""));
}

GameSettings default_settings() {
    GameSettings s;
    s.name = default_name();
    return s;
}

std::filesystem::path settings_path_from(const char* xdg_config_home, const char* home) {
    std::filesystem::path base;
    // The null test has to come first, since a path cannot be built from a null pointer. An empty
    // string is not an absolute path and so moves on to `home` as well.
    if (xdg_config_home != nullptr && std::filesystem::path(xdg_config_home).is_absolute()) {
        base = xdg_config_home;
    } else if (home != nullptr) {
        base = std::filesystem::path(home) / ".config";
    } else {
        base = ".";
    }
    return base / "zarvo" / "settings.txt";
}

std::filesystem::path settings_path() {
    return settings_path_from(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

// Starts from a copy of the defaults, so a key that is absent keeps its default. When a key
// appears twice, the later usable line wins.
GameSettings parse_settings(std::string_view text, GameSettings defaults) {
    GameSettings s = defaults;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // At the last line without a newline `end` is `npos`, and `end + 1` would wrap to 0 and
        // loop forever, so the rest of the text is removed instead.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The split is at the first equals sign, so a value may contain more of them: "name=a=b"
        // gives the value "a=b".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        apply_line(trim(line.substr(0, equals)), trim(line.substr(equals + 1)), defaults, s);
    }
    return s;
}

std::string settings_text(const GameSettings& s) {
    const Size size = preset_size(s.resolution);
    // The remainder keeps an out-of-range number from reading past the table; 5 in a table of four
    // words is written as the second.
    const auto word = [](const auto& words, auto value) {
        return std::string(words[static_cast<std::size_t>(value) % words.size()]);
    };
    std::string out;
    out += "resolution=" + std::to_string(size.width) + "x" + std::to_string(size.height) + "\n";
    out += std::string("fullscreen=") + (s.fullscreen ? "1" : "0") + "\n";
    out += "vsync=" + word(vsync_words, s.vsync) + "\n";
    out += "color=" + s.color + "\n";
    out += "name=" + s.name + "\n";
    out += "show_names=" + word(show_names_words, s.show_names) + "\n";
    out += "reflections=" + word(level_words, s.reflections) + "\n";
    out += "anti_alias=" + word(anti_alias_words, s.anti_alias) + "\n";
    out += "reflection_denoise=" + word(level_words, s.reflection_denoise) + "\n";
    out += "motion_blur=" + word(level_words, s.motion_blur) + "\n";
    out += "screen_shake=" + word(level_words, s.screen_shake) + "\n";
    // The decimals match the stored unit, so nothing is lost on the way back: 30 is written as
    // 0.030 and read as 30 again. The same holds for the three lines below.
    out += "shake=" + fixed(static_cast<float>(s.shake) * 0.001f, 3) + "\n";
    out += "fov_wide=" + fixed(static_cast<float>(s.fov_wide) * 0.001f, 3) + "\n";
    out += "blur=" + fixed(static_cast<float>(s.blur) * 0.01f, 2) + "\n";
    out += "shake_hz=" + fixed(static_cast<float>(s.shake_hz) * 0.1f, 1) + "\n";
    out += "volume=" + std::to_string(s.volume) + "\n";
    out += std::string("muted=") + (s.muted ? "1" : "0") + "\n";
    return out;
}

GameSettings load_settings_from(const std::filesystem::path& path, GameSettings defaults) {
    std::error_code error;
    // Tested before opening, because opening something like a named pipe could block the start of
    // the game. With an error code passed in, a missing file gives false instead of an exception.
    if (!std::filesystem::is_regular_file(path, error)) {
        return defaults;
    }
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    if (error || bytes > max_file_bytes) {
        return defaults;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return defaults;
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have become shorter since its size was taken, so the text is cut to the bytes
    // really read. That short read sets the fail bit, not the bad bit, which is why only `bad()`
    // is tested next.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || !sim::snapshot::is_valid_utf8(sim::ByteView(
                        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))) {
        return defaults;
    }
    return parse_settings(text, std::move(defaults));
}

GameSettings load_settings() {
    return load_settings_from(settings_path(), default_settings());
}

// Returns none on success and a message otherwise. Until the rename at the end the file at `path`
// is untouched, so every failure leaves the old settings in place.
std::optional<std::string> save_settings_to(const std::filesystem::path& path,
                                            const GameSettings& settings) {
    std::error_code error;
    // A bare file name has no parent, and there is no folder to create for it.
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) {
            return "could not create " + path.parent_path().string() + ": " + error.message();
        }
    }
    // A name of its own per process, so that two running games never write into one file.
    std::filesystem::path temporary = path;
    temporary += ".";  // appended apart: g++ 12 at -O3 takes "." + std::string for an overlap
    temporary += std::to_string(::getpid());
    temporary += ".tmp";
    const std::string text = settings_text(settings);
    // `O_TRUNC` empties a temporary file left behind by an earlier process that had the same id.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return "could not write " + temporary.string() + ": " + errno_text(errno);
    }
    std::size_t written = 0;
    int write_error = 0;
    // `write` may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interruption by a signal is retried and does not count as a failure.
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            write_error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The bytes must be on disk before the rename makes them the settings, or a crash could
    // leave an empty file in place of the old one.
    if (write_error == 0 && ::fsync(fd) != 0) {
        write_error = errno;
    }
    // The descriptor is closed on the error path too. An error from closing counts, but it does
    // not replace an earlier one, which is the real cause.
    if (::close(fd) != 0 && write_error == 0) {
        write_error = errno;
    }
    if (write_error != 0) {
        ::unlink(temporary.c_str());
        return "could not write " + temporary.string() + ": " + errno_text(write_error);
    }
    // A rename replaces the target in one step, provided both names are on the same file system;
    // that is why the temporary file sits beside the target.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Kept before the unlink, which may overwrite `errno`.
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        return "could not replace " + path.string() + ": " + errno_text(rename_error);
    }
    return std::nullopt;
}

void save_settings(const GameSettings& settings) {
    static std::atomic<bool> failing{false};
    const std::optional<std::string> error = save_settings_to(settings_path(), settings);
    if (!error) {
        // A save that works resets the flag, so the next failure is reported again. `exchange`
        // returns the previous value, so just the first failure in a row prints.
        failing = false;
    } else if (!failing.exchange(true)) {
        std::fprintf(stderr, "settings not saved: %s\n", error->c_str());
    }
}

// ---- the window ----

engine::PresentMode present_mode(VsyncMode mode) {
    switch (mode) {
        case VsyncMode::on:
            return engine::PresentMode::fifo;
        case VsyncMode::off:
            return engine::PresentMode::auto_no_vsync;
        case VsyncMode::adaptive:
            return engine::PresentMode::fifo_relaxed;  // the window falls back to fifo when refused
        case VsyncMode::mailbox:
            return engine::PresentMode::mailbox;  // GL has none: the window presents it as fifo
    }
    // Reached only by a value outside the enum, which is presented like `VsyncMode::on`.
    return engine::PresentMode::fifo;
}

std::optional<MonitorInfo> monitor_info(const engine::Monitors& monitors) {
    const engine::Monitor* m = engine::window::primary(monitors);
    if (m == nullptr) {
        return std::nullopt;
    }
    return MonitorInfo{{m->width, m->height}, m->modes};
}

std::optional<engine::VideoMode> pick_video_mode(Size size,
                                                 const std::vector<engine::VideoMode>& modes) {
    std::optional<engine::VideoMode> best;
    for (const engine::VideoMode& m : modes) {
        if (m.width != size.width || m.height != size.height) {
            continue;
        }
        // The `>=` on the bit depth lets a later equal mode replace an earlier one. From 60000 mHz
        // at 8 bits, 144000 at 8 and 144000 at 10, the last is chosen.
        if (!best || m.refresh_millihertz > best->refresh_millihertz ||
            (m.refresh_millihertz == best->refresh_millihertz && m.bit_depth >= best->bit_depth)) {
            best = m;
        }
    }
    return best;
}

void apply_window(const GameSettings& settings, engine::Window& win, std::optional<Size> current,
                  const std::vector<engine::VideoMode>& modes) {
    const Size preset = preset_size(settings.resolution);
    const double scale = win.effective_scale();
    win.width = engine::window::physical_pixels(preset.width, scale);
    win.height = engine::window::physical_pixels(preset.height, scale);
    // Cleared first, so a mode from an earlier exclusive full screen does not survive a change to
    // windowed or borderless.
    win.video_mode.reset();
    if (!settings.fullscreen) {
        win.mode = engine::WindowMode::windowed;
    } else if (current && *current == preset) {
        win.mode = engine::WindowMode::borderless_fullscreen;
    } else if (const auto mode = pick_video_mode(preset, modes)) {
        win.mode = engine::WindowMode::exclusive_fullscreen;
        win.video_mode = mode;
    } else {
        win.mode = engine::WindowMode::borderless_fullscreen;
    }
    win.present_mode = present_mode(settings.vsync);
}

std::optional<std::string> fullscreen_note(const GameSettings& settings,
                                           std::optional<Size> current,
                                           const std::vector<engine::VideoMode>& modes) {
    const Size preset = preset_size(settings.resolution);
    // These tests follow the branches of `apply_window` and have to change with them: a note
    // appears just where full screen ends in the borderless fallback. With no known monitor or an
    // empty mode list it stays silent, as there is nothing to compare.
    if (!settings.fullscreen || modes.empty() || !current || *current == preset ||
        pick_video_mode(preset, modes)) {
        return std::nullopt;
    }
    return "Monitor has no " + std::to_string(preset.width) + " x " +
           std::to_string(preset.height) + " mode: fullscreen uses " +
           std::to_string(current->width) + " x " + std::to_string(current->height);
}

void apply_settings_window(engine::World& world) {
    bool primary_added = false;
    for (const engine::MonitorAdded& added : engine::messages::read<engine::MonitorAdded>(world)) {
        // Several monitors can arrive in one frame; one primary among them is enough.
        primary_added = primary_added || added.primary;
    }
    const GameSettings* settings = world.try_resource<GameSettings>();
    // The window is fetched for writing only after these tests pass, so a frame without a settings
    // change or a new primary monitor leaves it alone.
    if (settings == nullptr || (!world.changed<GameSettings>() && !primary_added) ||
        !world.has_resource<engine::Window>()) {
        return;
    }
    std::optional<MonitorInfo> monitor;
    if (const engine::Monitors* monitors = world.try_resource<engine::Monitors>()) {
        monitor = monitor_info(*monitors);
    }
    // Without a primary monitor the size is none and the mode list empty, so a full-screen setting
    // ends up borderless. Its arrival later runs this again with the real modes.
    apply_window(*settings, world.resource_mut<engine::Window>(),
                 monitor ? std::optional(monitor->current) : std::nullopt,
                 monitor ? monitor->modes : std::vector<engine::VideoMode>{});
}

}  // namespace client::settings
