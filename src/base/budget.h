// The memory budget: what the process may still allocate.
#pragma once

#include <cstdint>

// Bytes this process can still allocate: the least of what its address-space
// and data limits leave, what its control group's memory limit leaves, and
// the machine's available memory. Linux; elsewhere the maximum value.
std::uint64_t allocatable_bytes();

// allocatable_bytes as a need of bytes sees it: needs below a megabyte are
// left to the allocator, since reading the limits costs more, and see no limit.
std::uint64_t allocatable_bytes_for(std::uint64_t bytes);

// True when bytes more can be had out of left bytes that may still be
// allocated, with room to spare for the rest of the process.
bool fits_allocatable(std::uint64_t bytes, std::uint64_t left);

// Throws std::bad_alloc when bytes more cannot be had (allocatable_bytes).
// Large tables are checked before they are allocated, because on an
// overcommitting kernel the allocation succeeds and the process is killed
// later, while the table is filled.
void ensure_allocatable(std::uint64_t bytes);
