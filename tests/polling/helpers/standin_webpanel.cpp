// Stand-in for the web server as Relaymaster sees it: "-conf PATH", "-p PORT"
// and "-l PATH" are accepted, more than five arguments refused; it runs until
// killed, SIGTERM ending it at once.
#include <signal.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char**) {
    signal(SIGPIPE, SIG_IGN);
    if (argc > 6) {
        std::fprintf(stderr, "Not the correct number of parameters.\n");
        return -1;
    }
    for (;;) pause();
}
