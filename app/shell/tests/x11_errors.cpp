// The tests look at the program's windows through connections of their own while the program makes and destroys
// them: a request about a window destroyed meanwhile fails on the server, and Xlib's default handler would end the
// whole test process for it. Every test connection of this executable reports such a failure through the request's
// result instead, as the program's own connections do.
#include "platform/winsys/x11_support.h"

namespace {

[[maybe_unused]] const bool kX11ErrorsAreNotFatal = (qv::IgnoreX11Errors(), true);

} // namespace
