// KzDMProcessLocal: a variable of the library that each simulated process
// has for itself, as each program that loads the library has its own copy of
// its statics. Read and written from inside a process.
#pragma once

#include <map>
#include <mutex>

#include "platform/io/process.h"
#include "platform/win32/threads.h"

template <typename T>
class KzDMProcessLocal {
  public:
    explicit KzDMProcessLocal(T initial = T{}) : initial_(initial) {}
    // The calling process's value (its initial value until set).
    T Get() {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = values_.find(GetCurrentProcessId());
        return it == values_.end() ? initial_ : it->second;
    }
    void Set(T value) {
        std::lock_guard<std::mutex> hold(lock_);
        values_[GetCurrentProcessId()] = value;
    }
    // The calling process's own value, made from the initial value on first
    // use; it stays in place while the program runs.
    T& Ref() {
        std::lock_guard<std::mutex> hold(lock_);
        return values_.try_emplace(GetCurrentProcessId(), initial_).first->second;
    }
    // Sets the value and answers the previous one, in one step.
    T Exchange(T value) {
        std::lock_guard<std::mutex> hold(lock_);
        auto [it, inserted] = values_.try_emplace(GetCurrentProcessId(), initial_);
        T previous = it->second;
        it->second = value;
        return previous;
    }

  private:
    std::mutex lock_;
    std::map<DWORD, T> values_;
    T initial_;
};
