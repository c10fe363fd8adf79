// The two whitespace normalisers that every parser applies to its input text.
#pragma once

#include <string>

namespace natjoin {

// True for the bytes that the C locale's isspace accepts: space, \t, \n, \v,
// \f and \r. Bytes of 128 and above are never whitespace.
inline bool is_space_byte(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes whitespace of every kind at both ends and shrinks each inner run of
// whitespace to its first character.
std::string tomor(std::string text);

// Removes space characters (only byte 32) at both ends; nothing else changes.
// Part of the data model's stated interface beside tomor; the parsers use
// trim_spaces, its form without a copy.
std::string lenyeg(std::string text);

// lenyeg without a copy: the view with its leading and trailing spaces dropped.
std::string_view trim_spaces(std::string_view text);

}  // namespace natjoin
