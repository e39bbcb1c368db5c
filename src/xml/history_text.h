// The text of a history record: Windows-1251, with every character the code
// page lacks written as a numeric reference ("&#128512;"), and an '&' that
// stands before '#' written "&#38;", so that the record keeps the whole text
// and reads back unchanged, while any other text is the plain conversion.
// Any context; linear in the text.
#pragma once

#include <string>
#include <string_view>

// UTF-8 to the record's text. Malformed bytes become U+FFFD ("&#65533;").
std::string History_EncodeText(std::string_view utf8);
// The record's text back to UTF-8 (what a reader of the files does).
std::string History_DecodeText(std::string_view text_1251);
