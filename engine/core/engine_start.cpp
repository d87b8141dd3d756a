// Implements the engine's start and stop and the current session.
#include "engine/core/engine_start.h"

#include "engine/errors/error_codes.h"
#include "engine/errors/last_error.h"
#include "engine/expr/support_init.h"
#include "engine/storage/file_list.h"
#include "platform/rtl/random.h"

namespace novrix {

namespace {

struct EngineState {
  bool started = false;
  std::unique_ptr<TDataSession> defaultSession;
  TDataSession* current = nullptr;
};

// Never destroyed: a session list or program object may stop the engine from its own destructor at exit, after or
// before this would have gone.
EngineState& State() {
  static EngineState& state = *new EngineState;
  return state;
}

} // namespace

void InitializeNOVRIX() {
  EngineState& state = State();
  if (state.started) return;
  // Every table's random read-lock bytes come from this one generator.
  qv::Randomize();
  InitializeSupportFunctions();
  try {
    GetFileList();
    state.defaultSession = std::make_unique<TDataSession>(false);
  } catch (...) {
    ExitSupportFunctions();
    throw;
  }
  state.current = state.defaultSession.get();
  state.started = true;
}

void ExitNOVRIX() {
  EngineState& state = State();
  if (!state.started) return;
  state.defaultSession.reset();
  state.current = nullptr;
  ExitSupportFunctions();
  state.started = false;
}

bool NOVRIXStarted() { return State().started; }

TDataSession* GetCurrentDataSession() {
  if (!State().started) RaiseError(NOVRIX_NOTINITIALIZED, "", "", "", "", "", "", "");
  return State().current;
}

void SetCurrentDataSession(TDataSession* session) { State().current = session; }

std::unique_ptr<TDataSession> StartDataSession(bool serverSide) { return std::make_unique<TDataSession>(serverSide); }

void CloseDataSession(std::unique_ptr<TDataSession>& session) { session.reset(); }

// A session freed while current must not stay current.
void ForgetCurrentDataSession(const TDataSession& session) {
  if (State().current == &session) State().current = nullptr;
}

} // namespace novrix
