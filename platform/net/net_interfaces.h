#pragma once

#include <string>
#include <vector>

// The machine's own IPv4 addresses, in dotted form.
namespace tolvane {

// Addresses of interfaces that are up, excluding loopback and 0.0.0.0, in the order the
// kernel lists them. False (and `out` empty) when the list cannot be read at all.
bool ListLocalIPv4(std::vector<std::string>& out);

// The addresses the host name resolves to (loopback left out). False when the name does
// not resolve.
bool ResolveHostIPv4(std::vector<std::string>& out);

}  // namespace tolvane
