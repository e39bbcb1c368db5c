// Picture names by presence, role and kind, and the picture services.
//
// A path is PATH_TO_PIC, a name and ".png". Names: the twelve presence
// names, the same with the occupant prefixes "vis_", "part_", "admin_",
// "vis_part_", and "message", "system", "conference", "groupon",
// "groupoff", "noauth", "ask". Nothing is cached: paths are rebuilt at
// every drawing.
#pragma once

#include <string>

struct Contact;
struct Resource;

// Own state marker for unread messages waiting (the "message" icon).
constexpr int ICON_STATUS_UNREAD = 50;

// n: a presence index, or 50 for unread messages waiting.
std::string Roster_getIconByStatus(int n);
std::string Roster_getIcon(const Contact* c, const Resource* r);
// The picture name alone (without folder and ".png"), as the rules pick it.
std::string Roster_getIconName(const Contact* c, const Resource* r);
void Roster_DrawIcon(int x, int y, const std::string& path);
int Roster_getIconWidth(const std::string& path);
int Roster_getIconHeight(const std::string& path);
// PATH_TO_PIC followed by name and ".png".
std::string Roster_PicturePath(const char* name);
// A callback that does nothing, for firmware tables that need one.
void dummy();
