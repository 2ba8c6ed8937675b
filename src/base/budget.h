// The memory budget: what the process may still allocate.
#pragma once

#include <cstdint>

// Bytes this process can still allocate: the least of what its address-space
// and data limits leave, what its control group's memory limit leaves, and
// the machine's available memory. Linux; elsewhere the maximum value.
std::uint64_t allocatable_bytes();

// Throws std::bad_alloc when bytes more cannot be had (allocatable_bytes).
// Large tables are checked before they are allocated, because on an
// overcommitting kernel the allocation succeeds and the process is killed
// later, while the table is filled.
void ensure_allocatable(std::uint64_t bytes);
