// The Driver page: the format the driver streams at, the default sample rate
// and bit depth and the format lock, the connected ASIO client with its
// buffer size and bit depth, the driver's buffer-size setting and the sample
// rate converter's LED. Every change is written to the driver at once; Apply
// and Cancel only decide what the controls remember (Cancel puts the
// remembered values back, and their notifications write them again).
#pragma once

#include <cstdint>

#include "controlpanel/main/kz_tab_controller.h"
#include "controlpanel/widgets/kz_widget_ptr.h"

class KzBwAudioService;
class KzASIOService;

class KzDriverTabController : public KzTabController {
  public:
    KzDriverTabController(KzMainDlgController* owner, std::uint32_t dialogId);

    void Attach(IKzWidgetStore* pageStore) override;
    void Detach() override;
    void Poll(std::uint32_t tickCount) override;
    void ApplyOrRevert(bool apply) override;
    void OnEvent(KzEventWord, KzEventWord, KzEventWord, KzEventWord, KzEventWord) override {}
    void OnDeviceChanged() override;

    // Modified-mask bits: the default format group, the ASIO group, the slider.
    static constexpr std::uint32_t kFormatGroup = 1;
    static constexpr std::uint32_t kAsioGroup = 2;
    static constexpr std::uint32_t kBufferGroup = 4;

  private:
    static void OnWidgetEvent(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                              void* context);
    KzBwAudioService* Audio() const;
    KzASIOService* Asio() const;
    std::uint16_t ProductId() const;
    void FillFormatLists();
    void GetFormatText(WCHAR (&text)[256]);
    void GetAsioClientText(WCHAR (&text)[256]);
    void UpdateConverterLed();
    void RefreshFormatControls();
    bool ReadStreamState();
    void OnDefaultFormatChanged();
    void OnLockFormatChanged();
    void OnAsioFormatChanged();
    void OnBufferSizeChanged();
    void ModifiedChanged();

    KzWidgetPtr formatText_;     // 1032
    KzWidgetPtr formatLabel_;    // 1047
    KzWidgetPtr lock_;           // 1004
    KzWidgetPtr rate_;           // 1001
    KzWidgetPtr depth_;          // 1043
    KzWidgetPtr clientText_;     // 1033
    KzWidgetPtr asioSize_;       // 1042
    KzWidgetPtr asioDepth_;      // 1006
    KzWidgetPtr converter_;      // 1034
    KzWidgetPtr converterText_;  // 1119
    KzWidgetPtr buffer_;         // 1003
    KzWidgetPtr picture_;        // 1035
    KzWidgetPtr bufferGroup_;    // 1040
    WCHAR shownFormat_[256] = {};
    WCHAR shownClient_[256] = {};
    std::uint8_t streamActive_ = 0;
};

// The ASIO client's name as the page shows it: "(none)" without a service or
// when it fails, "Connected" for an empty name.
void KzAsioClientText(KzASIOService* asio, WCHAR (&text)[256]);

// The Catrix Z5 family (the other model of its generation is not one of them).
bool IsZ5FamilyPid(std::uint16_t productId);
