// The file name a server domain is kept under in the certificate folder
// (pins, plaintext answers, what a domain has shown): the domain in lower
// case with every byte outside [a-z0-9-.] (and a leading '.') written as
// %XX, or the hex SHA-256 of it when that would be empty or longer than
// 100 bytes. No platform: the outside settings editor uses it too.
#pragma once

#include <string>

std::string DomainFileName(const std::string& domain);
