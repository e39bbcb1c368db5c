// Pieces of the XML module shared between its own files (not for callers).
#pragma once

#include <cstddef>

// Decodes the five entities of `s[0..n)` into out and returns the decoded
// length, which is never more than n. out may be s itself (decoding in
// place) or null (only the length is counted).
size_t XML_DecodeEntities(const char* s, size_t n, char* out);
