// The screens of the user's roster changes: the add-contact dialog, rename
// and group dialogs, the remove question, the group list they offer, and
// the boxes that tell of a subscription request and of the server's answer
// to a change. Interface context.
#pragma once

#include <string>

#include "contacts/roster.h"

// The group field starts with group (UTF-8, may be empty).
void Disp_Add_Contact_Dialog(const std::string& group = std::string());
// For the listed contact jid (bare, as listed).
void Disp_Rename_Dialog(const std::string& jid, const std::string& name);
void Disp_Move_Dialog(const std::string& jid, const std::string& group);
void Ask_Remove_Contact(const std::string& jid);

// The roster hooks (roster_hooks).
void RosterUi_ShowRequest(const char* jid, const char* nick);
void RosterUi_ShowAnswer(RosterOp op, const char* jid, const char* condition);

void RosterDialogs_Reset();  // tests
