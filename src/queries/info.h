// The contact information view.
#pragma once

struct XMLNode;
struct Resource;

void Disp_Info(Resource* r);
void Disp_From_Disco(const char* from, XMLNode* query);
