// Stream negotiation and login: the negotiation elements' handlers, the
// features steps, both login paths, compression, binding and session.
#pragma once

#include <cstdint>

struct XMLNode;

extern uint8_t Support_Compression;
extern uint8_t Support_Resource_Binding;
extern uint8_t Support_MD5_Auth;
// The stream features of this stream offer roster versioning.
bool Login_RosterVersioningOffered();

// Fills the dispatch rows of the negotiation elements.
void Login_Register();
void Send_Welcome_Packet();       // worker context
void Send_Welcome_Packet_SASL();  // worker context
void Send_Auth();                 // worker context
void Analyze_Stream_Features(XMLNode* features);
void Compression_Ask();
void Compression_Init_Stream();
void Send_New_stream();           // worker context
void Compression_Send_Header();   // worker context
void Use_Md5_Auth_Report();       // worker context
void SASL_Open_New_Stream();
void SASL_Bind_Resource();
void SASL_Init_Session();
void SASL_Process_Error(XMLNode* failure);
void Login_Reset();  // tests
