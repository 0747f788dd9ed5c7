#pragma once
// The project path given on the command line.
#include <string>

namespace korvel {

// The first argument after the program that does not begin with '-' and
// whose last seven characters are ".kvproj" in either letter case; empty
// when there is none. Only '-' marks an option here: a leading '/' starts
// an absolute path.
std::string GetCommandLineProjectPath(int argc, const char* const* argv);

// The same path made absolute against the working folder: the project's
// path is kept in the recent list and its files are placed beside it, and
// neither may depend on where the program was started. Empty when there is
// no project argument or the working folder cannot be read.
std::string CommandLineProjectFile(int argc, const char* const* argv);

}  // namespace korvel
