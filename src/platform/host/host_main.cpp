// tavik: the phone application on the host backend.
#include "platform/host/host_program.h"

#if __has_include("core/main_task.cpp")
#include "core/main_task.h"
#define TAVIK_ENTRY tavik_main
#else
// The main task is not in the tree yet: run the placeholder screen.
#define TAVIK_ENTRY plat_host::PlaceholderMain
#endif

int main(int argc, char** argv) { return plat_host::RunProgram(argc, argv, TAVIK_ENTRY); }
