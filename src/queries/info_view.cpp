// The contact information view. The view itself is not built yet: nothing
// opens it and a disco#info answer is not shown.
#include "queries/info.h"

void Disp_Info(Resource*) {}
void Disp_From_Disco(const char*, XMLNode*) {}
