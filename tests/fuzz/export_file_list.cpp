// An export's commit record and manifest may be cut off by a kill or written
// by anything else: reading one gives its fields or refuses it, and a text
// read back rebuilds to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "playback/export_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view header : {korvel::kExportCommitHeader, korvel::kExportManifestHeader}) {
        std::vector<std::string> fields;
        if (!korvel::ParseExportFileList(text, header, fields)) {
            if (!fields.empty()) std::abort();
            continue;
        }
        std::string rebuilt(header);
        rebuilt += '\n';
        for (const std::string& field : fields) {
            if (field.find('\0') != std::string::npos) std::abort();
            rebuilt += field;
            rebuilt += '\0';
        }
        if (rebuilt != text) std::abort();
    }
    return 0;
}
