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
    // Written by the rendering thread; a test may wait on it.
    std::atomic<TransportRecord> mixed{MakeTransportRecord(0, true)};

    // At the top of a block's render: the record the block belongs to.
    TransportRecord Mix() {
        const TransportRecord now = record.load(std::memory_order_acquire);
        mixed.store(now, std::memory_order_release);
        return now;
    }
    OutputStamp Stamp() const { return OutputStamp{frames.load(), mixed.load(std::memory_order_acquire)}; }
    void Stop() { record.fetch_and(~kTransportPlays); }
    void Locate() { LocateTransport(record); }
    // A locate and play at once, as the transport starts.
    void Start() { record.store(MakeTransportRecord(TransportLocates(record.load()) + 1, true)); }
    bool Plays() const { return TransportPlays(record.load()); }
};

}  // namespace korvel::test
