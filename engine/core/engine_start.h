// The engine's process-wide state: whether it is started, its default session and which session is current.
//
// `InitializeNOVRIX` seeds the process's random generator (qv::Randomize), starts the support library and the
// shared-file list and makes the default session, which the engine owns and which becomes current; `ExitNOVRIX`
// frees it and stops the library. The dataset layer drives start, stop and the switch of the current session from
// one thread; nothing here is locked.
#pragma once

#include <memory>

#include "engine/core/data_session.h"

namespace novrix {

// A second start does nothing.
void InitializeNOVRIX();
// Frees the default session (the current one becomes none) and stops the support library; nothing when not started.
void ExitNOVRIX();
bool NOVRIXStarted();

// The current session (nullptr when none was made current); raises 0x2A06 when the engine is not started.
TDataSession* GetCurrentDataSession();
void SetCurrentDataSession(TDataSession* session);

std::unique_ptr<TDataSession> StartDataSession(bool serverSide);
// Frees the session; nullptr is ignored.
void CloseDataSession(std::unique_ptr<TDataSession>& session);

// Called by a session that is being freed: when it is the current one, no session is current any more.
void ForgetCurrentDataSession(const TDataSession& session);

} // namespace novrix
