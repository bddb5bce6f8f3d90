// The MIDI job: MIDI moved through the stack as a MIDI application does. It
// sends a Standard MIDI File or raw bytes through the MIDI render pin and
// shows what reached the device's MIDI OUT pipe; it feeds a file or bytes
// into the device's MIDI input and shows what the MIDI capture pin
// delivered. A capture pin listens during the whole job, so what the driver
// answers itself (an identity reply) shows too. The messages sent are set
// beside what reached the MIDI OUT pipe: those the driver did not pass on are
// named as dropped, and on a pipe that carries device messages too these are
// counted apart from the MIDI. Controller events (keys,
// knobs, pedals, wheels) the device reports go through the driver's control
// map: what it sends to the MIDI capture pins shows there.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/usb/sim_control_events.h"
#include "tools/kzrun/job_device.h"
#include "tools/kzrun/midi_bytes.h"
#include "tools/kzrun/midi_file.h"

struct KzMidiJob {
    std::string sendFile;   // a Standard MIDI File sent through the render pin
    KzMidiBytes sendBytes;  // raw bytes sent through the render pin
    std::string feedFile;   // a Standard MIDI File fed into the device's MIDI input
    KzMidiBytes feedBytes;  // raw bytes fed into the device's MIDI input
    std::vector<KzSimControlEvent> controlEvents;  // reported by the device's controls
    bool Sends() const { return !sendFile.empty() || !sendBytes.empty(); }
    bool Feeds() const { return !feedFile.empty() || !feedBytes.empty(); }
    bool Controls() const { return !controlEvents.empty(); }
    bool Enabled() const { return Sends() || Feeds() || Controls(); }
};

struct KzMidiResult {
    bool ok = false;
    std::string error;                  // why the job could not run
    int exitCode = 0;                   // what that failure makes the run exit with
    std::size_t writeRequests = 0;      // write requests the render pin completed successfully
    std::size_t refusedRequests = 0;    // write requests it refused
    std::size_t controlEvents = 0;      // controller events the device reported
    bool hasMidiOut = false;            // the model has a pipe that takes the driver's MIDI
    bool hasMidiIn = false;             // the model has a pipe that carries MIDI input
    bool hasControls = true;            // the model reports controller events (when asked)
    bool framedPipe = false;            // its MIDI OUT pipe carries device messages too
    std::vector<KzMidiBytes> sent;      // the messages sent through the render pin
    std::vector<KzMidiBytes> fed;       // the messages fed into the device's MIDI input
    std::vector<KzMidiBytes> toDevice;  // the MIDI the device's MIDI OUT pipe carried
    // Sent messages that did not reach the MIDI OUT pipe (on a model with one).
    std::vector<KzMidiBytes> dropped;
    // The device messages the MIDI OUT pipe carried while the job ran (framedPipe).
    std::vector<std::vector<std::uint8_t>> deviceMessages;
    std::vector<KzMidiBytes> captured;  // what the capture pin delivered
    // The job ran through the device manager's MIDI service (1) as a control program: its sends
    // are the service's, and `captured` is what the service's callbacks received.
    bool viaService = false;
};

// Whether the driver offers MIDI pins for the device (the Catrix Z5 family has none).
bool KzOffersMidiPins(PDEVICE_OBJECT fdo);

KzMidiResult KzRunMidiJob(const KzMidiJob& job, const KzJobDevice& target);

// Steps the MIDI roads share. What the model's pipes are, and the job's messages read (false
// with the error and exit status in *result when a file cannot be read).
bool KzBeginMidiJob(const KzMidiJob& job, const KzJobDevice& target, KzMidiResult* result,
                    std::vector<KzTimedMidiMessage>* toSend,
                    std::vector<KzTimedMidiMessage>* toFeed);
// What the MIDI OUT pipe carried since log position `logStart`, set beside what was sent.
void KzFinishMidiOut(const KzJobDevice& target, std::size_t logStart, KzMidiResult* result);
// The job's messages: a file's, or the raw bytes as one message.
bool KzMidiJobMessages(const std::string& file, const KzMidiBytes& bytes,
                       std::vector<KzTimedMidiMessage>* messages, std::string* error);
// Each message of `timed` as a receiver reads it (raw bytes may hold several).
std::vector<KzMidiBytes> KzSplitTimedMidi(const std::vector<KzTimedMidiMessage>& timed);
// What the device's MIDI OUT pipe carried from log position `from` on.
std::vector<std::vector<std::uint8_t>> KzMidiOutTransfers(const KzSimUsbDevice& device,
                                                          std::uint8_t endpoint, std::size_t from);
// The sent messages that are not on the pipe: each sent message is looked for in what the pipe
// carried after the last one found (a port may move a channel message to another channel, and
// the driver may add messages).
std::vector<KzMidiBytes> KzMidiNotPassedOn(const std::vector<KzMidiBytes>& sent,
                                           const std::vector<KzMidiBytes>& carried);
// The job's part of the text summary, to `out`.
void KzPrintMidiResult(std::FILE* out, const KzMidiResult& result, const KzMidiJob& job);
