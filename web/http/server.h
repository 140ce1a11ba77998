#pragma once

#include <string>

// What the command line asks for.
struct StartOptions {
    int port;
    std::string configPath;
    const char* traceLog;  // nothing: no trace log
};

// The process-wide settings of the web server, set once at start-up, and its
// start-up and listener. The class has no instances.
class Server {
public:
    static std::string pathconfWebpanel;
    static std::string pathconfPollmaster;
    static std::string pathconfRelaymaster;
    static std::string pathtoInterfaces;
    static std::string pathtos3so;
    static std::string pathtoLogdir;
    static std::string pathtocon;
    static std::string pathtopr;
    static std::string pathtodb;

    // The whole program: start-up, then the listener; returns only a status
    // for a start that failed before the listener.
    static int start(int argc, char** argv);
    // The options of a command line whose count has been checked; a port
    // outside 1 to 65535 ends the process.
    static StartOptions options(int argc, char** argv);
    // Listens on port, reads the requests of every waiting connection at once
    // and serves them one at a time; never returns.
    [[noreturn]] static void run(int port);
    static int create_server_socket(int port);
    [[noreturn]] static void listen(int serverSocket);
};

// The argument after the first one equal to name, from the second to the last
// but one; nothing when there is none.
const char* get_option(int argc, char** argv, const char* name);
