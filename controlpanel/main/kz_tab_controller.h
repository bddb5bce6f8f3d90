// KzTabController: the base of the controller of one tab page. The main
// controller drives the six pages through it alone.
#pragma once

#include <cstdint>

#include "controlpanel/dialog/kz_event_queue.h"
#include "controlpanel/widgets/kz_widget.h"

class KzMainDlgController;

class KzTabController {
  public:
    KzTabController(KzMainDlgController* owner, std::uint32_t dialogId)
        : owner_(owner), dialogId_(dialogId) {}
    // Pages are deleted through this base by the main controller.
    virtual ~KzTabController() = default;
    KzTabController(const KzTabController&) = delete;
    KzTabController& operator=(const KzTabController&) = delete;

    // Takes the page's widgets from its store and installs the page's callbacks.
    virtual void Attach(IKzWidgetStore* pageStore) = 0;
    // Removes every callback Attach installed; before the page dialogs go.
    virtual void Detach() = 0;
    // Every 50 ms with the tick count.
    virtual void Poll(std::uint32_t tickCount) = 0;
    // true: keep the pending changes; false: put the remembered values back.
    virtual void ApplyOrRevert(bool apply) = 0;
    virtual void OnEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                         KzEventWord d) = 0;
    virtual bool IsModified() { return modified_ != 0; }
    // The current device, or the page's availability, changed.
    virtual void OnDeviceChanged() = 0;
    virtual void SetAvailable(bool available) { available_ = available; }
    virtual bool IsAvailable() { return available_; }
    virtual void SetActive(bool active) { active_ = active; }
    // True once more than `interval` ms passed since it last answered true
    // (the first call only starts the clock); a wrap of the tick count is harmless.
    virtual bool Elapsed(std::uint32_t now, std::uint32_t interval);

    std::uint32_t DialogId() const { return dialogId_; }
    bool IsActive() const { return active_; }

  protected:
    KzMainDlgController* owner_;
    std::uint32_t dialogId_;
    std::uint32_t modified_ = 0;
    bool available_ = false;
    bool active_ = false;
    std::uint32_t busy_ = 0;
    std::uint32_t lastTick_ = 0;
};

// The controller of a page whose settings are not wired yet: it holds the
// page's place (availability, activation) and changes nothing on the device.
class KzPlainTabController : public KzTabController {
  public:
    using KzTabController::KzTabController;
    void Attach(IKzWidgetStore*) override {}
    void Detach() override {}
    void Poll(std::uint32_t) override {}
    void ApplyOrRevert(bool) override { modified_ = 0; }
    void OnEvent(KzEventWord, KzEventWord, KzEventWord, KzEventWord, KzEventWord) override {}
    void OnDeviceChanged() override {}
};
