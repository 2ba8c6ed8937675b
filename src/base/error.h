// The system's exception family, the exception boundaries of the heavy
// operations, and the process-wide handlers that end a run on a fault.
#pragma once

#include <exception>
#include <new>
#include <string>

// A failure of the system itself, carrying a lower-case message. Thrown by
// value and caught by value. what() gives the message, so that a handler of
// std::exception shows the real text too.
class Error : public std::exception {
public:
    std::string m_message;

    explicit Error(const std::string& message);
    Error(const Error& other) = default;
    ~Error() override;

    // The message text; valid while the object lives.
    const char* what() const noexcept override;
};

// What crossed an exception boundary that lets out no such type: a fault
// of the library (a range check, a stream failure, a failure in the
// standard library), which its callers, never the library, turn into the
// end of a run (custom_unexpected). Not an Error, whose catchers report a
// record or the tree as failed; the message is the original's what(), where
// it had one.
class Unexpected : public std::exception {
public:
    std::string m_message;

    explicit Unexpected(std::string message);
    const char* what() const noexcept override;
};

using error_handler_t = void (*)();

// Installs the handlers process-wide; the first call saves the pair in force.
// The runtime has no settable unexpected-exception handler any more, so only
// the terminate handler is installed and saved; the boundaries below call
// custom_unexpected themselves.
void set_error_handler(error_handler_t unexpectedHandler, error_handler_t terminateHandler);

// Reinstalls the handler saved by the first set_error_handler and forgets it.
void release_error_handler();

// Writes "unknown error arised ! : in custom_unexpected()" and ends with -1.
[[noreturn]] void custom_unexpected();

// Writes "unknown error arised ! : in custom_terminate()" and ends with -1.
[[noreturn]] void custom_terminate();

namespace error_detail {

template <class First, class... Rest>
[[noreturn]] void pass_first();

// Throws Unexpected for the active exception, which no boundary let out.
[[noreturn]] void throw_unexpected();

// Called inside a catch block: rethrows the active exception when it is
// one of Allowed or already Unexpected (from a boundary further in), else
// throws it as Unexpected.
template <class... Allowed>
[[noreturn]] void pass_listed_or_unexpected()
{
    if constexpr (sizeof...(Allowed) == 0) {
        throw_unexpected();
    } else {
        pass_first<Allowed...>();
    }
}

template <class First, class... Rest>
[[noreturn]] void pass_first()
{
    try {
        throw;
    } catch (const First&) {
        throw;
    } catch (...) {
        pass_listed_or_unexpected<Rest...>();
    }
}

}  // namespace error_detail

// Runs body() as an exception boundary: the standard out-of-memory exception
// and the listed types leave it unchanged; any other exception leaves it as
// Unexpected. The boundaries never end the process: a program's driver
// decides what an Unexpected does to its run.
template <class... Allowed, class Body>
decltype(auto) exception_boundary(Body&& body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        error_detail::pass_listed_or_unexpected<Allowed...>();
    }
}
