// The layer-measures reader on arbitrary bytes: it must never crash, and
// whatever it accepts writes back to bytes that read the same again.
//
// The first byte chooses how the rest is read. Odd: the rest is the file's
// body and the harness adds its check sum, so that the fuzzer reaches the
// reader behind the sum (random bytes almost never carry a valid one). Even:
// the rest is the whole file, sum included, as a damaged file would be.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "project/layer_measures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((data[0] & 1) != 0) {
        const std::uint64_t sum = korvel::LayerMeasuresCheckSum(input);
        input.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    }
    korvel::LayerMeasureMap measures;
    korvel::MeasuredSources sources;
    if (korvel::ParseLayerMeasures(input, measures, &sources)) {
        const std::string written = korvel::FormatLayerMeasures(measures, sources);
        korvel::LayerMeasureMap again;
        korvel::MeasuredSources sourcesAgain;
        if (!korvel::ParseLayerMeasures(written, again, &sourcesAgain) || again.size() != measures.size() ||
            sourcesAgain.size() != sources.size() || korvel::FormatLayerMeasures(again, sourcesAgain) != written)
            std::abort();
    }
    return 0;
}
