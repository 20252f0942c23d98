// Messages per second and allocations per message for building, sending (the frame as it stands)
// and parsing requests, near-MTU frames and heartbeats.

#include <benchmark/benchmark.h>

#include <vector>

#include "AllocCounter.h"
#include "KessVaro/CustomMsgDataClass.h"
#include "KessVaro/DDIMsg.h"
#include "ddi/messages/MsgFields.h"

using namespace KessVaro;

namespace {

// IDs of the requester and the responder; g_Responder is also the first payload field the request
// benchmarks write and read back.
const KessTypes::Binary16 g_Requester(std::uint64_t(0x1111));
const KessTypes::Binary16 g_Responder(std::uint64_t(0x2222));

// The allocation count since allocationsBefore is turned into a per-iteration average by
// kAvgIterations, so allocs/msg is allocations per built, copied and parsed message; callers take
// allocationsBefore after their setup, which keeps the wire buffer's reserve out of it.
void reportPerMessage(benchmark::State& state, std::uint64_t allocationsBefore) {
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/msg"] = benchmark::Counter(
        static_cast<double>(KessVaroBench::allocationCount() - allocationsBefore), benchmark::Counter::kAvgIterations);
}

// Address blocks, request ID and payload head of a parameter request.
void startRequest(RequestMsg& request, const CustomMsgDataClass& payloadHead) {
    // Fills the address blocks, request ID and payload head before any field is written, so the
    // payload fields below always follow the payload head.
    request.setRequester(EDDIEndpointType_Service, g_Requester);
    request.setResponder(EDDIEndpointType_MainUnit, g_Responder);
    request.setReqID(17);
    payloadHead.write(request);
}

// The frame as it stands copied out (sent) and parsed into a new message (received).
RequestMsg sendAndReceive(const RequestMsg& request, std::vector<std::uint8_t>& wire) {
    // std::vector::assign does not reallocate while the frame fits the capacity reserved before
    // the loop, so the copy counts no allocations as long as the frame stays within that capacity.
    wire.assign(request.getFrame(), request.getFrame() + request.getSize());
    // The frame bytes are parsed into a new message that is returned by value; the read helpers
    // then walk its payload.
    return RequestMsg(wire.data(), static_cast<std::uint32_t>(wire.size()));
}

void BM_RequestSmallPayload(benchmark::State& state) {
    const CustomMsgDataClass payloadHead(ECustomMsgDataType_ParamRequest, 1);
    // A string field, which the fixed-payload variant leaves out; its read-back goes into a
    // std::u16string.
    const std::u16string name = u"Feeder.Line1.Valve";
    std::vector<std::uint8_t> wire;
    wire.reserve(1024);
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        // A new message each iteration, so construction is part of what is measured.
        RequestMsg request;
        startRequest(request, payloadHead);
        writeBinary16(g_Responder, request);
        writeWString(name, request);
        writeUInt32(42, request);

        RequestMsg received = sendAndReceive(request, wire);
        KessTypes::Binary16 id;
        std::u16string text;
        std::uint32_t value = 0;
        // The && chain stops at the first read that fails; keeping ok and value alive stops the
        // compiler from dropping the parse.
        bool ok = readBinary16(id, received) && readWString(text, received) && readUInt32(value, received);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(value);
    }
    reportPerMessage(state, before);
}
BENCHMARK(BM_RequestSmallPayload);

// The same request with fixed-size fields only: nothing to allocate on either side.
void BM_RequestFixedPayload(benchmark::State& state) {
    const CustomMsgDataClass payloadHead(ECustomMsgDataType_ParamRequest, 1);
    std::vector<std::uint8_t> wire;
    wire.reserve(1024);
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        RequestMsg request;
        startRequest(request, payloadHead);
        writeBinary16(g_Responder, request);
        writeUInt32(42, request);
        // A 64-bit field in place of the string, so every field has a fixed size.
        writeUInt64(1700000000000ull, request);

        RequestMsg received = sendAndReceive(request, wire);
        KessTypes::Binary16 id;
        std::uint32_t value = 0;
        std::uint64_t time = 0;
        bool ok = readBinary16(id, received) && readUInt32(value, received) && readUInt64(time, received);
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(time);
    }
    reportPerMessage(state, before);
}
BENCHMARK(BM_RequestFixedPayload);

void BM_RequestNearMtu(benchmark::State& state) {
    const CustomMsgDataClass payloadHead(ECustomMsgDataType_ObjectResponse, 1);
    std::vector<std::uint8_t> block(1000, 0x5A);
    // Whole 1000-byte blocks that fit in the MTU less 200 bytes kept free for everything else in
    // the frame; an MTU of 9000, for instance, would give 8 blocks.
    const std::uint32_t blocks = (DDI_MSG_MTU - 200) / 1000;
    std::vector<std::uint8_t> wire;
    wire.reserve(DDI_MSG_MTU);
    std::vector<std::uint8_t> out(1000);
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        RequestMsg request;
        // Only the payload head is written here, with no startRequest, so the address blocks are
        // left as constructed.
        payloadHead.write(request);
        for (std::uint32_t i = 0; i < blocks; ++i)
            KessTools::Serialize::writeToStream(request, block.data(), static_cast<std::uint32_t>(block.size()));

        RequestMsg received = sendAndReceive(request, wire);
        // Reads 1000-byte blocks into the same buffer until readFromStream reports that no more
        // can be read.
        while (KessTools::Serialize::readFromStream(received, out.data(), 1000)) {
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts only the block bytes, not the head or the rest of the frame.
    state.SetBytesProcessed(state.iterations() * std::int64_t(blocks) * 1000);
    reportPerMessage(state, before);
}
BENCHMARK(BM_RequestNearMtu);

// A connector refreshes one prepared heartbeat before each send.
void BM_HeartbeatRefresh(benchmark::State& state) {
    // One heartbeat for the whole run; only its fields are rewritten inside the loop.
    HeartbeatMsg heartbeat;
    const std::u16string systemName = u"Farm North";
    std::uint64_t now = 1700000000000ull;
    const std::uint64_t before = KessVaroBench::allocationCount();
    for (auto _ : state) {
        // now rises by one each iteration, so each refresh writes a new time and, cut to 32 bits,
        // a new message ID.
        heartbeat.setCurTime(++now);
        heartbeat.setMsgID(static_cast<std::uint32_t>(now));
        heartbeat.setSystemName(systemName);
        benchmark::DoNotOptimize(heartbeat.getFrame());
    }
    reportPerMessage(state, before);
}
BENCHMARK(BM_HeartbeatRefresh);

}  // namespace
