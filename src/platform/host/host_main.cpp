// tavik: the phone application on the host backend.
#include "core/main_task.h"
#include "platform/host/host_program.h"

int main(int argc, char** argv) { return plat_host::RunProgram(argc, argv, tavik_main); }
