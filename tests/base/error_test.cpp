// The exception family, the exception boundaries and the process-wide handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"

namespace {

// The death tests compare these with the whole of the child's stderr, newline included, so a
// change to a handler's wording has to be made here too.
const char* const UNEXPECTED_MESSAGE = "unknown error arised ! : in custom_unexpected()\n";
const char* const TERMINATE_MESSAGE = "unknown error arised ! : in custom_terminate()\n";

// NodeError and OtherError are siblings under Error: neither catches the other, while a handler
// for Error catches both. The boundary tests rely on this to tell a listed type from an unlisted
// one.
struct NodeError : Error {
    using Error::Error;
};

struct OtherError : Error {
    using Error::Error;
};

TEST(Error, WhatReturnsTheMessage)
{
    const Error error("irregular RNA sequence: x");
    EXPECT_STREQ(error.what(), "irregular RNA sequence: x");
}

TEST(Error, WhatThroughTheStandardBaseIsTheMessage)
{
    try {
        throw NodeError("node missing");
    } catch (const std::exception& base) {
        EXPECT_STREQ(base.what(), "node missing");
    }
}

// The driver catches by value, which copies the Error part of a derived error.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wcatch-value"
TEST(Error, DerivedErrorCaughtByValueKeepsItsMessage)
{
    // Declared outside the try block because the caught copy is destroyed when its handler ends.
    std::string caught;
    try {
        throw NodeError("fail to parse node 3");
    } catch (Error error) {
        caught = error.what();
    }
    EXPECT_EQ(caught, "fail to parse node 3");
}
#pragma GCC diagnostic pop

TEST(ErrorDeathTest, UnexpectedHandlerReportsAndEndsWithMinusOne)
{
    // The handler runs in a child process. A status of -1 reaches the parent as 255, because only
    // its low eight bits are kept.
    EXPECT_EXIT(custom_unexpected(), testing::ExitedWithCode(255), testing::Eq(std::string(UNEXPECTED_MESSAGE)));
}

void throw_runtime_error()
{
    throw std::runtime_error("escaped");
}

// An exception leaving this function calls the terminate handler.
void call_without_exceptions(void (*body)()) noexcept
{
    body();
}

TEST(ErrorDeathTest, TerminateHandlerReportsAnEscapedException)
{
    // The handlers are installed inside the statement, so only the child's terminate handler
    // changes and the later tests start from the parent's own.
    EXPECT_EXIT(
        {
            set_error_handler(custom_unexpected, custom_terminate);
            call_without_exceptions(throw_runtime_error);
        },
        testing::ExitedWithCode(255), testing::Eq(std::string(TERMINATE_MESSAGE)));
    // Here no exception is in flight, and the report must be the same as for an escaped one.
    EXPECT_EXIT(
        {
            set_error_handler(custom_unexpected, custom_terminate);
            std::terminate();
        },
        testing::ExitedWithCode(255), testing::Eq(std::string(TERMINATE_MESSAGE)));
}

// A file that cannot be opened reads as an empty string, so a missing file fails the comparison
// instead of raising an error.
std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Output still buffered in C stdio and in std::cout must not be lost when a
// handler ends the process.
TEST(ErrorDeathTest, HandlersFlushPendingOutputBeforeEnding)
{
    // The child writes to these paths and the parent reads them after it has ended, so both must
    // hold the same name. The random number keeps runs at the same time apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("error_test_" + std::to_string(std::random_device()()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path cPath = dir / "stdio.txt";
    const std::filesystem::path coutPath = dir / "cout.txt";

    struct Handler {
        void (*m_handler)();
        const char* m_message;
    };
    // Both rounds use the same two files. Opening them for writing empties them, so text kept by
    // the first handler cannot make the second one pass.
    for (const Handler& h : {Handler{custom_unexpected, UNEXPECTED_MESSAGE}, Handler{custom_terminate, TERMINATE_MESSAGE}}) {
        EXPECT_EXIT(
            {
                std::FILE* file = std::fopen(cPath.c_str(), "w");
                std::fputs("stdio kept", file);
                // Left open on purpose: only the handler may flush it.
                auto* coutFile = new std::ofstream(coutPath);
                std::cout.rdbuf(coutFile->rdbuf());
                std::cout << "cout kept";
                h.m_handler();
            },
            testing::ExitedWithCode(255), testing::Eq(std::string(h.m_message)));
        EXPECT_EQ(file_text(cPath), "stdio kept");
        EXPECT_EQ(file_text(coutPath), "cout kept");
    }
    std::filesystem::remove_all(dir);
}

TEST(ExceptionBoundary, ReturnsWhatTheBodyReturns)
{
    EXPECT_EQ(exception_boundary<NodeError>([] { return 7; }), 7);
    int target = 0;
    int& same = exception_boundary<>([&]() -> int& { return target; });
    // Equal addresses show that the reference itself came back; a boundary returning by value
    // would hand out a copy.
    EXPECT_EQ(&same, &target);
    bool ran = false;
    exception_boundary<NodeError>([&] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ExceptionBoundary, LetsOutOfMemoryThroughWithOrWithoutAList)
{
    EXPECT_THROW(exception_boundary<>([] { throw std::bad_alloc(); }), std::bad_alloc);
    EXPECT_THROW(exception_boundary<NodeError>([] { throw std::bad_alloc(); }), std::bad_alloc);
    // std::bad_array_new_length derives from std::bad_alloc. Expecting the derived type shows that
    // it is not cut down to its base on the way out.
    EXPECT_THROW(exception_boundary<NodeError>([] { throw std::bad_array_new_length(); }),
                 std::bad_array_new_length);
}

TEST(ExceptionBoundary, LetsAListedTypeThroughUnchanged)
{
    // Every position of the list, and a type derived from a listed one.
    try {
        exception_boundary<OtherError, NodeError>([] { throw NodeError("second of the list"); });
        // Without this line a boundary that swallowed the exception would let the test pass, as
        // the checks sit in the catch block.
        FAIL() << "nothing thrown";
    } catch (const NodeError& error) {
        EXPECT_STREQ(error.what(), "second of the list");
    }
    try {
        exception_boundary<OtherError, NodeError>([] { throw OtherError("first of the list"); });
        FAIL() << "nothing thrown";
    } catch (const OtherError& error) {
        EXPECT_STREQ(error.what(), "first of the list");
    }
    try {
        // Only the base is listed, yet the handler below catches NodeError: the exception must
        // leave with its own type, not as a copy of its Error part.
        exception_boundary<Error>([] { throw NodeError("derived"); });
        FAIL() << "nothing thrown";
    } catch (const NodeError& error) {
        EXPECT_STREQ(error.what(), "derived");
    }
}

// What a boundary does not let out leaves it as Unexpected, with the
// original's message where it had one; the process lives on, and an
// Unexpected from a boundary further in passes unchanged.
TEST(ExceptionBoundary, AnyOtherExceptionLeavesAsUnexpected)
{
    // Three elements have the indexes 0 to 2, so at(3) throws std::out_of_range.
    const auto outOfRange = [] {
        std::vector<int> cells(3);
        return cells.at(3);
    };
    // Turns each outcome into text, so that one comparison checks both the type and the message:
    // an Unexpected gives its own message, and the two fixed texts stand for a wrong type and for
    // no exception.
    const auto message = [](auto&& body) -> std::string {
        try {
            body();
        } catch (const Unexpected& error) {
            return error.what();
        } catch (...) {
            return "another type";
        }
        return "nothing thrown";
    };
    // The wording of this message belongs to the standard library and differs between
    // implementations, so it is taken from a direct call instead of being written out.
    const std::string atMessage = [&] {
        try {
            outOfRange();
        } catch (const std::out_of_range& error) {
            return std::string(error.what());
        }
        return std::string();
    }();
    EXPECT_EQ(message([&] { exception_boundary<NodeError>(outOfRange); }), atMessage);
    EXPECT_EQ(message([&] { exception_boundary<>(outOfRange); }), atMessage);
    // Sharing the base Error with a listed type is not enough to be let through.
    EXPECT_EQ(message([] { exception_boundary<NodeError>([] { throw OtherError("sibling"); }); }), "sibling");
    // An int carries no message, so the boundary supplies a fixed one.
    EXPECT_EQ(message([] { exception_boundary<NodeError>([] { throw 42; }); }),
              "an exception of no standard type");
    // The inner boundary turns std::out_of_range into Unexpected, which the outer one then meets
    // although its list does not name it.
    EXPECT_EQ(message([&] {
                  exception_boundary<NodeError>([&] { exception_boundary<OtherError>(outOfRange); });
              }),
              atMessage);
    // Installed handlers change nothing of that.
    set_error_handler(custom_unexpected, custom_terminate);
    EXPECT_EQ(message([&] { exception_boundary<OtherError, NodeError>(outOfRange); }), atMessage);
    // This test has no fixture to restore the terminate handler, so it releases its own.
    release_error_handler();
}

// These three are only installed and compared by address. They abort because a terminate handler
// must not return.
void first_handler() { std::abort(); }
void second_handler() { std::abort(); }
void outside_handler() { std::abort(); }

// Leaves the process-wide terminate handler as it found it.
class ErrorHandlers : public testing::Test {
protected:
    void SetUp() override { m_original = std::get_terminate(); }
    void TearDown() override
    {
        // The release comes first because it may put back a handler saved during the test; setting
        // m_original last makes it the one that stays.
        release_error_handler();
        std::set_terminate(m_original);
    }

    std::terminate_handler m_original = nullptr;
};

TEST_F(ErrorHandlers, ReleaseWithoutSetChangesNothing)
{
    // Installed directly, not through set_error_handler, so nothing is saved and the release has
    // nothing to put back.
    std::set_terminate(outside_handler);
    release_error_handler();
    EXPECT_EQ(std::get_terminate(), outside_handler);
}

TEST_F(ErrorHandlers, ReleaseRestoresTheHandlerInForceBeforeTheFirstSet)
{
    set_error_handler(custom_unexpected, custom_terminate);
    EXPECT_EQ(std::get_terminate(), custom_terminate);
    // The second set must not save again: it would store custom_terminate, and the release below
    // would restore that instead of m_original.
    set_error_handler(custom_unexpected, second_handler);
    EXPECT_EQ(std::get_terminate(), second_handler);

    release_error_handler();
    EXPECT_EQ(std::get_terminate(), m_original);

    // The saved handler is forgotten: a second release changes nothing.
    std::set_terminate(outside_handler);
    release_error_handler();
    EXPECT_EQ(std::get_terminate(), outside_handler);
}

TEST_F(ErrorHandlers, ASetAfterReleaseSavesAgain)
{
    // This first round saves and then forgets m_original. The second set must save
    // outside_handler, in force by then; a value kept from the first round would bring m_original
    // back at the end.
    set_error_handler(custom_unexpected, first_handler);
    release_error_handler();

    std::set_terminate(outside_handler);
    set_error_handler(custom_unexpected, second_handler);
    EXPECT_EQ(std::get_terminate(), second_handler);
    release_error_handler();
    EXPECT_EQ(std::get_terminate(), outside_handler);
}

}  // namespace
