// The OS layer's error reporting: each calling thread's last platform error and its mapping to engine error numbers.
//
// Every function of this layer that fails records the errno of the failing call (captured at once, before any other
// call can overwrite it) as the thread's last error; a successful call leaves it alone. Callers read it back with
// `OSLastError` or, mapped to an engine error number, with `OSLastNativeError`. The socket layer keeps its own last
// error beside it. Both values are thread-local: any thread may call, no locking is needed.
//
// The engine error numbers are plain numbers here (this layer sits below the engine); they equal the engine's table.
#pragma once

#include <cstdint>

namespace qv {

inline constexpr std::uint16_t kOSENOENT = 11010;  // no such file or folder
inline constexpr std::uint16_t kOSEMFILE = 11012;  // too many open files
inline constexpr std::uint16_t kOSEACCES = 11013;  // access denied, file busy, share refusal
inline constexpr std::uint16_t kOSEBADF = 11014;   // bad handle
inline constexpr std::uint16_t kOSENOMEM = 11016;  // out of memory
inline constexpr std::uint16_t kOSENODEV = 11023;  // no such device
inline constexpr std::uint16_t kOSENOTSAM = 11025; // move across devices
inline constexpr std::uint16_t kOSUNKNOWN = 11047; // any other platform error

// The errno recorded when a share mode refuses an open: it maps to kOSEACCES.
inline constexpr int kShareRefusalError = 16; // EBUSY

// The calling thread's last platform error (an errno value; 0 when none was recorded).
int OSLastError();
void OSSetLastError(int error);

// The calling thread's last socket error (an errno value recorded by the socket layer; 0 when none).
int OSLastSocketError();
void OSSetLastSocketError(int error);

// The engine error number for a platform error.
std::uint16_t OSMapError(int error);

// OSMapError(OSLastError()).
std::uint16_t OSLastNativeError();

} // namespace qv
