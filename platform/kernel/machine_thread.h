// KzMachineThread: a thread that takes part in the simulated machine's time
// (scheduler.h: a fiber of the machine's host thread under virtual time). Tests start their helper
// threads with it (a plain std::thread must not wait in the stand-in under virtual time), and the
// stand-in starts its own threads with it. Join waits in the stand-in, so the
// machine moves on while the joiner waits; the destructor joins.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/kernel/scheduler.h"

class KzMachineThread {
  public:
    KzMachineThread() = default;
    // Starts `body` on a new thread, counted as running from this call on.
    // `name` shows in a deadlock report.
    KzMachineThread(std::string name, std::function<void()> body);
    explicit KzMachineThread(std::function<void()> body)
        : KzMachineThread("a machine thread", std::move(body)) {}
    ~KzMachineThread() { Join(); }
    KzMachineThread(KzMachineThread&&) noexcept = default;
    KzMachineThread& operator=(KzMachineThread&& other) noexcept;
    KzMachineThread(const KzMachineThread&) = delete;
    KzMachineThread& operator=(const KzMachineThread&) = delete;

    // Waits until the body has returned (nothing to wait for when not started).
    void Join();
    bool Joinable() const { return thread_.Joinable(); }

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    KzParticipantThread thread_;
};
