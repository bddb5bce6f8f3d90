// A simulated device answering the packets of an isochronous transfer in one call
// (IsochPackets) exactly as it answers them one call a packet (IsochPacket): the same outcomes,
// the same IN bytes, the same OUT sink and counters, whatever faults are injected.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "shared/kz_device_ids.h"
#include "sim/usb/sim_usb_device.h"
#include "sim/usb/sim_usb_models.h"

namespace {

// One model and its isochronous pair: the IN and OUT endpoint addresses every fault case below is
// run against, first with the fault on IN, then on OUT.
struct Endpoints {
    std::uint16_t productId;
    UCHAR in;
    UCHAR out;
};

// A named fault set up the same way on both devices, after configuration and before any transfer,
// on the endpoint given as `endpoint`.
struct FaultCase {
    const char* name;
    std::function<void(KzSimUsbDevice&, UCHAR endpoint)> inject;
};

// Up to the next failed request a call, as the host offers them: the rest again after it.
void AnswerInCalls(KzSimUsbDevice& device, UCHAR endpoint, std::span<KzUsbIsochPacket> packets) {
    // Each pass hands the device every packet not yet answered. A call must answer at least one
    // packet, or the loop would never end, and no more than remain. It may stop early only on a
    // failed request. For example, with 8 packets and a failure at the third, the first call
    // answers 3 and the next call starts at packet 3.
    for (std::size_t done = 0; done < packets.size();) {
        const std::size_t answered = device.IsochPackets(endpoint, packets.subspan(done));
        // An ASSERT returns from this function, so a call answering nothing ends the test instead
        // of looping forever.
        ASSERT_GE(answered, 1u);
        ASSERT_LE(answered, packets.size() - done);
        for (std::size_t i = done; i + 1 < done + answered; ++i) {
            EXPECT_NE(packets[i].outcome.kind, KzUsbOutcome::FailIrp) << "answered past it";
        }
        // `stopped` is true when this call left packets for another call, which is allowed only
        // after a FailIrp.
        const bool stopped = done + answered < packets.size();
        EXPECT_EQ(packets[done + answered - 1].outcome.kind == KzUsbOutcome::FailIrp || !stopped,
                  true)
            << "stopped before the end without a failed request";
        done += answered;
    }
}

void ExpectSameOutcome(const KzUsbOutcome& a, const KzUsbOutcome& b, const std::string& where) {
    EXPECT_EQ(a.kind, b.kind) << where;
    EXPECT_EQ(a.length, b.length) << where;
    EXPECT_EQ(a.status, b.status) << where;
    EXPECT_EQ(a.irpStatus, b.irpStatus) << where;
}

class SimIsochPackets : public ::testing::TestWithParam<Endpoints> {};

TEST_P(SimIsochPackets, ATransferInOneCallAnswersAsOneCallAPacket) {
    const Endpoints e = GetParam();
    const KzSimUsbModel* model = KzSimFindModel(e.productId);
    ASSERT_NE(model, nullptr);
    // The counts cross transfer boundaries on purpose. With transfers of 1, 8 and 3 packets, 11
    // failed requests take the first two transfers whole and two packets of the third. 10 missed
    // packets end one packet into the third.
    const FaultCase cases[] = {
        {"no fault", [](KzSimUsbDevice&, UCHAR) {}},
        {"one failed request",
         [](KzSimUsbDevice& d, UCHAR ep) { d.FailNextIrps(ep, 1, STATUS_IO_DEVICE_ERROR); }},
        {"failed requests across transfers",
         [](KzSimUsbDevice& d, UCHAR ep) { d.FailNextIrps(ep, 11, STATUS_UNSUCCESSFUL); }},
        {"missed packets across transfers",
         [](KzSimUsbDevice& d, UCHAR ep) { d.MissNextIsochPackets(ep, 10); }},
        {"missed, then failed",
         [](KzSimUsbDevice& d, UCHAR ep) {
             d.MissNextIsochPackets(ep, 2);
             d.FailNextIrps(ep, 2, STATUS_IO_DEVICE_ERROR);
         }},
        {"stalled", [](KzSimUsbDevice& d, UCHAR ep) { d.SetStall(ep, true); }},
        {"stalled, a packet missed",
         [](KzSimUsbDevice& d, UCHAR ep) {
             d.SetStall(ep, true);
             d.MissNextIsochPackets(ep, 1);
         }},
        {"never answers", [](KzSimUsbDevice& d, UCHAR) { d.SetNeverAnswers(true); }},
    };
    // Packets per transfer, in order. `frame` advances by each count once both endpoints have run,
    // so the packets cover frames 0 to 46 without a gap.
    const std::size_t transfers[] = {1, 8, 3, 33, 2};
    for (const FaultCase& c : cases) {
        for (const UCHAR faulty : {e.in, e.out}) {
            // Fresh devices for each case and each faulty endpoint, so no fault or counter carries
            // over from an earlier combination.
            KzSimUsbDevice batched(*model);
            KzSimUsbDevice single(*model);
            for (KzSimUsbDevice* d : {&batched, &single}) {
                ASSERT_TRUE(d->SetConfiguration(1));
                ASSERT_TRUE(d->SetInterface(KZ_SIM_STREAM_INTERFACE, 1));
                d->UseTestSignal();
                d->SetLoopback(true);  // IN bytes follow what the OUT packets carried
                // The same setup calls in the same order on both devices, so any difference later
                // comes from batching alone.
                c.inject(*d, faulty);
            }
            const KzSimStreamFormat format = batched.CurrentFormat();
            // Bytes in one OUT sample frame. A zero here would make every OUT packet empty and the
            // comparison meaningless.
            const ULONG outFrame = format.outChannels * format.BytesPerSample();
            ASSERT_GT(outFrame, 0u) << c.name;
            ULONG frame = 0;
            for (const std::size_t count : transfers) {
                for (const UCHAR endpoint : {e.out, e.in}) {
                    const bool in = endpoint == e.in;
                    // OUT: a few whole frames a packet, the odd one short of a frame.
                    const ULONG size = in ? 512 : 6 * outFrame;
                    // Index 0 goes to the batched device and index 1 to the single one. Both
                    // copies start identical, so any byte either device writes or leaves alone can
                    // be compared.
                    std::vector<UCHAR> bytes[2];
                    std::vector<KzUsbIsochPacket> packets[2];
                    for (int k = 0; k < 2; ++k) {
                        // Filled with 0xCC, so bytes an IN packet does not write stay equal in
                        // both copies rather than undefined.
                        bytes[k].assign(count * size, 0xCC);
                        for (std::size_t p = 0; p < count; ++p) {
                            ULONG length = size;
                            if (!in) {
                                for (ULONG b = 0; b < size; ++b) {
                                    // The pattern depends on frame, packet and byte, so each OUT
                                    // packet carries distinct data the sink and loopback must
                                    // reproduce.
                                    bytes[k][p * size + b] = static_cast<UCHAR>(frame + p * 7 + b);
                                }
                                // Packets 4, 9, 14 and so on are one byte short, less than a whole
                                // frame, which feeds PartialOutPackets.
                                length = p % 5 == 4 ? size - 1 : size;
                            }
                            packets[k].push_back({static_cast<ULONG>(frame + p),
                                                  bytes[k].data() + p * size,
                                                  length,
                                                  {}});
                        }
                    }
                    // OUT runs before IN in each round, so with loopback on, the IN packets can
                    // reflect what was just sent.
                    AnswerInCalls(batched, endpoint, packets[0]);
                    // The reference path: one IsochPacket call per packet, its outcome stored in
                    // the same field the batched call fills.
                    for (KzUsbIsochPacket& packet : packets[1]) {
                        packet.outcome = single.IsochPacket(endpoint, packet.frame, packet.buffer,
                                                            packet.length);
                    }
                    const std::string where = std::string(c.name) + (in ? ", IN" : ", OUT") +
                                              " fault on " + std::to_string(faulty) + ", " +
                                              std::to_string(count) + " packets at " +
                                              std::to_string(frame);
                    for (std::size_t p = 0; p < count; ++p) {
                        ExpectSameOutcome(packets[0][p].outcome, packets[1][p].outcome,
                                          where + ", packet " + std::to_string(p));
                    }
                    // Whole buffers are compared, covering IN data written and OUT buffers left as
                    // they were.
                    EXPECT_EQ(bytes[0], bytes[1]) << where;
                }
                frame += static_cast<ULONG>(count);
            }
            const std::string where = std::string(c.name) + ", fault on " + std::to_string(faulty);
            // Counters and the sink are compared only after every transfer, so a difference
            // anywhere in the sequence shows here.
            EXPECT_EQ(batched.IsochPacketsIn(), single.IsochPacketsIn()) << where;
            EXPECT_EQ(batched.IsochPacketsOut(), single.IsochPacketsOut()) << where;
            EXPECT_EQ(batched.SinkBytesTotal(), single.SinkBytesTotal()) << where;
            EXPECT_EQ(batched.PartialOutPackets(), single.PartialOutPackets()) << where;
            // TakeSink yields the OUT bytes each device collected, which must match byte for byte.
            EXPECT_EQ(batched.TakeSink(), single.TakeSink()) << where;
        }
    }
}

// A full-speed model on the first pair of endpoints and a high-speed one on the second.
INSTANTIATE_TEST_SUITE_P(
    Models, SimIsochPackets,
    ::testing::Values(Endpoints{KZ_PID_BRENLOW, KZ_SIM_EP_ISO_IN_A, KZ_SIM_EP_ISO_OUT_A},
                      Endpoints{KZ_PID_CATRIX_Z5, KZ_SIM_EP_ISO_IN_B, KZ_SIM_EP_ISO_OUT_B}));

}  // namespace
