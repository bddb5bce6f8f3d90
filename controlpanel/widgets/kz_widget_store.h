// KzHWNDWidgetStore: a dialog's widgets by control id (it owns and deletes
// them) and the stores of other dialogs registered under an id (not owned).
#pragma once

#include <map>

#include "controlpanel/widgets/kz_widget.h"

class KzHWNDWidgetStore : public IKzWidgetStore {
  public:
    KzHWNDWidgetStore() = default;
    // Deletes every widget; sub-stores are left alone.
    ~KzHWNDWidgetStore() override;
    KzHWNDWidgetStore(const KzHWNDWidgetStore&) = delete;
    KzHWNDWidgetStore& operator=(const KzHWNDWidgetStore&) = delete;

    // Stored under widget->GetID() unless that id is taken (the widget is
    // then deleted, so nothing is lost track of). Answers whether it was stored.
    bool Add(IKzWidget* widget);
    // Under id unless a widget has that id; a later store replaces an earlier one.
    void AddSubStore(IKzWidgetStore* store, int id);
    IKzWidget* Find(int id) const;
    IKzWidget* GetWidget(int id) override { return Find(id); }
    IKzWidgetStore* GetSubStore(int id) override;

    // Fire this store's own widget's callback (never a sub-store's).
    void NotifyClicked(int id);
    void NotifyChanged(int id, std::uint32_t flag);

  private:
    std::map<int, IKzWidget*> widgets_;
    std::map<int, IKzWidgetStore*> subStores_;
};
