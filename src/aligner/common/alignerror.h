// The aligner's failures of one record, below every engine and the face:
// its refusal (an irregular sequence, scores its cells could not hold, a
// band that holds no alignment, tables that hold no consistent derivation),
// after which the run goes on with the next record; and tables that cannot
// be had, which end the run.
#pragma once

#include <cstdint>
#include <exception>
#include <new>

#include "base/error.h"

// KORVEL::Error.
class AlignError : public ::Error {
public:
    using ::Error::Error;
};

// The tables and scratch a record would need, beyond the memory budget or
// beyond what the machine gives. A std::bad_alloc, as running out of memory
// anywhere else is.
class Unexecutable : public std::bad_alloc {
public:
    std::uint64_t m_need = 0;    // bytes
    std::uint64_t m_budget = 0;  // the budget in force, 0 for none
    bool m_overBudget = false;   // the budget refused them, not the machine

    Unexecutable(std::uint64_t need, std::uint64_t budget, bool overBudget)
        : m_need(need), m_budget(budget), m_overBudget(overBudget)
    {
    }
    const char* what() const noexcept override { return "unexecutable"; }
};

// The caller asked the alignment to stop (AlignOptions::m_cancel): neither
// a refusal of the record nor a failure, so that no catcher of either
// takes it for one.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};
