// Roster exchange: the query, the fill with group headers, pushes.
#pragma once

#include <cstdint>

struct XMLNode;

void Send_Roster_Query();  // worker context
void FillRoster(XMLNode* first_item);
void ChangeRoster(XMLNode* first_item);
uint8_t GetSubscrType(const char* value);
// After the login: the own entry "(Me)" and the roster query on the first
// login of a run, the initial presence on a later one.
void Roster_OnLoggedIn();
// Fills the rows of the roster result and of roster pushes.
void Roster_Register();
