// The memory budget: what the process may still allocate, and sizes as the
// command line writes them.
#pragma once

#include <cstdint>
#include <string>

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

// A size as the command line gives it: a whole or decimal number of bytes,
// or of K, M, G or T (either case: 2^10, 2^20, 2^30, 2^40 bytes) when one of
// those letters follows it: "500M", "4G", "1.5g", "1000000". False for
// anything else, for less than one byte and for more than 2^62 bytes.
bool parse_size(const char* text, std::uint64_t& bytes);

// bytes in that syntax, the largest unit that leaves at least 1, rounded to
// one decimal: "700", "1.5K", "2G", "12.3T".
std::string size_text(std::uint64_t bytes);
