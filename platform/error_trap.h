// The error trap: each routine belongs to the main group or the kit group,
// and each step that can fail runs inside the step guard of its group. A
// failure caught by an armed guard shows its message and the routine goes on
// with its next step; an unarmed guard lets it walk out to the guard around
// the calling step one level out.
#pragma once

#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/platform_error.h"

namespace pv {

enum class Group { Main, Kit };

class ErrorTrap {
public:
    void ArmMainTrap() { mainTrapArmed_ = true; }
    void ArmKitTrap() { kitTrapArmed_ = true; }
    bool Armed(Group group) const { return group == Group::Main ? mainTrapArmed_ : kitTrapArmed_; }
    // Back to the state at program start (both unarmed).
    void Reset() { mainTrapArmed_ = kitTrapArmed_ = false; }

    // Shows the message for a failure number and waits for its key.
    void SetMessageHandler(std::function<void(int)> handler) { showMessage_ = std::move(handler); }

    // Runs one step. Returns true when it completed, false when it failed
    // and the failure was handled here.
    template <class StepBody>
    bool Step(Group group, StepBody&& body) {
        int number = 0;
        try {
            std::forward<StepBody>(body)();
            return true;
        } catch (const PlatformError& failure) {
            if (!Armed(group)) throw;
            number = failure.Number();
        } catch (const std::bad_alloc&) {
            if (!Armed(group)) throw PlatformError(Failure::OutOfMemory);
            number = Failure::OutOfMemory;
        } catch (const std::out_of_range&) {
            if (!Armed(group)) throw PlatformError(Failure::SubscriptOutOfRange);
            number = Failure::SubscriptOutOfRange;
        } catch (const std::length_error&) {
            if (!Armed(group)) throw PlatformError(Failure::OutOfStringSpace);
            number = Failure::OutOfStringSpace;
        }
        Handle(number);
        return false;
    }

private:
    void Handle(int number);

    bool mainTrapArmed_ = false;
    bool kitTrapArmed_ = false;
    std::function<void(int)> showMessage_;
};

ErrorTrap& Trap();

template <class StepBody>
bool MainStep(StepBody&& body) { return Trap().Step(Group::Main, std::forward<StepBody>(body)); }
template <class StepBody>
bool KitStep(StepBody&& body) { return Trap().Step(Group::Kit, std::forward<StepBody>(body)); }

}  // namespace pv
