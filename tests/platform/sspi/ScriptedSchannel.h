// The wire form the scripted Schannel (FakeSspi.cpp) reads and writes, shared
// with the tests that write a server's side of a connection in it. Records
// have TLS framing (type, version 3.3, 16-bit length) so that the backend's
// own record checks apply; their bodies are this stand-in's messages:
//   handshake bodies start with a code: 'S' + '2'|'3' (server hello with the
//   protocol), 'C' + certificate bytes, 'Z' + 16-bit largest message, 'Q'
//   (certificate request), 'D' (the server's flight is done: the client
//   answers), 'F' (server finished: the handshake is complete), and after it
//   'T' (a TLS 1.3 session ticket), 'K' + 0|1 (a TLS 1.3 key update, 1 =
//   update requested), 'R' (a TLS 1.2 hello request);
//   the client's tokens are handshake records "c-hello", "c-finish",
//   "c-keyupdate", and a close_notify alert.
// Once a context's first handshake is complete its records are protected:
// bodies are XORed with kbMask (decrypted in place), and in TLS 1.3 every
// record is application_data with the real content type as its last byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace fakesspi {

constexpr unsigned char kbChangeCipherSpec = 0x14, kbAlert = 0x15, kbHandshake = 0x16, kbAppData = 0x17;
constexpr unsigned char kbMask = 0x5A;
constexpr std::size_t kcbHeader = 5, kcbTrailer = 16;
constexpr unsigned long kcbDefaultMessage = 16384;

// One record: unprotected (before the first handshake's end), or protected
// for TLS 1.2 or 1.3.
enum class EProtection { None, Tls12, Tls13 };
std::string Record(unsigned char bType, const std::string& strBody, EProtection e);

// What stands for SHA-256 of a certificate here: its first 32 bytes, zero-padded
// (the backend only compares digests).
std::array<std::uint8_t, 32> Digest(const std::string& strCert);

// Counts of what the stand-in handed out and has not had back (for leak checks).
int LiveContexts();
int LiveAllocations();

}  // namespace fakesspi
