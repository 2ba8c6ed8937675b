// Plain n-dimensional arrays in one allocation.
#pragma once

// An n-dimensional array of elements of s bytes: the pointer levels, then
// the elements, in one malloc block released with one free. The dimension
// sizes follow n. Returns null on failure.
void* aryalc(int s, unsigned n, ...);

// The same with the dimension sizes taken from an array of n ints.
void* v_aryalc(int s, unsigned n, const int* dims);
