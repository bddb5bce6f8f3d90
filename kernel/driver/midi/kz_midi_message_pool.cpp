// Copies of MIDI messages in non-paged pool, the form in which they cross
// threads.
#include "kernel/driver/midi/kz_midi_message.h"
#include "platform/kernel/pool.h"

namespace {

constexpr ULONG kMessageTag = KzPoolTag("KzMm");

}  // namespace

KzMidiMessage* KzMidiMessageNew(const KzMidiMessage& source) {
    auto* message = static_cast<KzMidiMessage*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(KzMidiMessage), kMessageTag));
    if (message != nullptr) {
        message->Clear();
        message->CopyFrom(source);
    }
    return message;
}

void KzMidiMessageDelete(KzMidiMessage* message) {
    if (message != nullptr) {
        ExFreePoolWithTag(message, kMessageTag);
    }
}
