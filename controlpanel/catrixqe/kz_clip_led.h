// KzClipLed: the CatrixQe page's clip lamp. The unit's notices arrive on the
// MIDI listener thread, which only triggers the lamp (an atomic flag); the UI
// thread's poll lights it and keeps it lit until the hold time has passed
// since the last notice.
#pragma once

#include <atomic>
#include <cstdint>

#include "controlpanel/widgets/kz_widget_ptr.h"

inline constexpr std::uint32_t KZ_CLIP_HOLD_MS = 250;

class KzClipLed {
  public:
    void Bind(IKzWidget* led) { led_ = led; }
    // Any thread.
    void Trigger() { pending_.store(true); }
    // The UI thread, with the tick count.
    void Poll(std::uint32_t ticks);

  private:
    KzWidgetPtr led_;
    std::atomic<bool> pending_{false};
    bool lit_ = false;  // lit by a notice; its tick is litTick_
    std::uint32_t litTick_ = 0;
};
