// What the user's server offers: one disco#info query a little after each
// login. Its answer switches the presence to the hashed caps form and, when
// the server offers carbons, enables them. Interface context.
#pragma once

// The login completed: the query goes out once the initial presence has.
void ServerFeatures_OnLoggedIn();
// True once the server of this session offered the feature.
bool ServerFeatures_Has(const char* feature);
void ServerFeatures_Register();
void ServerFeatures_Reset();  // tests
