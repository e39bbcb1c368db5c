// The main menu and the About notice.
#pragma once

void MM_Show();
