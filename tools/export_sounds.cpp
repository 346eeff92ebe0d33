// zarvo-export-sounds FOLDER: writes the sound catalogue's sixteen clips into FOLDER as WAV
// files under their catalogue names, creating the folder when it is missing.
//
// Exit codes: 0 done (also for -h / --help), 1 the folder or a file could not be written,
// 2 a bad command line.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "sfx/sfx.hpp"

namespace {

// The command line must hold exactly one folder name, or a lone help flag. The folder is made
// ready first, then each catalogue entry is encoded in memory, written and listed on standard
// output with its size. The first failure ends the run, leaving the files written before it in
// place.
constexpr const char* usage =
    "usage: zarvo-export-sounds FOLDER\n"
    "Writes the sixteen clips of the sound catalogue into FOLDER as WAV files.\n";

int bad_command_line(const std::string& why) {
    std::fprintf(stderr, "zarvo-export-sounds: %s\n%s", why.c_str(), usage);
    return 2;
}

// Replaces an existing file of that name.
bool write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffered bytes, so a full disk may show only here. The stream keeps any
    // earlier failure, so one test after the close covers opening, writing and flushing.
    file.close();
    return !file.fail();
}

int export_to(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // A folder that already exists sets no error. The second test catches a path that exists as
    // something else, for which the error code may be empty and has no message to print.
    if (error || !std::filesystem::is_directory(folder)) {
        const std::string why = error ? error.message() : "not a folder";
        std::fprintf(stderr, "zarvo-export-sounds: cannot create the folder '%s': %s\n",
                     folder.string().c_str(), why.c_str());
        return 1;
    }
    for (const sfx::CatalogueEntry& entry : sfx::catalogue()) {
        const std::filesystem::path path = folder / std::string(entry.file_name);
        const std::vector<std::uint8_t> bytes = sfx::wav_bytes(entry.samples);
        if (!write_file(path, bytes)) {
            std::fprintf(stderr, "zarvo-export-sounds: cannot write '%s'\n", path.string().c_str());
            return 1;
        }
        std::printf("%s (%zu bytes)\n", path.string().c_str(), bytes.size());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2) {
        return bad_command_line(argc < 2 ? "no folder given" : "expected one folder");
    }
    const std::string_view folder = argv[1];
    if (folder.empty()) {
        return bad_command_line("the folder name is empty");
    }
    // This must follow the empty test, because front() needs at least one character. A folder
    // whose name starts with a dash can still be given as "./-name".
    if (folder.front() == '-') {
        return bad_command_line("unknown option '" + std::string(folder) + "'");
    }
    return export_to(std::filesystem::path(folder));
}
