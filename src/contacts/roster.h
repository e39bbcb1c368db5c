// Roster exchange: the query, the fill with group headers, pushes.
#pragma once

#include <cstdint>

struct XMLNode;

void Send_Roster_Query();  // worker context
void FillRoster(XMLNode* first_item);
void ChangeRoster(XMLNode* first_item);
uint8_t GetSubscrType(const char* value);
