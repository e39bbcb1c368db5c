// What today's clients add to a message, taken before the design's
// handling of its text: the receipt a sender asks for, a receipt for one of
// the user's lines, and the sender's chat state (or older composing
// event). Interface context.
#pragma once

struct XMLNode;

// from_attr: the message's from attribute (null: from the server).
void Message_TakeExtras(const XMLNode* msg, const char* from_attr);
