#pragma once

#include <string>

namespace tolvane::test {

// Players that each play 20 to 60 ms of a tone on `sink` at their own pace, in 16-bit
// integers or in floats as players do (with `int32Too`, also in 32-bit integers, as few
// do), and end without draining, as a player closed
// mid-sound does: `rounds` rounds of `each` players at once, so that between rounds the sink
// holds no player's sound at all, as whenever the PC goes quiet. False once the server
// refused a player (it went away).
bool PlayersQuitMidSound(const std::string& sink, int rounds, int each, bool int32Too = false);

}  // namespace tolvane::test
