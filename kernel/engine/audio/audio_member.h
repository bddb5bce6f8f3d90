// Small polymorphic base of the audio helpers' member objects (peak meter, smoothing section):
// its only virtual operation is the destructor, so owners can end members uniformly.
#pragma once

class KzAudioMember {
  public:
    KzAudioMember() = default;
    KzAudioMember(const KzAudioMember&) = default;
    KzAudioMember& operator=(const KzAudioMember&) = default;
    virtual ~KzAudioMember() = default;
};
