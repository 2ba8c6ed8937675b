// Stopping an alignment between nodes.
#include "aligner/common/cancel.h"

#include "aligner/common/alignerror.h"

namespace {

// Keeps one cancel flag pointer per thread; scopes nest like a stack, each restoring its
// predecessor, so they must end in reverse order.
thread_local const std::atomic<bool>* t_cancel = nullptr;

}  // namespace

CancelScope::CancelScope(const std::atomic<bool>* cancel) : m_previous(t_cancel)
{
    t_cancel = cancel;
}

CancelScope::~CancelScope()
{
    t_cancel = m_previous;
}

void throw_if_cancelled()
{
    if (t_cancel != nullptr && t_cancel->load(std::memory_order_relaxed)) throw Cancelled();
}
