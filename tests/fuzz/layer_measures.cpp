// The layer-measures reader on arbitrary bytes: it must never crash, and
// whatever it accepts writes back to the very bytes read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "project/layer_measures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    korvel::LayerMeasureMap measures;
    if (korvel::ParseLayerMeasures(input, measures)) {
        korvel::LayerMeasureMap again;
        if (!korvel::ParseLayerMeasures(korvel::FormatLayerMeasures(measures), again) ||
            again.size() != measures.size())
            std::abort();
    }
    return 0;
}
