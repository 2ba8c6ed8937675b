// The system's exception family and the process-wide handlers that end a run on a fault.
#include "base/error.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>
#include <utility>

namespace {

// The handlers in force before the first set_error_handler. The runtime has
// no settable unexpected-exception handler, so saved_unexpected_handle stays
// null. handlers_saved tells a saved null handler apart from nothing saved.
error_handler_t saved_unexpected_handle = nullptr;
error_handler_t saved_terminate_handle = nullptr;
bool handlers_saved = false;

[[noreturn]] void end_run(const char* message)
{
    // One message for the run: a thread that meets a fault while another
    // is ending the process waits for the end instead of writing again.
    static std::atomic_flag ending = ATOMIC_FLAG_INIT;
    if (ending.test_and_set()) {
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // Whatever the run already wrote to standard output goes out before the
    // message, so that a combined log keeps its order.
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << message << '\n';
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _Exit: no static destructor or other thread gets to run after a fault.
    std::_Exit(-1);
}

}  // namespace

Error::Error(const std::string& message) : m_message(message) {}

Error::~Error() = default;

const char* Error::what() const noexcept
{
    return m_message.c_str();
}

Unexpected::Unexpected(std::string message) : m_message(std::move(message)) {}

const char* Unexpected::what() const noexcept
{
    return m_message.c_str();
}

void error_detail::throw_unexpected()
{
    try {
        throw;
    } catch (const Unexpected&) {
        throw;
    } catch (const std::exception& error) {
        throw Unexpected(error.what());
    } catch (...) {
        throw Unexpected("an exception of no standard type");
    }
}

void set_error_handler(error_handler_t unexpectedHandler, error_handler_t terminateHandler)
{
    (void)unexpectedHandler;
    if (handlers_saved) {
        std::set_terminate(terminateHandler);
        return;
    }
    saved_unexpected_handle = nullptr;
    saved_terminate_handle = std::set_terminate(terminateHandler);
    handlers_saved = true;
}

void release_error_handler()
{
    if (!handlers_saved)
        return;
    std::set_terminate(saved_terminate_handle);
    saved_unexpected_handle = nullptr;
    saved_terminate_handle = nullptr;
    handlers_saved = false;
}

void custom_unexpected()
{
    end_run("unknown error arised ! : in custom_unexpected()");
}

void custom_terminate()
{
    end_run("unknown error arised ! : in custom_terminate()");
}
