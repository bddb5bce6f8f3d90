#include "kernel/driver/stream/usb_pump_thread.h"

#include "kernel/driver/driver/kz_statistics.h"
#include "kernel/driver/stream/usb_stream_engine.h"
#include "platform/kernel/kernel.h"

KzUsbPumpThread::KzUsbPumpThread(KzUsbStreamEngine& engine) : engine_(engine) {
    recoverRecord_.kind = KZ_STREAM_CMD_RECOVER;
    recoverRecord_.prepared = true;
    KeInitializeEvent(&recoverRecord_.event, NotificationEvent, FALSE);
    KeInitializeEvent(&started_, NotificationEvent, FALSE);
    KeInitializeEvent(&ended_, NotificationEvent, FALSE);
    KeInitializeEvent(&stop_, NotificationEvent, FALSE);
    KeInitializeEvent(&stopPosted_, NotificationEvent, FALSE);
    KeInitializeEvent(&recoveryAttempted_, NotificationEvent, FALSE);
}

void KzUsbPumpThread::Stop() {
    if (created_) {
        running_ = false;
        KeSetEvent(&stop_, 8, FALSE);
        KeWaitForSingleObject(&ended_, Executive, KernelMode, FALSE, nullptr);
        thread_.Wait();
        thread_.Release();
        created_ = false;
    }
    queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
}

NTSTATUS KzUsbPumpThread::Start() {
    if (created_) {
        return STATUS_SUCCESS;
    }
    KeClearEvent(&started_);
    KeClearEvent(&ended_);
    KeClearEvent(&stop_);
    running_ = true;
    if (!NT_SUCCESS(thread_.Start(&KzUsbPumpThread::ThreadRoutine, this))) {
        running_ = false;
        KzStatisticsCount(KzStatAllocationFailed);
        return STATUS_UNSUCCESSFUL;
    }
    created_ = true;
    KeWaitForSingleObject(&started_, Executive, KernelMode, FALSE, nullptr);
    return STATUS_SUCCESS;
}

NTSTATUS KzUsbPumpThread::Shutdown() {
    if (!created_) {
        // Never started: nothing streams and no thread would take the command.
        const KIRQL old = queue_.Lock();
        shuttingDown_ = true;
        queue_.Unlock(old);
        queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
        return STATUS_SUCCESS;
    }
    std::uint32_t result = 0;
    return Post(KZ_STREAM_CMD_SHUTDOWN, &result);
}

NTSTATUS KzUsbPumpThread::Post(std::uint32_t kind, std::uint32_t* result) {
    if (result != nullptr) {
        *result = KZ_STREAM_RESULT_FAILED;
    }
    if (!created_) {
        return STATUS_UNSUCCESSFUL;  // not started: no thread would take the command
    }
    auto* command = new (NonPagedPool) KzStreamCommand();
    if (command == nullptr) {
        KzStatisticsCount(KzStatAllocationFailed);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    command->kind = kind;
    command->waited = true;
    KeInitializeEvent(&command->event, NotificationEvent, FALSE);
    if (kind == KZ_STREAM_CMD_STOP || kind == KZ_STREAM_CMD_SHUTDOWN) {
        KeSetEvent(&stopPosted_, 0, FALSE);
    }
    if (!queue_.Push(command, kind == KZ_STREAM_CMD_SHUTDOWN)) {
        delete command;
        return STATUS_UNSUCCESSFUL;
    }
    LARGE_INTEGER timeout;
    timeout.QuadPart = -KZ_STREAM_COMMAND_TIMEOUT;
    const NTSTATUS wait =
        KeWaitForSingleObject(&command->event, Executive, KernelMode, FALSE, &timeout);
    if (wait == STATUS_TIMEOUT) {
        switch (queue_.GiveUpOn(command)) {
            case KzStreamCommandQueue::GiveUp::AlreadyDone:
                break;  // finished just now: the answer stands
            case KzStreamCommandQueue::GiveUp::Removed:
                delete command;
                KzStatisticsCount(KzStatCommandTimeout);
                return STATUS_TIMEOUT;
            case KzStreamCommandQueue::GiveUp::Abandoned:
                KzStatisticsCount(KzStatCommandTimeout);
                return STATUS_TIMEOUT;  // the thread frees the record
        }
    }
    if (result != nullptr) {
        *result = command->result;
    }
    delete command;
    return STATUS_SUCCESS;
}

void KzUsbPumpThread::PostRecover() {
    bool expected = false;
    if (!recoverPending_.compare_exchange_strong(expected, true)) {
        return;  // one recovery at a time
    }
    // A stop may have turned the record into a stop while it waited: it is a recovery again.
    recoverRecord_.kind = KZ_STREAM_CMD_RECOVER;
    if (!queue_.Push(&recoverRecord_, false)) {
        recoverPending_ = false;
    }
}

void KzUsbPumpThread::ResetBackOff() {
    setsAtLastRecovery_ = 0;
    recoveredOnce_ = false;
    failuresInARow_ = 0;
}

void KzUsbPumpThread::NoteRecoveryAttempt(std::uint32_t completedSets) {
    setsAtLastRecovery_ = completedSets;
    recoveredOnce_ = true;
    ++recoveries_;
}

VOID KzUsbPumpThread::ThreadRoutine(PVOID context) {
    auto* self = static_cast<KzUsbPumpThread*>(context);
    self->RunCommands();
    KeSetEvent(&self->ended_, 8, FALSE);
    self->thread_.Terminate(STATUS_SUCCESS);
}

void KzUsbPumpThread::RunCommands() {
    KeSetEvent(&started_, 0, FALSE);
    for (;;) {
        if (queue_.Empty()) {
            // The stop event is apart from the queue's event, which draining clears.
            PVOID objects[2] = {queue_.NotEmptyEvent(), &stop_};
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr,
                                     nullptr);
        }
        if (!running_) {
            break;
        }
        KzStreamCommand* command = queue_.Take();
        if (command == nullptr) {
            continue;
        }
        const std::uint32_t kind = command->kind;
        const bool ownRecord = command == &recoverRecord_;
        if (ownRecord) {
            // The record is off the queue: a failure from here on, even one of the sets this
            // recovery submits, posts it again. (Freed only after the run, a recovery whose sets
            // failed at once would find it still pending and the stream would stay down.)
            recoverPending_ = false;
        }
        std::uint32_t result = KZ_STREAM_RESULT_DONE;
        if (kind == KZ_STREAM_CMD_SHUTDOWN) {
            {
                const KIRQL old = queue_.Lock();
                shuttingDown_ = true;
                keepInterface_ = true;
                queue_.Unlock(old);
            }
            engine_.Halt();
            queue_.Complete(command, result);
            queue_.CloseAndDrain(KZ_STREAM_RESULT_SHUT_DOWN);
            recoverPending_ = false;
            continue;
        }
        if (shuttingDown_) {
            result = KZ_STREAM_RESULT_SHUT_DOWN;
        } else {
            switch (kind) {
                case KZ_STREAM_CMD_START:
                    result = NT_SUCCESS(engine_.RunStart()) ? KZ_STREAM_RESULT_DONE
                                                            : KZ_STREAM_RESULT_FAILED;
                    break;
                case KZ_STREAM_CMD_STOP:
                    engine_.RunStop(true);
                    queue_.TurnRecoversIntoStops();
                    break;
                case KZ_STREAM_CMD_RECOVER:
                    WaitBeforeRecovery();
                    result = NT_SUCCESS(engine_.Recover()) ? KZ_STREAM_RESULT_DONE
                                                           : KZ_STREAM_RESULT_FAILED;
                    KeSetEvent(&recoveryAttempted_, 0, FALSE);
                    break;
                default:
                    result = KZ_STREAM_RESULT_UNKNOWN;
                    break;
            }
        }
        if (ownRecord) {
            continue;  // nobody waits on it, and it may already be queued again
        }
        queue_.Complete(command, result);
    }
}

void KzUsbPumpThread::WaitBeforeRecovery() {
    // A failure soon after the last recovery means the device keeps failing: wait longer each
    // time instead of hammering it every few milliseconds. A stop or shutdown ends the wait.
    const std::uint32_t since = engine_.Completion().CompletedSets() - setsAtLastRecovery_;
    if (recoveredOnce_ && since < KZ_RECOVERY_STABLE_SETS) {
        ++failuresInARow_;
    } else {
        failuresInARow_ = 0;
    }
    std::uint32_t delay = KZ_RECOVERY_BASE_DELAY_MS;
    for (std::uint32_t i = 0; i < failuresInARow_ && delay < KZ_RECOVERY_MAX_DELAY_MS; ++i) {
        delay *= 2;
    }
    if (delay > KZ_RECOVERY_MAX_DELAY_MS) {
        delay = KZ_RECOVERY_MAX_DELAY_MS;
    }
    recoveryDelayMs_ = delay;
    KeClearEvent(&stopPosted_);
    if (queue_.Empty()) {
        LARGE_INTEGER timeout;
        timeout.QuadPart = KzRelativeMs(delay);
        KeWaitForSingleObject(&stopPosted_, Executive, KernelMode, FALSE, &timeout);
    }
}
