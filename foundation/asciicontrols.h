#pragma once

// The ASCII control characters the meters' line protocols frame with, one
// definition for every driver that uses them.
namespace protocol {

constexpr unsigned char SOH = 0x01;
constexpr unsigned char STX = 0x02;
constexpr unsigned char ETX = 0x03;
constexpr unsigned char EOT = 0x04;
constexpr unsigned char ACK = 0x06;
constexpr unsigned char LF = 0x0A;
constexpr unsigned char CR = 0x0D;
constexpr unsigned char NAK = 0x15;

}  // namespace protocol
