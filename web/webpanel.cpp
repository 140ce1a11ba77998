// Webpanel, the web interface's HTTP server.
#include "http/server.h"
#include "pagefamilies.h"

int main(int argc, char** argv) {
    registerPageFamilies();
    return Server::start(argc, argv);
}
