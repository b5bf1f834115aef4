/*
 * Defines the one connection list that the whole program shares.
 */
#include "settings/websockethub.h"

namespace settings {

WebSocketClients WebSocketHub;

}  // namespace settings
