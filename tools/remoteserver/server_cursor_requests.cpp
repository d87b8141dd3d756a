// The server's cursor and table requests.
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

std::span<const TRequestEntry> CursorRequests() { return {}; }

} // namespace novrix::testserver
