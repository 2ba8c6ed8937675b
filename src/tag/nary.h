// Plain n-dimensional arrays in one allocation, and the check of what the
// process may still allocate.
#pragma once

#include <cstdint>

// An n-dimensional array of elements of s bytes: the pointer levels, then
// the elements, in one malloc block released with one free. The dimension
// sizes follow n. Returns null on failure.
void* aryalc(int s, unsigned n, ...);

// The same with the dimension sizes taken from an array of n ints.
void* v_aryalc(int s, unsigned n, const int* dims);

// Bytes this process can still allocate: the least of what its address-space
// and data limits leave, what its control group's memory limit leaves, and
// the machine's available memory. Linux; elsewhere the maximum value.
std::uint64_t allocatable_bytes();

// Throws std::bad_alloc when bytes more cannot be had (allocatable_bytes).
// Large tables are checked before they are allocated, because on an
// overcommitting kernel the allocation succeeds and the process is killed
// later, while the table is filled.
void ensure_allocatable(std::uint64_t bytes);
