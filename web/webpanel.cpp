// Webpanel, the web interface's HTTP server.
#include "http/connectionreqv.h"
#include "http/server.h"
#include "pagefamilies.h"
#include "templates/replacement.h"

int main(int argc, char** argv) {
    registerPageFamilies();
    ConnectionReqv::generatorFactory = Replacement::make;
    return Server::start(argc, argv);
}
