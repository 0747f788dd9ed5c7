#pragma once
// Runs a step when the scope it is declared in ends, on every return (a
// failed ASSERT's too). A test whose body starts a thread that touches the
// body's locals declares one after them that stops the thread: the fixture's
// TearDown runs only after the body's stack is gone, and a thread still
// writing there corrupts whatever the main thread keeps there next.
#include <utility>

namespace korvel::test {

template <typename Step>
class AtScopeEnd {
public:
    explicit AtScopeEnd(Step step) : step_(std::move(step)) {}
    ~AtScopeEnd() { step_(); }
    AtScopeEnd(const AtScopeEnd&) = delete;
    AtScopeEnd& operator=(const AtScopeEnd&) = delete;

private:
    Step step_;
};

}  // namespace korvel::test
