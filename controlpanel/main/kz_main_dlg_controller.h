// KzMainDlgController: the logic behind the main dialog. It lists the
// connected devices in the device combo, picks the one to show (the
// preselected product id, else the most preferred model), holds that
// device's services for every page, shows the model's tabs, picture,
// driver version and serial number, drives the page controllers, and
// follows arrivals and removals that the device manager's monitor thread
// reports through posted events.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "controlpanel/applet/kz_semaphore.h"
#include "controlpanel/dialog/kz_event_queue.h"
#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/widgets/kz_widget_ptr.h"
#include "devmgr/control/kz_service_ids.h"
#include "devmgr/device/kz_device_description.h"
#include "devmgr/manager/kz_device_mgr_base.h"

// The ids of the main dialog's controls.
inline constexpr int KZ_ID_TAB = 1002;
inline constexpr int KZ_ID_DEVICE_COMBO = 1012;
inline constexpr int KZ_ID_PICTURE = 1015;
inline constexpr int KZ_ID_NO_DEVICES = 1046;
inline constexpr int KZ_ID_DRIVER_VERSION = 1013;
inline constexpr int KZ_ID_ESN = 1014;
inline constexpr int KZ_ID_APPLY = 3;
inline constexpr int KZ_ID_REVERT = 4;

class KzMainDlgController : public IKzEventHandler {
  public:
    KzMainDlgController();
    ~KzMainDlgController() override;
    KzMainDlgController(const KzMainDlgController&) = delete;
    KzMainDlgController& operator=(const KzMainDlgController&) = delete;

    void Init(IKzWidgetStore* mainStore, IKzEventQueue* queue, std::uint16_t productId);
    void Teardown();
    void Tick(std::uint32_t tickCount);
    void HandleEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c,
                     KzEventWord d) override;
    void Apply();
    void Cancel();
    void UpdateApplyButtons();

    // The device-change callback, on the device manager's monitor thread.
    static void OnDeviceListChanged(KzDeviceDescription* description, std::uint8_t connected,
                                    void* context);
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);

    // For the page controllers.
    KzDeviceDescription* CurrentDevice() const { return current_; }
    KzBaseService* Service(std::uint32_t id) const {
        return id < KZ_SERVICE_COUNT ? services_[id] : nullptr;
    }
    bool QornRunning() const { return qornRunning_; }
    bool LumoraRunning() const { return lumoraRunning_; }
    KzTabController* Page(std::size_t index) const {
        return index < pages_.size() ? pages_[index].get() : nullptr;
    }
    std::size_t PageCount() const { return pages_.size(); }
    // Queues an event for every page (after the current handler returns).
    void PostEvent(KzEventWord code, KzEventWord a, KzEventWord b, KzEventWord c, KzEventWord d);

    // The serial number text of the current device (at most 64 characters).
    std::u16string GetESNText();

  private:
    bool MarkSharedProductIds(KzDeviceDescription* description);
    void AppendDevice(KzDeviceDescription* description);
    void SelectDevice();
    void AcquireServices();
    void ReleaseServices();
    void RefreshDeviceUI();
    void ActivateTab(int tabIndex);
    void ProbeQornApp();
    void ProbeLumoraApp();

    std::vector<std::unique_ptr<KzTabController>> pages_;
    KzWidgetPtr tab_, combo_, picture_, noDevices_, driverVersion_, esn_, apply_, revert_;
    // Read by the monitor thread's callback while the UI thread sets it.
    std::atomic<IKzEventQueue*> queue_{nullptr};
    IKzEventHandler* previousHandler_ = nullptr;
    KzDeviceMgrBase* manager_ = nullptr;
    bool qornRunning_ = false;
    bool lumoraRunning_ = false;
    KzSemaphore qorn_;
    KzSemaphore lumora_;
    std::uint16_t productId_ = 0;
    int busy_ = 0;
    KzDeviceDescription* current_ = nullptr;
    std::array<KzBaseService*, KZ_SERVICE_COUNT> services_{};
};
