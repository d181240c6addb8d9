// Reading text files a line at a time through a fixed area, as the
// known-hosts and moduli runs do: a line that does not fit is consumed whole
// and reported, never split into two.
#pragma once

#include <cstddef>
#include <cstdio>

// The next line of `in` in `area` (`size` bytes), without its line end.
// A longer line is read to its end and *too_long is set; the area then holds
// its first size - 1 characters. false at the end of the input.
bool read_text_line(FILE* in, char* area, size_t size, bool* too_long);
