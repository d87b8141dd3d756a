// The program: its command line, its start-up and shut-down order, and simulated calls played into the running
// program.
//
// Start-up: the program's folder claimed for this process (single_instance.h: a later start on the same folder hands
// the running one a "restore", or with --quit a "quit", and ends with status 0 without touching anything else), the
// stop signals (stop_signals.h), the sound backend, the program's folder and its db folder made (program_home.h says
// which folder; one that cannot be made or written ends the program, status 1, with its cause), the X11 presenter when
// a display is at hand, the application object in every mode (on a display the message boxes and dialogs are the forms
// framework's, and so are the boxes off screen with a scenario, which answers them; headless without one the message
// boxes go to standard error and answer their default button), the registry store (in --home, else the user's) and
// settings (in the program's folder), the line provider (the simulated one with --simulate or when the settings name
// the simulated modem, else the modem provider over the serial ports), the telephony object, the notification object,
// the application minimised, then the main window (main_form.h) made through the application: its building makes the
// tray icon, the database session's private folder, the phone book and the call log on the db folder ("db" in the
// program's folder; the password dialog asks for table passwords on a display), applies the stored settings and the
// date formats, opens both and opens the line (without a tray the window is then shown and the user told once on
// standard error). The phone book answers the caller-ID lookups; the window logs each finished call with caller ID,
// and the notification object then exports the log when the AutoExport settings ask for it. An exception that
// escapes start-up is shown (in a box when boxes are forms, always on standard error) and ends the program with
// status 1.
// With --simulate the scenario decides when the line opens (its "open" command), so that the devices it defines come
// first; a simulation never saves the line it opened in place of a gone one; the scenario also drives and reads the
// windows (program_driver.h), one line at a time when the loop in charge is idle. Its lines are read before start-up:
// until start-up is done they run only inside a box it shows, and only the driver's input and reading commands, so that
// the scenario's first lines answer a box shown at start (`click box.OK`). Off screen, a scenario that ends with a box
// waiting for its answer ends the program with status 2, as no one else can answer it. Drawn off screen without a
// scenario, the program says on standard error which line it monitors, or why none. The application's loop then runs
// until the program's Exit (--quit from another start, a stop signal, the end of a scenario with --exit-after-script,
// a scenario file's line that cannot run, which sets status 2); closing the window only minimises the application.
// Shut-down logs a call whose caller ID was shown while it still rings, frees the main window (which saves its
// layout), then runs in reverse order. A database the program cannot work with shows its message and ends the program
// (status 1). Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/rtl/clock.h"

namespace qv {

struct TProgramOptions {
  // The folder of the settings file, the db and sounds folders and the registry store, by its OS (UTF-8) name, which
  // names only characters of the system's code page; empty: the program's folder by its rule (program_home.h), with
  // the user's registry store.
  std::string home;
  bool headless = false;
  // Runs on a virtual clock starting at this time; `advance` then moves it at once.
  std::optional<TDateTime> clockStart;
  // The virtual clock's tick count at that time (",ticks=N" after the time); none: the virtual clock's own.
  std::optional<std::uint32_t> clockTicks;
  // A scenario file, or "-" for standard input.
  std::optional<std::string> simulate;
  // A folder that receives a picture of the screen after each telephony message is shown, and the scenario's
  // `shot` pictures.
  std::string shots;
  bool exitAfterScript = false;
  // Asks the instance that runs on the home folder to end, and waits for its end.
  bool quit = false;
  // A file that receives a line for each help request, desktop open, beep and message box.
  std::string events;
  // Prints the serial ports the modem provider finds (name, whether each answered, why one was skipped) and exits.
  bool listModems = false;
  // The sound backend: alsa, alsa:DEVICE, null or log:FILE; ALSA falls back to null when it does not open.
  std::string sound = "alsa";
  // "pdf:DIR": the program's one printer keeps each print job as DIR/NN-TITLE.pdf; empty: the system's printers.
  std::string printer;
  // A file that receives the monotonic microsecond stamps of start-up and of each call (timing_stamps.h).
  std::string timing;
};

// The usage text the program prints for --help and with a usage error.
extern const char* const kProgramUsage;

// Reads the arguments after the program's name; answers nullopt with `error` set when they are not valid.
std::optional<TProgramOptions> ParseProgramOptions(std::span<const std::string> args, std::string& error);

// Runs the program; answers its exit code.
int RunProgram(const TProgramOptions& options);

} // namespace qv
