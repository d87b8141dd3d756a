// The server's administration requests, on the server's in-memory state.
#include "tools/remoteserver/server_requests.h"

namespace novrix::testserver {

std::span<const TRequestEntry> AdminRequests() { return {}; }

} // namespace novrix::testserver
