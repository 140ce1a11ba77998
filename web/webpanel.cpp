// Webpanel, the web interface's HTTP server.
#include "http/server.h"

int main(int argc, char** argv) { return Server::start(argc, argv); }
