// Colours of the main screen and the contact list (RGBA, alpha 100 opaque).
#pragma once

#include "platform/platform.h"

constexpr plat::Color MAINBG_NOT_CONNECTED{50, 50, 50, 100};
constexpr plat::Color MAINFONT_NOT_CONNECTED{200, 200, 200, 100};
constexpr plat::Color MAINBG_CONNECTED{255, 255, 255, 100};
constexpr plat::Color MAINFONT_CONNECTED{100, 100, 100, 100};
constexpr plat::Color MAINBG_ERROR{255, 0, 0, 100};
// White: readable on the red error background.
constexpr plat::Color MAINFONT_ERROR{255, 255, 255, 100};

constexpr plat::Color CURSOR{120, 120, 255, 100};
constexpr plat::Color CURSOR_BORDER{200, 200, 200, 100};
constexpr plat::Color CONTACT_BG_0{255, 255, 255, 100};
constexpr plat::Color CONTACT_BG_1{225, 225, 225, 100};
// Name text of an entry with unread messages.
constexpr plat::Color CLIST_F_COLOR_0{0, 0, 0, 100};

// Name text of an entry without unread messages, by presence index.
constexpr plat::Color PRES_COLORS[12] = {
    {0, 0, 127, 100},     // online
    {0, 255, 0, 100},     // chat
    {0, 0, 255, 100},     // away
    {0, 127, 0, 100},     // xa
    {255, 0, 0, 100},     // dnd
    {127, 127, 127, 100}, // invisible
    {170, 170, 170, 100}, // unavailable
    {127, 127, 127, 100}, // error
    {170, 170, 170, 100}, // subscribe
    {170, 170, 170, 100}, // subscribed
    {170, 170, 170, 100}, // unsubscribe
    {170, 170, 170, 100}, // unsubscribed
};
