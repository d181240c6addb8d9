// Answers typed on standard input (file names, comments, yes or no).
//
// Standard input is read one byte at a time straight from descriptor 0, never
// through a stdio buffer: the passphrase reader also reads descriptor 0 when
// there is no terminal, and a buffered read would swallow the lines meant
// for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// One line without its newline, keeping at most `max_chars` characters (the
// rest of a longer line is read and dropped). None at end of input before
// any character, or on a read error.
std::optional<std::string> read_input_line(size_t max_chars);
