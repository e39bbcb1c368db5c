// Which status picture to show for the user's own state and for each line
// of the contact list; thin wrappers over the firmware's picture services.
#include "ui/status_icons.h"

#include <cstring>

#include "contacts/contact_list.h"
#include "core/settings.h"
#include "platform/platform.h"

std::string Roster_PicturePath(const char* name) {
  // The folder setting is a fixed 128-byte field: never read past it.
  std::string path(PATH_TO_PIC, strnlen(PATH_TO_PIC, sizeof(PATH_TO_PIC)));
  path += name;
  path += ".png";
  return path;
}

std::string Roster_getIconByStatus(int n) {
  if (n >= PRES_ONLINE && n <= PRES_DND) return Roster_PicturePath(PRESENCES[n]);
  if (n == ICON_STATUS_UNREAD) return Roster_PicturePath("message");
  // Invisible included: the user is shown as gone.
  return Roster_PicturePath("unavailable");
}

// Role prefix of a conference occupant who is present (presence below 6).
static const char* OccupantPrefix(const Resource* r) {
  if (r->presence == PRES_ONLINE) {
    if (r->role == ROLE_VISITOR) return "vis_";
    if (r->role == ROLE_PARTICIPANT && r->affiliation == AFF_NONE) return "part_";
    if (r->role == ROLE_MODERATOR) return "admin_";
    return "";
  }
  if (r->role == ROLE_MODERATOR) return "admin_";
  if (r->affiliation == AFF_NONE) return "vis_part_";
  return "";
}

std::string Roster_getIconName(const Contact* c, const Resource* r) {
  if (!c || !r) return "unavailable";
  if (r->kind == ENTRY_ROOM && r->unread == 0) return "conference";
  if (r->kind == ENTRY_OCCUPANT && r->unread == 0 && r->presence < PRES_UNAVAILABLE)
    return std::string(OccupantPrefix(r)) + PRESENCES[r->presence];
  if (r->kind == ENTRY_GROUP) return c->shown == 1 ? "groupon" : "groupoff";
  if ((c->subscr == SUBSCR_NONE || c->subscr == SUBSCR_FROM) && r->unread == 0)
    return "noauth";
  if (c->ask) return "ask";
  if (r->unread != 0) return r->presence >= PRES_UNAVAILABLE ? "system" : "message";
  if (r->presence < PRES_SUBSCRIBE) return PRESENCES[r->presence];
  return "unavailable";
}

std::string Roster_getIcon(const Contact* c, const Resource* r) {
  return Roster_PicturePath(Roster_getIconName(c, r).c_str());
}

void Roster_DrawIcon(int x, int y, const std::string& path) {
  plat::DrawPicture(x, y, path.c_str());
}

int Roster_getIconWidth(const std::string& path) { return plat::PictureW(path.c_str()); }

int Roster_getIconHeight(const std::string& path) { return plat::PictureH(path.c_str()); }

void dummy() {}
