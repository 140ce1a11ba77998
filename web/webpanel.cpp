// Webpanel, the web interface's HTTP server.
#include "server.h"

int main(int argc, char** argv) { return Server::start(argc, argv); }
