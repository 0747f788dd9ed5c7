#include "library/library.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "project/file_io.h"

namespace korvel {

Library SoundLibrary;

std::string_view KeywordPath(const LibraryFile& file) {
    const std::string_view path = file.path;
    return path.substr(std::min<size_t>(file.keywordPathStart, path.size()));
}

void SetKeywordPathStarts(Palette& palette) {
    std::string_view folder = palette.folder;
    while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
    for (LibraryFile& file : palette.files) {
        const std::string_view path = file.path;
        size_t start = 0;
        if (!palette.folder.empty() && path.size() > folder.size() + 1 && path.starts_with(folder) &&
            path[folder.size()] == '/') {
            start = folder.size() + 1;
        } else {
            size_t end = path.size();
            for (int component = 0; component < 3 && end > 0; ++component) {
                const size_t slash = path.rfind('/', end - 1);
                if (slash == std::string_view::npos) break;
                start = slash + 1;
                end = slash;
            }
        }
        file.keywordPathStart = static_cast<uint32_t>(std::min<size_t>(start, UINT32_MAX));
    }
}

Library::~Library() {
    scanning.store(false);
    idHashing.store(false);
    // Shutdown joins both threads before static destruction. Should a thread
    // still be joinable here, joining it (it stops on the cleared flag) beats
    // the std::terminate a joinable std::thread's destructor would call.
    if (scanThread.joinable()) scanThread.join();
    if (idHashThread.joinable()) idHashThread.join();
}

bool SourceReadable(const std::string& path) { return IsFileReadable(path); }

bool PaletteFolderGone(const Palette& palette, bool (*readable)(const std::string&)) {
    if (palette.folder.empty()) return false;
    std::error_code error;
    if (!std::filesystem::is_directory(palette.folder, error) || error) return true;
    if (palette.files.empty()) return false;
    // An unmounted drive leaves its mount point empty: nothing below it
    // opens, and a look at the folder says so without trying every file.
    if (std::filesystem::directory_iterator(palette.folder, error) == std::filesystem::directory_iterator() || error)
        return true;
    return std::ranges::none_of(palette.files, [readable](const LibraryFile& file) { return readable(file.path); });
}

}  // namespace korvel
