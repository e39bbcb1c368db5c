// Answers to pings.
#pragma once

// Fills the ping request row.
void Ping_Register();
