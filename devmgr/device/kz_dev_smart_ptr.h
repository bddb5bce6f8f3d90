// KzDevSmartPtr: a reference-counted owning pointer. Pointers that share an
// object share one heap count cell, changed with interlocked operations; the
// last owner to let go deletes the object (when it owns it) and the cell.
#pragma once

#include <atomic>
#include <cstdint>

template <typename T>
class KzDevSmartPtr {
  public:
    explicit KzDevSmartPtr(T* object = nullptr, bool owns = true)
        : object_(object), count_(new std::atomic<std::uint32_t>(1)), owns_(owns) {}
    KzDevSmartPtr(const KzDevSmartPtr& other)
        : object_(other.object_), count_(other.count_), owns_(other.owns_) {
        count_->fetch_add(1);
    }
    virtual ~KzDevSmartPtr() { Release(); }

    KzDevSmartPtr& operator=(const KzDevSmartPtr& other) {
        if (this == &other || count_ == other.count_) {
            return *this;
        }
        other.count_->fetch_add(1);  // before letting go: `other` may live in our object
        Release();
        object_ = other.object_;
        count_ = other.count_;
        owns_ = other.owns_;
        return *this;
    }

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    bool operator==(const KzDevSmartPtr& other) const { return object_ == other.object_; }
    // Owners sharing the object (for tests and checks).
    std::uint32_t Owners() const { return count_->load(); }

  private:
    void Release() {
        if (count_->fetch_sub(1) == 1) {
            if (owns_) {
                delete object_;
            }
            delete count_;
        }
        object_ = nullptr;
        count_ = nullptr;
    }

    T* object_;
    std::atomic<std::uint32_t>* count_;
    std::uint8_t owns_;
};
