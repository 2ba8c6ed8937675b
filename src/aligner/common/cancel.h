// Stopping an alignment between nodes: the face installs the flag of
// AlignOptions::m_cancel for the thread that aligns, and every node loop
// asks it, so that the engines and the passes need no parameter for it.
// The node loops run on the aligning thread; their jobs on other threads
// never ask.
#pragma once

#include <atomic>

// Installs cancel (null: none) as this thread's flag while it lives, and
// the one before it again afterwards.
class CancelScope {
public:
    explicit CancelScope(const std::atomic<bool>* cancel);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

// Throws Cancelled (alignerror.h) when this thread's flag is set.
void throw_if_cancelled();
