#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

// The casting code: six symbols a panel shows on its screen that stand for the last
// three octets of its IPv4 address; the first octet comes from one of the PC's own
// addresses (the local prefix list).
//
// Symbol 0 is an offset k; symbols 1..5 carry d = (value - k) mod 36 (value - k, plus
// 36 when negative) in a 24-bit number v:
//   symbol:  1       2       3       4      5
//   bits:    23-19   18-14   13-9    8-4    3-0   (low 5 bits of d; low 4 for symbol 5)
// and the address is prefix.(v>>16 & 255).(v>>8 & 255).(v & 255).
namespace tolvane {

// True when `text` is shorter than 16 characters and a dotted IPv4 address.
bool ParseIPv4(const std::u16string& text, in_addr& out);

// The address `code` stands for under `prefix` (one decimal octet). Symbols outside the
// alphabet add nothing. False when the result is no IPv4 address (e.g. a prefix "1.2").
bool DecodeCastingCode(const std::string& prefix, const std::u16string& code, in_addr& out,
                       const std::string& alphabet);
// The same with the alphabet of the settings.
bool DecodeCastingCode(const std::string& prefix, const std::u16string& code, in_addr& out);

// The code a panel at `address` shows, with symbol `offset` (0..36) first; the inverse of
// DecodeCastingCode for the low three octets. Empty when the alphabet or offset is unfit.
std::u16string EncodeCastingCode(const in_addr& address, size_t offset,
                                 const std::string& alphabet);

}  // namespace tolvane
