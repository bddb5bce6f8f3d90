// Fuzz target: the command clients reading replies as a driver could send them. Each input is a
// run of operations; every request an operation makes is answered from the input with a tunnel
// reply record (the exchange's success, the record's reply length, the byte count the driver
// says it returned, the data), which goes through the tunnel's reply checks and then the
// operation's own reading. Output buffers are sized exactly as the callers size them, so a copy
// past what a caller gave is caught.
//
// Input: operations, each {u8 operation, its argument bytes} followed by the replies its
// requests take, each {u8 ok (odd), u32 reply length, u8 count kind (0 the whole record, 1 the
// 524-byte head, else a u32 count), u16 n, n data bytes}. Past the input's end every read is 0.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "devmgr/command/kz_legacy_commands.h"
#include "devmgr/transport/kz_drvio_reply.h"
#include "shared/kz_drvio_tunnel.h"

namespace {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t U8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | U8() << 8); }
    std::uint32_t U32() {
        return static_cast<std::uint32_t>(U16() | static_cast<std::uint32_t>(U16()) << 16);
    }
    // Up to `count` bytes into `to`; what the input lacks stays as it was.
    void Bytes(std::uint8_t* to, std::size_t count) {
        const std::size_t n =
            count < size_ - std::min(at_, size_) ? count : size_ - std::min(at_, size_);
        std::memcpy(to, data_ + at_, n);
        at_ += n;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A heap block of exactly `size` bytes (at least one), so that the sanitizer sees its end.
std::unique_ptr<std::uint8_t[]> Block(std::size_t size) {
    auto block = std::make_unique<std::uint8_t[]>(size == 0 ? 1 : size);
    std::memset(block.get(), 0xEE, size == 0 ? 1 : size);
    return block;
}

class FuzzedDriver : public KzTunnelCommands {
  public:
    FuzzedDriver(Input& input, bool wide) : input_(input), wide_(wide) {}

  protected:
    bool Exchange(std::uint8_t* request, std::uint32_t* length) override {
        std::uint32_t returned = 0;
        std::vector<std::uint8_t> record;
        return Reply(0, &record, &returned) &&
               KzDrvIoTakeReply(record.data(), static_cast<std::uint32_t>(record.size()), returned,
                                request, length);
    }
    bool ExchangeEngine(const void*, std::uint32_t, std::uint32_t* result) override {
        return Output(0, reinterpret_cast<std::uint8_t*>(result), sizeof *result);
    }
    bool ExchangeCapture(const std::uint8_t*, std::uint8_t* out, std::uint32_t length) override {
        return Output(length > KZ_DRVIO_PAYLOAD_BYTES ? length : 0, out, length);
    }
    bool ExchangeVersion(std::uint8_t* out, std::uint32_t* returned) override {
        // The proxy's answer: any count the driver reports, at most the 68 bytes asked for.
        if ((input_.U8() & 1) == 0) {
            return false;
        }
        *returned = input_.U8();
        input_.Bytes(out, *returned < 68 ? *returned : 68);
        return true;
    }
    bool WideEngineMessages() const override { return wide_; }

  private:
    // A reply record with `large` bytes behind the head, as the input fills it.
    bool Reply(std::uint32_t large, std::vector<std::uint8_t>* record, std::uint32_t* returned) {
        const bool ok = (input_.U8() & 1) != 0;
        const std::uint32_t length = input_.U32();
        const std::uint8_t kind = input_.U8();
        record->assign(KZ_DRVIO_REPLY_BYTES + large, 0);
        const auto size = static_cast<std::uint32_t>(record->size());
        *returned = kind == 0 ? size : kind == 1 ? KZ_DRVIO_REPLY_BYTES : input_.U32();
        const std::uint16_t n = input_.U16();
        input_.Bytes(record->data(), n < size ? n : size);
        std::memcpy(record->data() + offsetof(KzDrvIoReply, length), &length, sizeof length);
        return ok;
    }
    bool Output(std::uint32_t large, std::uint8_t* out, std::uint32_t length) {
        std::uint32_t returned = 0;
        std::vector<std::uint8_t> record;
        return Reply(large, &record, &returned) &&
               KzDrvIoTakeOutput(record.data(), static_cast<std::uint32_t>(record.size()), returned,
                                 out, length);
    }

    Input& input_;
    bool wide_;
};

float FloatOf(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

void RunOne(FuzzedDriver& client, Input& input) {
    std::uint32_t a = 0, b = 0, c = 0;
    std::uint8_t flag = 0;
    std::uint16_t word = 0;
    float f = 0;
    KzAudioFormat format{};
    switch (input.U8() % 34) {
        case 0: {
            const std::uint32_t asked = input.U8() % 12;
            auto buffer = Block(asked);
            std::uint32_t length = asked;
            client.ReadMemory(input.U16(), buffer.get(), &length);
            break;
        }
        case 1: {
            const std::uint32_t asked = input.U8() % 12;
            auto data = Block(asked);
            std::uint32_t length = asked;
            client.WriteMemory(input.U16(), data.get(), &length);
            break;
        }
        case 2:
            client.GetAudioFormat(&format);
            break;
        case 3:
            client.GetDefaultAudioFormat(&format);
            break;
        case 4:
            client.GetPPU(&a);
            break;
        case 5:
            client.GetSelectedInput(&flag);
            break;
        case 6: {
            auto level = Block(2);
            client.GetMonitorLevel(level.get());
            break;
        }
        case 7:
            client.GetStreamTiming(&a, &b, &c);
            break;
        case 8:
            client.GetEngineVersion(&a);
            break;
        case 9:
            client.GetDriverVersion(&a);
            break;
        case 10:
            client.GetLevelsA(&a, &b, &c);
            break;
        case 11:
            client.GetLevelsB(&a, &b, nullptr);
            break;
        case 12:
            client.GetOutputGain(input.U8(), &f);
            break;
        case 13:
            client.GetBoost(&flag, input.U8());
            break;
        case 14:
            client.GetBoostC(&a);
            break;
        case 15:
            client.GetMuteC(&a);
            break;
        case 16:
            client.GetDeviceWordA(&word);
            break;
        case 17:
            client.GetDeviceWordB(&word);
            break;
        case 18: {
            auto text = Block(KZ_BUILD_TEXT_BYTES);
            client.GetBuildText(reinterpret_cast<char*>(text.get()));
            break;
        }
        case 19: {
            auto block = Block(KZ_STATISTICS_REPLY_BYTES);
            client.GetStatistics(block.get());
            break;
        }
        case 20: {
            auto block = Block(KZ_VERSION_BLOCK_BYTES);
            client.GetVersionBlock(block.get());
            break;
        }
        case 21:
            client.GetProxyVersion(&a);
            break;
        case 22: {
            auto entry = Block(KZ_EVMAP_ENTRY_BYTES);
            (input.U8() & 1) != 0 ? client.GetRecord(input.U32(), entry.get())
                                  : client.GetBlock(input.U32(), entry.get());
            break;
        }
        case 23:
            client.EngineWrite(input.U32(), input.U32());
            break;
        case 24: {
            const std::uint32_t length = input.U16() % 2048;
            auto payload = Block(length);
            input.Bytes(payload.get(), length);
            client.EngineWriteBlock(payload.get(), length);
            break;
        }
        case 25: {
            const std::uint32_t length = input.U16() % 2048;
            auto buffer = Block(length);
            client.CaptureEngineInput(buffer.get(), length);
            break;
        }
        case 26:
            client.GetLatency(&f);
            break;
        case 27:
            client.GetLatencyForPPU(input.U8(), &f);
            break;
        case 28:
            client.GetLoadPercent(&f);
            break;
        case 29: {
            auto reply = Block(KZ_VENDOR_STATUS_BYTES);
            client.ReadFirmwareBytes(reply.get());
            break;
        }
        case 30:
            client.SetOutputGain(FloatOf(input.U32()));
            break;
        case 31: {
            format.sampleRate = FloatOf(input.U32());
            format.bitsPerSample = input.U8();
            client.SetDefaultAudioFormat(&format);
            break;
        }
        case 32:
            client.GetForceFormat(&flag);
            break;
        default:
            client.GetStreamState(&flag);
            client.GetSampleRateConverterState(&flag);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    FuzzedDriver client(input, (input.U8() & 1) != 0);
    for (int operations = 0; operations < 64 && !input.Empty(); ++operations) {
        RunOne(client, input);
    }
    return 0;
}
