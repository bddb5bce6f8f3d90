// KzWidgetPtr: a widget held without owning it; a missing widget is the
// shared null widget, so callers never test for presence.
#pragma once

#include "controlpanel/widgets/kz_widget.h"

class KzWidgetPtr {
  public:
    KzWidgetPtr() = default;
    explicit KzWidgetPtr(IKzWidget* widget) : widget_(widget) {}
    KzWidgetPtr& operator=(IKzWidget* widget) {
        widget_ = widget;
        return *this;
    }
    // The held widget, or the null widget.
    IKzWidget* Get() const;
    IKzWidget* operator->() const { return Get(); }
    bool IsNull() const { return widget_ == nullptr; }
    IKzWidget* Raw() const { return widget_; }

    // Every operation does nothing: GetID -1, IsEnabled and IsVisible false,
    // GetValue 0, Command -1, GetText a length of 0.
    class KzNullWidget;

  private:
    IKzWidget* widget_ = nullptr;
};
