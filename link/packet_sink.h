#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Where a PacketChannel writes one packet: the TCP stream or one UDP datagram.
class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // Bytes written (all of them on a stream), or a negative value on failure.
  virtual long Write(const uint8_t* data, size_t size) = 0;
  // A stream is left misframed by a failed write, so a failure there fails the message.
  virtual bool IsStream() const = 0;
  // The largest fragment payload one write may carry; 0 for no limit of its own.
  virtual int32_t FragmentLimit() const { return 0; }
};

}  // namespace tolvane
