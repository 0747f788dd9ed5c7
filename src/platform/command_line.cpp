/*
 * Finds the project file named on the command line and makes it an absolute, normalized path.
 * CommandLineProjectFile calls GetCommandLineProjectPath, which scans the arguments with a
 * letter-case-blind extension test.
 */
#include "platform/command_line.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace korvel {

namespace {

bool EndsWithProjectExtension(const char* text) {
    static constexpr char kExtension[] = ".kvproj";
    // Seven, because sizeof counts the array's terminating zero.
    constexpr std::size_t kLength = sizeof kExtension - 1;
    const std::size_t length = std::strlen(text);
    if (length < kLength) return false;
    const char* tail = text + length - kLength;
    for (std::size_t i = 0; i < kLength; ++i) {
        char c = tail[i];
        // Only ASCII capitals are folded, so ".KVPROJ" and ".KvProj" both match without depending
        // on the locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kExtension[i]) return false;
    }
    return true;
}

}  // namespace

std::string GetCommandLineProjectPath(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (argument == nullptr || argument[0] == '-') continue;
        if (EndsWithProjectExtension(argument)) return argument;
    }
    return {};
}

std::string CommandLineProjectFile(int argc, const char* const* argv) {
    const std::string given = GetCommandLineProjectPath(argc, argv);
    // A leading '/' is already absolute, and an empty result means there was no project argument.
    if (given.empty() || given.front() == '/') return given;
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(given, error);
    if (error) return {};
    return absolute.lexically_normal().string();
}

}  // namespace korvel
