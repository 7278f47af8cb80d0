#pragma once
// The endpoint's Unix socket: accepts local clients of this user only, reads
// their lines (at most 64 KiB each), and hands their requests to the protocol,
// taking the clients in turn so that one that floods never holds up another:
// a long request is served in slices of a few frames, and another client's
// request goes between two of them. Two threads: one polls the socket and the
// clients (with a wake pipe), one serves the requests.
//
// Each client's answers come in the order of its requests. Events go to the
// clients that subscribed to them; a client that does not read keeps at most
// kMaxQueuedEvents of them, the oldest dropped first, and is read from no
// more while kOutputHigh bytes of its answers wait to be sent. While a client
// wants fault or comparator events, the request thread reads the flags and
// comparators itself, between requests, every event-poll interval.
//
// A client that closes its connection has every complete line it sent
// carried out; a request of it that only reads ends at its next frame, as
// nobody waits for its answer.

#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <sys/types.h>

#include "api/endpoint_protocol.h"
#include "api/endpoint_methods.h"
#include "api/endpoint_request.h"
#include "common/worker_thread.h"

class EndpointServer {
public:
    static constexpr std::size_t kMaxQueuedEvents = 1000;
    static constexpr std::size_t kMaxPendingRequests = 32;
    static constexpr std::size_t kOutputHigh = 1 << 20;
    static constexpr std::size_t kOutputLow = 64 * 1024;

    explicit EndpointServer(EndpointProtocol& protocol);
    ~EndpointServer(); // stop()
    EndpointServer(const EndpointServer&) = delete;
    EndpointServer& operator=(const EndpointServer&) = delete;

    // Creates the socket at path and starts serving. With checkFolder, the
    // socket's folder is made (0700) where missing and refused when it is not
    // this user's own. A stale socket (nothing accepts on it) is replaced; a
    // live one, or a file that is no socket, is left alone. Returns an empty
    // string when serving, else why not.
    QString start(const QString& path, bool checkFolder);
    // Closes every client and the socket, and removes the socket file.
    void stop();
    bool serving() const { return m_listenFd >= 0; }
    const QString& path() const { return m_path; }

    static constexpr std::chrono::milliseconds kDefaultEventPoll{100};
    // While the descriptors run out, a new client waits this long at most
    // before the server tries to accept it again (at once when a client leaves).
    static constexpr std::chrono::milliseconds kAcceptRetry{250};

    int clientCount() const { return m_clientCount.load(); }
    // Clients that sent "hold" and are still connected (or, having closed,
    // still have requests to be carried out).
    int holderCount() const { return m_holderCount.load(); }
    // Called on the socket thread whenever holderCount() changes (and by
    // stop(), on its caller's thread, when it drops to 0 there). Set before
    // start(). It must not call back into the server but for the counts.
    void setHolderCountHook(std::function<void(int)> hook) { m_holderHook = std::move(hook); }
    // How often the flags (MDCR2) and the comparators (CCFG, CCFG2) are read
    // while a client wants their events; 0 turns it off. Any time.
    void setEventPollInterval(std::chrono::milliseconds interval) { m_eventPoll.store(interval.count()); }
    // Called on the socket thread whenever the number of clients changes
    // while serving. Set before start().
    void setClientCountHook(std::function<void(int)> hook) { m_countHook = std::move(hook); }

    // Queues an event line for the clients subscribed to kind; any thread,
    // never blocks for long.
    void publish(unsigned kind, const std::string& line);

private:
    using Entry = std::variant<endpoint::Request, std::string>; // a request, or an answer ready to go
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;
        std::deque<Entry> pending;
        std::deque<std::string> events;
        endpoint::ClientState asked; // its events, whether it holds the server
        bool busy = false;    // a request of it is being served
        bool closing = false; // close once out is sent (a line was too long)
        bool eof = false;     // the client sends no more; close once answered
        // The client can take no more answers (it closed its connection): what
        // it sent is carried out, what it would be sent is dropped.
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    };
    // A request of a client being served slice by slice.
    struct Running {
        json::Value id;
        std::unique_ptr<EndpointProtocol::Job> job;
    };

    void pollLoop();
    void serveLoop();
    void wakePoll();
    void acceptClients();
    // Reads what the client sent; false when it is gone.
    bool readFrom(std::uint64_t id, Client& c);
    void takeLines(Client& c);
    bool writeTo(Client& c);
    // The client closed its connection: what it sent before is kept.
    void hangUp(Client& c);
    void dropClient(std::map<std::uint64_t, Client>::iterator it);
    void countChanged();
    void holdersChanged();
    void updateKinds();
    // The answer line of a request taken from a client, or empty while a job
    // of it goes on (in m_running).
    std::string answer(std::uint64_t id, Entry& entry);
    std::string runSlice(std::uint64_t id);
    void pollEvents();

    EndpointProtocol& m_protocol;
    QString m_path;
    int m_listenFd = -1;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    dev_t m_socketDev = 0;
    ino_t m_socketIno = 0;

    mutable std::mutex m_mutex; // guards m_clients and m_next
    std::map<std::uint64_t, Client> m_clients;
    std::uint64_t m_nextId = 1;
    std::uint64_t m_turn = 0; // the client served last, for taking clients in turn
    std::atomic<int> m_clientCount{0};
    std::atomic<int> m_holderCount{0};
    std::function<void(int)> m_holderHook;
    std::atomic<long long> m_eventPoll{kDefaultEventPoll.count()};
    bool m_acceptPaused = false; // socket thread: the descriptors ran out
    std::chrono::steady_clock::time_point m_acceptRetry;
    std::map<std::uint64_t, Running> m_running; // request thread (and stop() once it ended)
    bool m_pollNow = false; // request thread: the simulated board was changed, read it at once
    std::atomic<unsigned> m_subscribedKinds{0};
    std::function<void(int)> m_countHook;

    WorkerThread m_poller{"endpoint-io"};
    WorkerThread m_server{"endpoint-req"};
};
