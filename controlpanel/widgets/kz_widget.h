// The widget layer: controllers reach every control of a dialog as an
// IKzWidget found by control id in a widget store, never by window handle.
#pragma once

#include <cstdint>

#include "platform/user/user.h"

class IKzWidget;

// event 0: clicked (flag 0); event 1: changed, flag 0 committed, 1 still being typed.
inline constexpr std::uint32_t KZ_WIDGET_CLICKED = 0;
inline constexpr std::uint32_t KZ_WIDGET_CHANGED = 1;
using KzWidgetCallback = void (*)(std::uint32_t event, std::uint32_t flag, IKzWidget* widget,
                                  void* context);

class IKzWidget {
  public:
    virtual ~IKzWidget() = default;
    virtual int GetID() = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool IsEnabled() = 0;
    virtual void Show(bool show) = 0;
    virtual bool IsVisible() = 0;
    virtual void SetValue(int value) = 0;
    // false: remember GetValue(); true: put the remembered value back when it differs.
    virtual void SaveRestoreValue(bool restore) = 0;
    virtual int GetValue() = 0;
    virtual void SetText(const WCHAR* text) = 0;
    // *length in: the buffer's capacity; out: the text's length + 1. The
    // buffer gets the text only when it fits whole, else an empty text; a
    // null buffer only asks for the length.
    virtual void GetText(WCHAR* buffer, std::uint32_t* length) = 0;
    virtual void SetCallback(KzWidgetCallback callback, void* context) = 0;
    virtual int Command(int op, int index, int arg, int spare1, int spare2, std::uintptr_t param,
                        std::uintptr_t data) = 0;
};

class IKzWidgetStore {
  public:
    virtual ~IKzWidgetStore() = default;
    virtual IKzWidget* GetWidget(int id) = 0;
    virtual IKzWidgetStore* GetSubStore(int id) = 0;
};
