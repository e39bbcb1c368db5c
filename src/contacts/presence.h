// Presence: sending the user's own presence and taking in received ones.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/platform.h"

struct XMLNode;

struct PresenceRequest {
  int16_t priority = 0;
  uint8_t presence = 0;
  std::optional<std::string> status_text;  // UTF-8, already XML-escaped
};

extern uint8_t My_Presence;

void Send_Presence(std::unique_ptr<PresenceRequest> req);  // worker context
void Send_Initial_Presence_Helper();                       // worker context
void Send_Presence_MMIStub(plat::Timer* t);
void Process_Presence_Change(XMLNode* presence);
uint8_t GetPresenceIndex(const char* text);
uint8_t GetAffRoleIndex(const char* text);
void Presence_Reset();  // tests
