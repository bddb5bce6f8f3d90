// KzHardwareMeterThread: the sweep, the 40 ms pace and the three output routines.
#include "kernel/driver/meters/kz_hardware_meter_thread.h"

#include <cmath>

#include "kernel/driver/model/kz_model_control.h"
#include "kernel/driver/usb/kz_usb_device.h"
#include "kernel/driver/usb/kz_vendor_channel.h"
#include "platform/kernel/spin_lock.h"

// Each slope covers one 40 dB span. With the default bytes 128 and 255, slopeHigh = (255 - 128) /
// 40 = 3.175 and slopeLow = 128 / 40 = 3.2, which are the defaults above. If b1 is below b0, the
// high slope comes out negative.
void KzMeterCalibration::Derive() {
    slopeHigh1 = static_cast<float>(b1 - b0) / 40.0f;
    slopeHigh2 = static_cast<float>(b3 - b2) / 40.0f;
    slopeLow1 = static_cast<float>(b0) / 40.0f;
    slopeLow2 = static_cast<float>(b2) / 40.0f;
}

std::uint8_t KzMeterByte(float levelDb, std::uint8_t low, std::uint8_t high, float slopeHigh,
                         float slopeLow) {
    // The curve has no value above 0 dB (a negative base under a fractional power), and NaN
    // would make the byte meaningless: such levels show full scale.
    if (!(levelDb < 0.0f)) {
        return high;
    }
    // The power bends the dB scale before the two linear spans are applied. With the default
    // calibration, a level of -40 dB gives x ≈ -55.2, which falls in the low span: (24.8) × 3.2 ≈
    // 79. A level of -120 dB gives x = -120, which is clamped to 0.
    const float x = -120.0f * std::pow(levelDb / -120.0f, 0.707f);
    float v =
        x > -40.0f ? (x + 40.0f) * slopeHigh + static_cast<float>(low) : (x + 80.0f) * slopeLow;
    if (v < 0.0f) {
        v = 0.0f;
    }
    if (v > static_cast<float>(high)) {
        v = static_cast<float>(high);
    }
    return static_cast<std::uint8_t>(v);
}

std::int16_t KzMeterLedLevel(float levelDb) {
    // For example, -6 dB gives g ≈ 0.501, so the result is 16422. Any level above 0 dB is limited
    // to 32767.
    float g = std::pow(10.0f, levelDb / 20.0f);
    if (std::fabs(g) > 1.0f) {
        g = g < 0.0f ? -1.0f : 1.0f;
    }
    return static_cast<std::int16_t>(static_cast<std::int32_t>(g * 32767.0f));
}

KzHardwareMeterPort* KzCreateHardwareMeter() {
    return new (NonPagedPool) KzHardwareMeterThread();
}

KzHardwareMeterThread::KzHardwareMeterThread() {
    KeInitializeSpinLock(&entryLock_);
}

KzHardwareMeterThread::~KzHardwareMeterThread() {
    Stop();
}

NTSTATUS KzHardwareMeterThread::Start(const KzDeviceCaps& caps, KzVendorChannel* channel,
                                      UsbLowerDevice* lower, KzUsbDevice* device) {
    // A start after a stop: the earlier thread (asked to stop) ends before anything changes.
    worker_.Stop();
    caps_ = caps;
    vendor_ = channel;
    device_ = device;
    ramp_.SetDevice(lower);
    if (caps_.meterKindB && vendor_ != nullptr) {
        std::uint8_t bytes[4];
        // If the read fails, the previous calibration bytes are kept (the defaults on a first
        // start), and Derive still runs on them.
        if (NT_SUCCESS(vendor_->ReadMemory(KZ_HW_METER_CALIBRATION_ADDRESS, 4, bytes))) {
            calibration_.b0 = bytes[0];
            calibration_.b1 = bytes[1];
            calibration_.b2 = bytes[2];
            calibration_.b3 = bytes[3];
        }
        calibration_.Derive();
    }
    ResetLevels();
    sweeping_.store(true);
    // abort is cleared before the thread starts. A stop requested earlier would otherwise end the
    // new thread's first pass.
    worker_.abort.store(false);
    if (!worker_.Start()) {
        return STATUS_UNSUCCESSFUL;
    }
    worker_.Resume();
    return STATUS_SUCCESS;
}

void KzHardwareMeterThread::RequestStop() {
    // Setting the wake event cuts short any Sleep in progress. Resume then lets a pass that is
    // parked in Pause run, see abort, and finish.
    worker_.abort.store(true);
    if (worker_.wakeEvent != nullptr) {
        worker_.wakeEvent->Set();
    }
    worker_.Resume();
}

void KzHardwareMeterThread::Stop() {
    worker_.Stop();
}

void KzHardwareMeterThread::ShowSelected(const KzMeterEntry& first, const KzMeterEntry& second) {
    KIRQL irql;
    KeAcquireSpinLock(&entryLock_, &irql);
    entry1_ = first;
    entry2_ = second;
    KeReleaseSpinLock(&entryLock_, irql);
    sweeping_.store(false);
    worker_.Resume();
}

void KzHardwareMeterThread::ResetLevels() {
    KIRQL irql;
    KeAcquireSpinLock(&entryLock_, &irql);
    entry1_ = KzMeterEntry{0, KZ_METER_FLOOR_DB};
    entry2_ = KzMeterEntry{0, KZ_METER_FLOOR_DB};
    KeReleaseSpinLock(&entryLock_, irql);
}

void KzHardwareMeterThread::TakeEntries(KzMeterEntry* first, KzMeterEntry* second) {
    KIRQL irql;
    KeAcquireSpinLock(&entryLock_, &irql);
    *first = entry1_;
    *second = entry2_;
    KeReleaseSpinLock(&entryLock_, irql);
}

void KzHardwareMeterThread::Sleep(ULONG milliseconds) {
    // A stop cuts the pause short.
    if (worker_.wakeEvent != nullptr) {
        worker_.wakeEvent->WaitMs(milliseconds);
    }
}

void KzHardwareMeterThread::OnPause() {
    // While the sweep runs, a pause is immediately undone, so the sweep keeps stepping until it
    // ends itself.
    if (sweeping_.load()) {
        worker_.Resume();
    }
}

void KzHardwareMeterThread::Pass() {
    if (sweeping_.load()) {
        Sleep(KZ_HW_METER_SWEEP_STEP_MS);
        if (worker_.abort.load() || !sweeping_.load()) {
            return;
        }
        KzMeterEntry sweep;
        KzMeterEntry unused;
        TakeEntries(&sweep, &unused);
        // Each sweep step adds 40 dB to entry1_ and shows the same value on both meters with no
        // clip. The first step that would go above 0 dB ends the sweep, pauses the thread and
        // shows the floor instead.
        sweep.clip = 0;
        sweep.db += KZ_HW_METER_SWEEP_STEP_DB;
        if (sweep.db > 0.0f) {
            sweeping_.store(false);
            worker_.Pause();
            sweep.db = KZ_METER_FLOOR_DB;
        }
        KIRQL irql;
        KeAcquireSpinLock(&entryLock_, &irql);
        entry1_ = sweep;
        KeReleaseSpinLock(&entryLock_, irql);
        Output(sweep, sweep);
        return;
    }
    // The next pass waits until the level meters hand over new entries.
    worker_.Pause();
    KzMeterEntry first;
    KzMeterEntry second;
    TakeEntries(&first, &second);
    Output(first, second);
    // Waiting 40 ms after each output caps updates at 25 a second, however often ShowSelected is
    // called.
    Sleep(KZ_HW_METER_PACE_MS);
}

void KzHardwareMeterThread::Output(const KzMeterEntry& first, const KzMeterEntry& second) {
    switch (caps_.HardwareMeterKind()) {
        case KzHardwareMeterKind::SignalLedsA:
            RoutineA(first, second);
            break;
        case KzHardwareMeterKind::CalibratedBytesB:
            RoutineB(first, second);
            break;
        case KzHardwareMeterKind::VuDisplayC:
            RoutineC(first, second);
            break;
        // Any other kind sends nothing.
        default:
            break;
    }
}

// A clip loads the hold counter with 66. After that, the bit stays on for 66 more updates without
// a clip and goes off on the 67th, when the counter reaches -1.
std::uint8_t KzHardwareMeterThread::ClipBit(std::int32_t* hold, const KzMeterEntry& entry) {
    if ((entry.clip & 0xFF) != 0) {
        *hold = KZ_HW_METER_CLIP_HOLD;
        return 1;
    }
    if (*hold >= 0) {
        --*hold;  // stops at -1: no counter runs down for ever
    }
    return *hold >= 0 ? 1 : 0;
}

void KzHardwareMeterThread::RoutineA(const KzMeterEntry& first, const KzMeterEntry& second) {
    const bool clip = ((first.clip | second.clip) & 0xFF) != 0;
    // One indicator serves both entries. It uses the louder level, and a clip on either entry.
    const float level = first.db > second.db ? first.db : second.db;
    const std::int16_t v = KzMeterLedLevel(level);
    // The target is 7 when the level reaches the ramp's threshold and 0 otherwise. A clip
    // overrides this with 16 and reloads the ramp's hold count.
    ramp_.target = v >= static_cast<std::int32_t>(ramp_.threshold) ? 7 : 0;
    if (clip) {
        ramp_.target = 16;
        ramp_.holdCount = ramp_.holdTicks;
    }
    ramp_.Tick();
}

void KzHardwareMeterThread::RoutineB(const KzMeterEntry& first, const KzMeterEntry& second) {
    if (vendor_ == nullptr) {
        return;
    }
    const std::uint8_t bit1 = ClipBit(&clipHold1_, first);
    const std::uint8_t bit2 = ClipBit(&clipHold2_, second);
    // The LED byte is one more than the two clip bits combined: 1 when neither entry clipped, 2
    // for the first only, 3 for the second only, and 4 for both.
    vendor_->SendLeds(static_cast<UCHAR>((bit2 * 2 | bit1) + 1));
    const KzMeterCalibration& c = calibration_;
    vendor_->SendMeterBytes(KzMeterByte(first.db, c.b0, c.b1, c.slopeHigh1, c.slopeLow1),
                            KzMeterByte(second.db, c.b2, c.b3, c.slopeHigh2, c.slopeLow2));
}

void KzHardwareMeterThread::RoutineC(const KzMeterEntry& first, const KzMeterEntry& second) {
    KzModelControlPort* port = device_ != nullptr ? device_->ModelControl() : nullptr;
    if (vendor_ == nullptr || port == nullptr) {
        return;
    }
    const std::uint8_t bit1 = ClipBit(&clipHold1_, first);
    const std::uint8_t bit2 = ClipBit(&clipHold2_, second);
    // The dB values are sent as linear gains, 10^(dB/20). Nothing is sent unless both the vendor
    // channel and the model control port are present.
    static_cast<KzModelControl*>(port)->SendVuLevels(
        std::pow(10.0f, first.db / 20.0f), std::pow(10.0f, second.db / 20.0f), bit1, bit2);
}
