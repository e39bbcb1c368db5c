// Picture names by presence, role and kind, and the picture services.
#pragma once

#include <string>

struct Contact;
struct Resource;

// n: a presence index, or 50 for unread messages waiting.
std::string Roster_getIconByStatus(int n);
std::string Roster_getIcon(const Contact* c, const Resource* r);
void Roster_DrawIcon(int x, int y, const std::string& path);
int Roster_getIconWidth(const std::string& path);
int Roster_getIconHeight(const std::string& path);
void dummy();
