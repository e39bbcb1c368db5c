// Pieces of the XML module shared between its own files (not for callers).
#pragma once

#include <cstddef>

// Decodes the five entities of `s[0..n)` in place (the result never grows)
// and returns the new length.
size_t XML_DecodeEntitiesInPlace(char* s, size_t n);
