// How the client names itself: in version answers and in the capabilities
// every presence carries.
#pragma once

extern const char VERSION_NAME[];  // "Tavik"
extern const char VERSION_VERS[];  // "2.8.8-Z"
constexpr int VERSION_REV = 1436;
extern const char CMP_DATE[];      // build date, "Mmm dd yyyy"
extern const char OS[];            // "NewSGOLD_ELKA_ELF-Platform"
