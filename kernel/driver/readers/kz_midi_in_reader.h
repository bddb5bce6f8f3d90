// The MIDI-in reader of the models whose MIDI and device messages come on
// the bulk IN pipe (`hasMidiInReader`): a KzMidiInTransfer keeps 64-byte
// transfers running into a 16385-byte ring, and the reader's thread hands
// the bytes, 64 at a time, to the model control's ReceiveFrames, which
// decodes device messages and MIDI. One reader lives in the USB device
// object, which starts and stops it (KzMidiInReaderPort).
#pragma once

#include "kernel/driver/readers/kz_usb_ring_reader.h"
#include "kernel/driver/usb/ports/reader_ports.h"

inline constexpr ULONG KZ_MIDI_IN_TRANSFER_BYTES = 64;

// The transfer of the MIDI-in reader: a stream reader whose transfers are
// always 64 bytes.
class KzMidiInTransfer final : public KzUsbStreamReader {
  public:
    explicit KzMidiInTransfer(UsbPipe* pipe) : KzUsbStreamReader(pipe) {}
    NTSTATUS Start(PVOID buffer, KZ_READER_CALLBACK callback, PVOID userData) {
        return KzUsbStreamReader::Start(buffer, KZ_MIDI_IN_TRANSFER_BYTES, callback, userData);
    }
};

class KzMidiInReader final : public KzUsbRingReader, public KzMidiInReaderPort {
  public:
    KzMidiInReader() : KzUsbRingReader(KZ_MIDI_IN_READER_SHAPE) {}
    ~KzMidiInReader() override { Stop(); }

    // --- KzMidiInReaderPort --------------------------------------------------
    NTSTATUS Bind(KzUsbDevice* device, KzModelControlPort* control) override;
    // Start, then StartTransfer.
    NTSTATUS Start() override;
    bool HasThreadAndEvent() const override { return KzUsbRingReader::HasThreadAndEvent(); }
    // StopAll, then Stop.
    void StopAndRelease() override;

  protected:
    UsbPipe* PipeOf(KzUsbDevice* device) const override;
    KzUsbStreamReader* NewTransfer(UsbPipe* pipe) override;
    void Deliver(const UCHAR* bytes, ULONG length) override;

  private:
    KzUsbDevice* boundDevice_ = nullptr;
    KzModelControlPort* control_ = nullptr;
};
