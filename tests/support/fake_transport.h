#pragma once
// A stand-in for the engine's transport in tests of the output: a record the
// test changes as the transport does, and a render that reads it once per
// block, as the mixer does, so that the stamp tags each block with the
// record it was rendered under.
#include <atomic>
#include <cstdint>

#include "playback/output_clock.h"

namespace korvel::test {

struct FakeTransport {
    std::atomic<TransportRecord> record{MakeTransportRecord(0, true)};
    std::atomic<std::int64_t> frames{0};
    TransportRecord mixed = MakeTransportRecord(0, true);  // the rendering thread's

    // At the top of a block's render: the record the block belongs to.
    TransportRecord Mix() {
        mixed = record.load(std::memory_order_acquire);
        return mixed;
    }
    OutputStamp Stamp() const { return OutputStamp{frames.load(), mixed}; }
    void Stop() { record.fetch_and(~kTransportPlays); }
    void Locate() { record.fetch_add(2); }
    bool Plays() const { return TransportPlays(record.load()); }
};

}  // namespace korvel::test
