#pragma once

#include <string>

// The static IPv4 settings of eth0 and eth1 in the interfaces file
// (Server::pathtoInterfaces) and the name server in /etc/resolv.conf.
// Writers answer the literal "error" on any failure and then write nothing.

// Four decimal numbers from 0 to 255 joined by full stops, nothing else.
bool isDottedIPv4(const std::string& text);

// Read mode: the interface's address ("" without section or address line).
// Write mode: sets the address with the network and broadcast derived from
// the section's netmask (/24 without one) and answers the previous address.
std::string getIPeth(const std::string& newAddress, bool write, const std::string& interface);
// The gateway of eth0 / eth1; a write replaces or inserts it after the
// broadcast line, then restarts the network.
std::string getGw0(const std::string& newGateway, bool write);
std::string getGw1(const std::string& newGateway, bool write);
std::string getDNS();
std::string setDNS(const std::string& address);

// Runs "/etc/init.d/networking restart" and waits for it.
void restartNetwork();
