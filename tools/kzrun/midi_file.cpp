#include "tools/kzrun/midi_file.h"

#include <smf.h>

bool KzReadMidiFile(const std::string& path, std::vector<KzTimedMidiMessage>* messages,
                    std::string* error) {
    messages->clear();
    smf_t* smf = smf_load(path.c_str());
    if (smf == nullptr) {
        *error = "cannot read '" + path + "' as a Standard MIDI File";
        return false;
    }
    // smf_get_next_event walks all tracks merged in time order.
    while (smf_event_t* event = smf_get_next_event(smf)) {
        if (smf_event_is_metadata(event) || event->midi_buffer_length <= 0) {
            continue;
        }
        messages->push_back(
            {event->time_seconds,
             KzMidiBytes(event->midi_buffer, event->midi_buffer + event->midi_buffer_length)});
    }
    smf_delete(smf);
    return true;
}
