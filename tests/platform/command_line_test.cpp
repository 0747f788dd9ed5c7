/*
 * Checks how a project path is taken from the arguments the program was started with.
 * GetCommandLineProjectPath returns the first argument after the program name whose name ends in
 * the project extension, in any letter case. It skips arguments that begin with a dash and gives
 * an empty string when nothing matches. CommandLineProjectFile makes the same choice but returns
 * it as an absolute, normalised path.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvel {
namespace {

// The cases pin down the match: the whole argument must end in the seven-character extension, so
// ".kvproj" alone counts but "kvproj" does not. Only a leading dash marks an option, so "/x" is
// simply a non-project word. Non-ASCII bytes come back unchanged.
TEST(CommandLine, FirstProjectArgumentIsThePath) {
    struct Case {
        const char* name;
        std::vector<const char*> arguments;  // after the program
        std::string expected;
    };
    const Case cases[] = {
        {"no arguments", {}, ""},
        {"one project", {"film.kvproj"}, "film.kvproj"},
        {"extension in capitals", {"FILM.KVPROJ"}, "FILM.KVPROJ"},
        {"mixed case", {"a.KvProj"}, "a.KvProj"},
        {"absolute path opens", {"/home/me/film.kvproj"}, "/home/me/film.kvproj"},
        {"text file then two projects", {"notes.txt", "one.kvproj", "two.kvproj"}, "one.kvproj"},
        {"dash starts an option, skipped", {"-film.kvproj", "b.kvproj"}, "b.kvproj"},
        {"options only", {"-x", "--verbose"}, ""},
        {"slash-style word is not an option", {"/x"}, ""},
        {"extension alone is seven characters", {".kvproj"}, ".kvproj"},
        {"too short", {"kvproj"}, ""},
        {"extension not at the end", {"a.kvproj.bak"}, ""},
        {"other extension", {"a.kvprj"}, ""},
        {"empty argument", {"", "z.kvproj"}, "z.kvproj"},
        {"utf-8 name", {"/t/\xC3\xA9t\xC3\xA9.kvproj"}, "/t/\xC3\xA9t\xC3\xA9.kvproj"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The program name is put in front, so each case lists only the real arguments and
        // argument zero stays out of the scan.
        std::vector<const char*> argv = {"korvel"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(GetCommandLineProjectPath(static_cast<int>(argv.size()), argv.data()), c.expected);
    }
}

// Argument zero ends in the extension yet is not returned, so the scan must start at index one.
TEST(CommandLine, ProgramNameIsNeverThePath) {
    const char* argv[] = {"/opt/korvel.kvproj"};
    EXPECT_EQ(GetCommandLineProjectPath(1, argv), "");
}

// Started from a terminal in some folder, "korvel home/x/Big.kvproj" kept the
// relative path: the project's sounds were then saved as paths relative to
// the terminal's folder, and the recent list pointed nowhere elsewhere.
TEST(CommandLine, TheProjectFileIsAbsolute) {
    // Expectations are built from the folder the test runs in. In "home/x/../Big.kvproj" the ".."
    // cancels "x", giving here + "/home/Big.kvproj", so the result is normalised and not just
    // prefixed.
    const std::string here = std::filesystem::current_path().string();
    struct Case {
        const char* argument;
        std::string expected;
    };
    const Case cases[] = {
        {"Big.kvproj", here + "/Big.kvproj"},
        {"home/x/../Big.kvproj", here + "/home/Big.kvproj"},
        {"./a.kvproj", here + "/a.kvproj"},
        {"/abs/Film.kvproj", "/abs/Film.kvproj"},
        {"notes.txt", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const char* argv[] = {"korvel", c.argument};
        EXPECT_EQ(CommandLineProjectFile(2, argv), c.expected);
    }
}

}  // namespace
}  // namespace korvel
