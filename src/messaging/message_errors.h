// Messages of type error that answer something: the user's own line (by
// id, from its addressee) is marked not delivered, and an error from a room
// is logged on the room's line as an error. Interface context.
#pragma once

#include <string>

struct XMLNode;

// The condition of an error element in readable words (UTF-8), with the
// error's text after it when there is one.
std::string Message_ErrorWords(const XMLNode* error);
// True when msg was an error taken here (it is then not logged as a
// message); false leaves it to the ordinary handling.
bool Message_TakeError(const XMLNode* msg, const char* from_attr);
