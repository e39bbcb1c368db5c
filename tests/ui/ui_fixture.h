// Shared set-up of the ui tests: a clean sim and clean modules, a contact
// list built directly from records, and small readers of the display list.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "contacts/contact_list.h"
#include "platform/platform.h"
#include "platform/sim/sim.h"
#include "support/drive_files.h"

namespace uitest {

// Appends records to the contact list in order, through the list's own
// linking functions (which keep the index and the counts).
class ListBuilder {
 public:
  Contact* AddContact(const std::string& jid, const std::string& name,
                      uint8_t subscr = SUBSCR_BOTH, uint8_t group_id = 0);
  // A group header line (ENTRY_GROUP) for group_id.
  Contact* AddGroupHeader(const std::string& name, uint8_t group_id);
  Resource* AddResource(Contact* c, std::optional<std::string> resource,
                        uint8_t presence, uint8_t kind = ENTRY_RESOURCE,
                        int unread = 0);

 private:
  Contact* tail_ = nullptr;
};

// Sets every global the main screen reads to a known state.
void ResetAll();

// A PNG of w x h pixels at the phone path (folders made as needed).
void WritePng(const std::string& phone_path, int w, int h);

// Display list readers: operations below the status bar only.
std::vector<plat::DrawOp> Ops(plat::DrawOp::Kind kind);
// Row rectangles of the contact list (top below the status text row).
std::vector<plat::DrawOp> RowRects();
// Texts of the list rows, in drawing order.
std::vector<plat::DrawOp> RowTexts();

}  // namespace uitest
