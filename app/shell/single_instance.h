// One running program per settings folder. The first start on a folder holds an exclusive lock on the file
// "quorvel.lock" in it for the life of the process and listens on a Unix-domain socket whose abstract name is made
// from the folder's full path; a later start on the same folder finds the lock held, connects, sends one request
// ("restore" or "quit") and ends without touching anything else of the folder. The lock is the test (the socket
// only carries requests), so two starts at one moment cannot both run: the one that lost the lock retries the
// connection while the winner is still getting to its listen, and gives up after `kConnectWaitMs`.
//
// The listening side is an event source the message loop serves on the main thread: each connection sends one
// line, and the request is handed to `OnRequest`. Its descriptor, an epoll set over the listening socket and the
// connections whose line is still to come, is readable whenever a connection or a piece of a line waits: a line
// that arrives after its connection was taken wakes the loop as the connection did. A connection the epoll set
// refuses (the kernel out of memory or of watches) is offered to it again at every pump, and until it is taken the
// source answers that it served, so the loop looks again rather than sleep through its line. The connection of a
// "quit" is kept open, no longer watched, until the process ends, so that the asking side can wait for the end.
// Objects belong to the main thread; descriptors are close-on-exec, so programs the monitor launches inherit
// neither the lock nor the socket.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/config/file_lock.h"
#include "platform/winsys/event_source.h"

namespace qv {

enum class TInstanceRequest { Restore, Quit };

// The socket's abstract name for a folder (its full path, symbolic links resolved where they exist).
std::string InstanceSocketName(const std::string& folder);

class TInstanceServer final : public TEventSource {
public:
  // Takes `listener` (listening, non-blocking) and `poller` (an epoll set already watching `listener`).
  TInstanceServer(std::unique_ptr<TFileLock> lock, int listener, int poller);
  ~TInstanceServer() override;
  TInstanceServer(const TInstanceServer&) = delete;
  TInstanceServer& operator=(const TInstanceServer&) = delete;

  bool Pump() override;
  int EventDescriptor() const override { return poller_; }

  std::function<void(TInstanceRequest request)> OnRequest;

private:
  struct Client {
    int fd = -1;
    std::string received;
    bool watched = false;
  };
  // Reads what a client sent, adding its request to `requests`; answers false once the client is done with
  // (served, gone, or sending what is no request): it is then no longer watched.
  bool Serve(Client& client, std::vector<TInstanceRequest>& requests);
  // Whether the epoll set took the client's connection (it is taken again at the next pump otherwise).
  bool Watch(Client& client);
  void Unwatch(Client& client);

  std::unique_ptr<TFileLock> lock_;
  int listener_ = -1;
  int poller_ = -1;
  std::vector<Client> clients_;
  // Connections of "quit" requests, closed only with the process.
  std::vector<int> waiting_;
  std::unique_ptr<TEventSourceRegistration> registration_;
};

struct TInstanceStart {
  enum class Kind {
    First,     // this process runs the folder: `server` is set
    Answered,  // the running instance got the request; this process ends with status 0
    Failed,    // neither: `message` says why
  };
  Kind kind = Kind::Failed;
  std::unique_ptr<TInstanceServer> server;
  std::string message;
};

// How long a start that lost the lock tries to reach the instance that holds it, and how long `--quit` waits for
// that instance to end.
inline constexpr int kConnectWaitMs = 5000;
inline constexpr int kQuitWaitMs = 30000;

// Takes the folder's lock or hands `request` to the instance that holds it. With Restore and the lock free, this
// process becomes the first. With Quit and the lock free there is nothing to end: Answered as well. With Quit
// and the lock held, answers once that instance has ended (its lock released), Failed when it did not within
// `kQuitWaitMs`.
TInstanceStart StartInstance(const std::string& folder, TInstanceRequest request);

} // namespace qv
